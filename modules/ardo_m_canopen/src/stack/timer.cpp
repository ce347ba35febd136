#include "timer.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <sys/prctl.h>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#define KD_TSAN_MUTEX 1
#endif

namespace {

struct AlarmSlot {
    uint8_t state = 0;  // bit 0 armed, bit 1 fallen due and not yet run
    struct_CO_Data *record = nullptr;
    AlarmCallback callback = nullptr;
    uint32_t id = 0;
    uint32_t due = 0;  // ms, counted from the last dispatch
    uint32_t period = 0;
};

using SteadyClock = std::chrono::steady_clock;

// Everything below the stack lock is guarded by it; the timer (the stand-in
// for a waitable timer) has its own small lock, always taken after it.
// The lock lives as long as the process: threads stopped by exit handlers
// may still take it after static objects are destroyed.
StackMutex &g_stackLock = *new StackMutex;
AlarmSlot g_slots[kAlarmSlots];
int16_t g_lastUsedSlot = -1;
uint32_t g_plannedSleep = kAlarmNever;
uint32_t g_lastTick = 0;

std::function<uint32_t()> g_tickSource;

std::mutex g_timerMutex;
std::condition_variable g_timerCv;
bool g_timerArmed = false;
uint32_t g_timerDueTick = 0;
SteadyClock::time_point g_timerDueReal;
bool g_stop = false;
std::thread g_thread;
std::once_flag g_exitHookOnce;

std::mutex g_changeMutex;
std::condition_variable g_changeCv;
std::atomic<uint64_t> g_changeSeq{0};

uint32_t steadyTickMs() {
    return static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now().time_since_epoch()).count());
}

// Sets the timer to fall due in d ms; kAlarmNever disarms it. A re-arm
// replaces an expiry that has not been consumed yet; the dispatch recomputes
// everything from the table, so nothing is lost by that.
void timerSet(uint32_t d) {
    {
        std::lock_guard<std::mutex> lk(g_timerMutex);
        if (d == kAlarmNever) {
            g_timerArmed = false;
        } else {
            g_timerArmed = true;
            g_timerDueTick = alarmTickMs() + d;
            g_timerDueReal = SteadyClock::now() + std::chrono::milliseconds(d);
        }
    }
    g_timerCv.notify_all();
}

bool timerFallenDue() {
    if (!g_timerArmed)
        return false;
    if (g_tickSource)
        return static_cast<int32_t>(alarmTickMs() - g_timerDueTick) >= 0;
    return SteadyClock::now() >= g_timerDueReal;
}

// Runs with the stack lock held. `elapsed` is the time since the previous
// dispatch, whose tick is already replaced by now's.
void dispatch(uint32_t elapsed) {
    for (int i = 0; i <= g_lastUsedSlot; ++i) {
        AlarmSlot &s = g_slots[i];
        if (!(s.state & 1))
            continue;
        if (elapsed < s.due) {
            s.due -= elapsed;
        } else if (s.period) {
            // A late alarm runs once now, and its next period counts from
            // now: periods missed while the thread was late are skipped.
            s.state = 3;
            s.due = s.period;
        } else {
            s.state = 2;
        }
    }
    // The sleep is planned once the callbacks are done; until then an alarm
    // they arm only takes its slot.
    g_plannedSleep = 0;
    // Callbacks arm and cancel, so the bound is read again after each one.
    for (int i = 0; i <= g_lastUsedSlot; ++i) {
        AlarmSlot &s = g_slots[i];
        if (!(s.state & 2))
            continue;
        s.state &= ~2u;
        if (s.callback)
            s.callback(s.record, s.id);
    }
    // When the callbacks took longer than a period, the next run of that
    // alarm is the first of its periods still ahead, so the thread never
    // runs the same alarm back to back holding the stack lock.
    const uint32_t spent = alarmTickMs() - g_lastTick;
    uint32_t next = kAlarmNever;
    for (int i = 0; i <= g_lastUsedSlot; ++i) {
        AlarmSlot &s = g_slots[i];
        if (!(s.state & 1))
            continue;
        if (s.period && s.due <= spent)
            s.due += ((spent - s.due) / s.period + 1) * s.period;
        next = std::min(next, s.due);
    }
    g_plannedSleep = next;
    timerSet(next == kAlarmNever ? kAlarmNever : (next > spent ? next - spent : 0));
}

