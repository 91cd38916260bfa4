/*
 * Builds the adapter, brings it up and takes it down. init connects to the USB driver first, then
 * installs the topology and wave subdevices, creates the DMA channels, links the two filters and
 * attaches. Later, the first wave stream to run makes the adapter negotiate its format and attach
 * with it. The destructor disconnects, or waits for the last callback if the channel was already
 * released.
 */
#include "wdmadapter/mme_adapter.h"

#include "shared/kernel/relative_time.h"
#include "shared/versions.h"
#include "wdmadapter/mme_topology.h"
#include "wdmadapter/mme_wave.h"

namespace {

// A positive status, so NT_SUCCESS accepts it.
constexpr NTSTATUS kAlreadyInitialised = 1;

}  // namespace

Ref<MMEAdapter> MMEAdapter::create(DEVICE_OBJECT& functionDevice, DEVICE_OBJECT& physicalDevice) {
    return Ref(new MMEAdapter(functionDevice, physicalDevice));
}

// The channel keeps a reference to mRecord, so the record must outlive it and is declared before
// it.
MMEAdapter::MMEAdapter(DEVICE_OBJECT& functionDevice, DEVICE_OBJECT& physicalDevice)
    : mFunctionDevice(functionDevice), mCommands(physicalDevice, mRecord) {}

MMEAdapter::~MMEAdapter() {
    mTimer.cancel();
    // After a disconnection no callback runs and none will come. A release may still be under way on another thread.
    if (!mCommands.sendLast(MME_DISCONNECT)) {
        while (!mHasHadLastCallback) {
            pauseThread(1);
        }
    }
}

NTSTATUS MMEAdapter::init(IRP* startIrp) {
    if (mInitialised) {
        return kAlreadyInitialised;
    }
    connect();

    Ref<IUnknown> topologyPort;
    Ref<IUnknown> wavePort;
    NTSTATUS status = installSubdevice<MMETopology>(startIrp, kClsidPortTopology, L"Topology", topologyPort);
    if (NT_SUCCESS(status)) {
        status = installSubdevice<MMEWave>(startIrp, kClsidPortWaveCyclic, L"Wave", wavePort);
    }
    // The channels are created even if a subdevice failed, and a failure here replaces the earlier
    // status.
    if (const NTSTATUS channelStatus = createDmaChannels(); !NT_SUCCESS(channelStatus)) {
        status = channelStatus;
    }
    if (topologyPort && wavePort) {
        PcRegisterPhysicalConnection(&mFunctionDevice, topologyPort.get(), kTopologyWaveInPin, wavePort.get(),
                                     kCaptureBridgePin);
        PcRegisterPhysicalConnection(&mFunctionDevice, wavePort.get(), kRenderBridgePin, topologyPort.get(),
                                     kTopologyWaveOutPin);
    }

    mInitialised = true;
    updateWaveRate();
    sendCommand(MME_ATTACH);
    return status;
}

// A refusal shows later: without the device's description the wave filter has no formats, and its port fails.
void MMEAdapter::connect() {
    // The callbacks and their context must be in place before MME_CONNECT, which hands this record
    // to the USB driver.
    mRecord.context = this;
    mRecord.controlCallback = controlCallback;
    mRecord.stcCallback = stcCallback;
    mRecord.exchangeCallback = exchangeCallback;
    mRecord.version = ZK_INTERFACE_VERSION;
    sendCommand(MME_CONNECT);
}

template <typename Miniport>
NTSTATUS MMEAdapter::installSubdevice(IRP* startIrp, const GUID& portClass, const WCHAR* name,
                                      Ref<IUnknown>& portUnknown) {
    Ref<IPort> port;
    NTSTATUS status = PcNewPort(port.receive(), portClass);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    const Ref<Miniport> miniport = makeRef<Miniport>();
    if (!miniport) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // The miniport gets the adapter as its IUnknown argument here, and queries it for
    // IID_MMEAdapter.
    status = port->Init(&mFunctionDevice, startIrp, miniport.get(), this, nullptr);
    if (NT_SUCCESS(status)) {
        status = PcRegisterSubdevice(&mFunctionDevice, const_cast<WCHAR*>(name), port.get());
    }
    // The port is handed out only after registration succeeded, so init can test both references
    // before it links the filters.
    return NT_SUCCESS(status) ? portUnknown.queryFrom(*port, kIidUnknown) : status;
}

NTSTATUS MMEAdapter::createDmaChannels() {
    mCaptureChannel = makeRef<WdmDmaChannel>(Direction::Capture);
    mRenderChannel = makeRef<WdmDmaChannel>(Direction::Render);
    return mCaptureChannel && mRenderChannel ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
}

void MMEAdapter::setWaveMiniport(MMEWave* wave) {
    // Closed before the pointer changes. With null it stays closed, and updateWaveRate then skips
    // the miniport.
    mWaveGate.close();
    mWave = wave;
    if (wave != nullptr) {
        mWaveGate.open();
    }
}

// When the last stream stops the adapter stays attached, and the exchange goes on with silence.
void MMEAdapter::setRunState(bool running) {
    // The exchange lets only the change from stopped to running attach; a repeated true does
    // nothing.
    const bool wasRunning = mRunState.exchange(running);
    if (running && !wasRunning) {
        attachWithOwnFormat();
    }
}

void MMEAdapter::attachWithOwnFormat() {
    // Comes first, so that the record holds the negotiated format when MME_ATTACH_FORMAT is sent.
    // It skips the wave rate when the formats already agree, hence the update at the end.
    renegotiateFormat();
    sendCommand(MME_ATTACH_FORMAT);
    updateWaveRate();
}
