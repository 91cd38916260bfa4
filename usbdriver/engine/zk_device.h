// The audio engine of one device: its settings, the pipes of its configuration, its requests, its clients and the
// real-time pass that moves audio between them. ZkKernelDevice creates it when the device is added and deletes it after
// removal. Each section below is one topic and names the files that hold its methods.
//
// Three kinds of context share the object:
// - Control runs at PASSIVE_LEVEL under KernelDispatchLock. Methods belong to it unless they say otherwise.
// - The real-time pass (the rts methods, and the submission of requests) runs on the bank's thread, or at
// DISPATCH_LEVEL
//   on a device that only plays. It takes no lock, allocates nothing and never waits.
// - Completion routines run at DISPATCH_LEVEL on any processor, and release their request last of all.
//
// Control changes what the other two use only after a stop with cancellation or a suspension, which return when no pass
// runs and no request is pending. The few things that change under a running stream are atomic or guard themselves.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>

#include "platform/kernel.h"
#include "shared/audio_sm.h"
#include "shared/device_description_table.h"
#include "shared/device_id.h"
#include "shared/device_properties.h"
#include "shared/device_specific.h"
#include "shared/fixed_format.h"
#include "shared/io_control.h"
#include "shared/kernel/interlocked_counter.h"
#include "shared/kernel/pool.h"
#include "shared/product_lists.h"
#include "shared/selectors_record.h"
#include "shared/stream_state.h"
#include "usbdriver/coders/coder_table.h"
#include "usbdriver/descriptors/usb_configuration_record.h"
#include "usbdriver/descriptors/usb_device_descriptor_record.h"
#include "usbdriver/engine/channel_map.h"
#include "usbdriver/engine/client_list.h"
#include "usbdriver/engine/frame_pattern.h"
#include "usbdriver/engine/kernel_thread_bank.h"
#include "usbdriver/engine/level_meters.h"
#include "usbdriver/engine/sample_format.h"
#include "usbdriver/engine/zk_device_file.h"
#include "usbdriver/engine/zk_isoc_rb.h"
#include "usbdriver/kernel/ke_file.h"
#include "usbdriver/kernel/kernel_object.h"

class ZkDriverSM;
class ZkKernelDevice;

class ZkDevice {
    // --- The object (zk_device.cpp) ---
public:
    ZkDevice(ZkDriverSM* driverSM, ZkKernelDevice* kernelDevice, bool driverSetupActive);
    ZkDevice(const ZkDevice&) = delete;
    ZkDevice& operator=(const ZkDevice&) = delete;
    virtual ~ZkDevice();

    // Whether the constructor got all its memory and the real-time thread runs. Without, the device must not be
    // started.
    bool hasResources() const;

    // Starting does nothing while the thread exists. Stopping waits for it, so the caller must not hold the lock.
    bool startThreadBank();
    void stopThreadBank() { mThreadBank.stop(); }

    ZkKernelDevice& kernelDevice() const { return *mKernelDevice; }
    KernelThreadBank& threadBank() { return mThreadBank; }
    StreamFormat* getStreamFormat() { return &mStreamState.format; }
    DigitalSettings* getDigitalSettings() { return &mStreamState.digital; }

    bool isHighSpeed() const { return mHighSpeed; }
    void setHighSpeed();

    static void sleepMs(int32_t milliseconds);

    DeviceSpecific mDeviceSpecific;
    StreamState mStreamState;
    SelectorsRecord mSelectors;

    // Set once, by the request that prepares a firmware update.
    std::atomic<bool> mbFwUpdateMode = false;

private:
    void releaseResources();

    ZkKernelDevice* const mKernelDevice;
    ZkDriverSM* const mDriverSM;
    const bool mDriverSetupWasActive;
    bool mHighSpeed = false;
    PoolPtr<DeviceDescriptionTable> mDescriptionTable;
    KernelThreadBank mThreadBank;

