// The audio engine of one device: its settings, the pipes of its configuration, its requests, its clients and the
// real-time pass that moves audio between them. ZkKernelDevice creates it when the device is added and deletes it after
// removal.
//
// Each section below is one topic and names the files that hold its methods. They go from what the device is, over how
// a stream is prepared, started and served, to the controls that only some products have.
//
// Three kinds of context share the object:
// - Control runs at PASSIVE_LEVEL under KernelDispatchLock. Methods belong to it unless they say otherwise.
// - The real-time pass (the rts methods, and the submission of requests) runs on the bank's thread. On a device that
//   only plays, it runs at DISPATCH_LEVEL instead. It takes no lock, allocates nothing and never waits.
// - Completion routines run at DISPATCH_LEVEL on any processor, and release their request last of all.
//
// Control changes what the other two use only after a stop with cancellation or a suspension, which return when no pass
// runs and no request is pending. The few things that change under a running stream are atomic or guard themselves.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "platform/kernel.h"
#include "shared/audio_sm.h"
#include "shared/device_description_table.h"
#include "shared/device_id.h"
#include "shared/device_properties.h"
#include "shared/device_specific.h"
#include "shared/fixed_format.h"
#include "shared/io_control.h"
#include "shared/isoc_converters.h"
#include "shared/kernel/interlocked_counter.h"
#include "shared/kernel/pool.h"
#include "shared/kernel/usage_gate.h"
#include "shared/product_lists.h"
#include "shared/selectors_record.h"
#include "shared/stream_state.h"
#include "usbdriver/coders/coder_table.h"
#include "usbdriver/coders/riaa_filter.h"
#include "usbdriver/descriptors/mixer_readings.h"
#include "usbdriver/descriptors/usb_configuration_record.h"
#include "usbdriver/descriptors/usb_device_descriptor_record.h"
#include "usbdriver/engine/bulk_request.h"
#include "usbdriver/engine/channel_map.h"
#include "usbdriver/engine/class_feedback.h"
#include "usbdriver/engine/client_list.h"
#include "usbdriver/engine/frame_pattern.h"
#include "usbdriver/engine/interrupt_reads.h"
#include "usbdriver/engine/kernel_thread_bank.h"
#include "usbdriver/engine/level_meters.h"
#include "usbdriver/engine/sample_format.h"
#include "usbdriver/engine/usb_midi_port.h"
#include "usbdriver/engine/wm8776_shadow.h"
#include "usbdriver/engine/zk_device_file.h"
#include "usbdriver/engine/zk_isoc_rb.h"
#include "usbdriver/kernel/ke_file.h"
#include "usbdriver/kernel/kernel_object.h"

class KernelDispatchLock;
class ZkDriverSM;
class ZkKernelDevice;

class ZkDevice {
    // --- The object (zk_device.cpp) ---
public:
    ZkDevice(ZkDriverSM* driverSM, ZkKernelDevice* kernelDevice, bool driverSetupActive);
    ZkDevice(const ZkDevice&) = delete;
    ZkDevice& operator=(const ZkDevice&) = delete;
    virtual ~ZkDevice();

    // Whether the constructor got all its memory and the real-time thread runs. No start may succeed without.
    bool hasResources() const;

    // Starting does nothing while the thread exists. Stopping waits for it, so it needs the dispatch lock to be free.
    bool startThreadBank();
    void stopThreadBank() { mThreadBank.stop(); }

    ZkKernelDevice& kernelDevice() const { return *mKernelDevice; }
    KernelThreadBank& threadBank() { return mThreadBank; }
    StreamFormat* getStreamFormat() { return &mStreamState.format; }
    DigitalSettings* getDigitalSettings() { return &mStreamState.digital; }

    bool isHighSpeed() const { return mHighSpeed; }

