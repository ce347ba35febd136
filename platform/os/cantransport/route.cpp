// Which transport carries a vendor channel: KD_CAN_MAP parsed into a route (SocketCAN or the virtual bus).
#include <cstdlib>
#include <sstream>

#include "cantransport.h"

namespace cantransport {

namespace {

// Strips spaces and tabs only. A blank string comes back empty, which is how parseRoute recognises
// and skips the gap left by a doubled ';'.
std::string trim(const std::string &s) {
    const auto b = s.find_first_not_of(" \t");
    if (b == std::string::npos)
        return {};
    const auto e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

// Takes digits only, so a sign or a blank fails. The nine-digit cap keeps the value at 999999999
// or less, within a 32-bit int, before atoi runs. On failure `out` is untouched.
bool parseInt(const std::string &s, int &out) {
    if (s.empty() || s.size() > 9)
        return false;
    for (char c : s)
        if (c < '0' || c > '9')
            return false;
    out = std::atoi(s.c_str());
    return true;
}

// A false return can leave `route` already reset to its defaults, so the caller must use it only
// after true.
bool parseValue(const std::string &value, Route &route) {
    if (value == "none") {
        route = Route();
        route.kind = Route::None;
        return true;
    }
    // Only the first colon splits: "vbus:1:2" leaves "1:2" as the argument, which parseInt then
    // refuses.
    const auto colon = value.find(':');
    if (colon == std::string::npos)
        return false;
    const std::string kind = value.substr(0, colon);
    const std::string arg = value.substr(colon + 1);
    route = Route();
    if (kind == "vbus") {
        int bus;
        // No lower bound is needed, since parseInt never yields a negative number.
        if (!parseInt(arg, bus) || bus > 255)
            return false;
        route.kind = Route::Vbus;
        route.bus = bus;
        return true;
    }
    if (kind == "socketcan") {
        // An interface name as the kernel allows it (IFNAMSIZ - 1 characters).
        if (arg.empty() || arg.size() > 15 || arg.find('/') != std::string::npos)
            return false;
        route.kind = Route::SocketCan;
        route.interface = arg;
        return true;
    }
    return false;
}

}  // namespace

Route parseRoute(const std::string &map, const std::string &family, int deviceIndex, int channel,
                 std::string *error) {
    Route route;
    route.kind = Route::Vbus;
    // The default bus wraps at 256: device index 257 lands on bus 1.
    route.bus = deviceIndex & 0xFF;
    const std::string keyDevice = family + ":" + std::to_string(deviceIndex);
    const std::string keyChannel = keyDevice + ":" + std::to_string(channel);
    int bestSpecificity = 0;

    std::stringstream entries(map);
    std::string entry;
    while (std::getline(entries, entry, ';')) {
        entry = trim(entry);
        if (entry.empty())
            continue;
        const auto eq = entry.find('=');
        Route parsed;
        // A bad entry is skipped and the rest still count. It sets the error even when it belongs
        // to another device, and a later bad entry overwrites the text.
        if (eq == std::string::npos || !parseValue(trim(entry.substr(eq + 1)), parsed)) {
            if (error)
                *error = "KD_CAN_MAP: cannot read the entry '" + entry + "'";
            continue;
        }
        const std::string key = trim(entry.substr(0, eq));
        // Keys are compared as text, so "zlg:00" does not match device 0.
        const int specificity = key == keyChannel ? 2 : key == keyDevice ? 1 : 0;
        // Strictly greater, so the first of two equal keys wins. With
        // "zlg:0=vbus:1;zlg:0:1=vbus:2;zlg:0=vbus:3", channel 1 gets bus 2 and channel 0 gets bus
        // 1.
        if (specificity > bestSpecificity) {
            bestSpecificity = specificity;
            route = parsed;
        }
    }
    return route;
}

Route routeFor(const std::string &family, int deviceIndex, int channel, std::string *error) {
    const char *map = std::getenv("KD_CAN_MAP");
    return parseRoute(map ? map : "", family, deviceIndex, channel, error);
}

int vbusPort() {
    const char *env = std::getenv("KD_VBUS_PORT");
    int port;
    if (env && parseInt(env, port) && port > 0 && port < 65536)
        return port;
    return 47800;
}

// Lengths up to 8 pass unchanged; 9 becomes 12 and 33 becomes 48. Anything above 64 is cut to 64
// without notice, so callers check the limit themselves.
uint8_t fdPaddedLength(uint8_t len) {
    static const uint8_t sizes[] = {8, 12, 16, 20, 24, 32, 48, 64};
    if (len <= 8)
        return len;
    for (uint8_t s : sizes)
        if (len <= s)
            return s;
    return 64;
}

std::shared_ptr<Endpoint> openVbus(const Route &route, const BusConfig &config, std::string *error);
std::shared_ptr<Endpoint> openSocketCan(const Route &route, const BusConfig &config, std::string *error);

std::shared_ptr<Endpoint> openRoute(const Route &route, const BusConfig &config, std::string *error) {
    switch (route.kind) {
    case Route::Vbus: return openVbus(route, config, error);
    case Route::SocketCan: return openSocketCan(route, config, error);
    case Route::None: break;
    }
    if (error)
        *error = "no device is mapped here";
    return nullptr;
}

std::shared_ptr<Endpoint> openEndpoint(const std::string &family, int deviceIndex, int channel,
                                       const BusConfig &config, std::string *error) {
    // An unreadable map entry sets the error without stopping the open, so success is judged by
    // the returned pointer, not by an empty error text.
    return openRoute(routeFor(family, deviceIndex, channel, error), config, error);
}

}  // namespace cantransport
