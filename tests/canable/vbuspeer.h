#pragma once
// A peer node on a private virtual bus, for the tests of fake adapters.

#include "platform/os/cantransport/cantransport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace canabletest {

inline std::shared_ptr<cantransport::Endpoint> vbusPeer(int port, int bus, uint32_t kbps) {
    cantransport::Route r;
    r.kind = cantransport::Route::Vbus;
    r.bus = bus;
    cantransport::BusConfig c;
    c.nominalKbps = kbps;
    c.port = port;
    std::string error;
    auto ep = cantransport::openRoute(r, c, &error);
    EXPECT_TRUE(ep) << error;
    return ep;
}

}  // namespace canabletest