    // The feedback pipe carries the class's rate values, in three bytes at full speed and four at high speed, rather
    // than the maker's sample counts.
    bool hasClassFeedback() const { return mFeedbackPipe != nullptr && mFeedbackPipe->followsClassRules(); }
    uint32_t feedbackPacketBytes() const;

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
    // is then stored. A direction that no format fits gets no channels, and keeps what was stored for it. False only
    // without any configuration.
    bool selectStreamingInterfaces();
    // Stops the stream and forgets every interface and pipe. The descriptor model stays.
    void clearConfiguration();
    void forgetPipes();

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
    UsbEndpointRecord* mFeedbackPipe = nullptr;  // The maker's feedback, or the USB Audio class's.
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
    void findStreamingInterfaces(const UsbConfigurationRecord& configuration, uint32_t inChannels,
                                 UsbInterfaceRecord*& input, UsbInterfaceRecord*& output) const;
    bool offersRate(const StreamFormat& requested) const;
    StreamFormat chooseFormat(UsbInterfaceRecord*& input, UsbInterfaceRecord*& output);
    bool fitsAlone(UsbInterfaceRecord*& other, StreamFormat format);
    bool findsFormatFrom(const StreamFormat& requested);
    bool searchFormat(UsbInterfaceRecord*& input, UsbInterfaceRecord*& output, StreamFormat& format) const;
    bool selectAltSettings(UsbInterfaceRecord*& input, UsbInterfaceRecord*& output, StreamFormat& format) const;
    bool tryFormat(UsbInterfaceRecord*& input, UsbInterfaceRecord*& output, StreamFormat& format) const;

    KernelObjectList<UsbConfigurationRecord> mConfigurations;
    // The format as stored when the interfaces were chosen. A direction that no format fits has no channels in force,
    // but keeps what was stored for it; where neither has a format, clients are refused.
    StreamFormat mStoredFormat;
    bool mUnservedInput = false;
    bool mUnservedOutput = false;
    bool mNoFormatFits = false;
    std::array<FixedFormat, kMaxFixedFormats> mFixedFormats{};
    size_t mFixedFormatCount = 0;
    bool mFirstConfiguration = true;

    // --- Stored settings (stored_settings.cpp) ---
public:
    // Stores the settings in force, but not the defaults of a failed configuration in place of the user's own.
    void saveSettings();
    // After the user has changed a setting: the settings in force are now theirs.
    void saveUserSettings();
    // A configuration that could not be selected has put the defaults in force for this start only.
    bool mSettingsAreFallback = false;
    void keepUnservedFormat(StreamFormat& format) const;
    // Ends a stream preparation: brings the derived settings up to date and tells the WDM adapter.
    void applySettings();

    // A measured digital-input rate becomes the format's rate.
    void getStreamState(StreamState& state);
    void getSelectors(SelectorsRecord& selectors) const { selectors = mSelectors; }
    // Sets the record's reconfigured flag if the change made it stop the stream and configure the device again.
    // Answers what it took of the record, and refuses a selection beyond a bank's strips.
    NTSTATUS setSelectors(SelectorsRecord& wanted);
    NTSTATUS setPerformanceMode(uint32_t mode);

private:
    void reconfigureForSelectors();

    // Stream preparation has filled mSelectors from the device and the registry.
    bool mSelectorsAreBuilt = false;
    // Which of its mutes and volumes stand for what the device holds.
    MixerReadings mMixerReadings;

    // --- Properties (properties.cpp) ---
public:
    // Both answer in the request's payload.
    NTSTATUS handlePropertyRequest(DevicePropertyRequest& request);
    NTSTATUS handlePrimaryFileRequest(const ZkDeviceFile* file, DevicePropertyRequest& request);

    // Both let go of the lock while they wait for the device.
    void readInterruptByte(InterruptByteRecord& record, KernelDispatchLock& lock);
    NTSTATUS readInterruptPacket(DevicePropertyRequest& request, KernelDispatchLock& lock);

private:
    std::atomic<int32_t>& channelRoute(const ChannelRouteProperty& route);
    NTSTATUS saveAndAnswer(DevicePropertyRequest& request, uint32_t value);
    NTSTATUS getChannelRoute(DevicePropertyRequest& request);
    NTSTATUS setChannelRoute(const ChannelRouteProperty& route);

    static NTSTATUS writeInterruptPacket(DevicePropertyRequest& request);

    // Open while the configuration has an interrupt pipe.
    InterruptReads mInterruptReads;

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
    // False when memory is short.
    bool configureStreaming(CCHAR irpStackSize);

