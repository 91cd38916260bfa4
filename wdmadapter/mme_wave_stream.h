// One capture or render stream, which borrows the adapter's DMA channel of its direction. The port holds one reference
// and the miniport another. The port calls it at PASSIVE_LEVEL, and for positions and silence at DISPATCH_LEVEL too.
#pragma once

#include <cstdint>

#include "platform/port_class.h"
#include "wdmadapter/identifiers.h"
#include "wdmadapter/ref_base.h"
#include "wdmadapter/wdm_dma_channel.h"

class MMEWave;

static_assert(sizeof(KSDATAFORMAT_WAVEFORMATEX) == 82 && offsetof(KSDATAFORMAT_WAVEFORMATEX, WaveFormatEx) == 64);

// These two are only for a format that MMEWave::checkFormat allowed.
inline const WAVEFORMATEX& waveFieldsOf(const KSDATAFORMAT& format) {
    return reinterpret_cast<const KSDATAFORMAT_WAVEFORMATEX&>(format).WaveFormatEx;
}

inline PcmLayout pcmLayoutOf(const KSDATAFORMAT& format) {
    return {waveFieldsOf(format).nChannels, waveFieldsOf(format).wBitsPerSample};
}

class MMEWaveStream final : public ComObject<IMiniportWaveCyclicStream, kIidMiniportWaveCyclicStream> {
public:
    MMEWaveStream(MMEWave& miniport, Direction direction, WdmDmaChannel& channel);
    ~MMEWaveStream() override;

    ULONG Release() override;
    NTSTATUS SetFormat(KSDATAFORMAT* format) override;
    ULONG SetNotificationFreq(ULONG intervalMs, ULONG* framingSize) override;
    NTSTATUS SetState(KSSTATE state) override;
    NTSTATUS GetPosition(ULONG* position) override;
    NTSTATUS NormalizePhysicalPosition(LONGLONG* position) override;
    void Silence(void* address, ULONG bytes) override;

private:
    void setRunning(bool running);

    Ref<MMEWave> mMiniport;
    const Direction mDirection;
    Ref<WdmDmaChannel> mChannel;
    KSSTATE mState = KSSTATE_STOP;
    // Bytes per frame; never 0.
    uint32_t m_uSampleSize = 4;
    uint32_t mNotificationInterval = 10;
};
