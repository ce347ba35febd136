// The SocketCAN endpoint: a raw CAN socket on an existing interface (can0, a
// USB adapter with a kernel driver, vcan0 where the module exists).
#include <linux/can.h>
#include <linux/can/raw.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <iostream>

#if KD_HAVE_LIBSOCKETCAN
#include <libsocketcan.h>
#endif

#include "cantransport.h"
#include "fd_endpoint.h"

namespace cantransport {

namespace {

// Sets the interface's bit rate where the process may (CAP_NET_ADMIN); else an
// interface that is already up is taken as it is, after comparing its rate.
void configureBitrate(const std::string &ifname, const BusConfig &config) {
#if KD_HAVE_LIBSOCKETCAN
    // A nominal rate of 0 asks for no particular speed, so the interface is neither stopped nor
    // queried.
    if (config.nominalKbps == 0)
        return;
    const uint32_t bitrate = config.nominalKbps * 1000u;
    // A CAN interface takes a new bit rate only while it is down, hence the order stop, set,
    // start. Only success of all three returns without a message.
    if (can_do_stop(ifname.c_str()) == 0 && can_set_bitrate(ifname.c_str(), bitrate) == 0 &&
        can_do_start(ifname.c_str()) == 0)
        return;
    can_bittiming bt{};
    // Both rates are in bit/s, so a configured 500 is compared as 500000. The exact command is
    // printed only when a different, nonzero rate could be read.
    if (can_get_bittiming(ifname.c_str(), &bt) == 0 && bt.bitrate != 0 && bt.bitrate != bitrate)
        std::cerr << "cantransport: " << ifname << " runs at " << bt.bitrate / 1000 << " kbit/s, not "
                  << config.nominalKbps << "; set it with 'ip link set " << ifname << " type can bitrate "
                  << bitrate << "'\n";
    else
        std::cerr << "cantransport: cannot set the bit rate of " << ifname << "; using it as it is\n";
#else
    (void)ifname;
    (void)config;
#endif
}

// Maps Frame to the kernel's canfd_frame and back. That struct serves classic frames too, because
// id, length and data sit at the same offsets in can_frame; the byte count given to write() or
// returned by a read tells the two kinds apart.
class SocketCanEndpoint : public FdEndpoint {
public:
    SocketCanEndpoint(int fd, int wake, const std::string &ifname, const BusConfig &config)
        : FdEndpoint(fd, wake), config_(config), name_("socketcan:" + ifname) {}

    bool send(const Frame &frame) override {
        if (closed_)
            return false;
        canfd_frame cf{};
        // can_id holds the flag bits above the id, so the mask keeps stray id bits from being
        // taken for flags. A standard id 0x923 goes out as 0x123.
        cf.can_id = frame.id & (frame.extended() ? CAN_EFF_MASK : CAN_SFF_MASK);
        if (frame.extended())
            cf.can_id |= CAN_EFF_FLAG;
        if (frame.remote())
            cf.can_id |= CAN_RTR_FLAG;
        size_t size;
        if (frame.fd()) {
            if (!config_.fd || frame.len > 64)
                return false;
            // CAN FD has only certain lengths above 8 (12, 16, 20 and so on), so 9 bytes need a
            // 12-byte frame. Only frame.len bytes are copied below; the padding stays zero from
            // the initialiser.
            cf.len = fdPaddedLength(frame.len);
            if (frame.brs())
                cf.flags |= CANFD_BRS;
            size = CANFD_MTU;
        } else {
            if (frame.len > 8)
                return false;
            cf.len = frame.len;
            size = CAN_MTU;
        }
        std::memcpy(cf.data, frame.data, frame.len);
        for (;;) {
            // A raw CAN socket takes one whole frame per write: 16 bytes for classic, 72 for CAN
            // FD. Only an interrupted call is repeated; another error returns false without
            // counting the frame.
            const ssize_t n = ::write(fd_, &cf, size);
            if (n == static_cast<ssize_t>(size))
                break;
            if (n < 0 && errno == EINTR)
                continue;
            return false;
        }
        stats_.sent++;
        return true;
    }

