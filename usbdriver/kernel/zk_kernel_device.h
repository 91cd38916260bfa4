// The extension of the USB function device object, and the owner of everything that belongs to one device: the audio
// device, the shared memory, the work thread and the two child devices. AddDevice builds it in the device object's own
// memory and the remove request tears it down; its lock and flags stay valid for as long as the device object does.
//
// Methods run at PASSIVE_LEVEL under KernelDispatchLock unless they say otherwise. The flags are written under that
// lock and may be read anywhere.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <span>

#include "platform/kernel.h"
#include "shared/device_id.h"
#include "shared/kernel/interlocked_counter.h"
#include "usbdriver/kernel/dispatch_lock.h"
#include "usbdriver/kernel/irp_pool.h"
#include "usbdriver/kernel/locked_pages.h"
#include "usbdriver/kernel/midi_client_connection.h"
#include "usbdriver/kernel/mme_client_link.h"
#include "usbdriver/kernel/virtual_midi_interface.h"
#include "usbdriver/kernel/work_thread.h"

struct AudioSM;
struct DeviceDescriptionTable;
struct DeviceSpecific;
struct WyIOCTL;
class KeFile;
class UsbConfigurationRecord;
class UsbEndpointRecord;
class UsbInterfaceRecord;
class ZkDevice;
class ZkDeviceFile;
class ZkDriverSM;
class ZkIsocRB;
class ZkSubDeviceExtension;

// The dispatch routines serve all of the driver's device objects and tell them apart by these.
inline constexpr DEVICE_TYPE kFunctionDeviceType = 0x8002;
inline constexpr DEVICE_TYPE kWdmChildDeviceType = 0x8003;
inline constexpr DEVICE_TYPE kMidiChildDeviceType = 0x8004;

class ZkKernelDevice {
public:
    // --- Life of the extension (zk_kernel_device.cpp) ---

    static NTSTATUS NTAPI addDevice(DRIVER_OBJECT* driverObject, DEVICE_OBJECT* physicalDevice);
    // Null for anything but a function device object.
    static ZkKernelDevice* of(const DEVICE_OBJECT* deviceObject);
    // Null for anything but a child device object.
    static ZkSubDeviceExtension* childOf(const DEVICE_OBJECT* deviceObject);

    // These four work at any IRQL up to DISPATCH_LEVEL. Within one scope, use an IoReference.
    void ioIncrement();
    void ioDecrement();
    int32_t ioCount() const { return m_cIoCount.value(); }
    // Started, and neither stopping nor going away. A usable device has its ZkDevice and its ZkDriverSM.
    bool isUsable() const;
    // Started by the updater, or since a firmware update was prepared: either way the updater has the device to itself.
    bool isUpdatingFirmware() const;

    DeviceDescriptionTable* getDeviceDescriptionTable() const;
    // The stack size for the requests that the driver allocates.
    CCHAR irpStackSize() const { return static_cast<CCHAR>(m_pLowerDriver->StackSize + 1); }

    ZkDriverSM* m_pDriverSM = nullptr;
    ZkDevice* m_pDevice = nullptr;
    ZkKernelDevice* m_pThis = nullptr;
    DRIVER_OBJECT* m_pDriverObject = nullptr;
    DEVICE_OBJECT* m_pPhysicalDevice = nullptr;
    DEVICE_OBJECT* m_pFunctionDevice = nullptr;
    DEVICE_OBJECT* m_pLowerDriver = nullptr;
    // The registry values that this device consumed when it was added. The updater's, at this value, starts the
    // device unconfigured and for the updater alone.
    uint32_t mFwUpdater = 0;
    static constexpr uint32_t kUpdaterStart = 1;
    std::atomic<uint32_t> mDriverSetupActive{0};

    // --- Start and configuration (device_start.cpp, descriptor_reading.cpp, configuration.cpp) ---

    using DeviceDescriptorBytes = std::array<uint8_t, sizeof(USB_DEVICE_DESCRIPTOR)>;

    NTSTATUS readDeviceDescriptor(DeviceDescriptorBytes& descriptor) const;
    NTSTATUS restartDevice();
    // These three take the lock themselves. readDescriptors() replaces the descriptor model, so the device must be
    // unconfigured.
    NTSTATUS readDescriptors();
    NTSTATUS configureDevice(bool forDescriptorUpdate);
    void unconfigureDevice();