void dispatchNow() {
    StackLockGuard g(g_stackLock);
    const uint32_t now = alarmTickMs();
    const uint32_t elapsed = now - g_lastTick;
    g_lastTick = now;
    dispatch(elapsed);
}

void timerThreadBody() {
    // Alarms of a millisecond are common (SYNC, heartbeat): the default 50 us
    // of timer slack would be a sizeable part of each period.
    prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
    std::unique_lock<std::mutex> lk(g_timerMutex);
    while (!g_stop) {
        if (!g_timerArmed) {
            g_timerCv.wait(lk);
            continue;
        }
        if (!timerFallenDue()) {
            if (g_tickSource)
                g_timerCv.wait_for(lk, std::chrono::milliseconds(1));
            else
                g_timerCv.wait_until(lk, g_timerDueReal);
            continue;
        }
        g_timerArmed = false;
        lk.unlock();
        dispatchNow();
        lk.lock();
    }
}

}  // namespace

uint32_t alarmTickMs() { return g_tickSource ? g_tickSource() : steadyTickMs(); }

uint32_t elapsedSinceDispatch() {
    StackLockGuard g(g_stackLock);
    return alarmTickMs() - g_lastTick;
}

int16_t alarmArm(struct_CO_Data *record, uint32_t id, AlarmCallback callback, uint32_t dueMs,
                 uint32_t periodMs) {
    if (!callback)
        return -1;
    StackLockGuard g(g_stackLock);
    int slot = -1;
    for (int i = 0; i <= g_lastUsedSlot + 1 && i < kAlarmSlots; ++i) {
        if (g_slots[i].state == 0) {
            slot = i;
            break;
        }
    }
    if (slot < 0)
        return -1;
    if (slot == g_lastUsedSlot + 1)
        ++g_lastUsedSlot;
    const uint32_t e = elapsedSinceDispatch();
    if (e < g_plannedSleep && dueMs < g_plannedSleep - e) {
        g_plannedSleep = dueMs + e;
        timerSet(dueMs);
    }
    AlarmSlot &s = g_slots[slot];
    s.record = record;
    s.id = id;
    s.callback = callback;
    s.due = dueMs + e;
    s.period = periodMs;
    s.state = 1;
    return static_cast<int16_t>(slot);
}

int16_t alarmCancel(int16_t handle) {
    if (handle < 0 || handle >= kAlarmSlots)
        return -1;
    StackLockGuard g(g_stackLock);
    g_slots[handle].state = 0;
    if (handle == g_lastUsedSlot)
        --g_lastUsedSlot;
    return -1;
}

void alarmClockInit() {
    StackLockGuard g(g_stackLock);
    g_lastTick = alarmTickMs();
}

void alarmThreadStart(AlarmCallback callback) {
    {
        StackLockGuard g(g_stackLock);
        if (callback)
            alarmArm(nullptr, 0, callback, 0, 0);
    }
    std::lock_guard<std::mutex> lk(g_timerMutex);
    if (g_thread.joinable())
        return;
    g_stop = false;
    g_thread = std::thread(timerThreadBody);
    // Registered now, long after the dictionary registered its release, so the
    // thread is gone before the values its alarms work on are freed.
    std::call_once(g_exitHookOnce, [] { std::atexit(alarmThreadStop); });
}

void alarmThreadStop() {
    std::thread t;
    {
        std::lock_guard<std::mutex> lk(g_timerMutex);
        g_stop = true;
        t = std::move(g_thread);
    }
    g_timerCv.notify_all();
    if (t.joinable() && t.get_id() != std::this_thread::get_id())
        t.join();
    else if (t.joinable())
        t.detach();
}

