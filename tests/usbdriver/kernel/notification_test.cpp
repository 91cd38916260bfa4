// Status notifications, and the two ways in which the driver wakes a client's thread.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <bit>
#include <vector>

#include "tests/support/bench.h"
#include "tests/support/streaming_client.h"

namespace test {
namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;

uint64_t word(auto pointer) {
    return std::bit_cast<uint64_t>(pointer);
}

class Notifications : public testing::Test {
protected:
    using Arguments = std::pair<uint64_t, uint64_t>;

    static void NTAPI onApc(void* context, void* argument1, void* argument2) {
        static_cast<Notifications*>(context)->apcs.emplace_back(word(argument1), word(argument2));
    }

    ApcRegistration byApc(HANDLE thread) { return {word(this), word(thread), word(&onApc)}; }

    // Any change of the mode notifies.
    void notify() { handle.setPerformanceMode(handle.streamState().PerformanceMode % 6 + 1); }

    Bench bench;
    BenchDevice& device = bench.plug(sim::kClassDuplex);
    sim::Process process;
    DeviceHandle handle{process, device.path()};
    HANDLE self = process.openCurrentThread();
    std::vector<Arguments> apcs;
};

TEST_F(Notifications, GatherUntilFetchedOnEveryHandleThatListens) {
    const DeviceHandle control(process, device.path() + kControlFile);
    StreamingClient client(device.path());
    client.start();
    EXPECT_EQ(client.device().takeNotification(), (StcNotification{1, 44100}));
    handle.setPerformanceMode(3);

    WyIOCTL fetch = {.request = WYIOCTL_FETCH_NOTIFICATION};
    EXPECT_EQ(handle.request(ZKIOCTL_GENERIC_REQUEST, &fetch, sizeof(fetch)).length, 24U);
    EXPECT_EQ(fetch.result, 0x0000000300000009U);
    EXPECT_EQ(handle.takeNotification(), StcNotification{});
    EXPECT_EQ(control.takeNotification(), (StcNotification{9, 3}));
    EXPECT_EQ(control.takeNotification(), StcNotification{});
    EXPECT_EQ(client.io().takeNotification(), StcNotification{});

    client.device().close();
    EXPECT_EQ(DeviceHandle(process, device.path()).takeNotification(), StcNotification{})
        << "a new handle inherits nothing from the one that had its entry";
}

TEST_F(Notifications, QueueOneApcAtATime) {
    ASSERT_EQ(handle.set(ZKIOCTL_REGISTER_APC_Notify, byApc(self)), STATUS_SUCCESS);
    notify();
    notify();
    process.sleep(1ms, true);
    EXPECT_THAT(apcs, ElementsAre(Arguments{1, 2}));

    notify();
    process.sleep(1ms, true);
    EXPECT_EQ(apcs.size(), 2U);

    handle.set(ZKIOCTL_REGISTER_APC_Notify, ApcRegistration{word(this), word(self), 0});
    notify();
    process.sleep(1ms, true);
    EXPECT_EQ(apcs.size(), 2U);
}

TEST_F(Notifications, SetTheEventOfTheFirstRegistration) {
    const HANDLE event = process.createEvent(false);
    handle.set(ZKIOCTL_REGISTER_APC_Notify, ApcRegistration{0, word(self), word(event)});
    EXPECT_EQ(handle.set(ZKIOCTL_REGISTER_APC_Notify, byApc(self)), STATUS_SUCCESS);

    EXPECT_EQ(process.wait(event, 1ms, true), STATUS_TIMEOUT);
    notify();
    EXPECT_EQ(process.wait(event, 1ms, true), STATUS_SUCCESS);
    process.sleep(1ms, true);
    EXPECT_TRUE(apcs.empty());
}

// A thread that never waits at priority 31 keeps a processor from the whole system, which only a caller that may raise
// scheduling priority could do by itself. An administrator's process has to enable that privilege first, and nobody
// can enable a privilege that the token does not hold.
TEST_F(Notifications, RaiseTheBufferSwitchThreadAsFarAsItsCallerMayAndGiveBackItsPriority) {
    const struct {
        const char* who;
        sim::Token token;
        bool enables;
        KPRIORITY raised;
    } callers[] = {
        {"an ordinary user", {}, false, 15},
        {"an ordinary user who tries to enable the privilege", {}, true, 15},
        {"one who may only load drivers", sim::Token::holding(SE_LOAD_DRIVER_PRIVILEGE), true, 15},
        {"one who may raise priorities", sim::Token::holding(SE_INC_BASE_PRIORITY_PRIVILEGE), false, 31},
        {"an administrator who has not enabled the privilege", sim::Token::administrator(), false, 15},
        {"an administrator who has enabled it", sim::Token::administrator(), true, 31},
    };
    constexpr KPRIORITY kOwn = 10;
    for (const auto& [who, token, enables, raised] : callers) {
        sim::Process caller(token);
        if (enables) {
            caller.enablePrivilege(SE_INC_BASE_PRIORITY_PRIVILEGE);
        }
        DeviceHandle registrar(caller, device.path());
        const HANDLE thread = caller.createThread([&] { caller.sleep(1h); });
        caller.thread(thread).setPriority(kOwn);

        EXPECT_EQ(registrar.set(ZKIOCTL_REGISTER_APC_Notify, byApc(thread)), STATUS_SUCCESS) << who;
        EXPECT_EQ(caller.thread(thread).priority(), kOwn) << who;
        EXPECT_EQ(registrar.set(ZKIOCTL_REGISTER_APC_BS, byApc(thread)), STATUS_SUCCESS) << who;
        EXPECT_EQ(caller.thread(thread).priority(), raised) << who;
        registrar.set(ZKIOCTL_REGISTER_APC_BS, ApcRegistration{});
        EXPECT_EQ(caller.thread(thread).priority(), kOwn) << who << ", unregistered";

        registrar.set(ZKIOCTL_REGISTER_APC_BS, byApc(thread));
        registrar.close();
        EXPECT_EQ(caller.thread(thread).priority(), kOwn) << who << ", closed";
    }
}

TEST_F(Notifications, RegisterNothingForABadRecord) {
    const uint64_t event = word(process.createEvent(false));
    const KPRIORITY normal = process.thread(self).priority();
    const std::pair<const char*, ApcRegistration> cases[] = {
        {"no such thread", {word(this), 0x4444, word(&onApc)}},
        {"a file for a thread", {word(this), word(handle.handle()), word(&onApc)}},
        {"a kernel handle", {word(this), word(self) | 0xFFFFFFFF80000000, word(&onApc)}},
        {"an event for a thread", {0, event, event}},
        {"a thread for an event", {0, word(self), word(self)}},
        {"a context that looks like a delivered APC", {UINT64_MAX, word(self), word(&onApc)}},
    };
    for (const auto& [what, record] : cases) {
        EXPECT_FALSE(NT_SUCCESS(handle.set(ZKIOCTL_REGISTER_APC_BS, record))) << what;
        EXPECT_FALSE(NT_SUCCESS(handle.set(ZKIOCTL_REGISTER_APC_Notify, record))) << what;
        EXPECT_EQ(process.thread(self).priority(), normal) << what;
    }

    handle.set(ZKIOCTL_REGISTER_APC_Notify, byApc(self));
    notify();
    process.sleep(1ms, true);
    EXPECT_EQ(apcs.size(), 1U);
}

// Registrations end under the lock that every other client of the device needs, so the driver does not wait for a
// thread that may never take its APC.
TEST_F(Notifications, WithdrawAnApcThatIsNeverTakenAtOnce) {
    handle.set(ZKIOCTL_REGISTER_APC_Notify, byApc(self));
    notify();
    ASSERT_EQ(process.thread(self).queuedApcs(), 1U);

    const sim::Time before = bench.machine().now();
    handle.set(ZKIOCTL_REGISTER_APC_Notify, ApcRegistration{});

    EXPECT_LT(bench.machine().now() - before, 1ms);
    EXPECT_EQ(process.thread(self).queuedApcs(), 0U);
    process.sleep(1ms, true);
    EXPECT_TRUE(apcs.empty());
}

TEST_F(Notifications, OutliveAThreadThatEndsWithItsApcQueued) {
    const HANDLE thread = process.createThread([&] { process.sleep(1s); });
    handle.set(ZKIOCTL_REGISTER_APC_Notify, byApc(thread));
    notify();
    ASSERT_EQ(process.thread(thread).queuedApcs(), 1U);
    process.wait(thread);

    notify();
    const sim::Time before = bench.machine().now();
    handle.close();

    EXPECT_LT(bench.machine().now() - before, 10ms);
    EXPECT_TRUE(apcs.empty());
}

// The thread takes its last APC, or ends with it, after the registration and the driver have gone. On a system without
// KeRemoveQueueApc the driver cannot take the APC back, and nothing of the driver may run then.
TEST(LeftOverApcs, CallNothingThatHasGone) {
    const struct {
        const char* what;
        bool offersRemoveQueueApc;
        bool threadEnds;
    } cases[] = {
        {"withdrawn from a thread that ends", true, true},
        {"withdrawn from a thread that waits", true, false},
        {"left with a thread that ends", false, true},
        {"left with a thread that waits", false, false},
    };
    for (const auto& [what, offersRemoveQueueApc, threadEnds] : cases) {
        SCOPED_TRACE(what);
        Bench bench({.offersRemoveQueueApc = offersRemoveQueueApc});
        BenchDevice& device = bench.plug(sim::kClassDuplex);
        sim::Process process;
        bool called = false;
        const HANDLE thread = process.createThread([&, ends = threadEnds] {
            process.sleep(5s);
            if (!ends) {
                process.sleep(1s, true);
            }
        });
        DeviceHandle handle(process, device.path());
        const auto onApc = [](void* context, void*, void*) { *static_cast<bool*>(context) = true; };
        handle.set(ZKIOCTL_REGISTER_APC_Notify,
                   ApcRegistration{word(&called), word(thread), word(static_cast<PKNORMAL_ROUTINE>(onApc))});
        handle.setPerformanceMode(handle.streamState().PerformanceMode % 6 + 1);
        ASSERT_EQ(process.thread(thread).queuedApcs(), 1U);
        handle.close();

        device.unplug();
        ASSERT_FALSE(bench.machine().drivers().isLoaded(sim::usbDriverPackage().service));
        process.wait(thread);
        EXPECT_FALSE(called) << "the registration had ended";
    }
}

}  // namespace
}  // namespace test
