#include <gtest/gtest.h>

#include "asio/driver/zk_timestamp_filter.h"
#include "tests/asio/support/import_patch.h"

namespace test {
namespace {

constexpr int64_t kMs = 1'000'000;

// Periods of 10 ms, and so corrections of at most 25,000 ns.
class TimestampFilter : public testing::Test {
protected:
    static constexpr uint32_t kPeriod = 480;

    TimestampFilter() { mFilter.reset(kPeriod, 48000, 0); }

    // Answers what the last switch of the wake tells the host.
    AsioTimeInfo wake(DWORD nowMs, uint32_t switches, uint32_t surplusFrames = 0) {
        mNowMs = nowMs;
        mFilter.trigger(switches * kPeriod + surplusFrames);
        ASIOTime time;
        for (uint32_t done = 0; done < switches; ++done) {
            mFilter.advance();
            mFilter.fillAsioTime(time, mLastRate);
        }
        mFilter.correct();
        return time.timeInfo;
    }

    DWORD mNowMs = 0;
    ImportPatch<DWORD()> mClock{GetModuleHandleA(nullptr), "timeGetTime", [this](auto) { return mNowMs; }};
    ZkTimestampFilter mFilter{0};
    std::atomic<ASIOSampleRate> mLastRate = 44100;
};

TEST_F(TimestampFilter, SteersInSmallSteps) {
    const AsioTimeInfo first = wake(5000, 1);
    EXPECT_EQ(first.systemTime.value(), 5000 * kMs);
    EXPECT_EQ(first.samplePosition.value(), kPeriod);
    EXPECT_EQ(first.flags, 0x17U);

    // One frame too many is 20,833 ns early, which is 6,944 ns for each of three switches.
    const AsioTimeInfo burst = wake(5030, 3, 1);
    EXPECT_EQ(burst.systemTime.value(), 5030 * kMs);
    EXPECT_EQ(burst.samplePosition.value(), 4 * kPeriod);
    EXPECT_EQ(burst.flags, 0x07U);
    EXPECT_EQ(wake(5045, 1).systemTime.value(), 5040 * kMs - 6944);

    // That wake was 5 ms late, far more than one step may take.
    EXPECT_EQ(wake(5050, 1).systemTime.value(), 5050 * kMs - 6944 + 25000);
}

TEST_F(TimestampFilter, StartsAgainWhenFarOff) {
    wake(5000, 1);
    wake(5110, 1);
    EXPECT_EQ(wake(5300, 1).samplePosition.value(), 3 * kPeriod);
    const AsioTimeInfo fresh = wake(5310, 1);
    EXPECT_EQ(fresh.systemTime.value(), 5310 * kMs);
    EXPECT_EQ(fresh.samplePosition.value(), kPeriod);
}

}  // namespace
}  // namespace test
