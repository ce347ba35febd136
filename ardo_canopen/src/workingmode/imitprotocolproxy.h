#pragma once
// The route to the current MIT protocol.

#include <memory>

class IMitProtocol;

// The route to the current MIT protocol. Callers ask again for every use and
// hold the returned pointer for that one use only, so a protocol replaced
// meanwhile lives until they are done with it.
class IMitProtocolProxy {
public:
    virtual ~IMitProtocolProxy() = default;
    virtual std::shared_ptr<IMitProtocol> mitProtocol() const = 0;
};
