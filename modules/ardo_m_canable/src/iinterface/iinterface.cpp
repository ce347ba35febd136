/*
 * Guards one adapter's descriptor and open flag and passes calls on to the driver. Open and close
 * hold the state mutex for the whole driver call. Reads and writes take it just long enough to
 * check the flag and copy the descriptor, then queue on the mutex of their own direction, so a
 * waiting read does not hold up a write.
 */
#include "iinterface.h"

#include "logging.h"

namespace canable {

IInterface::IInterface(std::shared_ptr<IDriver> driver, ChannelDescriptor descriptor)
    : driver_(std::move(driver)), descriptor_(std::move(descriptor)) {}

// Frees the record this interface owns; the descriptor copies used by reads and writes only borrow
// the same pointer.
IInterface::~IInterface() { candle::dev_free(descriptor_.device); }

bool IInterface::open(int bitrate) {
    std::lock_guard<std::mutex> lock(stateMutex_);
    if (open_) {
        CANABLE_WARN << "The device is already open!";
        return false;
    }
    // A failed open leaves the flag false, so the caller may try again.
    open_ = driver_->open(descriptor_, bitrate);
    return open_;
}

bool IInterface::openFD(int bitrate, int dataBitrate) {
    std::lock_guard<std::mutex> lock(stateMutex_);
    if (open_) {
        CANABLE_WARN << "The device is already open!";
        return false;
    }
    open_ = driver_->openFD(descriptor_, bitrate, dataBitrate);
    return open_;
}

void IInterface::close() {
    std::lock_guard<std::mutex> lock(stateMutex_);
    open_ = false;
    driver_->close(descriptor_);
}

// Check and copy happen under one lock, which is released on return, so the driver call that
// follows runs without it. The text in what starts the log record of a refusal.
bool IInterface::copyIfOpen(ChannelDescriptor &out, const char *what) {
    std::lock_guard<std::mutex> lock(stateMutex_);
    if (!open_) {
        CANABLE_ERROR << what << ", isOpen:" << (open_ ? 1 : 0) << " fd:" << descriptor_.fd
                      << " handle:" << static_cast<const void *>(descriptor_.device);
        return false;
    }
    out = descriptor_;
    return true;
}

bool IInterface::read(CanableMessage &out, int timeoutMs) {
    ChannelDescriptor d;
    if (!copyIfOpen(d, "Failed to read"))
        return false;
    std::lock_guard<std::mutex> lock(readMutex_);
    return driver_->read(d, out, timeoutMs);
}

bool IInterface::readFD(CanableFdMessage &out, int timeoutMs) {
    ChannelDescriptor d;
    if (!copyIfOpen(d, "Failed to read"))
        return false;
    std::lock_guard<std::mutex> lock(readMutex_);
    return driver_->readFD(d, out, timeoutMs);
}

bool IInterface::write(const CanableMessage &msg) {
    ChannelDescriptor d;
    if (!copyIfOpen(d, "Failed to write"))
        return false;
    std::lock_guard<std::mutex> lock(writeMutex_);
    return driver_->write(d, msg);
}

bool IInterface::writeFD(const CanableFdMessage &msg) {
    ChannelDescriptor d;
    if (!copyIfOpen(d, "Failed to write"))
        return false;
    std::lock_guard<std::mutex> lock(writeMutex_);
    return driver_->writeFD(d, msg);
}

}  // namespace canable