    int receive(Frame &out, int timeoutMs) override {
        // Computed once, so rounds that yield no frame do not extend the caller's wait.
        const auto deadline = deadlineIn(timeoutMs);
        for (;;) {
            if (closed_)
                return -1;
            canfd_frame cf{};
            const ssize_t n = receiveNow(&cf, sizeof cf);
            if (n == static_cast<ssize_t>(CAN_MTU) || n == static_cast<ssize_t>(CANFD_MTU)) {
                Frame f;
                const bool fd = n == static_cast<ssize_t>(CANFD_MTU);
                // In an error frame the id bits hold the error class, so they are masked
                // differently and the extended and remote flags are not examined.
                if (cf.can_id & CAN_ERR_FLAG) {
                    f.flags |= kError;
                    f.id = cf.can_id & CAN_ERR_MASK;
                } else {
                    if (cf.can_id & CAN_EFF_FLAG)
                        f.flags |= kExtended;
                    if (cf.can_id & CAN_RTR_FLAG)
                        f.flags |= kRemote;
                    f.id = cf.can_id & ((cf.can_id & CAN_EFF_FLAG) ? CAN_EFF_MASK : CAN_SFF_MASK);
                }
                if (fd) {
                    f.flags |= kFd;
                    if (cf.flags & CANFD_BRS)
                        f.flags |= kBrs;
                }
                // Limits the copy to what the frame kind can carry: a classic frame with length 12
                // yields 8 bytes.
                f.len = cf.len > (fd ? 64 : 8) ? (fd ? 64 : 8) : cf.len;
                std::memcpy(f.data, cf.data, f.len);
                f.timestampUs = monotonicUs();
                out = f;
                stats_.received++;
                return 1;
            }
            if (n >= 0)
                continue;
            if (errno == EINTR)
                continue;
            // EAGAIN means that nothing is queued, the one error that leads to waiting instead of
            // -1.
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                return -1;
            const int w = waitReadable(deadline);
            if (w <= 0)
                return w;
        }
    }

    std::string describe() const override { return name_; }

private:
    BusConfig config_;
    std::string name_;
};

}  // namespace

std::shared_ptr<Endpoint> openSocketCan(const Route &route, const BusConfig &config, std::string *error) {
    // An index of 0 must stop here: bind() would take it as every CAN interface, not as a missing
    // one.
    const unsigned ifindex = ::if_nametoindex(route.interface.c_str());
    if (ifindex == 0) {
        if (error)
            *error = "socketcan: no interface " + route.interface;
        return nullptr;
    }
    // Done before the socket exists, because stopping an interface reports an error on sockets
    // already bound to it.
    configureBitrate(route.interface, config);
    const int fd = ::socket(PF_CAN, SOCK_RAW | SOCK_CLOEXEC, CAN_RAW);
    if (fd < 0) {
        if (error)
            *error = std::string("socketcan: socket: ") + std::strerror(errno);
        return nullptr;
    }
    // Without this option the kernel refuses 72-byte writes and delivers no CAN FD frames to the
    // socket.
    if (config.fd) {
        const int on = 1;
        if (::setsockopt(fd, SOL_CAN_RAW, CAN_RAW_FD_FRAMES, &on, sizeof on) != 0) {
            if (error)
                *error = "socketcan: " + route.interface + " does not take CAN FD frames";
            ::close(fd);
            return nullptr;
        }
    }
    sockaddr_can addr{};
    addr.can_family = AF_CAN;
    addr.can_ifindex = static_cast<int>(ifindex);
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0) {
        if (error)
            *error = "socketcan: bind to " + route.interface + ": " + std::strerror(errno);
        ::close(fd);
        return nullptr;
    }
    const int wake = openWakeFd("socketcan", error);
    if (wake < 0) {
        ::close(fd);
        return nullptr;
    }
    return std::make_shared<SocketCanEndpoint>(fd, wake, route.interface, config);
}

}  // namespace cantransport
