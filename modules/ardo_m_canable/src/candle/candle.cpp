/*
 * Finds gs_usb adapters through the platform's USB backend and exchanges CAN frames with them.
 * list_scan probes each adapter and closes it again; dev_copy then takes one entry out as a
 * separate record, which dev_open_and_arm opens and gives a set of pending reads. Bit timing and
 * start follow as control requests, after which dev_read_frame and dev_send_frame carry the
 * traffic. The CandleDevice record holds the handle, the endpoints, the receive buffers and the
 * last error, so the caller must keep it alive while reads are pending.
 */
#include "candle.h"

#include "usbbackend.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <vector>

namespace candle {

namespace {

using platform::usb::UsbDevice;

constexpr uint8_t kTypeOut = 0x41;  // host to device, vendor, interface
constexpr uint8_t kTypeIn = 0xC1;   // device to host, vendor, interface
constexpr uint8_t kReqHostFormat = 0;
constexpr uint8_t kReqBitTiming = 1;
constexpr uint8_t kReqMode = 2;
constexpr uint8_t kReqBtConst = 4;
constexpr uint8_t kReqDeviceConfig = 5;

// The receive thread and a sender record their outcomes on the same adapter
// at once: the last error is stored atomically, the record stays plain data.
void setError(CandleDevice *d, uint32_t e) { __atomic_store_n(&d->lastError, e, __ATOMIC_RELAXED); }

bool fail(CandleDevice *d, Error e) {
    setError(d, e);
    return false;
}

// Linux checks that an interface request names an interface this handle has
// claimed, so every request carries the claimed interface number (0 on the
// known adapters, where it makes no difference).
bool control(CandleDevice *d, uint8_t type, uint8_t req, uint16_t value, void *data, uint16_t len) {
    // A transfer shorter than len also counts as failed, so a partly filled answer is not taken
    // for a complete one.
    int n = d->handle->control(type, req, value, d->interfaceNumber, static_cast<uint8_t *>(data), len,
                               kControlTimeoutMs);
    return n == len;
}

// Queues one read into the slot's own buffer, which then belongs to the transfer until it
// completes or is cancelled. armed rises only when the read was accepted.
bool arm(CandleDevice *d, int slot) {
    if (!d->handle->submitRead(slot, d->inEndpoint, d->slots[slot], kReadSize))
        return false;
    ++d->armed;
    return true;
}

// Needs an open handle. Reads are cancelled first because they write into d->slots, and the
// interface is released while the handle still exists.
void closeHandle(CandleDevice *d) {
    d->handle->cancelReads();
    d->handle->releaseInterface(d->interfaceNumber);
    delete d->handle;
    d->handle = nullptr;
    d->armed = 0;
}

bool sendMode(CandleDevice *d, uint8_t channel, uint32_t mode, uint32_t flags) {
    if (!d->handle)
        return fail(d, ErrMode);
    uint32_t words[2] = {mode, flags};
    if (!control(d, kTypeOut, kReqMode, channel, words, sizeof words))
        return fail(d, ErrMode);
    setError(d, ErrNone);
    return true;
}

}  // namespace

// The list is handed out even when the scan fails, so that the caller can read lastError; it must
// go to list_free in both cases. *out stays null only when the allocation fails.
bool list_scan(CandleDeviceList **out) {
    *out = nullptr;
    auto *list = new (std::nothrow) CandleDeviceList();
    if (!list)
        return false;
    *out = list;
    std::vector<std::string> paths;
    auto usb = platform::usb::backend();
    if (!usb || !usb->enumerate(paths)) {
        list->lastError = ErrDeviceSet;
        return false;
    }
    // Room for 32 adapters; any further ones are not listed.
    int count = 0;
    for (const auto &path : paths) {
        if (count == kMaxDevices)
            break;
        CandleDevice &d = list->devices[count];
        // The buffer also has to hold the terminating zero, so a path exactly as long as the
        // buffer is already too long. It ends the whole scan.
        if (path.size() >= sizeof d.path) {
            std::memcpy(d.path, path.data(), sizeof d.path - 1);
            d.path[sizeof d.path - 1] = '\0';
            list->lastError = ErrPathTooLong;
            return false;
        }
        std::memcpy(d.path, path.c_str(), path.size() + 1);
        // Probe: an adapter that cannot be opened is in use elsewhere.
        if (candle_dev_open(&d)) {
            d.busy = 0;
            dev_close(&d);
        } else {
            d.busy = 1;
        }
        // Wipes the error of a failed probe; busy alone carries its outcome.
        d.lastError = ErrNone;
        ++count;
    }
    list->count = uint8_t(count);
    list->lastError = ErrNone;
    return true;
}

void list_free(CandleDeviceList *list) { delete list; }

bool dev_copy(CandleDeviceList *list, uint8_t position, CandleDevice **device) {
    *device = nullptr;
    if (position >= kMaxDevices) {
        list->lastError = ErrPosition;
        return false;
    }
    auto *copy = new (std::nothrow) CandleDevice;
    if (!copy) {
        list->lastError = ErrNoMemory;
        return false;
    }
    std::memcpy(copy, &list->devices[position], sizeof *copy);
    // A handle belongs to one record, which deletes it on closing. The copy therefore starts
    // closed and needs its own open; the caller ends it with dev_free.
    copy->handle = nullptr;
    copy->lastError = ErrNone;
    list->lastError = ErrNone;
    *device = copy;
    return true;
}

void dev_free(CandleDevice *device) {
    if (!device)
        return;
    if (device->handle)
        dev_close(device);
    delete device;
}

bool candle_dev_open(CandleDevice *d) {
    std::memset(d->slots, 0, sizeof d->slots);
    d->armed = 0;
    auto usb = platform::usb::backend();
    std::unique_ptr<UsbDevice> h = usb ? usb->open(d->path) : nullptr;
    if (!h)
        return fail(d, ErrOpenFile);

    platform::usb::InterfaceInfo itf;
    if (!h->interfaceSettings(itf))
        return fail(d, ErrInterfaceSettings);
    if (!h->claimInterface(itf.number))
        return fail(d, ErrClaim);
    d->interfaceNumber = itf.number;
    // Up to here the unique_ptr closes the device on an early return. From now on the record owns
    // the handle, and failures below must go through closeHandle.
    d->handle = h.release();

    // Exactly one bulk IN and one bulk OUT endpoint.
    int in = 0, out = 0;
    for (const auto &e : itf.endpoints) {
        // The low two bits give the transfer type. One endpoint that is not bulk sets both counts
        // to -1 and so fails the check below, as does a surplus one: addresses 0x81, 0x82 and 0x02
        // give in = 2, out = 1.
        if ((e.attributes & 3) != platform::usb::kTransferTypeBulk) {
            in = out = -1;
            break;
        }
        if (e.address & 0x80) {
            d->inEndpoint = e.address;
            ++in;
        } else {
            d->outEndpoint = e.address;
            ++out;
        }
    }
    // The chain stops at the first failing step, so err names it. The answers stay in the record
    // for later use.
    Error err = ErrNone;
    uint8_t hostFormat[4] = {0xEF, 0xBE, 0x00, 0x00};
    if (in != 1 || out != 1)
        err = ErrPipes;
    else if (!control(d, kTypeOut, kReqHostFormat, 1, hostFormat, sizeof hostFormat))
        err = ErrHostFormat;
    else if (!control(d, kTypeIn, kReqDeviceConfig, 1, d->deviceConfig, sizeof d->deviceConfig))
        err = ErrDeviceConfig;
    else if (!control(d, kTypeIn, kReqBtConst, 0, d->btConst, sizeof d->btConst))
        err = ErrBtConst;
    if (err != ErrNone) {
        closeHandle(d);
        return fail(d, err);
    }
    setError(d, ErrNone);
    return true;
}

bool dev_open_and_arm(CandleDevice *d) {
    if (!candle_dev_open(d)) {
        std::printf("[canable]candle_dev_open failed, err:%d\n", int(d->lastError));
        std::fflush(stdout);
        return false;
    }
    // One refused read gives up the whole open; closeHandle cancels those already queued.
    for (int slot = 0; slot < kReadSlots; ++slot) {
        if (!arm(d, slot)) {
            closeHandle(d);
            return fail(d, ErrReadPending);
        }
    }
    setError(d, ErrNone);
    return true;
}

void dev_close(CandleDevice *d) {
    if (d->handle)
        closeHandle(d);
    setError(d, ErrNone);
}

// Served from the answer that candle_dev_open stored, without USB traffic. dev_copy carries that
// answer along.
bool dev_bt_const(CandleDevice *d, BtConst *out) {
    std::memcpy(out, d->btConst, sizeof *out);
    return true;
}

bool dev_set_bittiming(CandleDevice *d, uint8_t channel, const BitTiming &timing) {
    if (!d->handle)
        return fail(d, ErrBitTiming);
    BitTiming t = timing;
    if (!control(d, kTypeOut, kReqBitTiming, channel, &t, sizeof t))
        return fail(d, ErrBitTiming);
    setError(d, ErrNone);
    return true;
}

// Hardware timestamps are requested whatever flags the caller passes.
bool dev_start(CandleDevice *d, uint8_t channel, uint32_t flags) {
    return sendMode(d, channel, kModeStart, flags | kFlagHwTimestamp);
}

bool dev_reset(CandleDevice *d, uint8_t channel) { return sendMode(d, channel, kModeReset, 0); }

bool dev_read_frame(CandleDevice *d, HostFrame *frame, int timeoutMs) {
    // Taken before the wait so that the failure path sleeps only for what is left: a failure 30 ms
    // into a 100 ms time-out sleeps another 70 ms.
    auto begin = std::chrono::steady_clock::now();
    platform::usb::ReadCompletion c;
    auto r = d->handle ? d->handle->waitRead(timeoutMs, c) : platform::usb::WaitResult::Failed;
    // The pending reads stay queued after a time-out, so nothing is armed again here.
    if (r == platform::usb::WaitResult::TimedOut)
        return fail(d, ErrReadTimeout);
    if (r == platform::usb::WaitResult::Failed) {
        // The adapter can deliver nothing any more (unplugged, or no read left
        // pending). Spend the time-out here so that a caller reading in a loop
        // does not spin a core on it.
        std::this_thread::sleep_until(begin + std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0));
        return fail(d, ErrReadWait);
    }
    // A completion uses up one pending read; arm counts it again once the slot is back in the
    // queue.
    if (d->armed)
        --d->armed;
    if (c.slot < 0 || c.slot >= kReadSlots)
        return fail(d, ErrReadCollect);
    // A failed or short transfer puts its slot back before reporting, so that bad transfers do not
    // use up the queue.
    if (!c.ok) {
        arm(d, c.slot);
        return fail(d, ErrReadCollect);
    }
    if (c.length < 20) {
        arm(d, c.slot);
        return fail(d, ErrShortFrame);
    }
    // Copied before the slot is armed again, since the next transfer may overwrite the buffer. A
    // frame of 20 bytes or more that is still shorter than HostFrame lacks a full timestamp, and
    // the buffer may hold old bytes there, hence the 0.
    std::memcpy(frame, d->slots[c.slot], sizeof *frame);
    if (c.length < int(sizeof *frame))
        frame->timestamp = 0;
    if (!arm(d, c.slot))
        return fail(d, ErrReadPending);
    setError(d, ErrNone);
    return true;
}

// The echo test comes first, so a returned copy of a sent frame is an Echo even if its identifier
// has the error bit set.
FrameKind frame_kind(const HostFrame &frame) {
    if (frame.echoId != kEchoReceived)
        return FrameKind::Echo;
    if (frame.canId & kIdError)
        return FrameKind::Error;
    return FrameKind::Data;
}

// Overwrites echoId and channel in the caller's frame. True means that the adapter took the USB
// transfer, not that the frame has been on the bus.
bool dev_send_frame(CandleDevice *d, uint8_t channel, HostFrame *frame) {
    if (!d->handle)
        return fail(d, ErrWrite);
    frame->echoId = 0;
    frame->channel = channel;
    if (!d->handle->bulkWrite(d->outEndpoint, reinterpret_cast<const uint8_t *>(frame), sizeof *frame,
                              kWriteTimeoutMs))
        return fail(d, ErrWrite);
    setError(d, ErrNone);
    return true;
}

}  // namespace candle
