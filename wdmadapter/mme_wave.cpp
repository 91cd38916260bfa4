#include "wdmadapter/mme_wave.h"

#include "wdmadapter/device_formats.h"

MMEWave::~MMEWave() {
    releaseAdapter();
}

void MMEWave::releaseAdapter() {
    if (mMMEAdapter) {
        mMMEAdapter->setWaveMiniport(nullptr);
        mMMEAdapter.reset();
    }
}

NTSTATUS MMEWave::Init(IUnknown* adapter, IResourceList* /*resources*/, IPortWaveCyclic* port) {
    NTSTATUS status = mMMEAdapter.queryFrom(*adapter, IID_MMEAdapter);
    if (NT_SUCCESS(status)) {
        status = PcNewServiceGroup(mServiceGroup.receive(), nullptr);
    }
    if (!NT_SUCCESS(status)) {
        releaseAdapter();
        return status;
    }
    mPort = Ref(port);
    mMMEAdapter->setWaveMiniport(this);
    return status;
}

NTSTATUS MMEWave::GetDescription(PCFILTER_DESCRIPTOR** description) {
    if (mFilter == nullptr && mMMEAdapter) {
        mFilter = std::make_unique<WaveFilter>(mMMEAdapter->getDescriptionTable());
    }
    if (mFilter == nullptr) {
        return STATUS_INVALID_DEVICE_STATE;
    }
    *description = mFilter->descriptor();
    if (mFilter->rateCount() == 0) {
        DbgPrint("No Inputs or Outputs for system sound found.\n");
        return STATUS_INVALID_DEVICE_STATE;
    }
    return STATUS_SUCCESS;
}

NTSTATUS MMEWave::NewStream(IMiniportWaveCyclicStream** stream, IUnknown* /*outer*/, POOL_TYPE /*poolType*/,
                            ULONG /*pinId*/, BOOLEAN capture, KSDATAFORMAT* format, IDmaChannel** dmaChannel,
                            IServiceGroup** serviceGroup) {
    if (stream == nullptr || format == nullptr || dmaChannel == nullptr || serviceGroup == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    const Direction direction = capture != FALSE ? Direction::Capture : Direction::Render;
    if (const NTSTATUS status = admitStream(direction, *format); !NT_SUCCESS(status)) {
        return status;
    }
    const Ref channel(capture != FALSE ? mMMEAdapter->getCaptureDmaChannel() : mMMEAdapter->getRenderDmaChannel());
    if (!channel) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    const Ref<MMEWaveStream> newStream = makeRef<MMEWaveStream>(*this, direction, *channel);
    if (!newStream) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }

    // While another client streams, the USB driver refuses every change. That matters only if the rates differ.
    const NTSTATUS formatStatus = newStream->SetFormat(format);
    if (!channel->hasFormat(pcmLayoutOf(*format))) {
        return formatStatus;
    }
    if (mMMEAdapter->getDriverRate() != waveFieldsOf(*format).nSamplesPerSec) {
        return STATUS_INVALID_DEVICE_STATE;
    }

    slot(direction).stream = Ref(newStream.get());
    *stream = newStream.handOut();
    *dmaChannel = channel.handOut();
    *serviceGroup = mServiceGroup.handOut();
    return STATUS_SUCCESS;
}

NTSTATUS MMEWave::admitStream(Direction direction, const KSDATAFORMAT& format) {
    StreamFormat device;
    if (!mMMEAdapter || !mMMEAdapter->readDriverFormat(device)) {
        return STATUS_INVALID_DEVICE_STATE;
    }
    if ((direction == Direction::Capture ? device.inChannels : device.outChannels) == 0) {
        return STATUS_NOT_SUPPORTED;
    }
    if (slot(direction).stream) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    if (checkFormat(format, direction) == nullptr) {
        return STATUS_NOT_SUPPORTED;
    }
    if (hasStream() && waveFieldsOf(format).nSamplesPerSec != mMMEAdapter->getFormatRate()) {
        return STATUS_INVALID_PARAMETER;
    }
    return STATUS_SUCCESS;
}

const KSDATARANGE_AUDIO* MMEWave::checkFormat(const KSDATAFORMAT& format, Direction direction) const {
    if (mFilter == nullptr || format.FormatSize < sizeof(KSDATAFORMAT_WAVEFORMATEX) ||
        format.MajorFormat != kFormatTypeAudio || format.SubFormat != kFormatSubtypePcm ||
        format.Specifier != kFormatSpecifierWave) {
        return nullptr;
    }
    const WAVEFORMATEX& wave = waveFieldsOf(format);
    if (wave.wFormatTag != WAVE_FORMAT_PCM && wave.wFormatTag != WAVE_FORMAT_EXTENSIBLE) {
        return nullptr;
    }
    const uint32_t lockedRate = mMMEAdapter->getDigitalLockedRate();
    if (lockedRate != 0 && lockedRate != wave.nSamplesPerSec) {
        return nullptr;
    }
    const PcmRangeList& ranges = mFilter->findDataRanges(direction);
    const KSDATARANGE_AUDIO* range = ranges.matchFormat(wave, /*relaxed=*/false);
    return range != nullptr ? range : ranges.matchFormat(wave, /*relaxed=*/true);
}

NTSTATUS MMEWave::negotiateFormat(Direction direction, uint32_t rate, const KSDATARANGE_AUDIO& range) {
    const DeviceDescriptionTable* table = mMMEAdapter->getDescriptionTable();
    if (table == nullptr || !mMMEAdapter->refreshFormat()) {
        return STATUS_INVALID_DEVICE_STATE;
    }
    StreamFormat format = mMMEAdapter->getStreamFormat();
    const bool capture = direction == Direction::Capture;
    if (rate != format.rate) {
        const Direction opposite = capture ? Direction::Render : Direction::Capture;
        if (slot(opposite).stream) {
            return STATUS_INVALID_PARAMETER;
        }
        format.rate = rate;
        fitToDevice(*table, opposite, format);
    }
    (capture ? format.inChannels : format.outChannels) = range.MaximumChannels;
    fitToDevice(*table, direction, format);
    return mMMEAdapter->setStreamFormat(format, /*negotiate=*/true) ? STATUS_SUCCESS : STATUS_INVALID_DEVICE_STATE;
}

void MMEWave::setStreamRunning(Direction direction, bool running) {
    slot(direction).running = running;
    mMMEAdapter->setRunState(mCapture.running || mRender.running);
}

void MMEWave::notifyPort() {
    mPort->Notify(mServiceGroup.get());
}
