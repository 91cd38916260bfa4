#include "wdmadapter/mme_wave_stream.h"

#include <algorithm>

#include "shared/kernel/relative_time.h"
#include "wdmadapter/mme_wave.h"

namespace {

constexpr uint32_t kMillisecondsPerSecond = 1000;
constexpr uint32_t kTicksPerSecond = kMillisecondsPerSecond * kTicksPerMillisecond;
constexpr uint32_t kMaxIntervalMs = 100;

void logFraming(uint32_t rate, uint32_t intervalMs, uint32_t framingSize) {
    DbgPrint("...iFrequency:%d mNotificationInterval:%d framingsize:%d\n", rate, intervalMs, framingSize);
}

}  // namespace

MMEWaveStream::MMEWaveStream(MMEWave& miniport, Direction direction, WdmDmaChannel& channel)
    : mMiniport(&miniport), mDirection(direction), mChannel(&channel) {}

MMEWaveStream::~MMEWaveStream() {
    setRunning(false);
    mChannel->takeBack();
}

// The stream and its miniport hold each other, so the stream closes when only the miniport's reference is left.
ULONG MMEWaveStream::Release() {
    const ULONG left = dropReference();
    if (left == 1) {
        const Ref miniport(mMiniport.get());
        miniport->streamClosed(mDirection);
    }
    return left;
}

NTSTATUS MMEWaveStream::SetFormat(KSDATAFORMAT* format) {
    if (mState == KSSTATE_RUN) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    const KSDATARANGE_AUDIO* range = mMiniport->checkFormat(*format, mDirection);
    if (range == nullptr) {
        return STATUS_NOT_SUPPORTED;
    }
    // The format's own sample size is 0 when it comes from the intersection, and anything at all from an application.
    const PcmLayout layout = pcmLayoutOf(*format);
    m_uSampleSize = layout.bytesPerFrame();
    const NTSTATUS status = mMiniport->negotiateFormat(mDirection, waveFieldsOf(*format).nSamplesPerSec, *range);

    // The channel follows the stream even when the device does not: the exchange converts between the two.
    if (!NT_SUCCESS(status) && mChannel->hasFormat(layout)) {
        return status;
    }
    return mChannel->setFormat(layout) ? status : STATUS_INSUFFICIENT_RESOURCES;
}

ULONG MMEWaveStream::SetNotificationFreq(ULONG intervalMs, ULONG* framingSize) {
    DbgPrint("MMEWaveStream::SetNotificationFreq interval:%d framingsize:%d m_uSampleSize:%d\n", intervalMs,
             *framingSize, m_uSampleSize);
    const uint32_t formatRate = mMiniport->formatRate();
    const uint32_t rate = formatRate != 0 ? formatRate : kDefaultStreamFormat.rate;
    const uint32_t wishedMs = std::clamp<uint32_t>(intervalMs, 1, kMaxIntervalMs);
    logFraming(rate, wishedMs, rate * wishedMs / kMillisecondsPerSecond);

    // Whatever it wished for, the port hears of each block.
    mNotificationInterval = kMmeBlockFrames * kMillisecondsPerSecond / rate;
    *framingSize = kMmeBlockFrames * m_uSampleSize;
    logFraming(rate, mNotificationInterval, *framingSize);
    return mNotificationInterval;
}

NTSTATUS MMEWaveStream::SetState(KSSTATE state) {
    if (state == mState) {
        return STATUS_SUCCESS;
    }
    setRunning(state == KSSTATE_RUN);
    if (state == KSSTATE_STOP) {
        mChannel->rewind();
    }
    mState = state;
    return STATUS_SUCCESS;
}

void MMEWaveStream::setRunning(bool running) {
    mChannel->setRunning(running);
    mMiniport->setStreamRunning(mDirection, running);
}

NTSTATUS MMEWaveStream::GetPosition(ULONG* position) {
    if (position == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    *position = mChannel->playPosition();
    return STATUS_SUCCESS;
}

// From bytes to units of 100 ns.
NTSTATUS MMEWaveStream::NormalizePhysicalPosition(LONGLONG* position) {
    *position = kTicksPerSecond / m_uSampleSize * *position / mMiniport->hardwareRate();
    return STATUS_SUCCESS;
}

void MMEWaveStream::Silence(void* address, ULONG bytes) {
    mChannel->silence(address, bytes);
}
