#pragma once
// Option parsing shared by the two virtual-bus tools.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform/os/cantransport/cantransport.h"

namespace kdvbus {

// Parses a decimal (or 0x-prefixed hexadecimal) unsigned number; false on junk.
inline bool parseNumber(const char *text, unsigned long max, unsigned long &out, int base = 0) {
    if (!text || !*text)
        return false;
    char *end = nullptr;
    errno = 0;
    const unsigned long v = std::strtoul(text, &end, base);
    if (errno != 0 || *end != '\0' || v > max || text[0] == '-')
        return false;
    out = v;
    return true;
}

// Takes "--name value" at argv[i]; returns false when the value is missing or bad.
inline bool optionValue(int argc, char **argv, int &i, const char *name, unsigned long max,
                        unsigned long &out) {
    if (std::strcmp(argv[i], name) != 0)
        return false;
    if (i + 1 >= argc || !parseNumber(argv[i + 1], max, out)) {
        std::fprintf(stderr, "%s needs a number up to %lu\n", name, max);
        std::exit(2);
    }
    ++i;
    return true;
}

// Opens an endpoint on bus `bus` of the virtual bus at `port` (0: the
// default port); prints why not and returns nullptr on failure.
inline std::shared_ptr<cantransport::Endpoint> openBus(const char *tool, unsigned long port,
                                                       unsigned long bus, cantransport::BusConfig config) {
    cantransport::Route route;
    route.kind = cantransport::Route::Vbus;
    route.bus = static_cast<int>(bus);
    config.port = static_cast<int>(port);
    std::string error;
    auto ep = cantransport::openRoute(route, config, &error);
    if (!ep)
        std::fprintf(stderr, "%s: %s\n", tool, error.c_str());
    return ep;
}

}  // namespace kdvbus
