// The seven exports of kd_canable and its registry of open adapters.

#include "canable_api.h"

#include "driverforcandleapi/driverforcandleapi.h"
#include "iinterface/iinterface.h"
#include "logging.h"

#include <map>
#include <memory>
#include <mutex>

namespace {

using canable::IInterface;

// Guards registry(). As a static inside a function, the mutex is built on first use, so it exists
// whenever an export is called.
std::mutex &registryMutex() {
    static std::mutex m;
    return m;
}

// Maps a device index to its open adapter. An entry lasts from a successful canable_initDLL until
// canable_freeDLL erases it.
std::map<unsigned, std::shared_ptr<IInterface>> &registry() {
    static std::map<unsigned, std::shared_ptr<IInterface>> r;
    return r;
}

std::mutex &namesMutex() {
    static std::mutex m;
    return m;
}

canable::NameTable &names() {
    static canable::NameTable t;
    return t;
}

// Returns null for an index that is not open. The pointer is copied under the lock, so a read or
// write can go on with the adapter after another thread has freed the index; the object lives
// until the last copy is dropped.
std::shared_ptr<IInterface> lookUp(unsigned index) {
    std::lock_guard<std::mutex> lock(registryMutex());
    auto it = registry().find(index);
    return it == registry().end() ? nullptr : it->second;
}

}  // namespace

extern "C" {

int canable_initDLL(unsigned deviceIndex, int kbps, bool fd, int dataKbps) {
    // Spares a scan when the index is already taken. The lock is released again on return, so the
    // check before the insertion is the one that decides.
    if (lookUp(deviceIndex)) {
        CANABLE_ERROR << "Failed open CANable.The device is already open.";
        return CANABLE_NO_DEVICE;
    }
    // A fresh driver and a fresh scan on every open, outside the registry lock.
    std::shared_ptr<IInterface> itf;
    {
        auto driver = std::make_shared<canable::DriverForCandleApi>();
        std::vector<std::shared_ptr<IInterface>> list;
        driver->scan(list);
        canable::NameTable table;
        {
            std::lock_guard<std::mutex> lock(namesMutex());
            table = names();
        }
        itf = driver->interfaceAt(deviceIndex, list, table);
    }
    if (!itf) {
        CANABLE_ERROR << "Open CANable failed: device does not exist. devIndex:" << deviceIndex;
        return CANABLE_NO_DEVICE;
    }
    // The interface takes bit/s: 500 kbps becomes 500000. Without fd, dataKbps is ignored.
    bool opened = fd ? itf->openFD(kbps * 1000, dataKbps * 1000) : itf->open(kbps * 1000);
    if (!opened) {
        CANABLE_ERROR << "Open CANable failed.";
        return CANABLE_OPEN_FAILED;
    }
    {
        std::lock_guard<std::mutex> lock(registryMutex());
        auto &r = registry();
        // Another thread may have opened the same index during the scan. The first to register
        // keeps it; the later one closes its own interface and leaves the entry alone.
        if (r.count(deviceIndex)) {
            itf->close();
            CANABLE_ERROR << "Failed open CANable.The device is already open.";
            return CANABLE_NO_DEVICE;
        }
        r[deviceIndex] = itf;
    }
    CANABLE_INFO << "Successfully opened CANable.";
    return CANABLE_OK;
}

int canable_freeDLL(unsigned deviceIndex) {
    std::shared_ptr<IInterface> itf;
    {
        std::lock_guard<std::mutex> lock(registryMutex());
        auto it = registry().find(deviceIndex);
        if (it == registry().end()) {
            CANABLE_WARN << "Free failed,No such device";
            return CANABLE_NO_DEVICE;
        }
        // Taking the entry out under the lock means that of two concurrent frees just one reaches
        // close(), which then runs without holding up calls on other adapters.
        itf = it->second;
        registry().erase(it);
    }
    itf->close();
    CANABLE_INFO << "Free canable.";
    return CANABLE_OK;
}

int canable_readMessage(unsigned deviceIndex, CanableMessage *out, int timeoutMs) {
    auto itf = lookUp(deviceIndex);
    if (!itf) {
        CANABLE_WARN << "Read failed,No such device";
        return CANABLE_NO_DEVICE;
    }
    // Tested after the index, so a null pointer on an index that is not open still gives
    // CANABLE_NO_DEVICE.
    if (!out)
        return CANABLE_READ_FAILED;
    return itf->read(*out, timeoutMs) ? CANABLE_OK : CANABLE_READ_FAILED;
}

int canable_readFDMessage(unsigned deviceIndex, CanableFdMessage *out, int timeoutMs) {
    auto itf = lookUp(deviceIndex);
    if (!itf) {
        CANABLE_WARN << "Read failed,No such device";
        return CANABLE_NO_DEVICE;
    }
    // A null out is accepted here, unlike in canable_readMessage: the frame goes to scratch and is
    // dropped.
    CanableFdMessage scratch{};
    return itf->readFD(out ? *out : scratch, timeoutMs) ? CANABLE_OK : CANABLE_READ_FAILED;
}

int canable_writeMessage(unsigned deviceIndex, const CanableMessage *msg) {
    auto itf = lookUp(deviceIndex);
    if (!itf) {
        CANABLE_WARN << "Write failed,No such device";
        return CANABLE_NO_DEVICE;
    }
    if (!msg)
        return CANABLE_WRITE_FAILED;
    return itf->write(*msg) ? CANABLE_OK : CANABLE_WRITE_FAILED;
}

int canable_writeFDMessage(unsigned deviceIndex, const CanableFdMessage *msg) {
    auto itf = lookUp(deviceIndex);
    if (!itf) {
        CANABLE_WARN << "Write failed,No such device";
        return CANABLE_NO_DEVICE;
    }
    CanableFdMessage scratch{};
    return itf->writeFD(msg ? *msg : scratch) ? CANABLE_OK : CANABLE_WRITE_FAILED;
}

// Replaces the whole table instead of merging, so a count of 0 or a null array empties it. A null
// name is stored as an empty string, and for a repeated index the last name wins: indices 0, 1, 0
// with names a, b, c leave 0 as c and 1 as b.
int canable_configureCanNameMapping(const unsigned *indices, const char *const *namesIn, int count) {
    canable::NameTable table;
    for (int i = 0; i < count && indices && namesIn; ++i)
        table[indices[i]] = namesIn[i] ? namesIn[i] : "";
    std::lock_guard<std::mutex> lock(namesMutex());
    names() = std::move(table);
    return CANABLE_OK;
}

}  // extern "C"