    // Only adjusts the endpoint's packet size: the device keeps the setting that the configuration selected.
    void selectAlternateSetting(bool on, UsbInterfaceRecord* streamingInterface, UsbEndpointRecord* endpoint);
    static bool setPipePacketSize(UsbEndpointRecord* endpoint, uint32_t size);
    // The USB stack takes each packet's length from the request, so it need not hear of the change.
    static int32_t onPipePacketSizeChanged(UsbEndpointRecord* /*pipe*/) { return 0; }

    USB_BUS_INTERFACE_USBDI_V0 m_cBusInterface0{};
    USB_BUS_INTERFACE_USBDI_V1 m_cBusInterface1{};
    bool mbHighSpeed = false;

    // --- Plug and Play and power (pnp.cpp, power.cpp, port.cpp) ---

    static NTSTATUS NTAPI dispatchPnp(DEVICE_OBJECT* deviceObject, IRP* irp);
    static NTSTATUS NTAPI dispatchPower(DEVICE_OBJECT* deviceObject, IRP* irp);

    NTSTATUS cyclePort() const;
    NTSTATUS resetPortAndReconfigure();

    std::atomic<bool> mbStarted{false};
    std::atomic<bool> mbStopPending{false};
    std::atomic<bool> mbRemovePending{false};
    std::atomic<bool> mbSurpriseRemoved{false};
    // The remove request has begun.
    std::atomic<bool> mbRemoved{false};
    // The remove request has deleted the children and is about to go down the stack.
    std::atomic<bool> mbDeleted{false};
    // Stays set: the device comes back from D3 as a new device object.
    std::atomic<bool> mbPoweredDown{false};

    // --- Handles and passing requests on (handles.cpp, dispatch.cpp) ---

    static NTSTATUS NTAPI dispatchCreate(DEVICE_OBJECT* deviceObject, IRP* irp);
    static NTSTATUS NTAPI dispatchClose(DEVICE_OBJECT* deviceObject, IRP* irp);
    static NTSTATUS NTAPI dispatchInternalControl(DEVICE_OBJECT* deviceObject, IRP* irp);
    static NTSTATUS NTAPI dispatchSystemControl(DEVICE_OBJECT* deviceObject, IRP* irp);

    // What the handle behind a request has, or null.
    static KeFile* keFileOf(IRP* irp);
    static KeFile* genericKeFileOf(IRP* irp);
    static ZkDeviceFile* deviceFileOf(IRP* irp, ZkDevice* device);

    // --- Sampling frequency (sampling_frequency.cpp) ---

    // Both address `first`, or `second` when that is null. The rate read is 0 on failure.
    uint32_t getSamplingFrequency(const UsbEndpointRecord* first, const UsbEndpointRecord* second,
                                  const DeviceSpecific& profile);
    // The same, with the request's status, which tells a device that refuses the question from one that keeps silent.
    NTSTATUS readSamplingFrequency(const UsbEndpointRecord* first, const UsbEndpointRecord* second,
                                   const DeviceSpecific& profile, uint32_t& rate);
    bool setSamplingFrequency(const UsbEndpointRecord* first, const UsbEndpointRecord* second, uint32_t rate,
                              const DeviceSpecific& profile);

    // --- Work items and recovery (work_items.cpp, stream_recovery.cpp) ---

    // Any IRQL up to DISPATCH_LEVEL, without the lock.
    void irqlOnStreamBroken() const;
    // These two are for the real-time thread, outside its pass, and take the lock themselves.
    void handleStreamBroken();
    uint32_t MME_STC_NOTIFY(uint32_t what, uint32_t value);
    // PASSIVE_LEVEL, under the lock: a stream that was stopped to be set up anew has not started again.
    void onStreamNotResumed();

    KernelWorkThread m_cWorkThread;

    // --- Device I/O control (device_control.cpp) ---

    static NTSTATUS NTAPI DISPIOCTL(DEVICE_OBJECT* deviceObject, IRP* irp);
    NTSTATUS onGenericRequest(KeFile* file, WyIOCTL* record) const;

    // --- Isochronous requests (isoc_requests.cpp) ---