    // --- Product identity ---
public:
    // All of these answer for no product until the device descriptor has been read. Any IRQL.
    DeviceId deviceId() const { return mDeviceDescriptor.deviceId(); }
    bool isDevice(uint16_t vendor, uint16_t product) const { return deviceId().equals(vendor, product); }
    bool isBulkProtocolProduct() const { return ::isBulkProtocolProduct(deviceId(), mHighSpeed); }
    bool isIsocProtocolProduct() const { return ::isIsocProtocolProduct(deviceId(), mHighSpeed); }
    bool isVendorRequestProduct() const { return ::isVendorRequestProduct(deviceId()); }
    bool hasMidiPort() const { return ::hasMidiPort(deviceId()); }
    bool hasNoDigitalInput() const { return ::hasNoDigitalInput(deviceId()); }

    UsbDeviceDescriptorRecord mDeviceDescriptor;

    // --- Descriptors and configuration (descriptors/descriptor_fixups.cpp, descriptors/stream_configuration.cpp) ---
public:
    // A start takes these steps in this order, with one fixupConfiguration() for each configuration descriptor set.
    void initDeviceSpecific(ByteReader& deviceDescriptor);
    void discardConfigurations();
    // May patch the bytes of the set. False, and nothing is added, when they are no configuration.
    bool fixupConfiguration(ByteReader& descriptorSet);
    bool initFixedFormats();

    // Chooses the interfaces and settings for the stored format, or for the nearest one that the device can run, which
    // is then stored. False only without any configuration.
    bool selectStreamingInterfaces();
    // Stops the stream and forgets every interface and pipe. The descriptor model stays.
    void clearConfiguration();

    UsbConfigurationRecord* getConfiguration(uint32_t index) const;
    DeviceDescriptionTable* getDescriptionTable() const { return mDescriptionTable.get(); }
    // Writes every byte of the table, and answers its configuration count.
    uint8_t buildDescriptionTable(DeviceDescriptionTable& table) const;
    std::span<const FixedFormat> fixedFormats() const { return {mFixedFormats.data(), mFixedFormatCount}; }

    // Tells one product what is about to happen. False for every other, and when the device does not answer.
    bool vendorHandshake(uint8_t message);

    std::array<char, 256> mVendorName{};
    std::array<char, 256> mProductName{};

    // These point into the descriptor model, and are null while the device is unconfigured or has no such part.
    UsbConfigurationRecord* mConfiguration = nullptr;
    UsbInterfaceRecord* mControlInterface = nullptr;
    UsbInterfaceRecord* mInputInterface = nullptr;
    UsbInterfaceRecord* mOutputInterface = nullptr;
    UsbInterfaceRecord* mHidInterface = nullptr;
    UsbInterfaceRecord* mMidiInterface = nullptr;
    UsbEndpointRecord* mBulkInPipe = nullptr;
    UsbEndpointRecord* mBulkOutPipe = nullptr;
    UsbEndpointRecord* m_pcInPipeIsoc = nullptr;
    UsbEndpointRecord* mFeedbackPipe = nullptr;
    UsbEndpointRecord* m_pcOutPipeKeepAlive = nullptr;
    UsbEndpointRecord* m_pcOutPipe = nullptr;
    UsbEndpointRecord* mInterruptInPipe = nullptr;

private:
    static constexpr size_t kMaxFixedFormats = 32;

    void repairProductFormats();
    void preferHighResolutionFormats();
    void removeFormatsWithBits(uint8_t bits);
    void removeFormatsWithChannels(uint8_t channels);
    void removeSampleRate(uint32_t rate);
    void promoteMonoFormats();

    bool addFixedFormat(const FixedFormat& format);
    void chooseInterfaces(const UsbConfigurationRecord& configuration);
    void chooseFormat(UsbInterfaceRecord*& input, UsbInterfaceRecord*& output);
    bool selectAltSettings(UsbInterfaceRecord*& input, UsbInterfaceRecord*& output, StreamFormat& format) const;

    KernelObjectList<UsbConfigurationRecord> mConfigurations;
    std::array<FixedFormat, kMaxFixedFormats> mFixedFormats{};
    size_t mFixedFormatCount = 0;
    bool mFirstConfiguration = true;

