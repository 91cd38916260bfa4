// What the USB driver calls: changes of the link, status reports and the exchange of samples.
#include "shared/client_sm.h"
#include "shared/driver_shared_memory.h"
#include "shared/notifications.h"
#include "wdmadapter/mme_adapter.h"
#include "wdmadapter/mme_wave.h"

namespace {

constexpr uint32_t kAttachDelayMs = 1000;

// More would hold up the real-time pass; what is left waits for the next one.
constexpr uint32_t kMaxBlocksPerExchange = 2;

}  // namespace

void MMEAdapter::controlCallback(void* context, uint32_t code, const MMEConnectRecord* /*link*/) {
    if (context != nullptr) {
        static_cast<MMEAdapter*>(context)->USBDriverControlCallback(code);
    }
}

uint32_t MMEAdapter::stcCallback(void* context, uint32_t what, uint32_t value) {
    return context != nullptr ? static_cast<MMEAdapter*>(context)->USBDriverStcCallback(what, value) : 0;
}

void MMEAdapter::exchangeCallback(void* context, const MMEConnectRecord* link) {
    auto* adapter = static_cast<MMEAdapter*>(context);
    if (adapter != nullptr && link != nullptr && link->playback != nullptr && adapter->mRecord.attached) {
        adapter->checkExchangeData(*link);
    }
}

void MMEAdapter::USBDriverControlCallback(uint32_t code) {
    switch (code) {
    case MME_CTL_ATTACHED:
        mPositionIsLastBeforeWrap = false;
        mRecord.attached = true;
        break;
    case MME_CTL_DETACHED:
        mRecord.attached = false;
        break;
    case MME_CTL_RELEASE:
        mCommands.release();
        break;
    case MME_CTL_CANCEL_TIMER:
        mTimer.cancel();
        break;
    case MME_CTL_ARM_TIMER:
        mTimer.arm(kAttachDelayMs);
        break;
    case MME_CTL_REATTACH:
        if (wantsAttach()) {
            attachWithOwnFormat();
        }
        break;
    default:
        break;
    }
    // A release is the last call unless it finds the adapter attached; then the detach that follows it is.
    mHasHadLastCallback = mCommands.isReleased() && !mRecord.attached;
}

uint32_t MMEAdapter::USBDriverStcCallback(uint32_t what, uint32_t value) {
    DbgPrint("MMEAdapter::USBDriverStcCallback what:%d value:%d\n", what, value);
    if (what == STC_SETTINGS_CHANGED) {
        checkNewConfig();
    }
    return what == STC_STREAM_BROKEN && mRecord.attached ? kMmeResumeWanted : 0;
}

// A DPC cannot attach, so it asks to be called back from the USB driver's work thread. That also happens while no
// stream runs, since the USB driver arms the timer to try again a resumption of its own, which does not wait for one.
uint32_t MMEAdapter::onTimer(uint32_t timerId) {
    if (timerId == kAttachTimerId && !mRecord.attached) {
        sendCommand(MME_TIMED_ATTACH);
    }
    return 0;
}

// One render block leaves for each capture block that arrives, so both directions run on the device's clock.
void MMEAdapter::checkExchangeData(const MMEConnectRecord& link) {
    if (!mCaptureChannel || !mRenderChannel || link.sharedMemory == nullptr) {
        return;
    }
    ClientSM& client = *link.playback;
    if (client.rtsFramePosIn == ClientSM::kNotAttached && !mPositionIsLastBeforeWrap) {
        DbgPrint("MMEAdapter::checkExchangeData not attached yet\n");
        return;
    }

    const AudioSM& captureRing = link.sharedMemory->captureRing;
    uint32_t position = client.rtsFramePosIn;
    for (uint32_t block = 0; block < kMaxBlocksPerExchange; ++block) {
        if (captureRing.availableFrames(position) < static_cast<int32_t>(kMmeBlockFrames)) {
            break;
        }
        const bool captured = mCaptureChannel->captureBlock(captureRing, position);
        const bool rendered = mRenderChannel->renderBlock(client.playbackRing);
        position += kMmeBlockFrames;
        client.rtsFramePosIn = static_cast<int32_t>(position);
        if (captured || rendered) {
            notifyWavePort();
        }
    }
    mPositionIsLastBeforeWrap = static_cast<int32_t>(position) == ClientSM::kNotAttached;
}

void MMEAdapter::notifyWavePort() {
    if (const UsageGate::Use wave(mWaveGate); wave) {
        mWave->notifyPort();
    }
}
