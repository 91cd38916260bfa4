// Bulk streams whose clients, pipes or device do not behave.
#include <gtest/gtest.h>

#include "tests/support/bench.h"
#include "tests/support/streaming_client.h"

namespace test {
namespace {

using namespace std::chrono_literals;

// At 96 kHz a direction's eight requests have all come round again after this long.
constexpr auto kOneRound = 220ms;

class BulkStream : public testing::Test {
protected:
    // The format is stored before the device is plugged in, so that it is already there when the
    // device comes up.
    BulkStream() {
        mBench.storeFormat({96000, 8, 24, 8, 24});
        mDevice = &mBench.plug(sim::kAnyBulkProduct);
        mDevice->audio().sendPattern();
    }

    // Clears the tallies at both ends after the wait, so that nothing from the start or an earlier
    // step is counted later.
    void settle(StreamingClient& client, sim::Duration time = kOneRound) {
        mBench.sleep(time);
        client.resetStatistics();
        mDevice->audio().resetStatistics();
    }

    // Judges only the 50 ms after a settled round, so a call takes 270 ms by default and forgives
    // what came before it.
    void expectSoundStream(StreamingClient& client) {
        settle(client);
        mBench.sleep(50ms);
        EXPECT_TRUE(played().flawless()) << played();
        EXPECT_TRUE(client.captured().flawless()) << client.captured();
    }

    const sim::PatternTally& played() const { return mDevice->audio().played(); }

    Bench mBench;
    BenchDevice* mDevice = nullptr;
};

TEST_F(BulkStream, AClientThatStallsOrLeavesIsFollowedBySilenceAndNoEcho) {
    StreamingClient client(mDevice->path());
    client.start();
    mBench.sleep(kOneRound);

    // The stall lasts 270 ms. The tallies are cleared 50 ms into it and read 210 ms later, at 260
    // ms, so the whole count falls within the stall, and old sound in a request that comes round
    // again would show up as good or wrong frames.
    client.stall(50ms + kOneRound);
    settle(client, 50ms);
    mBench.sleep(kOneRound - 10ms);
    EXPECT_EQ(played().goodFrames + played().wrongFrames, 0U) << played();
    expectSoundStream(client);

    client.stop();
    settle(client, 50ms);
    mBench.sleep(kOneRound);
    EXPECT_EQ(played().goodFrames + played().wrongFrames, 0U) << played();
    // Having no good or wrong frames could also mean that nothing was played at all. The silent
    // frames show that the stream went on.
    EXPECT_GT(played().silentFrames, 0U);
}

TEST_F(BulkStream, AClientThatJoinsStallsAndDiesDoesNotDisturbAnother) {
    for (const uint32_t mode : {1, 4}) {
        StreamingClient client(mDevice->path());
        client.device().setPerformanceMode(mode);
        client.start();
        settle(client);

        StreamingClient other(mDevice->path());
        // A client of zeros adds nothing to the mix, so a break in the pattern is a disturbance
        // and not this client's sound.
        other.playConstant(0);
        other.start();
        mBench.sleep(50ms);
        other.stall(100ms);
        mBench.sleep(150ms);
        other.exit();
        mBench.sleep(50ms);
        EXPECT_TRUE(played().flawless()) << "mode " << mode << ": " << played();
    }
}

TEST_F(BulkStream, ATransferThatEndsEarlyBringsNoOldInputBack) {
    StreamingClient client(mDevice->path());
    client.start();
    settle(client);

    mDevice->faults().resizePackets(sim::kCaptureEndpoint, 0);
    mBench.sleep(100ms);
    EXPECT_EQ(client.captured().wrongFrames, 0U);
    EXPECT_GT(client.captured().silentFrames, 0U);
    EXPECT_LE(client.captured().jumps, 1U) << client.captured();
}

TEST_F(BulkStream, InputThatLooksLikeTheFillMarksHoldsNothingUp) {
    StreamingClient client(mDevice->path());
    client.start();
    settle(client);

    // The marks lie where a block of eight channels has no samples.
    int blocks = 0;
    // The count comes last in the condition, so only capture blocks that hold data advance it: the
    // 5th, 10th, 15th and so on get the bytes.
    mDevice->faults().tamperWithPacket = [&](uint8_t endpoint, sim::Handshake&, sim::Bytes& block) {
        if (endpoint == sim::kCaptureEndpoint && !block.empty() && ++blocks % 5 == 0) {
            std::ranges::copy(sim::Bytes{0xEF, 0xBE, 0xAD, 0xDE, 0x0D, 0xF0, 0xAD, 0xBA}, block.end() - 8);
        }
    };
    mBench.sleep(100ms);
    // The hook refers to the local count, and the device outlives this test body, so the hook has
    // to go first.
    mDevice->faults().tamperWithPacket = nullptr;
    EXPECT_TRUE(client.captured().flawless()) << client.captured();
    EXPECT_TRUE(played().flawless()) << played();
}

TEST_F(BulkStream, AFailedTransferBreaksTheStreamAndItComesBackOnTheNewPipes) {
    for (const uint8_t endpoint : {sim::kCaptureEndpoint, sim::kPlaybackEndpoint}) {
        StreamingClient client(mDevice->path());
        client.start();
        mBench.sleep(50ms);
        // Takes away whatever the start has left, so that the flag found below comes from the
        // failed packets.
        client.device().takeNotification();

        mDevice->faults().failPackets(endpoint, sim::Handshake::Stall);
        mBench.sleep(1s);
        EXPECT_NE(client.device().takeNotification().what & STC_STREAM_BROKEN, 0U);
        client.stop();
        client.start();
        expectSoundStream(client);
    }
}

TEST_F(BulkStream, RequestsFollowThePipesOfANewConfiguration) {
    StreamingClient client(mDevice->path());
    client.start();
    mBench.sleep(50ms);
    client.stop();

    // The restart replaces the descriptor model, and with it every pipe.
    ASSERT_EQ(client.device().setFormat({48000, 8, 24, 8, 24}), STATUS_SUCCESS);
    client.start();
    expectSoundStream(client);
    // The rate is read at the device, which shows that the stream did not come back at the old 96
    // kHz.
    EXPECT_EQ(mDevice->audio().shape().rate, 48000U);
}

}  // namespace
}  // namespace test
