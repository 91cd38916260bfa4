// The peak of every input and output channel, gathered only while some client has asked for it. ZkDevice owns the
// meters. The real-time pass raises the peaks while requests take them away at PASSIVE_LEVEL, without a lock.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "shared/io_control.h"
#include "shared/stream_state.h"

class LevelMeters {
public:
    bool isActive() const { return mLevelInfoExCount > 0; }

    // For interleaved, left-justified samples. Both do nothing while the meters are not active.
    void gatherInput(const int32_t* samples, uint32_t frames, uint32_t channels) {
        gather(mInput, samples, frames, channels);
    }
    void gatherOutput(const int32_t* samples, uint32_t frames, uint32_t channels) {
        gather(mOutput, samples, frames, channels);
    }

    // Answers the peaks and starts them again from 0.
    LevelInfoEx take();
    void clear() { take(); }

    // The number of subscriptions, changed under the dispatch lock.
    std::atomic<int32_t> mLevelInfoExCount = 0;

private:
    using Peaks = std::array<std::atomic<int32_t>, kMaxChannels>;

    void gather(Peaks& peaks, const int32_t* samples, uint32_t frames, uint32_t channels) const;

    Peaks mInput{};
    Peaks mOutput{};
};