    // These two may be called while a stream runs.
    void chooseIsocEncoder();
    void setupInputPostProcessing();

private:
    // The RIAA filter of one stereo input; none while `run` is null.
    struct PhonoFilter {
        QuadPoleFilterJob job;
        QuadPoleFilterFunction run = nullptr;
    };

    void updateSampleFormats();
    void chooseIsocDecoder();
    IsoConverter isocEncoderFor24Bits() const;
    IsoConverter isocDecoderFor24Bits() const;
    void setupInputMap();
    void setupPhonoFilters();
    bool bindIsocPools();
    void restoreSelectors();

    // The pools and converters fit the current pipes.
    bool mStreamPrepared = false;
    SampleFormat mInputFormat;
    SampleFormat mOutputFormat;
    std::atomic<IsoConverter> mIsocEncoder = nullptr;
    IsoConverter mIsocDecoder = nullptr;
    std::array<PhonoFilter, WM8776Shadow::kMaxCodecs> mPhonoFilters;
    // Closed while the filters are set up, and on products without any.
    UsageGate mPhonoGate;

    // --- Stream control (stream_control.cpp) ---
public:
    // False when no stream runs afterwards: its clients would get nothing.
    bool startStream();
    // Starts a stream that was paused. One that does not start again has broken for its clients, and they are told so.
    void resumeStream(const char* caller);

    // Without bStopRequests this only lets the requests run out, and may be called anywhere up to DISPATCH_LEVEL.
    void stopStreaming(bool bStopRequests, const char* caller);

    // After true, the caller talks to the device and then calls startStream().
    bool suspendStreaming();

    // Any IRQL.
    bool isStreaming() const { return m_bStreamingStarted && !StreamingSuspended; }

    // What a client of a device that no format fits is told, at its attach and at a format request.
    static constexpr NTSTATUS kNoFormatFitsStatus = STATUS_NOT_SUPPORTED;

    // Starts a stream that was interrupted. One that does not start again has broken for the clients that stay
    // attached, and they are told so, unless a format change is under way: that one answers its own requester.
    NTSTATUS resumeAudio(const char* caller);

    // A client starts the stream unless it runs; the last one to leave does not stop it.
    NTSTATUS attachFile(ZkDeviceFile* file);
    // No pass uses the file any more when this returns.
    void detachFile(ZkDeviceFile* file);

    void deviceUnplugged();

    // Any IRQL up to DISPATCH_LEVEL. A failed device stays failed until it is plugged in again.
    void onHardwareDeviceFailure(NTSTATUS status);
    NTSTATUS hardwareFailureStatus() const { return mHardwareFailureStatus; }

    // In thousandths of the output latency.
    static constexpr uint32_t getExtraOutputLatency() { return 2; }

    // Every pass, with the requests that it submits, runs inside this gate. Stopping with cancellation closes it.
    UsageGate& realTimeGate() { return mRealTimeGate; }

    std::atomic<bool> m_bStreamingStarted = false;
    std::atomic<bool> StreamingSuspended = false;
    std::atomic<bool> mbDeviceHardwareFailure = false;

private:
    struct StreamingMode {
        RtsFunc service = nullptr;
        // No pipe wakes the thread, so the output's completion routine runs the pass.
        bool outputOnly = false;
        bool usesBulkPipes = false;
    };

    void resetRings();
    std::optional<StreamingMode> chooseStreamingMode() const;
    bool startInMode(const StreamingMode& mode);
    void cancelAllRequests();
    bool isStreamingSoundly() const { return isStreaming() && !mbDeviceHardwareFailure; }

    UsageGate mRealTimeGate;
    std::atomic<NTSTATUS> mHardwareFailureStatus = STATUS_SUCCESS;
    InterlockedCounter mAttachedFileCounter;

    // --- Programming the device for a stream (device_programming.cpp) ---
public:
    // Programs the device, then starts the stream. Does nothing while one runs or is suspended. A device that has not
    // taken the rate gets no stream, and the next start asks it again. Success means that the stream runs.
    NTSTATUS startAudio();

