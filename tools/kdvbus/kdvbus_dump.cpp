// kdvbus-dump: prints every frame of a virtual CAN bus, one line per frame:
//   <seconds.micro> <bus> <id> [<len>] <data bytes> <flags> @<kbit/s>
// Prints "READY <port>" first, once it listens.
#include <csignal>
#include <cstdio>

#include "cli.h"

namespace {

// Shared between the signal handler and the receive loop; this type can be written in a handler
// without being seen half changed.
volatile std::sig_atomic_t stopRequested = 0;
// Only sets the flag, since printing or closing the bus is not allowed in a signal handler. The
// loop in main does the leaving.
void onSignal(int) { stopRequested = 1; }

void usage() {
    std::fprintf(stderr,
                 "usage: kdvbus-dump [--port N] [--bus B] [--rate KBPS] [--count N]\n"
                 "  --port   UDP port of the bus (default KD_VBUS_PORT or 47800)\n"
                 "  --bus    bus number on that port (default 0)\n"
                 "  --rate   show only frames at this nominal bit rate (default: every rate)\n"
                 "  --count  stop after N frames\n");
}

}  // namespace

int main(int argc, char **argv) {
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);

    unsigned long port = 0, bus = 0, rate = 0, count = 0;
    for (int i = 1; i < argc; ++i) {
        // optionValue exits by itself on a bad value and returns false only when the name differs,
        // so getting past this chain means an unknown option.
        if (kdvbus::optionValue(argc, argv, i, "--port", 65535, port) ||
            kdvbus::optionValue(argc, argv, i, "--bus", 255, bus) ||
            kdvbus::optionValue(argc, argv, i, "--rate", 100000, rate) ||
            kdvbus::optionValue(argc, argv, i, "--count", 1000000000, count))
            continue;
        usage();
        return 2;
    }

    cantransport::BusConfig config;
    config.nominalKbps = static_cast<uint32_t>(rate);
    config.fd = true;
    auto ep = kdvbus::openBus("kdvbus-dump", port, bus, config);
    if (!ep)
        return 1;
    std::printf("READY %d\n", port ? static_cast<int>(port) : cantransport::vbusPort());
    // Output to a pipe is held in a buffer, so without the flush a program waiting for READY would
    // not see it yet.
    std::fflush(stdout);

    unsigned long shown = 0;
    const uint64_t start = cantransport::monotonicUs();
    // A count of 0 sets no limit. The loop also ends when receive returns a negative result.
    while (!stopRequested && (count == 0 || shown < count)) {
        cantransport::Frame f;
        const int r = ep->receive(f, 200);
        if (r < 0)
            break;
        // No frame came. Going round again looks at the stop flag, which lets a signal end the
        // dump on a quiet bus; `shown` does not move.
        if (r == 0)
            continue;
        // Times count from the start of the dump: 1250000 us prints as 1.250000.
        const uint64_t t = f.timestampUs - start;
        char line[512];
        // `n` is the length written so far, and each later piece is appended there. Identifiers
        // are padded to 3 digits, or 8 when extended, so 0x12 shows as 012. The 64 data bytes of a
        // full FD frame take 192 of the 512 characters.
        int n = std::snprintf(
            line, sizeof line, "%llu.%06llu %lu %0*X [%u]", static_cast<unsigned long long>(t / 1000000),
            static_cast<unsigned long long>(t % 1000000), bus, f.extended() ? 8 : 3, f.id, f.len);
        // A remote frame asks for data and carries none, though its length is still shown in the
        // brackets.
        if (!f.remote())
            for (unsigned k = 0; k < f.len; ++k)
                n += std::snprintf(line + n, sizeof line - n, " %02X", f.data[k]);
        // The order follows the flag bits from bit 0 up: flags of 0x05 print " EXT FD".
        static const char *names[] = {" EXT", " RTR", " FD", " BRS", " ERR"};
        for (int b = 0; b < 5; ++b)
            if (f.flags & (1u << b))
                n += std::snprintf(line + n, sizeof line - n, "%s", names[b]);
        // An FD frame has a second rate for its data phase.
        if (f.fd())
            std::snprintf(line + n, sizeof line - n, " @%u/%u\n", f.nominalKbps, f.dataKbps);
        else
            std::snprintf(line + n, sizeof line - n, " @%u\n", f.nominalKbps);
        // A reader that went away ends the dump; SIGPIPE is ignored, the write fails.
        if (std::fputs(line, stdout) < 0 || std::fflush(stdout) != 0)
            return 1;
        ++shown;
    }
    if (ep->stats().busErrors)
        std::fprintf(stderr, "kdvbus-dump: %llu frames at another bit rate\n",
                     static_cast<unsigned long long>(ep->stats().busErrors.load()));
    return 0;
}
