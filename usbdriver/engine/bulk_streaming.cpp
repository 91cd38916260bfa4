// Starting and stopping the bulk pipes, and keeping them supplied with requests.
#include <algorithm>

#include "usbdriver/coders/coder_table.h"
#include "usbdriver/engine/bulk_transfer.h"
#include "usbdriver/engine/vendor_requests.h"
#include "usbdriver/engine/zk_device.h"
#include "usbdriver/kernel/zk_kernel_device.h"

namespace {

// A bit-sliced input has one bit for each channel in every unit of the wire.
constexpr uint32_t kNarrowSampleWidth = 16;
constexpr uint32_t kWideSampleWidth = 32;

constexpr uint32_t kLowestDoubleRate = 88200;
constexpr uint32_t kLowestQuadRate = 176400;

constexpr int32_t kBusyPollMs = 1;

struct FramesPerBlock {
    uint32_t in;
    uint32_t out;
};

FramesPerBlock framesPerBlock(DeviceId id, uint32_t rate, uint32_t sampleWidth) {
    if (id != PROD_QUORVEL_FENWA_q48_USB) {
        return {sampleWidth == kNarrowSampleWidth ? 8U : 4U, 10};
    }
    // Its blocks hold a fixed number of samples, and it halves its channels as the rate doubles.
    if (rate >= kLowestQuadRate) {
        return {16, 20};
    }
    return rate >= kLowestDoubleRate ? FramesPerBlock{8, 10} : FramesPerBlock{4, 5};
}

bool hasHandle(const UsbEndpointRecord* pipe) {
    return pipe != nullptr && pipe->pipeHandle != nullptr;
}

}  // namespace

bool ZkDevice::allocBulkIrps(CCHAR irpStackSize) {
    return mBulkIn.bind(*this, irpStackSize, mBulkInPipe) && mBulkOut.bind(*this, irpStackSize, mBulkOutPipe);
}

void ZkDevice::freeBulkRequests() {
    cancelBulkRequests();
    std::ranges::for_each(mBulkIn.contexts, &BulkRequestContext::free);
    std::ranges::for_each(mBulkOut.contexts, &BulkRequestContext::free);
}

void ZkDevice::cancelBulkRequests() {
    std::ranges::for_each(mBulkIn.contexts, &BulkRequestContext::cancel);
    std::ranges::for_each(mBulkOut.contexts, &BulkRequestContext::cancel);
    while (isPassiveLevel() && (std::ranges::any_of(mBulkIn.contexts, &BulkRequestContext::isBusy) ||
                                std::ranges::any_of(mBulkOut.contexts, &BulkRequestContext::isBusy))) {
        sleepMs(kBusyPollMs);
    }
}

bool ZkDevice::startBulkStreaming() {
    const StreamFormat& format = mStreamState.format;
    mKernelDevice->setSamplingFrequency(nullptr, mBulkInPipe, format.rate, mDeviceSpecific);
    mKernelDevice->getSamplingFrequency(nullptr, mBulkInPipe, mDeviceSpecific);
    mWireSampleWidth = setWireSampleWidth(format.inChannels);

    const FramesPerBlock frames = framesPerBlock(deviceId(), format.rate, mWireSampleWidth);
    mRtsBulkInFramesPerBlock = frames.in;
    mRtsBulkOutFramesPerBlock = frames.out;
    mEncoderCarry = 0;
    mLastBulkOutCompletion = BulkCompletion{};
    mBulkIn.prepare();
    mBulkOut.prepare();

    if (!chooseBulkCoders()) {
        DbgPrint("ZkDevice::startBulkStreaming - no coder for %d in and %d out at %d Hz\n", format.inChannels,
                 format.outChannels, format.rate);
        return false;
    }
    m_bStreamingStarted = true;
    submitInitialBulkRequests();
    return true;
}

bool ZkDevice::chooseBulkCoders() {
    mBulkDecoder = nullptr;
    mBulkEncoder = nullptr;
    if (!chooseDMADecoder(this) || (mBulkOutPipe != nullptr && !chooseDMAEncoder(this))) {
        return false;
    }

    // One product's blocks go by the rate and its coders by the channels, and a digital clock can set the two at odds.
    const DmaCoder encoder = mBulkEncoder;
    const uint32_t inputSamples = mRtsBulkInFramesPerBlock * mInputFormat.channels;
    const uint32_t outputSamples = mRtsBulkOutFramesPerBlock * mOutputFormat.channels;
    return (mBulkDecoder == nullptr || mBulkDecoder(nullptr) == inputSamples) &&
           (encoder == nullptr || encoder(nullptr) == outputSamples * sizeof(int32_t));
}

uint32_t ZkDevice::setWireSampleWidth(uint32_t inputChannels) {
    const bool narrow = inputChannels <= kNarrowSampleWidth;
    uint8_t status = 0;
    readStatusByte(*mKernelDevice, status, ControlRequest::kMostRetries);
    status = withBit(status, kStatusNarrowSamples, narrow || deviceId() == PROD_QUORVEL_FENWA_q48_USB);
    writeStatusByte(*mKernelDevice, status | kStatusBulkAudio, ControlRequest::kMostRetries);
    return narrow ? kNarrowSampleWidth : kWideSampleWidth;
}