    // --- Stored settings (stored_settings.cpp) ---
public:
    void saveSettings();
    // Ends a stream preparation: brings the derived settings up to date and tells the WDM adapter.
    void applySettings();

    // A measured digital-input rate becomes the format's rate.
    void getStreamState(StreamState& state);
    void getSelectors(SelectorsRecord& selectors) const { selectors = mSelectors; }
    // Sets the record's reconfigured flag if the change made it stop the stream and configure the device again.
    void setSelectors(SelectorsRecord& wanted);
    NTSTATUS setPerformanceMode(uint32_t mode);

private:
    void reconfigureForSelectors();

    // Stream preparation has filled mSelectors from the device and the registry.
    bool mSelectorsAreBuilt = false;

    // --- Properties (properties.cpp) ---
public:
    // Both answer in the request's payload.
    NTSTATUS handlePropertyRequest(DevicePropertyRequest& request);
    NTSTATUS handlePrimaryFileRequest(const ZkDeviceFile* file, DevicePropertyRequest& request);

    void readInterruptByte(InterruptByteRecord& record);

private:
    std::atomic<int32_t>& channelRoute(const ChannelRouteProperty& route);
    NTSTATUS getChannelRoute(DevicePropertyRequest& request);
    NTSTATUS setChannelRoute(const ChannelRouteProperty& route);

    bool hasInterruptInPipe() const;
    NTSTATUS readInterruptPacket(DevicePropertyRequest& request);
    static NTSTATUS writeInterruptPacket(DevicePropertyRequest& request);

    // --- Clients (clients.cpp) ---
public:
    // Null when memory is short or 64 files are open.
    ZkDeviceFile* createDeviceFile(KeFile* keFile);
    // Detaches the file and deletes it.
    void closeDeviceFile(ZkDeviceFile* file);
    void detachOtherFiles(const ZkDeviceFile* kept);

    bool hasFile(const ZkDeviceFile* file) const;
    uint32_t getFileCount() const { return mOpenFiles.count(); }
    uint32_t getAttachedFileCount() const { return mAttachedFiles.size(); }
    // Not counting the file itself.
    uint32_t countFilesInGroup(const ZkDeviceFile* file) const;

    // Null when all places are taken or memory is short. Each client holds an I/O reference until it is closed.
    ControlClient* createControlClient();
    void closeControlClient(const ControlClient* client);

    // Tells the handles without a file name and the control clients.
    void stcNotify(uint32_t what, uint32_t value);

    // Any IRQL up to DISPATCH_LEVEL.
    const ClientList& attachedFiles() const { return mAttachedFiles; }

private:
    static constexpr size_t kMaxControlClients = 4;

    ClientList mAttachedFiles;
    KernelObjectList<ZkDeviceFile> mOpenFiles;
    // Chosen by ZKIOCTL_SELECT_FILE, and only ever compared. While there is a primary output file, no other is heard.
    std::atomic<const ZkDeviceFile*> mFirstSlotFile = nullptr;
    std::atomic<const ZkDeviceFile*> mPrimaryOutputFile = nullptr;
    std::array<std::unique_ptr<ControlClient>, kMaxControlClients> mControlClients;

    // --- Channel maps and level meters (level_meters.cpp) ---
public:
    void onLevelinfoExAttach(int32_t subscriptions);
    void onLevelinfoExDetach(int32_t subscriptions);
    // Reading the levels starts them again from 0.
    void getLevelInfo(LevelInfo& levels);
    void getLevelInfoEx(LevelInfoEx& levels);

    ChannelMap mInputPostProcessor;
    ChannelMap mOutputMap;

private:
    LevelMeters mLevelMeters;

    // --- Stream preparation (stream_preparation.cpp) ---
public:
    // Stops the stream before its pipes go away. If one was running, the next configureStreaming() starts it again.
    void haltForReconfiguration();
    void configureStreaming(CCHAR irpStackSize);