    void applySyncSelection();
    void enableStreamingInterfaces() { switchStreamingInterfaces(true); }
    void disableStreamingInterfaces() { switchStreamingInterfaces(false); }

private:
    // Each answers whether the device has taken the rate.
    bool programRates();
    bool sendInputRate(uint32_t rate);
    bool sendOutputRate(uint32_t rate);
    bool sendRate(const UsbEndpointRecord* isocPipe, const UsbEndpointRecord* bulkPipe, uint32_t rate);
    bool hasRateControlsByEndpoint() const;
    static bool clocksDirectionsApart(DeviceId id);
    void switchStreamingInterfaces(bool on);
    void sendConfigurationRequests();
    void startMidiPort();
    void stopMidiPort() { mMidiPort.stop(); }

    bool mRatesProgrammed = false;
    // The last rate sent to the device was not taken. A format change that configured the device anew reads it.
    bool mRateRefused = false;
    // While set, a stream that does not start again is the format change's to answer for.
    bool mChangingFormat = false;

    // --- Rate and format changes (format_changes.cpp) ---
public:
    // A format for which no stream can be laid out, or whose rate no setting offers, is refused with
    // STATUS_INVALID_PARAMETER. Where the stored format found nothing, one from which nothing is found either is
    // refused with kNoFormatFitsStatus.
    NTSTATUS setChannels(StreamFormat requested);
    // A rate of 0 means the stored one.
    bool setIsocPacketSize(UsbEndpointRecord* pipe, uint32_t rate);

private:
    NTSTATUS resetForNewFormat();
    NTSTATUS restartForNewFormat();
    NTSTATUS reconfigureFor(const StreamFormat& format, uint32_t previousConfiguration);
    NTSTATUS changeRateInPlace(uint32_t rate);
    // False when the packets could not be sized or the device has not taken the rate: all then stays at the rate in
    // force.
    bool changeSampleRate(uint32_t rate);
    void announceRate(uint32_t rate);
    bool setIsocPacketSizes(uint32_t rate);
    void updateFramePattern();

    // --- Isochronous requests (isoc_streaming.cpp) ---
public:
    // Only while the device is unconfigured. False when memory is short.
    bool allocIsocRequests(CCHAR irpStackSize);

    // For the completion routines.
    void onIsocInComplete();
    void onIsocOutComplete();
    void onIsocOutPureComplete();
    void onKeepAliveComplete();
    // The values of a request that started in this bus frame.
    void onFeedbackComplete(uint32_t startFrame, std::span<const uint32_t> values, uint32_t badPackets);
    // The stack refused a request because its start frame was out of the bus's reach.
    void onStartFrameRefused(uint32_t startFrame);

    // For the bank's thread: each replaces one finished request.
    void initNextTransactionKeepAlive();
    void initNextTransactionFeedback();
    void initNextTransactionIn();
    void initNextTransactionOut();

private:
    // The requests of one pipe, and where on the bus the next one starts.
    struct IsocStream {
        explicit IsocStream(uint32_t blocks) : pool(blocks) {}
        ZkIsocRB* takeBlock(uint32_t ms);

        ZkIsocRBPool pool;
        uint32_t nextFrame = 0;
        uint32_t sequence = 0;
    };

    std::array<IsocStream*, 4> isocStreams() { return {&mIsocIn, &mIsocOut, &mFeedback, &mKeepAlive}; }
    void resetIsocStreams();
    // False when the bus cannot tell its frame.
    bool primeIsocRequests(bool outputOnly);
    void primeStream(uint32_t requests, void (ZkDevice::*request)());
    void countPlaybackFromInputStart();

    void requestIsocIn();
    void oweInputRequest();
    void requestIsocOut();
    void requestIsocOut_Pure();
    void requestIOFeedback();
    uint32_t feedbackPollFrames() const;
    uint32_t feedbackRequestsInFlight() const;
    void requestIOKeepAlive();
    ZkIsocRB* takeOutputBlock(uint32_t ms, const char* logWithoutPipe, const char* logWithoutBlock);
    void supplyOutputRequests(uint32_t count);