    // All but the cancellation work at any IRQL up to DISPATCH_LEVEL, without the lock. A submission is given a block
    // that has been taken, and answers whether the request went to the stack; if not, the block has been released. A
    // request that went may have completed within the call, even with a failure, and is the stream's all the same. The
    // packets of audio output must have been laid out.
    bool submitIsocIn(ZkIsocRB& block, uint32_t packets, const UsbEndpointRecord& pipe);
    bool submitFeedbackIn(ZkIsocRB& block, uint32_t packets, const UsbEndpointRecord& pipe);
    bool submitKeepAlive(ZkIsocRB& block, uint32_t packets, const UsbEndpointRecord& pipe);
    bool submitIsocOut(ZkIsocRB& block, const UsbEndpointRecord& pipe);
    bool submitIsocOut_Pure(ZkIsocRB& block, const UsbEndpointRecord& pipe);
    // Waits a short while for the request to come back.
    void cancelIsocRequest(ZkIsocRB& block);

    // None without the bus interface or after a hardware failure. No number can say that, as the counter uses them all.
    std::optional<uint32_t> getCurrentFrameNumber() const;
    // Lets every client have the audio of this pass, and answers the smallest of their buffers in frames.
    uint32_t serviceClients(const AudioSM& captureRing);

    std::atomic<bool> mbCancelling{false};
    KEVENT m_cCancelEvent{};

    // --- WDM bridge (mme_bridge.cpp) ---

    // Takes the lock itself, for the commands that need it.
    NTSTATUS onMmeRequest(const IO_STACK_LOCATION* stack, IRP* irp);
    // With `release` the adapter is told so and forgotten. False only without `wait`, while the bridge is busy.
    bool detachMmeClient(bool release, bool wait);

    MmeClientLink m_cMmeLink;
    InterlockedCounter m_cMmeLock;
    ZkSubDeviceExtension* m_pWdmChild = nullptr;

    // --- MIDI child (midi_child.cpp, midi_client_interface.cpp) ---

    // Any IRQL up to DISPATCH_LEVEL, without the lock.
    NTSTATUS dispatchMidiChild(const IO_STACK_LOCATION* stack, IRP* irp);

    bool hasMidiPort() const;
    bool createIrpPool(int32_t count) { return mIrpPool.create(*this, count); }
    void freeIrpPool() { mIrpPool.free(); }
    void cancelChildRequests() { mIrpPool.cancelAll(); }
    // Around a restart of the device.
    void suspendMidiChild() const;
    void resumeMidiChild() const;
    void notifyMidiClientRemoved() { notifyMidiClient(MIDI_NOTIFY_REMOVED); }

    MidiClientConnection m_cMidiClient;
    ZkSubDeviceExtension* m_pMidiChild = nullptr;

private:
    friend class KernelDispatchLock;

    // --- Life of the extension ---

    void init(const WCHAR* registryPath);
    void term();
    // Without the lock, like term().
    void teardown();
    void releaseBusInterfaces();
    void setDeviceInterfaceState(bool enable, bool forget);

    KMUTEX m_cMutex{};
    LockedPages m_pExtensionMdl;
    // The device interface's symbolic link, as the system allocated it. Empty once the interface is gone for good.
    UNICODE_STRING mInterfaceName{};
    InterlockedCounter m_cIoCount;
    // Set when the count falls to 1 and to 0, and never cleared.
    KEVENT m_cStopEvent{};
    KEVENT m_cRemoveEvent{};

    // --- Start and configuration ---

    NTSTATUS startDevice();
    void stopDevice();
    bool ensureResources() const;
    NTSTATUS identifyDevice();
    NTSTATUS prepareConnection();
    // False only when memory is short.
    bool queryControllerInterface();
    NTSTATUS readStringDescriptor(uint8_t index, std::span<char> text) const;
    NTSTATUS createChildren();
    NTSTATUS createChild(DEVICE_TYPE type, ZkSubDeviceExtension*& child, DeviceId id, uint8_t interfaceNumber,
                         const char* hardwareId, const char* text);

    bool mbDescriptorsRead = false;

    // --- Plug and Play and power ---

