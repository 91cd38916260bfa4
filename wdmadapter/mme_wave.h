// The wave-cyclic miniport behind the subdevice "Wave". It has at most one capture and one render stream, and both run
// at the device's rate. Its port owns it and calls it at PASSIVE_LEVEL, one call at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/port_class.h"
#include "wdmadapter/identifiers.h"
#include "wdmadapter/mme_adapter.h"
#include "wdmadapter/mme_wave_stream.h"
#include "wdmadapter/ref_base.h"
#include "wdmadapter/wave_filter.h"

class MMEWave final : public ComObject<IMiniportWaveCyclic, kIidMiniport, kIidMiniportWaveCyclic> {
public:
    ~MMEWave() override;

    // --- IMiniportWaveCyclic ---

    NTSTATUS GetDescription(PCFILTER_DESCRIPTOR** description) override;
    NTSTATUS DataRangeIntersection(ULONG pinId, KSDATARANGE* clientRange, KSDATARANGE* ownRange, ULONG outputLength,
                                   void* result, ULONG* resultLength) override;
    NTSTATUS Init(IUnknown* adapter, IResourceList* resources, IPortWaveCyclic* port) override;
    NTSTATUS NewStream(IMiniportWaveCyclicStream** stream, IUnknown* outer, POOL_TYPE poolType, ULONG pinId,
                       BOOLEAN capture, KSDATAFORMAT* format, IDmaChannel** dmaChannel,
                       IServiceGroup** serviceGroup) override;

    // --- For the adapter, on the USB driver's threads ---

    void setHardwareRate(uint32_t rate) { uHWFrequency = rate; }
    void notifyPort();

    // --- For the streams ---

    uint32_t hardwareRate() const { return uHWFrequency; }
    uint32_t formatRate() const { return mMMEAdapter->getFormatRate(); }

    // The range that allows the format, or null. Only an allowed format is known to have wave fields.
    const KSDATARANGE_AUDIO* checkFormat(const KSDATAFORMAT& format, Direction direction) const;
    // Asks the device for the rate, with all the channels that the range has in that direction.
    NTSTATUS negotiateFormat(Direction direction, uint32_t rate, const KSDATARANGE_AUDIO& range);
    void setStreamRunning(Direction direction, bool running);
    void streamClosed(Direction direction) { slot(direction).stream.reset(); }

private:
    struct StreamSlot {
        Ref<MMEWaveStream> stream;
        bool running = false;
    };

    StreamSlot& slot(Direction direction) { return direction == Direction::Capture ? mCapture : mRender; }
    bool hasStream() const { return mCapture.stream || mRender.stream; }

    NTSTATUS admitStream(Direction direction, const KSDATAFORMAT& format);
    bool isPinFree(ULONG pinId) const;
    bool isRateAvailable(uint32_t rate) const;
    void releaseAdapter();

    Ref<MMEAdapter> mMMEAdapter;
    Ref<IPortWaveCyclic> mPort;
    Ref<IServiceGroup> mServiceGroup;
    StreamSlot mCapture;
    StreamSlot mRender;
    // Never 0.
    std::atomic<uint32_t> uHWFrequency = kDefaultStreamFormat.rate;
    std::unique_ptr<WaveFilter> mFilter;
};