    // The current frame, or nothing when the stream takes no more requests. It may find the stream broken.
    std::optional<uint32_t> frameForResubmission(const IsocStream& stream) const;
    bool isInTimeOrRestarts(const char* logFormat, IsocStream& stream);
    // Whether the output had run dry.
    bool catchUpOutput(uint32_t currentFrame);
    void requestRestart();

    FramePattern mFramePattern;
    ClassFeedback mClassFeedback;
    IsocStream mIsocIn{10};
    IsocStream mIsocOut{4};
    IsocStream mFeedback{20};
    IsocStream mKeepAlive{20};
    std::array<uint32_t, kMaxPacketsPerRequest> mIsocOutPacketLengths{};
    std::atomic<uint32_t> mOwedOutputRequests = 0;
    std::atomic<bool> mRestartRequested = false;

    // These belong to the feedback's completion routine. The start phase lasts until the first lock.
    uint32_t mFeedbackErrorCount = 0;
    bool mStartPhase = false;

    // --- Bulk requests (bulk_streaming.cpp) ---
public:
    // For the bank's thread: each replaces one finished request.
    void bulkAudioIn();
    void bulkAudioOut();

    // As of the last start of a stream.
    uint32_t bulkOutFramesPerBlock() const { return mRtsBulkOutFramesPerBlock; }

    // Set by the choosers. The encoder may be replaced under a running stream.
    DmaCoder mBulkDecoder = nullptr;
    std::atomic<DmaCoder> mBulkEncoder = nullptr;
    // As agreed with the device at the start of the stream: 16 or 32.
    uint32_t mWireSampleWidth = 0;

private:
    // One word, so that the pass never sees the sequence of one completion with the frame of another.
    struct alignas(uint64_t) BulkCompletion {
        uint32_t sequence;
        uint32_t frame;
    };

    // Binds the requests to the pipes of the current configuration. False when memory is short.
    bool allocBulkIrps(CCHAR irpStackSize);
    void freeBulkRequests();
    // At PASSIVE_LEVEL this returns when all of them are back.
    void cancelBulkRequests();

    // False, and no request is sent, for a format that has no coder.
    bool startBulkStreaming();
    bool chooseBulkCoders();
    uint32_t setWireSampleWidth(uint32_t inputChannels);
    void submitInitialBulkRequests();
    void primeKeepAlive();
    template <typename Arm>
    void submitBulkRequest(const char* who, BulkRequestPool& pool, const UsbEndpointRecord* pipe,
                           PIO_COMPLETION_ROUTINE completion, Arm arm);

    static NTSTATUS NTAPI onBulkInComplete(DEVICE_OBJECT* deviceObject, IRP* irp, void* context);
    static NTSTATUS NTAPI onBulkOutComplete(DEVICE_OBJECT* deviceObject, IRP* irp, void* context);
    NTSTATUS finishBulkRequest(BulkRequestContext& request, const IRP& irp, KernelThreadBank::Stream stream);

    BulkRequestPool mBulkIn;
    BulkRequestPool mBulkOut;
    uint32_t mRtsBulkInFramesPerBlock = 0;
    uint32_t mRtsBulkOutFramesPerBlock = 0;
    // Its sequence is 0 until the stream's first output request has completed.
    std::atomic<BulkCompletion> mLastBulkOutCompletion{};
    // The bus frame in which the device was given its first input requests, from which it captures.
    std::optional<uint32_t> mBulkInputStartFrame;

    // --- Real-time pass (real_time_pass.cpp) ---
public:
    // In frames: what counts as the smallest client buffer while there is no client.
    static constexpr uint32_t kLargestClientBuffer = 1024;

private:
    static constexpr uint32_t kBulkMsPerRequest = 2;

    static void rtsServiceIsocInIsocOut(ZkDevice& device);
    static void rtsServiceIsocIn(ZkDevice& device);
    static void rtsServiceIsocInBulkOut(ZkDevice& device);
    static void rtsServiceIsocOutBulkIn(ZkDevice& device);
    static void rtsServiceBulkOutBulkIn(ZkDevice& device);
    void rtsServiceIsocOutPure(ZkIsocRB& block);

