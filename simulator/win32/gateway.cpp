/*
 * Passes jobs from real threads to the kernel's thread and decides when simulated time may
 * advance. A call waits in a queue until awaitOrders hands it out and finish releases its caller.
 * Waking a client by APC or event makes it hold the clock until it reports back, blocks or
 * overstays. One monitor guards all of this state, and changes that may let the kernel go on
 * notify it.
 */
#include "simulator/win32/gateway.h"

#include <algorithm>
#include <mutex>
#include <utility>

namespace sim {
namespace {

using namespace std::chrono_literals;

// A client that takes longer is taken to be waiting for something that needs the clock to move.
constexpr Duration kLongestStay = 20s;
constexpr Duration kLongestStayInRealTime = 2s;
// A thread can end without a word to us.
constexpr Duration kLookForEndedClients = 5ms;
// The clock makes up for this much delay, which the coarse timers of the host cause all the time, and for no more.
constexpr Duration kLongestCatchUp = 20ms;
constexpr Duration kLongestStep = 10ms;

Monitor currentLock;
std::shared_ptr<Gateway> current;

}  // namespace

// The caller gets a share of its own, so the gateway outlives a concurrent setCurrentGateway for
// as long as the caller uses it.
std::shared_ptr<Gateway> currentGateway() {
    const std::lock_guard lock(currentLock);
    return current;
}

void setCurrentGateway(std::shared_ptr<Gateway> gateway) {
    const std::lock_guard lock(currentLock);
    current = std::move(gateway);
}

// --- For real threads ---

bool Gateway::call(const std::function<void()>& job) {
    // The call lives on this stack and refers to the caller's job, while the queue holds only its
    // address. So this thread has to stay here until the job is finished or the gateway closes.
    Call made = {job, currentRealThreadId()};
    const std::lock_guard lock(mMonitor);
    if (mClosed) {
        return false;
    }
    mWaitingCalls.push_back(&made);
    // A client that waits for the kernel must not hold the clock, or a job that needs time to pass
    // would wait for its own caller.
    markBlocked(made.caller, true);
    while (!made.finished && !mClosed) {
        mMonitor.wait();
    }
    return made.finished;
}

void Gateway::keepRealTime() {
    const std::lock_guard lock(mMonitor);
    mKeepsRealTime = true;
    // Picks the origin so that real time minus origin equals the simulated time right now. With
    // the clock at 3 s and real time at 100 s it is 97 s, and half a second later the limit is 3.5
    // s.
    mOrigin = RealClock::now() - now();
    mMonitor.notifyAll();
}

void Gateway::requestShutDown() {
    const std::lock_guard lock(mMonitor);
    mShuttingDown = true;
    mMonitor.notifyAll();
}

void Gateway::rethrowFailure() {
    const std::lock_guard lock(mMonitor);
    if (mFailure) {
        std::rethrow_exception(mFailure);
    }
}

void Gateway::leaveApc() {
    const std::lock_guard lock(mMonitor);
    if (const auto found = mClients.find(currentRealThreadId()); found != mClients.end() && found->second.apcs > 0) {
        --found->second.apcs;
        markBlocked(found->first, false);
    }
}

void Gateway::setBlocked(bool blocked) {
    const std::lock_guard lock(mMonitor);
    markBlocked(currentRealThreadId(), blocked);
}

bool Gateway::returnToEvent(void* event, const std::function<bool()>& isSet) {
    const std::lock_guard lock(mMonitor);
    Client& self = client(currentRealThreadId());
    self.event = event;
    // Both must hold: the driver has set the event since the last return, and the event is still
    // set. Then the client goes on holding the clock, as its next wait will end at once.
    const bool wokenAgain = self.eventIsSet && isSet();
    self.eventIsSet = wokenAgain;
    markBlocked(currentRealThreadId(), false);
    return wokenAgain;
}

// --- For the kernel ---

Gateway::Orders Gateway::awaitOrders(Time now, Time nextEvent) {
    const std::lock_guard lock(mMonitor);
    for (;;) {
        // Calls go before due events and before the clock, in order of arrival. They are also
        // served during a shutdown, which waits for them.
        if (!mWaitingCalls.empty()) {
            Call* const next = mWaitingCalls.front();
            mWaitingCalls.pop_front();
            ++mCallsInProgress;
            return {now, next};
        }
        if (nextEvent <= now) {
            return {now};
        }
        if (isClockHeld()) {
            const RealClock::time_point start = RealClock::now();
            mMonitor.wait(kLookForEndedClients);
            // A wait that lasted the full 5 ms was probably ended by no notification, so the
            // client may have died without one.
            if (RealClock::now() - start >= kLookForEndedClients) {
                forgetEndedClients();
            }
        } else if (mShuttingDown && mCallsInProgress == 0) {
            // Reached only with no call queued or in progress and no client at work, so nobody is
            // left waiting. Later calls are turned away.
            mClosed = true;
            return {.clock = now, .shutDown = true};
        } else if (mKeepsRealTime) {
            // Moves in steps of at most 10 ms, so that now() advances even when no event is near.
            // With the clock at 100 ms, the next event at 150 ms and a limit of 104 ms, it wants
            // 110 ms and waits 6 ms.
            const Time wanted = std::min(nextEvent, now + kLongestStep);
            const Time limit = realTimeLimit(now);
            if (wanted <= limit) {
                return moveClock(wanted);
            }
            mMonitor.wait(wanted - limit);
        } else if (mCallsInProgress != 0) {
            // Without real time, the clock jumps straight to the next event, but only while some
            // call is in progress. Otherwise it stands still until a notification.
            return moveClock(nextEvent);
        } else {
            mMonitor.wait();
        }
    }
}

Gateway::Orders Gateway::moveClock(Time to) {
    // With no event ahead, now() keeps the last real value instead of reporting forever.
    if (to != kForever) {
        mNow = to;
    }
    return {to};
}

Time Gateway::realTimeLimit(Time now) {
    const RealClock::time_point realNow = RealClock::now();
    // The origin only ever moves forward, which drops delay beyond 20 ms. If the clock is at 100
    // ms and real time allows 150 ms, the origin moves by 30 ms and the limit becomes 120 ms.
    mOrigin = std::max(mOrigin, realNow - now - kLongestCatchUp);
    return realNow - mOrigin;
}

// The caller holds the clock again from this moment, and not from whenever it gets to run.
void Gateway::finish(Call& call) {
    const std::lock_guard lock(mMonitor);
    call.finished = true;
    --mCallsInProgress;
    // Also wakes the caller, which may then destroy the call. That cannot happen before the lock
    // is released, so the call must not be touched after this method.
    markBlocked(call.caller, false);
}

void Gateway::wakeByApc(uint32_t threadId, void (*routine)(uintptr_t)) {
    const std::lock_guard lock(mMonitor);
    Client& woken = client(threadId);
    // An APC counts only if it was really queued, as leaveApc will take back one for each. The
    // time allowed starts with the first, and further ones do not extend it.
    if (!mShuttingDown && woken.thread->queueApc(routine) && woken.apcs++ == 0) {
        woken.runningSince = RealClock::now();
    }
}

void Gateway::wakeByEvent(const RealObject& event, void* handle) {
    const std::lock_guard lock(mMonitor);
    if (mShuttingDown) {
        return;
    }
    event.setEvent();
    for (auto& [id, other] : mClients) {
        // Only clients that named this handle in returnToEvent hold the clock. Setting an event
        // that is already set does not restart their time.
        if (other.event == handle && !std::exchange(other.eventIsSet, true)) {
            other.runningSince = RealClock::now();
        }
    }
}

void Gateway::fail(std::exception_ptr failure) {
    const std::lock_guard lock(mMonitor);
    mFailure = std::move(failure);
    mClosed = true;
    // The queued calls belong to the stacks of callers that are about to leave, so their addresses
    // must go first.
    mWaitingCalls.clear();
    mMonitor.notifyAll();
    while (!mShuttingDown) {
        mMonitor.wait();
    }
}

// --- Clients ---

// A client's handle keeps its thread's ID from being given to another.
Gateway::Client& Gateway::client(uint32_t threadId) {
    if (!mClients.contains(threadId)) {
        forgetEndedClients();
        mClients[threadId].thread = RealObject::openThread(threadId);
    }
    return mClients[threadId];
}

void Gateway::markBlocked(uint32_t threadId, bool blocked) {
    if (const auto found = mClients.find(threadId); found != mClients.end()) {
        found->second.blocked = blocked;
        found->second.runningSince = RealClock::now();
    }
    // Notifies even if the thread is no client, since finish relies on it to wake any caller.
    mMonitor.notifyAll();
}

bool Gateway::isClockHeld() const {
    const Duration longestStay = mKeepsRealTime ? kLongestStayInRealTime : kLongestStay;
    return std::ranges::any_of(mClients, [&](const auto& entry) {
        const Client& other = entry.second;
        return (other.apcs != 0 || other.eventIsSet) && !other.blocked &&
               RealClock::now() - other.runningSince < longestStay;
    });
}

void Gateway::forgetEndedClients() {
    std::erase_if(mClients, [](const auto& entry) { return entry.second.thread->hasEnded(); });
}

}  // namespace sim