// A request that the abort ends cannot be armed again until it is back, and no completion would send it later. The
// start has had all of its own back already, so this matters only to what a stop in flight has left behind.
void ZkDevice::submitInitialBulkRequests() {
    for (auto [pipe, pool] : {std::pair(mBulkInPipe, &mBulkIn), std::pair(mBulkOutPipe, &mBulkOut)}) {
        if (pipe != nullptr) {
            pipe->abortAndResetPipe(mKernelDevice->m_pLowerDriver, [pool] {
                return std::ranges::none_of(pool->contexts, &BulkRequestContext::isBusy);
            });
        }
    }
    primeKeepAlive();
    mBulkInputStartFrame = mBulkInPipe != nullptr ? mKernelDevice->getCurrentFrameNumber() : std::optional<uint32_t>{};
    // The two directions keep the distance with which they start, and it adds to the latency of one of them. So neither
    // waits for the other's long queue.
    for (uint32_t count = 0; count < BulkRequestPool::kRequestsInFlight; ++count) {
        if (mBulkInPipe != nullptr) {
            bulkAudioIn();
        }
        if (mBulkOutPipe != nullptr) {
            bulkAudioOut();
        }
    }
}

// Bulk requests complete too seldom to pace the real-time thread, so a stream of empty packets does.
void ZkDevice::primeKeepAlive() {
    DbgPrint("m_pcOutPipeKeepAlive is %p\n", m_pcOutPipeKeepAlive);
    if (m_pcOutPipeKeepAlive == nullptr) {
        return;
    }
    DbgPrint("m_pcOutPipeKeepAlive->Handle is %p\n", m_pcOutPipeKeepAlive->pipeHandle);
    const std::optional<uint32_t> currentFrame = mKernelDevice->getCurrentFrameNumber();
    if (hasHandle(m_pcOutPipeKeepAlive) && currentFrame) {
        mKeepAlive.nextFrame = *currentFrame + kStartLeadFrames;
        primeStream(mKeepAlive.pool.requestsInFlight(), &ZkDevice::requestIOKeepAlive);
    }
}

void ZkDevice::bulkAudioIn() {
    submitBulkRequest("bulkAudioIn", mBulkIn, mBulkInPipe, onBulkInComplete,
                      [this](BulkRequestContext& request) { return request.armInput(mBulkIn.sequence); });
}

void ZkDevice::bulkAudioOut() {
    submitBulkRequest("bulkAudioOut", mBulkOut, mBulkOutPipe, onBulkOutComplete,
                      [this](BulkRequestContext& request) { return request.armOutput(mBulkOut.sequence, mMidiPort); });
}

template <typename Arm>
void ZkDevice::submitBulkRequest(const char* who, BulkRequestPool& pool, const UsbEndpointRecord* pipe,
                                 PIO_COMPLETION_ROUTINE completion, Arm arm) {
    if (!isStreamingSoundly() || !hasHandle(pipe)) {
        DbgPrint(
            "ZkDevice::%s() StreamingSuspended:%d bStreamingStarted:%d pipe:%p handle:%p DeviceHardwareFailure:%d\n",
            who, StreamingSuspended.load(), m_bStreamingStarted.load(), pipe,
            pipe != nullptr ? pipe->pipeHandle : nullptr, mbDeviceHardwareFailure.load());
        return;
    }
    for (BulkRequestContext& request : pool.contexts) {
        if (arm(request)) {
            ++pool.sequence;
            request.send(mKernelDevice->m_pLowerDriver, completion);
            return;
        }
    }
    DbgPrint("ZkDevice::%s() no free-irp found\n", who);
}

NTSTATUS NTAPI ZkDevice::onBulkInComplete(DEVICE_OBJECT* /*deviceObject*/, IRP* irp, void* context) {
    auto& request = *static_cast<BulkRequestContext*>(context);
    return request.owner().finishBulkRequest(request, *irp, KernelThreadBank::Stream::BulkIn);
}

NTSTATUS NTAPI ZkDevice::onBulkOutComplete(DEVICE_OBJECT* /*deviceObject*/, IRP* irp, void* context) {
    auto& request = *static_cast<BulkRequestContext*>(context);
    ZkDevice& device = request.owner();
    if (NT_SUCCESS(irp->IoStatus.Status)) {
        if (const std::optional<uint32_t> currentFrame = device.mKernelDevice->getCurrentFrameNumber()) {
            device.mLastBulkOutCompletion = {request.sequence(), *currentFrame};
        }
    }
    return device.finishBulkRequest(request, *irp, KernelThreadBank::Stream::BulkOut);
}

NTSTATUS ZkDevice::finishBulkRequest(BulkRequestContext& request, const IRP& irp, KernelThreadBank::Stream stream) {
    if (!wasAbandoned(irp)) {
        if (NT_SUCCESS(irp.IoStatus.Status)) {
            request.markDone();
            mThreadBank.countRequest(stream);
        } else if (m_bStreamingStarted) {
            mKernelDevice->irqlOnStreamBroken();
        }
    }
    request.release();
    return STATUS_MORE_PROCESSING_REQUIRED;
}