    void resetRealTimePass();
    // Answers the capture ring, or null when there is to be no pass. Unless forced, there is one per bus frame.
    AudioSM* rtsPrepareService(bool force);
    // False when the stream has broken, as it does once a ready client has waited too long to join.
    bool rtsAttachWaitingFiles(const AudioSM& captureRing);
    uint32_t leadForPeriod(uint32_t period) const;
    bool clientMayJoin(const AudioSM& captureRing, uint32_t playbackLead) const;
    // The requests whose completions wake the pass, and so set how long it may be until the next one.
    const IsocStream& pacingStream() const;
    bool hasWaitedTooLongToJoin(bool readyClientWaits);
    // Ends a pass that moved audio: wakes the clients, and fits the requests to them.
    void updateSmallestBufferSize(const AudioSM& captureRing);
    uint32_t requestMsFor(uint32_t smallestBufferFrames, uint32_t rate) const;

    uint32_t mRtsCurrentFrame = 0;
    std::optional<uint32_t> mRtsLastServicedFrame;
    std::atomic<bool> mAttachPending = false;
    // The bus frame since which a client that is ready has been kept from joining.
    std::optional<uint32_t> mJoinRefusedSince;
    uint32_t mSmallestBufferFrames = kLargestClientBuffer;
    std::atomic<uint32_t> mMsPerRequest = kMaxMsPerRequest;

    // --- Playback in the pass (playback.cpp) ---
private:
    struct PlaybackSupply {
        // The least that a ready client has written; negative when one is late.
        int32_t frames = 0;
        // The most that one has written.
        int32_t mostFrames = 0;
        uint32_t readyClients = 0;
    };

    // A client that is alone can do without the mixer, which clips and heeds the primary output file.
    enum class Mixing : uint8_t { Always, OnlyForSeveralClients };

    PlaybackSupply framesAvailable(uint32_t position) const;
    // The next frames of playback, left-justified and metered, in the mix buffer. At most framesPerChunk at a time.
    const int32_t* takePlayback(uint32_t frames, Mixing mixing);

    // Answers the bus frames that it filled.
    uint32_t rtsProcessIsocOut();
    // Fills a whole request before it is sent, and answers its sample frames.
    uint32_t rtsProcessIsocOutDirect(ZkIsocRB& block);
    void renderOutputFrames(uint8_t* destination, uint32_t frames, const PlaybackSupply& supply);
    uint32_t outputFramesIn(uint32_t bytes, const char* messageWithoutFormat) const;

    // Holds SampleFormat::kChunkSamples.
    PoolPtr<int32_t[]> mMixBuffer;
    // The position at which the clients' playback is read next.
    uint32_t mOutputFrameTotal = 0;

    // --- Capture in the pass (capture.cpp) ---
private:
    static constexpr uint32_t kInputBufferSamples = 16384;

    struct InputProgress {
        uint32_t busFrames = 0;
        uint32_t frames = 0;
    };

    InputProgress rtsProcessIsocIn(AudioSM& captureRing);
    // These two answer the frames that they delivered.
    uint32_t rtsIsocInput(AudioSM& captureRing, const uint8_t* buffer, std::span<IsocInputPacket> packets);
    uint32_t decodeInput(AudioSM& captureRing, const uint8_t* buffer, std::span<const IsocInputPacket> packets);
    void onManyBadPackets();

    // Where at least `samples` decoded samples go next: into the capture ring itself where they fit before its end,
    // otherwise into the input buffer.
    std::span<int32_t> inputSpace(AudioSM& captureRing, uint32_t samples);
    // Routes, filters and meters decoded frames in place, and appends them to the ring, unless they lie in it already.
    void deliverInput(AudioSM& captureRing, int32_t* samples, uint32_t frames);
    void runPhonoFilters(int32_t* samples, uint32_t count);

    // Holds kInputBufferSamples.
    PoolPtr<int32_t[]> mpDMAAudioInBuffer;
    std::array<IsocInputPacket, kMaxPacketsPerRequest> mInputBatch;
    uint32_t mInputErrorCount = 0;

    // --- Bulk blocks in the pass (bulk_pass.cpp) ---
private:
    // The blocks of one request in which MIDI bytes are placed now. The ends may lie in the next request.
    struct MidiWindow {
        uint32_t first = 0;
        uint32_t end = 0;
        uint32_t burstEnd = 0;
        bool inBurst = false;
    };

