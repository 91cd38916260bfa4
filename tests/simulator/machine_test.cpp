// The machine's clock, schedules, processes and Plug and Play manager: what every other test takes for granted.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <utility>

#include "tests/simulator/toy_driver.h"
#include "tests/support/environment_variable.h"

namespace test {
namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;

// The order in which two threads get past their kernel calls.
std::string scheduleOf(uint64_t seed) {
    // The result of KeGetCurrentIrql() is not used: the call is there as a point where the machine
    // may switch threads, so the seed has eight such points in each thread. The string needs no
    // lock as long as switches happen only in kernel calls.
    sim::Machine machine({.seed = seed});
    std::string order;
    const auto work = [&](char name) {
        for (int step = 0; step < 8; ++step) {
            KeGetCurrentIrql();
            order += name;
        }
    };
    sim::Thread& other = machine.spawn("other", [&] { work('b'); });
    work('a');
    machine.join(other);
    return order;
}

// If the seed were ignored, the set would hold a single schedule. Two times eight steps can
// interleave in 12870 ways, so 100 seeds have ample room to differ.
TEST(Machine, ASeedRepeatsItsScheduleAndSeedsDiffer) {
    std::set<std::string> schedules;
    for (uint64_t seed = 0; seed < 100; ++seed) {
        ASSERT_EQ(scheduleOf(seed), scheduleOf(seed));
        schedules.insert(scheduleOf(seed));
    }
    EXPECT_GT(schedules.size(), 25U);
}

// A user repeats a failure with the seed that it printed; anything else must not run some other schedule instead.
TEST(Machine, SimSeedIsADecimalNumberOrAnError) {
    struct Row {
        const char* text;
        std::optional<uint64_t> seed;
    };
    // An unset variable means seed 1. The largest 64-bit number is accepted, and the next one is
    // an error instead of a wrap to 0.
    const Row rows[] = {{nullptr, 1},
                        {"0", 0},
                        {"42", 42},
                        {"18446744073709551615", UINT64_MAX},
                        {"abc", {}},
                        {"", {}},
                        {"12x", {}},
                        {" 7", {}},
                        {"-1", {}},
                        {"0x10", {}},
                        {"18446744073709551616", {}}};
    for (const auto& [text, seed] : rows) {
        SCOPED_TRACE(text != nullptr ? text : "unset");
        const EnvironmentVariable variable("SIM_SEED",
                                           text != nullptr ? std::optional<std::string>(text) : std::nullopt);
        if (seed) {
            EXPECT_EQ(sim::defaultSeed(), *seed);
        } else {
            EXPECT_THROW(sim::defaultSeed(), std::invalid_argument);
        }
    }
}

TEST(Machine, TimersStrikeOnTimeAndALateThreadMissesItsWake) {
    sim::Machine machine;
    KEVENT event;
    KeInitializeEvent(&event, SynchronizationEvent, FALSE);
    std::vector<sim::Time> times;
    // Strikes at 5 s, while the waiter is held back from 4 s to 7 s. The event stays set in
    // between, because the waiter is the only thread that could consume it.
    sim::Timer timer([&] {
        EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
        times.push_back(machine.now());
        KeSetEvent(&event, IO_NO_INCREMENT, FALSE);
    });
    sim::Thread& waiter = machine.spawn("waiter", [&] {
        KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
        times.push_back(machine.now());
    });
    timer.setAt(5s);
    machine.sleep(4s);
    waiter.makeLate(3s);
    machine.join(waiter);
    EXPECT_THAT(times, ElementsAre(5s, 7s));
}

// How many callbacks of three timers of one moment were under way at once, at most, and the order of their steps.
std::pair<int, std::string> overlapOf(uint32_t processors, uint64_t seed) {
    // Each callback makes four kernel calls, where another may begin if a processor is free for
    // it. The variable inside counts the callbacks under way, and most keeps its peak.
    sim::Machine machine({.seed = seed, .processors = processors});
    int inside = 0;
    int most = 0;
    std::string order;
    std::vector<std::unique_ptr<sim::Timer>> timers;
    for (const char name : {'a', 'b', 'c'}) {
        timers.push_back(std::make_unique<sim::Timer>([&, name] {
            EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
            most = std::max(most, ++inside);
            for (int step = 0; step < 4; ++step) {
                KeQueryPerformanceCounter(nullptr);
                order += name;
            }
            --inside;
        }));
        timers.back()->setAt(1ms);
    }
    machine.sleep(2ms);
    return {most, order};
}

TEST(Machine, OnSeveralProcessorsOneCallbackBeginsWhileAnotherRuns) {
    std::set<int> overlaps;
    for (uint64_t seed = 0; seed < 30; ++seed) {
        // A single processor finishes each callback before the next, in the order in which the
        // timers were set. With three, the order follows from the seed, and at least one of the 30
        // seeds has to bring all three callbacks together.
        EXPECT_EQ(overlapOf(1, seed), std::pair(1, std::string("aaaabbbbcccc"))) << seed;
        const auto [most, order] = overlapOf(3, seed);
        EXPECT_EQ(overlapOf(3, seed).second, order) << seed;
        EXPECT_EQ(std::ranges::count(order, 'c'), 4) << seed;
        overlaps.insert(most);
    }
    EXPECT_THAT(overlaps, testing::Contains(3));
}

// Whether a timer strikes while a thread is between two of its kernel calls, which it can only if the clock moves.
bool strikesWithinWork(uint32_t processors, uint64_t seed) {
    // The callback copies whether the work is under way. The sleep at the end makes sure that the
    // timer has struck before the result is returned, and a strike during that sleep finds working
    // false.
    sim::Machine machine({.seed = seed, .processors = processors});
    bool struck = false;
    bool working = false;
    sim::Timer timer([&] { struck = working; });
    timer.setAt(machine.now() + 500us);
    working = true;
    for (int call = 0; call < 100; ++call) {
        KeGetCurrentIrql();
    }
    working = false;
    machine.sleep(1ms);
    return struck;
}

TEST(Machine, OnSeveralProcessorsATimerStrikesInTheMiddleOfAThreadsWork) {
    std::set<bool> struck;
    for (uint64_t seed = 0; seed < 20; ++seed) {
        // On one processor the clock stands still during the calls, so the timer strikes in the
        // sleep. On two the clock may pass the 500 us, but that depends on the seed, so one hit is
        // enough.
        EXPECT_FALSE(strikesWithinWork(1, seed)) << seed;
        struck.insert(strikesWithinWork(2, seed));
    }
    EXPECT_THAT(struck, testing::Contains(true));
}

TEST(Machine, LocksExcludeUnderEverySchedule) {
    for (uint64_t seed = 0; seed < 30; ++seed) {
        sim::Machine machine({.seed = seed, .jitter = 100us});
        KSPIN_LOCK spinLock = 0;
        KMUTEX mutex;
        KeInitializeMutex(&mutex, 0);
        std::array<int, 2> counts = {};
        // Reads, lets another thread in at the kernel call and then writes, so a lock that fails
        // to exclude loses a count: two threads that both read 5 both write 6.
        const auto countSlowly = [](int& count) {
            const int before = count;
            KeGetCurrentIrql();
            count = before + 1;
        };
        const auto work = [&] {
            for (int round = 0; round < 20; ++round) {
                // The spin lock raises to DISPATCH_LEVEL, where a thread must not block, so it is
                // released before the wait for the mutex.
                const KIRQL irql = KeAcquireSpinLockRaiseToDpc(&spinLock);
                countSlowly(counts[0]);
                KeReleaseSpinLock(&spinLock, irql);
                KeWaitForSingleObject(&mutex, Executive, KernelMode, FALSE, nullptr);
                countSlowly(counts[1]);
                KeReleaseMutex(&mutex, FALSE);
            }
        };
        // The list spawns all three threads before the first join, so that they compete. 3 * 20
        // rounds make 60 for each lock.
        for (sim::Thread* thread : {&machine.spawn("a", work), &machine.spawn("b", work), &machine.spawn("c", work)}) {
            machine.join(*thread);
        }
        EXPECT_THAT(counts, ElementsAre(60, 60)) << seed;
    }
}

TEST(Machine, NotesWhatARealTimeThreadAllocatesAndWaitsFor) {
    sim::Machine machine;
    const PKSTART_ROUTINE sloppy = [](void*) {
        // The priority comes first, so that the rest happens in a real-time thread: three passes
        // with one wait and one allocation each, then a single delay. The event starts set and
        // stays set, so the waits return at once.
        KeSetPriorityThread(reinterpret_cast<PKTHREAD>(PsGetCurrentThread()), LOW_REALTIME_PRIORITY);
        KEVENT wake;
        KeInitializeEvent(&wake, NotificationEvent, TRUE);
        LARGE_INTEGER moment = {.QuadPart = -1};
        for (int pass = 0; pass < 3; ++pass) {
            KeWaitForSingleObject(&wake, Executive, KernelMode, FALSE, nullptr);
            ExFreePool(ExAllocatePoolWithTag(NonPagedPool, 1, 0));
        }
        KeDelayExecutionThread(KernelMode, FALSE, &moment);
    };
    HANDLE thread = nullptr;
    PsCreateSystemThread(&thread, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr, sloppy, nullptr);
    // Closing the handle does not end the thread, and the sleep leaves it time for its delay of
    // 100 ns.
    ZwClose(thread);
    machine.sleep(1ms);
    EXPECT_THAT(machine.realTimeRecord(), testing::FieldsAre(3, 1, 3));
}

TEST(Process, RunsAnApcOnlyInAnAlertableWaitAndDiscardsItAtItsExit) {
    // Static because the APC's routines are plain function pointers and cannot capture, and
    // cleared because it outlives a repeated run.
    static std::string story;
    story.clear();
    sim::Machine machine;
    sim::Process process;
    sim::Thread& thread = process.thread(process.createThread([&] {
        process.sleep(1s);
        story += "slept ";
        EXPECT_EQ(process.sleep(1h, true), STATUS_USER_APC);
        process.sleep(sim::kForever);
    }));
    KAPC apc;
    KeInitializeApc(
        &apc, reinterpret_cast<PKTHREAD>(&thread), OriginalApcEnvironment,
        [](KAPC*, PKNORMAL_ROUTINE*, void**, void**, void**) { story += "kernel "; }, [](KAPC*) { story += "rundown"; },
        [](void*, void*, void*) { story += "user "; }, UserMode, nullptr);
    // The APC stays queued through the first sleep, which is not alertable, and then runs in the
    // alertable one and ends it. While it is queued a second insert is refused; once it has run,
    // it can be queued again.
    EXPECT_TRUE(KeInsertQueueApc(&apc, nullptr, nullptr, 0));
    EXPECT_FALSE(KeInsertQueueApc(&apc, nullptr, nullptr, 0));
    machine.sleep(2s);
    EXPECT_TRUE(KeInsertQueueApc(&apc, nullptr, nullptr, 0));
    // The thread's last sleep is not alertable, so the exit finds the APC still queued and calls
    // its rundown routine instead of the other two.
    process.exit();
    EXPECT_EQ(story, "slept kernel user rundown");
}

TEST(PlugAndPlay, AnOpenHandleVetoesARemovalAndHoldsUpASurprise) {
    ToyMachine toy;
    sim::PlugAndPlay& manager = toy.machine.plugAndPlay();
    std::vector<UCHAR>& requests = toy.driver.pnpRequests;

    requests.clear();
    // The process still has the file open, so the query fails and the manager takes it back with a
    // cancel.
    EXPECT_EQ(manager.remove(toy.node), STATUS_PLUGPLAY_QUERY_VETOED);
    EXPECT_THAT(requests, ElementsAre(IRP_MN_QUERY_REMOVE_DEVICE, IRP_MN_CANCEL_REMOVE_DEVICE));

    requests.clear();
    sim::Process heir;
    // The duplicate keeps the file open after the first process exits, so the remove request has
    // to wait for the heir. The interface disappears before that.
    toy.process.duplicate(toy.file, heir);
    manager.unplug(toy.node);
    toy.process.exit();
    manager.settle();
    EXPECT_THAT(requests, ElementsAre(IRP_MN_SURPRISE_REMOVAL));
    EXPECT_TRUE(manager.interfaces(ToyDriver::kInterface).empty());

    heir.exit();
    manager.settle();
    EXPECT_THAT(requests, ElementsAre(IRP_MN_SURPRISE_REMOVAL, IRP_MN_REMOVE_DEVICE));
    EXPECT_FALSE(toy.machine.drivers().isLoaded("toy"));
}

}  // namespace
}  // namespace test