StackMutex::StackMutex() {
#ifdef KD_TSAN_MUTEX
    __tsan_mutex_create(this, __tsan_mutex_write_reentrant);
#endif
}

void StackMutex::lock() {
#ifdef KD_TSAN_MUTEX
    __tsan_mutex_pre_lock(this, 0);
#endif
    const std::thread::id me = std::this_thread::get_id();
    std::unique_lock<std::mutex> lk(m_);
    if (depth_ && owner_ == me) {
        ++depth_;
    } else {
        const uint64_t ticket = nextTicket_++;
        turn_.wait(lk, [&] { return serving_ == ticket; });
        owner_ = me;
        depth_ = 1;
    }
    lk.unlock();
#ifdef KD_TSAN_MUTEX
    __tsan_mutex_post_lock(this, 0, 0);
#endif
}

bool StackMutex::try_lock() {
#ifdef KD_TSAN_MUTEX
    __tsan_mutex_pre_lock(this, __tsan_mutex_try_lock);
#endif
    const std::thread::id me = std::this_thread::get_id();
    bool got = true;
    {
        std::lock_guard<std::mutex> lk(m_);
        if (depth_ && owner_ == me) {
            ++depth_;
        } else if (depth_ == 0 && serving_ == nextTicket_) {
            ++nextTicket_;
            owner_ = me;
            depth_ = 1;
        } else {
            got = false;
        }
    }
#ifdef KD_TSAN_MUTEX
    __tsan_mutex_post_lock(
        this, got ? __tsan_mutex_try_lock : __tsan_mutex_try_lock | __tsan_mutex_try_lock_failed, 0);
#endif
    return got;
}

void StackMutex::unlock() {
#ifdef KD_TSAN_MUTEX
    __tsan_mutex_pre_unlock(this, 0);
#endif
    bool wake = false;
    {
        std::lock_guard<std::mutex> lk(m_);
        if (--depth_ == 0) {
            owner_ = std::thread::id();
            ++serving_;
            wake = serving_ != nextTicket_;
        }
    }
    if (wake)
        turn_.notify_all();
#ifdef KD_TSAN_MUTEX
    __tsan_mutex_post_unlock(this, 0);
#endif
}

void stackLock() { g_stackLock.lock(); }
void stackUnlock() { g_stackLock.unlock(); }
StackMutex &stackLockMutex() { return g_stackLock; }

uint64_t stackChangeSeq() { return g_changeSeq.load(); }

void stackNotifyChange() {
    {
        std::lock_guard<std::mutex> lk(g_changeMutex);
        g_changeSeq.fetch_add(1);
    }
    g_changeCv.notify_all();
}

bool stackWaitChange(uint64_t seen, std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> lk(g_changeMutex);
    return g_changeCv.wait_until(lk, deadline, [&] { return g_changeSeq.load() != seen; });
}

namespace alarmclock {

void setTickSource(std::function<uint32_t()> source) {
    StackLockGuard g(g_stackLock);
    std::lock_guard<std::mutex> lk(g_timerMutex);
    g_tickSource = std::move(source);
}

bool runIfDue() {
    {
        std::lock_guard<std::mutex> lk(g_timerMutex);
        if (!timerFallenDue())
            return false;
        g_timerArmed = false;
    }
    dispatchNow();
    return true;
}

void reset() {
    StackLockGuard g(g_stackLock);
    for (AlarmSlot &s : g_slots)
        s = AlarmSlot{};
    g_lastUsedSlot = -1;
    g_plannedSleep = kAlarmNever;
    g_lastTick = alarmTickMs();
    timerSet(kAlarmNever);
}

int16_t lastUsedSlot() {
    StackLockGuard g(g_stackLock);
    return g_lastUsedSlot;
}

uint32_t plannedSleep() {
    StackLockGuard g(g_stackLock);
    return g_plannedSleep;
}

uint8_t slotState(int slot) {
    StackLockGuard g(g_stackLock);
    return (slot >= 0 && slot < kAlarmSlots) ? g_slots[slot].state : 0;
}

}  // namespace alarmclock