    // Both answer the blocks that they went through.
    uint32_t rtsProcessBulkIn(AudioSM& captureRing);
    uint32_t rtsProcessBulkOut(const AudioSM& captureRing);

    void decodeBlocks(AudioSM& captureRing, std::span<const BulkBlock> blocks);
    uint32_t fillableBlocks(const AudioSM& captureRing) const;
    void encodeBlocks(std::span<BulkBlock> blocks);
    void rtsProcessBulkOutMIDI();
    void placeMidiBytes(BulkRequestContext& request, MidiWindow& window);

    uint32_t mEncoderCarry = 0;

    // --- Digital I/O (digital_io.cpp) ---
public:
    uint32_t getClockSource() const { return mStreamState.digital.ClockSource; }
    uint32_t getUSB1Mode() const { return mStreamState.digital.USB1Mode; }
    uint32_t getDigitalOutMode() const { return mStreamState.digital.DigitalOutMode; }
    uint32_t getDigitalOutSelector() const { return mStreamState.digital.DigitalOutSelector; }
    uint8_t getCPLDByte() const { return mCpldByte; }

    // A setter pauses the stream while it talks to the device, and ignores what the product cannot do. The first three
    // answer the value that is then in force.
    uint32_t setClockSource(uint32_t source);
    uint32_t setUSB1Mode(uint32_t mode);
    uint32_t setDigitalOutMode(uint32_t mode);
    void setDigitalOutSelector(uint32_t selector);
    void setCPLDByte(uint8_t byte);

private:
    // Whether the firmware reports its clock, and its digital input if it has one. Any IRQL.
    bool hasClockStatus() const;

    // These three do nothing while a stream runs. The first brings the device's clock in line with the settings and
    // measures its digital input, whose rate then becomes the stream's.
    bool readDigitalStatus(uint32_t* statusByte = nullptr);
    void sendDigitalOutSelector();
    NTSTATUS writeDigitalOutStatus();

    void updateClock();
    bool reconcileStatusByte(uint8_t& status);
    void adoptStatusByte(uint8_t status);
    uint32_t measureDigitalInput();
    // The product whose blocks hold a fixed number of samples, and whose channels therefore follow its rate.
    bool hasChannelsByRate() const;
    void fitChannelsToMeasuredRate();
    void resendCPLDByte();
    // The registry holds one byte for all devices; only the product that has a CPLD writes it.
    static uint8_t loadCPLDByte();
    void saveCPLDByte() const;

    uint8_t mCpldByte = 0;

    // --- Firmware identity (firmware_identity.cpp) ---
public:
    // Also learns the channel counts of the products that report them.
    void readFirmwareVersion();

private:
    // Both stay zero where the firmware does not tell.
    uint32_t mFirmwareVersion = 0;
    std::array<char, 16> mFirmwareId{};

    // --- Codec control (codec_control.cpp) ---
public:
    // Only a register that has a stored or a default value can be read or set.
    NTSTATUS WM8776Get(WM8776Access& access) const;
    NTSTATUS WM8776Set(const WM8776Access& access);

private:
    void loadWM8776Registers();
    void WM8776SetDefault(uint32_t codec, uint32_t reg, uint32_t value);
    // False when an argument is out of range. The value is kept even if the transfer fails.
    bool WM8776Write(uint32_t codec, uint32_t reg, uint32_t value, bool redoPostProcessing);

    uint32_t codecCount() const;
    // These two log a refusal under the caller's name.
    bool hasCodecRegister(const char* caller, uint32_t codec, uint32_t reg) const;
    bool isCodecRegisterLoaded(const char* caller, const WM8776Access& access) const;

    std::array<WM8776Shadow, WM8776Shadow::kMaxCodecs> mWM8776Shadows;

    // --- MIDI port (usb_midi_port.cpp) ---
public:
    // Any IRQL up to DISPATCH_LEVEL.
    void postResetMidiIn() const;
    void postResetMidiOut() const;

    USBMidiPort mMidiPort;
};
