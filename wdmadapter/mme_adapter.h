// The one object per WDM child that ties port class to the USB driver. It creates the two subdevices, whose miniports
// keep it alive, owns the DMA channels, and keeps the format that the wave streams want in step with the device's.
//
// Port class calls it at PASSIVE_LEVEL, one call at a time. The USB driver's callbacks come on that driver's threads,
// whenever it likes and often under its locks, so they never wait.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/port_class.h"
#include "shared/kernel/usage_gate.h"
#include "shared/mme_protocol.h"
#include "wdmadapter/adapter_timer.h"
#include "wdmadapter/command_channel.h"
#include "wdmadapter/identifiers.h"
#include "wdmadapter/ref_base.h"
#include "wdmadapter/wdm_dma_channel.h"

class MMETopology;
class MMEWave;

class MMEAdapter final : public ComObject<IUnknown, IID_MMEAdapter>, private TimerTarget {
public:
    // --- Life (mme_adapter.cpp) ---

    static Ref<MMEAdapter> create(DEVICE_OBJECT& functionDevice, DEVICE_OBJECT& physicalDevice);
    NTSTATUS init(IRP* startIrp);

    // Each miniport names itself, and takes that back before it goes away.
    void setWaveMiniport(MMEWave* wave);
    void setTopologyMiniport(MMETopology* topology) { mTopology = topology; }

    WdmDmaChannel* getCaptureDmaChannel() const { return mCaptureChannel.get(); }
    WdmDmaChannel* getRenderDmaChannel() const { return mRenderChannel.get(); }

    // Whether any wave stream runs.
    void setRunState(bool running);

    // --- Formats (adapter_format.cpp) ---

    // What the device has at this moment. Without a connection to the USB driver: false, 0 or null.
    bool readDriverFormat(StreamFormat& format) const;
    uint32_t getDriverRate() const;
    uint32_t getDigitalLockedRate() const;
    const DeviceDescriptionTable* getDescriptionTable() const;

    // The adapter's own format is what the streams last asked for, or the USB driver's answer to that.
    StreamFormat getStreamFormat() const { return mRecord.format; }
    uint32_t getFormatRate() const { return mRecord.format.rate; }
    bool refreshFormat() { return readDriverFormat(mRecord.format); }
    // After a negotiation the adapter's format is the device's, whatever the USB driver decided.
    bool setStreamFormat(StreamFormat format, bool negotiate);

private:
    // --- Life ---

    MMEAdapter(DEVICE_OBJECT& functionDevice, DEVICE_OBJECT& physicalDevice);
    ~MMEAdapter() override;

    void connect();
    template <typename Miniport>
    NTSTATUS installSubdevice(IRP* startIrp, const GUID& portClass, const WCHAR* name, Ref<IUnknown>& portUnknown);
    NTSTATUS createDmaChannels();
    bool sendCommand(MmeCommand command) { return mCommands.send(command); }
    void attachWithOwnFormat();

    DEVICE_OBJECT& mFunctionDevice;
    bool mInitialised = false;
    std::atomic<bool> mRunState = false;
    // Its attached flag says whether the adapter is active: a real-time client of the USB driver.
    MMEConnectRecord mRecord;
    CommandChannel mCommands;
    Ref<WdmDmaChannel> mCaptureChannel;
    Ref<WdmDmaChannel> mRenderChannel;
    MMETopology* mTopology = nullptr;
    // The wave miniport may go before the adapter does, so it is used only inside the gate.
    MMEWave* mWave = nullptr;
    UsageGate mWaveGate;

    // --- Formats ---

    const StreamState* driverState() const;
    void renegotiateFormat();
    void updateWaveRate();
    void checkNewConfig();

    // --- Calls from the USB driver (adapter_callbacks.cpp) ---

    static constexpr uint32_t kAttachTimerId = 3;

    static void controlCallback(void* context, uint32_t code, const MMEConnectRecord* link);
    static uint32_t stcCallback(void* context, uint32_t what, uint32_t value);
    static void exchangeCallback(void* context, const MMEConnectRecord* link);

    void USBDriverControlCallback(uint32_t code);
    uint32_t USBDriverStcCallback(uint32_t what, uint32_t value);
    uint32_t onTimer(uint32_t timerId) override;
    bool wantsAttach() const { return mRunState && !mRecord.attached; }
    void checkExchangeData(const MMEConnectRecord& link);
    void notifyWavePort();

    // Once this is set the adapter may be freed at any moment, so the callback that sets it does nothing more.
    std::atomic<bool> mHasHadLastCallback = false;
    // The capture position wraps, and now and then lands on the value that otherwise means "not attached".
    bool mPositionIsLastBeforeWrap = false;
    // Last, so that it has stopped before anything that its DPC uses is destroyed.
    AdapterTimer mTimer{*this, kAttachTimerId};
};