    NTSTATUS onPnpRequest(const IO_STACK_LOCATION& stack, IRP* irp);
    NTSTATUS onStart(IRP* irp);
    NTSTATUS onQueryRelations(DEVICE_RELATION_TYPE type, IRP* irp);
    NTSTATUS onSurpriseRemoval(IRP* irp);
    // These two take the lock themselves. The device object is deleted when onRemove() returns.
    NTSTATUS onStop(IRP* irp);
    NTSTATUS onRemove(IRP* irp);
    void endAllTraffic();
    void removeChildren();

    NTSTATUS onSetSystemPower(SYSTEM_POWER_STATE systemState, IRP* irp);
    NTSTATUS onSetDevicePower(DEVICE_POWER_STATE state, IRP* irp);
    // True for D0.
    bool PwrSetDevicePowerState(DEVICE_POWER_STATE state);
    void releaseLowPowerReference();
    // These three run at up to DISPATCH_LEVEL, without the lock.
    static NTSTATUS NTAPI onSystemPowerPassed(DEVICE_OBJECT* deviceObject, IRP* irp, void* context);
    static void NTAPI onDevicePowerDone(DEVICE_OBJECT* deviceObject, UCHAR minorFunction, POWER_STATE state,
                                        void* context, IO_STATUS_BLOCK* result);
    static NTSTATUS NTAPI PwrPowerIrp_CompletionToD0(DEVICE_OBJECT* deviceObject, IRP* irp, void* context);

    NTSTATUS getPortStatus(ULONG& flags) const;
    NTSTATUS resetPort() const;
    NTSTATUS abortIsocPipes(const char* reason) const;

    std::atomic<DEVICE_POWER_STATE> mDevicePowerState{PowerDeviceUnspecified};
    std::atomic<int32_t> mPowerDownCount{0};
    bool mbHoldsLowPowerReference = false;
    // The system's request while it waits for the device's, and the state that it calls for.
    IRP* m_pPendingSystemPowerIrp = nullptr;
    POWER_STATE mWantedPowerState{};

    // --- Handles ---

    // Takes the lock itself.
    NTSTATUS openHandle(IRP& irp);
    void closeHandle(KeFile* file);
    void closeRemainingHandles();

    // The contexts of all open handles, chained through KeFile::mNextOpen.
    KeFile* m_pOpenHandles = nullptr;

    // --- Work items and recovery ---

    // These two take the lock themselves.
    static void onWorkItem(WorkCode code, void* context);
    void resumeMmeClient();
    bool acceptsDeferredWork() const;
    void runWorkItem(WorkCode code);
    bool prepareMmeResumption();
    void retryMmeResumption();
    bool takeOwedMmeResumption();

    // A resumption that failed is tried again from the adapter's timer, this many times after each broken stream. Both
    // are changed under the lock.
    static constexpr uint32_t kMmeResumptionRetries = 10;
    uint32_t mMmeResumptionRetries = 0;
    bool mMmeResumptionOwed = false;

    // --- Isochronous requests ---

    bool submitIsoc(ZkIsocRB& block, const UsbEndpointRecord& pipe, PIO_COMPLETION_ROUTINE routine);

    // --- WDM bridge ---

    void initMmeLink();
    NTSTATUS runMmeCommand(ULONG command, MMEConnectRecord* record);
    NTSTATUS connectMmeClient(MMEConnectRecord& record);
    void disconnectMmeClient();
    bool acceptsMmeClient() const;
    // When they succeed, both replace the format with the one that the device took.
    bool attachMmeClient(StreamFormat& format);
    bool setMmeFormat(StreamFormat& format);
    bool startMmeClient(ZkDeviceFile& file, const StreamFormat& format);
    void closeMmeClient(ZkDeviceFile* file, KeFile* keFile) const;

    // --- MIDI child ---

    static NTSTATUS midiChildState(const ZkSubDeviceExtension* child);
    NTSTATUS submitMidiUrb(const ZkSubDeviceExtension& child, IRP* irp, URB& urb);
    NTSTATUS forwardMidiUrb(const ZkSubDeviceExtension& child, IRP* irp, URB& urb);
    void buildMidiPipeTable();
    void clearMidiPipeTable();

    NTSTATUS connectMidiClient(const IRP& irp);
    static uint32_t midiClientService(void* kernelDevice, uint32_t code, uint32_t value, void* data);
    void notifyMidiClient(MidiNotifyCode code) { m_cMidiClient.notify(code); }

    VirtualMidiInterface mMidiInterface;
    IrpPool mIrpPool;
};
