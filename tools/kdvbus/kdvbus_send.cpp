// kdvbus-send: sends frames onto a virtual CAN bus.
//   kdvbus-send [options] <id in hex> [data bytes in hex, e.g. 11 22 33 or 112233]
#include <csignal>
#include <cstdio>
#include <thread>

#include "cli.h"

namespace {

void usage() {
    std::fprintf(stderr,
                 "usage: kdvbus-send [--port N] [--bus B] [--rate KBPS] [--data-rate KBPS]\n"
                 "                   [--fd] [--brs] [--ext] [--rtr] [--repeat N] [--gap-us US]\n"
                 "                   <id-hex> [data-hex ...]\n"
                 "  --rate defaults to 1000 kbit/s; receivers at another rate drop the frame\n");
}

// Adds to the bytes already in the frame, so "11 22" as two arguments and "1122" as one give the
// same data. An odd number of digits is refused. Bytes taken before a bad pair stay in the frame,
// so the caller must give the frame up on false.
bool appendHex(const char *text, cantransport::Frame &f, unsigned max) {
    const size_t len = std::strlen(text);
    if (len % 2)
        return false;
    for (size_t k = 0; k < len; k += 2) {
        // The number parser needs a terminated string, so each pair of digits is copied out with a
        // NUL behind it.
        char byte[3] = {text[k], text[k + 1], 0};
        unsigned long v;
        // The room is checked for every byte, before the write, because one argument can hold
        // many.
        if (!kdvbus::parseNumber(byte, 255, v, 16) || f.len >= max)
            return false;
        f.data[f.len++] = static_cast<uint8_t>(v);
    }
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    std::signal(SIGPIPE, SIG_IGN);
    unsigned long port = 0, bus = 0, rate = 1000, dataRate = 0, repeat = 1, gapUs = 0;
    cantransport::Frame f;
    bool haveId = false;
    for (int i = 1; i < argc; ++i) {
        if (kdvbus::optionValue(argc, argv, i, "--port", 65535, port) ||
            kdvbus::optionValue(argc, argv, i, "--bus", 255, bus) ||
            kdvbus::optionValue(argc, argv, i, "--rate", 100000, rate) ||
            kdvbus::optionValue(argc, argv, i, "--data-rate", 100000, dataRate) ||
            kdvbus::optionValue(argc, argv, i, "--repeat", 100000000, repeat) ||
            kdvbus::optionValue(argc, argv, i, "--gap-us", 10000000, gapUs))
            continue;
        const std::string a = argv[i];
        // Words that match no option are taken as the identifier first and as data after that. The
        // data limit is read from the flags at that moment, so --fd or --brs must stand before the
        // data to allow 64 bytes instead of 8. --brs also sets the FD flag, since a rate switch
        // exists only in FD frames.
        if (a == "--fd")
            f.flags |= cantransport::kFd;
        else if (a == "--brs")
            f.flags |= cantransport::kBrs | cantransport::kFd;
        else if (a == "--ext")
            f.flags |= cantransport::kExtended;
        else if (a == "--rtr")
            f.flags |= cantransport::kRemote;
        else if (!haveId) {
            unsigned long id;
            // The bound is the largest 29-bit identifier; the narrower one is tested after the
            // loop.
            if (!kdvbus::parseNumber(argv[i], 0x1FFFFFFF, id, 16)) {
                std::fprintf(stderr, "kdvbus-send: bad identifier '%s'\n", argv[i]);
                return 2;
            }
            f.id = static_cast<uint32_t>(id);
            haveId = true;
        } else if (!appendHex(argv[i], f, f.fd() ? 64 : 8)) {
            std::fprintf(stderr, "kdvbus-send: bad or too many data bytes at '%s'\n", argv[i]);
            return 2;
        }
    }
    // The option parser sets only an upper bound, so a rate of 0 has to be caught here.
    if (!haveId || rate == 0) {
        usage();
        return 2;
    }
    // A standard identifier has 11 bits. This waits until all arguments are read because --ext may
    // come after the identifier.
    if (!f.extended() && f.id > 0x7FF) {
        std::fprintf(stderr, "kdvbus-send: identifier above 0x7FF needs --ext\n");
        return 2;
    }

    cantransport::BusConfig config;
    config.nominalKbps = static_cast<uint32_t>(rate);
    // The endpoint is opened for FD only when the frame itself is one.
    config.fd = f.fd();
    config.dataKbps = static_cast<uint32_t>(dataRate);
    auto ep = kdvbus::openBus("kdvbus-send", port, bus, config);
    if (!ep)
        return 1;
    for (unsigned long k = 0; k < repeat; ++k) {
        // The first failure ends the run, and the remaining repeats are not tried. With --repeat 0
        // nothing is sent and the status is 0.
        if (!ep->send(f)) {
            std::fprintf(stderr, "kdvbus-send: the frame was not sent\n");
            return 1;
        }
        // Pauses only between frames: 3 repeats make 2 pauses, and the program ends without
        // waiting after the last.
        if (gapUs && k + 1 < repeat)
            std::this_thread::sleep_for(std::chrono::microseconds(gapUs));
    }
    return 0;
}
