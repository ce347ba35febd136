// The seven exports of kd_candrv and the process-wide channel registry.
#include "candrv.h"

#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <utility>

#include "candrv_log.h"
#include "canable/canable_link.h"
#include "director.h"

namespace {

using candrv::Director;

// Open channels by (device type, device index). Its mutex is held for the
// whole of an open, vendor open included, and for the look-up and removal of
// a free.
struct Registry {
    std::mutex mutex;
    std::map<std::pair<int, int>, std::shared_ptr<Director>> channels;
};

// Handles are tokens, never addresses, and are never reused: a read or write
// through a freed handle finds nothing instead of a destroyed channel. The
// table has its own lock, held only for the look-up, so reads and writes do
// not wait for an open in progress.
struct Handles {
    std::shared_mutex mutex;
    std::unordered_map<uintptr_t, std::shared_ptr<Director>> map;
    uintptr_t next = 0x10001;
};

Registry &registry() {
    static Registry r;
    return r;
}

Handles &handles() {
    static Handles h;
    return h;
}

std::shared_ptr<Director> lookup(void *handle) {
    Handles &h = handles();
    std::shared_lock<std::shared_mutex> lock(h.mutex);
    auto it = h.map.find(reinterpret_cast<uintptr_t>(handle));
    return it == h.map.end() ? nullptr : it->second;
}

}  // namespace

int candrv_initDLL(void **handleOut, int deviceType, int deviceIndex, int kbps, bool fd, int dataKbps) {
    if (!handleOut)
        return candrv_NullArgument;
    try {
        Registry &r = registry();
        std::lock_guard<std::mutex> lock(r.mutex);
        const auto key = std::make_pair(deviceType, deviceIndex);
        if (r.channels.count(key)) {
            CANDRV_ERROR << "device already opened";
            return candrv_OpenFailed;
        }
        auto driver = candrv::makeDriver(deviceType);
        if (!driver)
            return candrv_UnsupportedType;
        auto director = std::make_shared<Director>(driver, deviceIndex);
        const bool ok = fd ? director->openFD(kbps, dataKbps) : director->open(kbps);
        if (!ok)
            return candrv_OpenFailed;
        r.channels[key] = director;
        Handles &h = handles();
        std::unique_lock<std::shared_mutex> hlock(h.mutex);
        const uintptr_t token = h.next++;
        h.map[token] = director;
        *handleOut = reinterpret_cast<void *>(token);
        return candrv_Ok;
    } catch (...) {
        return candrv_OpenFailed;
    }
}

int candrv_freeDLL(void *handle) {
    if (!handle)
        return candrv_NullArgument;
    std::shared_ptr<Director> director;
    {
        Registry &r = registry();
        std::lock_guard<std::mutex> lock(r.mutex);
        Handles &h = handles();
        std::unique_lock<std::shared_mutex> hlock(h.mutex);
        auto it = h.map.find(reinterpret_cast<uintptr_t>(handle));
        if (it == h.map.end())
            return candrv_NotRegistered;
        director = it->second;
        h.map.erase(it);
        for (auto c = r.channels.begin(); c != r.channels.end(); ++c) {
            if (c->second == director) {
                r.channels.erase(c);
                break;
            }
        }
    }
    director->close();
    return candrv_Ok;
}

int candrv_readMessage(void *handle, CanMessage *out, int timeoutMs) {
    if (!handle || !out)
        return candrv_NullArgument;
    auto d = lookup(handle);
    return d && d->read(*out, timeoutMs) ? candrv_Ok : candrv_ReadFailed;
}

int candrv_readFDMessage(void *handle, CanFdMessage *out, int timeoutMs) {
    if (!handle || !out)
        return candrv_NullArgument;
    auto d = lookup(handle);
    return d && d->readFD(*out, timeoutMs) ? candrv_Ok : candrv_ReadFailed;
}

int candrv_writeMessage(void *handle, const CanMessage *msg) {
    if (!handle || !msg)
        return candrv_NullArgument;
    auto d = lookup(handle);
    return d && d->write(*msg) ? candrv_Ok : candrv_WriteFailed;
}

int candrv_writeFDMessage(void *handle, const CanFdMessage *msg) {
    if (!handle || !msg)
        return candrv_NullArgument;
    auto d = lookup(handle);
    return d && d->writeFD(*msg) ? candrv_Ok : candrv_WriteFailed;
}

int candrv_configureCanNameMapping(const unsigned *indices, const char *const *names, int count) {
    return candrv::forwardCanNameMapping(indices, names, count) == 0 ? candrv_Ok : candrv_NotRegistered;
}
