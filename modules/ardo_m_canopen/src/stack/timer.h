#pragma once
// The stack's alarm clock: one process-wide table of alarm slots served by one
// timer thread, and the stack lock that the timer thread holds while it runs
// alarms and the receive threads hold while they dispatch a frame.
//
// Times are milliseconds of a monotonic tick count (steady_clock, truncated to
// 32 bits; differences are taken unsigned, so the wrap does not matter). The
// tick source can be replaced so that tests step time by hand and run the
// timer's work themselves (alarmclock::runIfDue) instead of a thread.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

struct struct_CO_Data;

using AlarmCallback = void (*)(struct_CO_Data *record, uint32_t id);

constexpr int kAlarmSlots = 32;
constexpr uint32_t kAlarmNever = 0xFFFFFFFFu;

// Arms an alarm due in dueMs, repeating every periodMs (0: once). Returns the
// slot handle, or -1 when the callback is null or every slot is in use.
// Takes the stack lock (it is recursive, so callers inside the stack may hold it).
int16_t alarmArm(struct_CO_Data *record, uint32_t id, AlarmCallback callback, uint32_t dueMs,
                 uint32_t periodMs);
// Frees the slot of a handle (nothing for -1) and returns -1 for the owner to keep.
int16_t alarmCancel(int16_t handle);

// Creates the clock state and notes the current tick; once per process.
void alarmClockInit();
// Starts the timer thread (once); a non-null callback is run at once on it,
// with a null record and id 0.
void alarmThreadStart(AlarmCallback callback);
// Stops and joins the timer thread; armed alarms stay in the table. Also run
// at process exit, before the dictionary the alarms work on goes away.
void alarmThreadStop();

// The stack lock: recursive, and fair. Threads get it in the order they
// asked for it, so a thread that takes it again at once (the timer thread
// after a dispatch, the receive thread after a frame) cannot keep an SDO
// caller or the configuration thread waiting behind it.
class StackMutex {
public:
    StackMutex();
    StackMutex(const StackMutex &) = delete;
    StackMutex &operator=(const StackMutex &) = delete;
    void lock();
    void unlock();
    bool try_lock();

private:
    // The counters come first: a race detector told about this lock must not
    // take the inner mutex, at another address, for the lock itself.
    uint64_t nextTicket_ = 0;
    uint64_t serving_ = 0;
    std::thread::id owner_;
    unsigned depth_ = 0;
    std::mutex m_;
    std::condition_variable turn_;
};

void stackLock();
void stackUnlock();
StackMutex &stackLockMutex();
using StackLockGuard = std::lock_guard<StackMutex>;

// Tick count now minus the tick of the last dispatch.
uint32_t elapsedSinceDispatch();
uint32_t alarmTickMs();

// Change notices for callers that wait on the stack: signalled whenever an SDO
// transfer ends (finished, aborted, timed out) or an entry of the node table
// changes. Read the sequence number, check the condition, then wait for a
// number other than the one read, so that no notice is missed. Never wait
// while holding the stack lock: the receive thread needs it to deliver.
uint64_t stackChangeSeq();
void stackNotifyChange();
// Waits until the sequence number differs from `seen` or the deadline passes;
// returns true when it changed.
bool stackWaitChange(uint64_t seen, std::chrono::steady_clock::time_point deadline);

namespace alarmclock {
// Replaces the tick source (nullptr restores the steady clock). The next
// alarmClockInit-like reset takes its first tick from the new source.
void setTickSource(std::function<uint32_t()> source);
// One turn of the timer thread without waiting: when the timer has fallen due
// by the tick source, dispatches the alarms and returns true.
bool runIfDue();
// Frees every slot and resets the timing state (tests).
void reset();
// Inspection for tests and benchmarks.
int16_t lastUsedSlot();
uint32_t plannedSleep();
uint8_t slotState(int slot);
}  // namespace alarmclock