    // These two may be called while a stream runs.
    void chooseIsocEncoder();
    void setupInputPostProcessing();

private:
    // The pools and converters fit the current pipes.
    bool mStreamPrepared = false;

    // --- Stream control (stream_control.cpp, stream_start.cpp, format_changes.cpp) ---
public:
    // Programs the device, then starts the stream. Does nothing while one runs or is suspended.
    void startAudio();
    void startStream();

    // Without bStopRequests this only lets the requests run out, and may be called anywhere up to DISPATCH_LEVEL.
    void stopStreaming(bool bStopRequests, const char* caller);

    // After true, the caller talks to the device and then calls startStream().
    bool suspendStreaming();

    // Started and not suspended. Any IRQL.
    bool isStreaming() const { return m_bStreamingStarted && !StreamingSuspended; }

    // A format for which no stream can be laid out is refused with STATUS_INVALID_PARAMETER.
    NTSTATUS setChannels(StreamFormat requested);
    void changeSampleRate(uint32_t rate);
    // A rate of 0 means the stored one.
    bool setIsocPacketSize(UsbEndpointRecord* pipe, uint32_t rate);
    void applySyncSelection();
    void enableStreamingInterfaces() { switchStreamingInterfaces(true); }
    void disableStreamingInterfaces() { switchStreamingInterfaces(false); }

    // The first client starts the stream; the last one to leave does not stop it. False when the list is full.
    bool attachFile(ZkDeviceFile* file);
    // No pass uses the file any more when this returns.
    void detachFile(ZkDeviceFile* file);

    void deviceUnplugged();

    // Any IRQL up to DISPATCH_LEVEL. A failed device stays failed until it is plugged in again.
    void onHardwareDeviceFailure(NTSTATUS status);
    NTSTATUS hardwareFailureStatus() const { return mHardwareFailureStatus; }

    // In thousandths of the output latency.
    static constexpr uint32_t getExtraOutputLatency() { return 2; }

    std::atomic<bool> m_bStreamingStarted = false;
    std::atomic<bool> StreamingSuspended = false;
    std::atomic<bool> mbDeviceHardwareFailure = false;

private:
    void switchStreamingInterfaces(bool on);

    std::atomic<NTSTATUS> mHardwareFailureStatus = STATUS_SUCCESS;
    bool mRatesProgrammed = false;
    InterlockedCounter mAttachedFileCounter;

    // --- Isochronous requests (isoc_streaming.cpp) ---
public:
    // Only while the device is unconfigured. False when memory is short.
    bool allocIsocRequests(CCHAR irpStackSize);

private:
    void requestIOKeepAlive();

    FramePattern mFramePattern;
    ZkIsocRBPool mFeedbackPool{20};
    ZkIsocRBPool mKeepAlivePool{20};
    ZkIsocRBPool mIsocInPool{10};
    ZkIsocRBPool mIsocOutPool{4};

    // --- Real-time pass (real_time_pass.cpp, playback_mixing.cpp, capture_delivery.cpp) ---
private:
    static constexpr uint32_t kInputBufferSamples = 16384;

    SampleFormat mInputFormat;
    SampleFormat mOutputFormat;

    // Holds SampleFormat::kChunkSamples.
    PoolPtr<int32_t[]> mMixBuffer;
    // Holds kInputBufferSamples.
    PoolPtr<int32_t[]> mpDMAAudioInBuffer;

    // The position at which the clients' playback is read next.
    uint32_t mOutputFrameTotal = 0;
    uint32_t mRtsCurrentFrame = 0;

    // --- Bulk streaming ---
public:
    // Set by the choosers. The encoder may be replaced under a running stream.
    DmaCoder mBulkDecoder = nullptr;
    std::atomic<DmaCoder> mBulkEncoder = nullptr;
    // As agreed with the device at the start of the stream: 16 or 32.
    uint32_t mWireSampleWidth = 0;

    // --- Digital I/O and firmware identity ---
private:
    uint8_t mCpldByte = 0;

    // --- Codec control ---

    // --- MIDI port ---
};
