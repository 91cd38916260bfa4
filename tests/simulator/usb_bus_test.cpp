// The bus is strict where a lenient one would hide a driver's faults. These tests are the function driver themselves.
#include <gtest/gtest.h>

#include <algorithm>
#include <list>
#include <optional>
#include <vector>

#include "simulator/devices/audio_device.h"
#include "simulator/kernel/machine.h"
#include "simulator/usb/usb_bus.h"

namespace {

using namespace std::chrono_literals;

constexpr ULONG kStereoPacket = 48 * 4;  // A millisecond of 16-bit stereo at 48 kHz.
// Fills each buffer before it is sent, so that bytes the controller has not written can be told
// from data. As a 16-bit sample it is 0xEEEE, which the playback test looks for as 0xEEEE0000.
constexpr uint8_t kUntouched = 0xEE;

// Only there so that the Plug and Play manager starts the device.
class PassingDriver : public sim::BuiltInDriver {
public:
    PassingDriver() : BuiltInDriver("passing", {"USB\\*"}) {}

    NTSTATUS addDevice(DEVICE_OBJECT* physicalDevice) override {
        DEVICE_OBJECT* device = nullptr;
        IoCreateDevice(driverObject(), 0, nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &device);
        mLower = IoAttachDeviceToDeviceStack(device, physicalDevice);
        device->Flags = (device->Flags | DO_POWER_PAGABLE) & ~DO_DEVICE_INITIALIZING;
        return STATUS_SUCCESS;
    }

    NTSTATUS dispatch(DEVICE_OBJECT* device, IRP* irp) override {
        const IO_STACK_LOCATION request = *IoGetCurrentIrpStackLocation(irp);
        IoSkipCurrentIrpStackLocation(irp);
        const NTSTATUS status = IoCallDriver(mLower, irp);
        // The codes come from the copy made before the call, since the IRP may no longer exist
        // here. Detaching and deleting wait until the lower driver has handled the removal.
        if (request.MajorFunction == IRP_MJ_PNP && request.MinorFunction == IRP_MN_REMOVE_DEVICE) {
            IoDetachDevice(mLower);
            IoDeleteDevice(device);
        }
        return status;
    }

private:
    DEVICE_OBJECT* mLower = nullptr;
};

// One transfer with all that must outlive it: the URB, its buffer, the IRP and what the completion
// routine noted. It must not move while in flight, because the URB points into data and the
// routine holds the request's address.
struct Request {
    // 2048 zeroed bytes, aligned for the pointers in a URB. The longest transfer here has 100
    // packets, whose descriptors take 1200 bytes after the fixed part; a much longer one needs
    // more room.
    std::vector<uint64_t> storage = std::vector<uint64_t>(256);
    sim::Bytes data;
    IRP* irp = nullptr;
    std::optional<NTSTATUS> status;
    KIRQL completedAt = PASSIVE_LEVEL;
    NTSTATUS answered = STATUS_PENDING;  // By IoCallDriver.
    bool completedWithinCall = false;

    URB& urb() { return *reinterpret_cast<URB*>(storage.data()); }
    USBD_ISO_PACKET_DESCRIPTOR& packet(size_t index) {
        // IsoPacket is declared with a single element and the others follow it in storage, so the
        // index is applied to a pointer and not to the array.
        USBD_ISO_PACKET_DESCRIPTOR* const packets = urb().UrbIsochronousTransfer.IsoPacket;
        return packets[index];
    }
};

class UsbBus : public testing::Test {
protected:
    // Plugs the product in and selects setting 1 of the two interfaces, and setting 0 of any before them.
    void start(sim::UsbId id, sim::Speed speed, LONG firstInterface) {
        // The driver has to be there before the port is plugged, or the Plug and Play manager
        // would find none for the device and not start it.
        mMachine.add<PassingDriver>();
        mDevice = &mMachine.add<sim::AudioDevice>(*sim::findProduct(id), speed);
        mPort = &sim::usbBus().addPort(*mDevice);
        mPort->plug();
        mMachine.plugAndPlay().settle();

        // The interface descriptors found below point into this copy, so it has to live until the
        // bus has finished with the configuration request.
        sim::Bytes descriptors = mDevice->descriptors().configurations[0];
        auto* const configuration = reinterpret_cast<USB_CONFIGURATION_DESCRIPTOR*>(descriptors.data());
        // An entry without a descriptor ends the list, so one of the four must stay zeroed. With
        // firstInterface at 1, three are filled and the fourth is the end; a firstInterface of 2
        // would leave no end.
        USBD_INTERFACE_LIST_ENTRY list[4] = {};
        for (LONG i = 0; i < firstInterface + 2; ++i) {
            const LONG setting = i < firstInterface ? 0 : 1;
            list[i].InterfaceDescriptor =
                USBD_ParseConfigurationDescriptorEx(configuration, configuration, i, setting, -1, -1, -1);
        }
        URB* const urb = USBD_CreateConfigurationRequestEx(configuration, list);
        ASSERT_EQ(finish(submit(mRequests.emplace_back(), urb)), STATUS_SUCCESS);
        // Each Interface points into the URB, where the bus has put the pipe handles. They are
        // copied out before the URB is freed, and only for the two interfaces with setting 1.
        for (const USBD_INTERFACE_LIST_ENTRY& entry : std::span(list).subspan(firstInterface, 2)) {
            const USBD_PIPE_INFORMATION* const pipes = entry.Interface->Pipes;
            for (const USBD_PIPE_INFORMATION& pipe : std::span(pipes, entry.Interface->NumberOfPipes)) {
                mPipes[pipe.EndpointAddress] = pipe.PipeHandle;
            }
        }
        ExFreePool(urb);
    }

    void startClassDevice() { start({0x0C45, 0x17EF}, sim::Speed::Full, 1); }
    void startBulkDevice() { start(sim::kAnyBulkProduct, sim::Speed::High, 0); }

    // Sends the URB in a new IRP and returns when IoCallDriver does, whether or not the transfer
    // has ended; finish() does the waiting. The URB need not be the request's own: start() passes
    // one from the pool, and one test passes another request's.
    Request& submit(Request& request, URB* urb) {
        DEVICE_OBJECT* const target = mPort->node().physicalDevice;
        request.irp = IoAllocateIrp(target->StackSize, FALSE);
        IO_STACK_LOCATION& next = *IoGetNextIrpStackLocation(request.irp);
        next.MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
        next.Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
        next.Parameters.Others.Argument1 = urb;
        // The routine may run on another processor, and the test goes on as soon as it sees the status, so the
        // status is the last thing that the routine writes.
        const auto onCompletion = [](DEVICE_OBJECT*, IRP* irp, void* context) -> NTSTATUS {
            auto& request = *static_cast<Request*>(context);
            request.completedAt = KeGetCurrentIrql();
            request.status = irp->IoStatus.Status;
            // Stops the I/O manager from going on with the IRP, which therefore stays the test's:
            // its fields can be read after completion, and TearDown() frees it.
            return STATUS_MORE_PROCESSING_REQUIRED;
        };
        IoSetCompletionRoutine(request.irp, +onCompletion, &request, TRUE, TRUE, TRUE);
        request.answered = IoCallDriver(target, request.irp);
        request.completedWithinCall = request.status.has_value();
        return request;
    }

    Request& prepare(USHORT function, size_t urbSize, uint8_t endpoint, size_t bytes) {
        Request& request = mRequests.emplace_back();
        request.data.assign(bytes, kUntouched);
        // Isochronous transfers and pipe requests go through this view as well. The header and the
        // pipe handle lie at the same place in all three, and the buffer fields match in the two
        // kinds of transfer.
        auto& transfer = request.urb().UrbBulkOrInterruptTransfer;
        transfer.Hdr.Function = function;
        transfer.Hdr.Length = static_cast<USHORT>(urbSize);
        // An endpoint that start() has not stored gives a null handle here, and no error.
        transfer.PipeHandle = mPipes[endpoint];
        transfer.TransferBuffer = request.data.data();
        transfer.TransferBufferLength = static_cast<ULONG>(bytes);
        return request;
    }

    Request& isochronous(uint8_t endpoint, int32_t framesAhead, ULONG packets) {
        Request& request =
            prepare(URB_FUNCTION_ISOCH_TRANSFER, GET_ISO_URB_SIZE(packets), endpoint, packets * kStereoPacket);
        // Packet i belongs to frame StartFrame + i. A negative framesAhead starts in the past:
        // with -1 and four packets, the frames run from the previous one to the second after the
        // current.
        request.urb().UrbIsochronousTransfer.StartFrame = sim::currentUsbFrame() + framesAhead;
        request.urb().UrbIsochronousTransfer.NumberOfPackets = packets;
        for (ULONG i = 0; i < packets; ++i) {
            // Only the offset is given. An outgoing packet reaches to the next offset, or to the
            // end of the buffer for the last; the length of an incoming one is filled in by the
            // bus.
            request.packet(i).Offset = i * kStereoPacket;
        }
        return submit(request, &request.urb());
    }

    Request& bulk(uint8_t endpoint, size_t bytes) {
        Request& request =
            prepare(URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER, sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER), endpoint, bytes);
        return submit(request, &request.urb());
    }

    NTSTATUS pipeRequest(USHORT function, uint8_t endpoint) {
        Request& request = prepare(function, sizeof(_URB_PIPE_REQUEST), endpoint, 0);
        return finish(submit(request, &request.urb()));
    }

    Request& unconfigure() {
        Request& request = mRequests.emplace_back();
        // The zeroed storage supplies the rest: function code 0 is
        // URB_FUNCTION_SELECT_CONFIGURATION, and a null configuration descriptor asks for the
        // device to be unconfigured.
        request.urb().UrbHeader.Length = sizeof(_URB_SELECT_CONFIGURATION);
        return submit(request, &request.urb());
    }

    NTSTATUS finish(Request& request) {
        mMachine.sleepUntil([&] { return request.status.has_value(); }, 1s, 100us);
        // A request that has not completed in the time allowed gives STATUS_PENDING, which the
        // stall test uses to show that a request is stuck.
        return request.status.value_or(STATUS_PENDING);
    }

    // To the middle of the n-th frame from now.
    void advance(int frames) { mMachine.sleep(frames * 1ms + 500us - mMachine.now() % 1ms); }

    void TearDown() override {
        if (!mMachine.isHalted()) {
            // The unplug ends whatever is still in flight, so that no IRP is freed while the bus
            // holds it. Tests may therefore leave requests pending.
            mPort->unplug();
            mMachine.plugAndPlay().settle();
            for (const Request& request : mRequests) {
                IoFreeIrp(request.irp);
            }
            mMachine.shutDown();
        }
    }

    // A list, because adding a request must not move the earlier ones, whose addresses the bus and
    // the completion routine hold. It is declared before the machine and so is destroyed after it.
    std::list<Request> mRequests;
    sim::Machine mMachine;
    sim::AudioDevice* mDevice = nullptr;
    sim::UsbPort* mPort = nullptr;
    std::map<uint8_t, USBD_PIPE_HANDLE> mPipes;
};

// We write when the second packet's frame has begun and the third's has not. A controller that reads a frame ahead has
// taken the third as well. The device plays each packet in the frame after its own, so the last is never heard.
TEST_F(UsbBus, AnOutgoingPacketIsTakenAsItsFrameBeginsOrAsFarAheadAsTheControllerReads) {
    startClassDevice();
    for (const uint32_t readAhead : {0U, 1U}) {
        SCOPED_TRACE(testing::Message() << readAhead << " frames read ahead");
        mPort->faults().isochronousReadAheadFrames = readAhead;
        mDevice->audio().startRecording();
        Request& request = isochronous(sim::kPlaybackEndpoint, 2, 4);
        // If the request is sent in frame 10, its packets are for frames 12 to 15, and this stops
        // halfway through frame 13. Frames 12 and 13 have been taken by then, and with one frame
        // of read-ahead 14 has been too.
        advance(3);
        std::ranges::fill(request.data, 0x11);
        ASSERT_EQ(finish(request), STATUS_SUCCESS);
        EXPECT_EQ(request.completedAt, DISPATCH_LEVEL);

        const auto& played = mDevice->audio().recording();
        const auto count = [&](uint32_t sample) {
            return std::ranges::count(played, static_cast<int32_t>(sample),
                                      [](const sim::AudioFrame& frame) { return frame[0]; });
        };
        // A packet holds 48 frames. Without read-ahead, 96 old frames and 48 new ones are heard;
        // with one frame of it, 144 old and no new.
        EXPECT_EQ(count(0xEEEE0000), (2 + readAhead) * 48);
        EXPECT_EQ(count(0x11110000), (1 - readAhead) * 48);
    }
}

TEST_F(UsbBus, AnOutgoingPacketForAFrameThatTheControllerHasReadIsLate) {
    startClassDevice();
    mPort->faults().isochronousReadAheadFrames = 1;
    // The first packet is for the next frame, which a controller reading one frame ahead has
    // already taken. Only that packet is lost, so the request as a whole still succeeds.
    Request& request = isochronous(sim::kPlaybackEndpoint, 1, 3);
    ASSERT_EQ(finish(request), STATUS_SUCCESS);
    EXPECT_EQ(request.packet(0).Status, USBD_STATUS_ISO_NOT_ACCESSED_LATE);
    EXPECT_EQ(request.packet(1).Status, USBD_STATUS_SUCCESS);
    EXPECT_EQ(mPort->statistics().latePackets, 1U);
}

TEST_F(UsbBus, AnIncomingPacketIsThereWhenItsFrameHasEndedAndItsLengthAtCompletion) {
    startClassDevice();
    Request& request = isochronous(sim::kCaptureEndpoint, 2, 4);
    // The packets are for the second to the fifth frame from now, and this stops in the middle of
    // the fourth. Two frames have ended, so half of the buffer is filled while the request is
    // still pending.
    advance(4);
    EXPECT_FALSE(request.status);
    EXPECT_EQ(std::ranges::count(request.data, kUntouched), 2 * kStereoPacket);
    EXPECT_EQ(request.packet(1).Length, 0U);
    finish(request);
    EXPECT_EQ(request.packet(1).Length, kStereoPacket);
}

TEST_F(UsbBus, BulkBlocksArriveAtTheSampleRate) {
    startBulkDevice();
    mDevice->registers().status |= sim::VendorRegisters::kByteUnits;
    Request& request = bulk(sim::kCaptureEndpoint, 256 * sim::kBlockSize);
    advance(11);
    // Ten whole frames have passed: 441 sample frames, eight to a block.
    EXPECT_EQ(request.data[55 * sim::kBlockSize - 1], 0x5A);
    // 441 / 8 makes 55 whole blocks with one sample frame left over, so the block at index 55 has
    // not arrived.
    EXPECT_EQ(request.data[55 * sim::kBlockSize], kUntouched);
    EXPECT_EQ(finish(request), STATUS_SUCCESS);
}

TEST_F(UsbBus, PacketsForFramesThatHaveBegunFail) {
    startClassDevice();
    // The packets are for the previous frame, the current one and the next two. The current frame
    // has begun, so it counts as missed too, which makes two errors.
    Request& partly = isochronous(sim::kCaptureEndpoint, -1, 4);
    EXPECT_EQ(finish(partly), STATUS_SUCCESS);
    EXPECT_EQ(partly.urb().UrbIsochronousTransfer.ErrorCount, 2U);
    EXPECT_EQ(partly.packet(1).Status, USBD_STATUS_ISO_NOT_ACCESSED_LATE);
    EXPECT_EQ(partly.packet(2).Length, kStereoPacket);

    // Here all four frames have passed, so the request itself fails. In the next line the start
    // lies further from the current frame than USBD_ISO_START_FRAME_RANGE, 1024, allows, which
    // makes it an invalid parameter.
    EXPECT_EQ(finish(isochronous(sim::kPlaybackEndpoint, -10, 4)), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(finish(isochronous(sim::kPlaybackEndpoint, -2000, 4)), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(mDevice->audio().statistics().framesPlayed, 0U);
}

// As on Windows, a request that the stack fails within the call is completed all the same, and its completion routine
// runs before the call returns the failure. One that pends comes back later, also when it fails.
TEST_F(UsbBus, ARequestRefusedWithinTheCallIsCompletedBeforeTheCallReturns) {
    startClassDevice();
    for (const bool pend : {false, true}) {
        SCOPED_TRACE(pend ? "pending" : "refused");
        mPort->faults().requests[sim::kPlaybackEndpoint] = {STATUS_NO_SUCH_DEVICE, 1, pend};
        Request& request = isochronous(sim::kPlaybackEndpoint, 4, 4);
        EXPECT_EQ(request.answered, pend ? STATUS_PENDING : STATUS_NO_SUCH_DEVICE);
        EXPECT_EQ(request.completedWithinCall, !pend);
        EXPECT_EQ(finish(request), STATUS_NO_SUCH_DEVICE);
        // The IRP can still be read here because the completion routine kept it from the I/O
        // manager.
        EXPECT_EQ(request.irp->PendingReturned != FALSE, pend);
        advance(6);
    }
}

TEST_F(UsbBus, AHostThatIgnoresTheDevicesClockDrainsOrFloodsItsBuffer) {
    startClassDevice();
    for (const int32_t drift : {0, 20'000, -20'000}) {
        mDevice->audio().setDrift(drift);
        mDevice->audio().resetStatistics();
        finish(isochronous(sim::kPlaybackEndpoint, 4, 100));
        // The host sends 48 frames a millisecond whatever the drift. A device that runs fast uses
        // them up sooner than they come, and one that runs slow lets them pile up; without drift
        // neither may happen.
        EXPECT_EQ(mDevice->audio().statistics().underruns > 0, drift > 0) << drift;
        EXPECT_EQ(mDevice->audio().statistics().overflows > 0, drift < 0) << drift;
        advance(4);
    }
}

// Such a device must be told its rate again for every stream.
TEST_F(UsbBus, ADeviceThatForgetsItsRateKeepsOnlyOneGivenSinceItsLastStream) {
    start({0x1502, 0x2AAE}, sim::Speed::Full, 1);
    const auto setRate = [&] {
        // The rate in three bytes, lowest first: 0x00BB80 is 48000.
        sim::Bytes rate = {0x80, 0xBB, 0x00};
        const sim::SetupPacket setup = {.type = sim::RequestType::Class,
                                        .recipient = sim::Recipient::Endpoint,
                                        .request = sim::kSetCurrent,
                                        .value = 0x0100,
                                        .index = sim::kPlaybackEndpoint,
                                        .length = 3};
        return mDevice->control(setup, rate);
    };
    // Returns the rate at which the device stands when ten packets have been played. The frames
    // that then pass without a packet keep this stream apart from the next.
    const auto stream = [&] {
        finish(isochronous(sim::kPlaybackEndpoint, 2, 10));
        const uint32_t rate = mDevice->audio().shape().playbackRate();
        advance(5);
        return rate;
    };
    ASSERT_EQ(setRate(), sim::Handshake::Ack);
    EXPECT_EQ(stream(), 48000U);
    // No rate has been set since the first stream, so the device is back at 44100.
    EXPECT_EQ(stream(), 44100U);
    setRate();
    EXPECT_EQ(stream(), 48000U);
}

TEST_F(UsbBus, AStalledPipeStaysHaltedUntilItIsAbortedAndReset) {
    startBulkDevice();
    const sim::Bytes note = {0x90, 0x3C, 0x64};
    mDevice->faults().failPackets(sim::kMidiInEndpoint, sim::Handshake::Stall);
    mDevice->midi().send(note);
    Request& first = bulk(sim::kMidiInEndpoint, 9);
    Request& second = bulk(sim::kMidiInEndpoint, 9);
    EXPECT_EQ(finish(first), STATUS_UNSUCCESSFUL);
    // The second request stays queued on the halted pipe, and as long as it is there the reset
    // below is refused. The abort cancels it, and only then does the same reset succeed.
    EXPECT_EQ(finish(second), STATUS_PENDING);
    EXPECT_EQ(pipeRequest(URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL, sim::kMidiInEndpoint), STATUS_UNSUCCESSFUL);

    EXPECT_EQ(pipeRequest(URB_FUNCTION_ABORT_PIPE, sim::kMidiInEndpoint), STATUS_SUCCESS);
    EXPECT_EQ(second.status, STATUS_CANCELLED);
    EXPECT_EQ(pipeRequest(URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL, sim::kMidiInEndpoint), STATUS_SUCCESS);
    Request& third = bulk(sim::kMidiInEndpoint, 9);
    EXPECT_EQ(finish(third), STATUS_SUCCESS);
    // The stall has not cost the note: it arrives with the first transfer after the reset,
    // followed by 0xFD up to the nine bytes asked for.
    EXPECT_EQ(third.data, (sim::Bytes{0x90, 0x3C, 0x64, 0xFD, 0xFD, 0xFD, 0xFD, 0xFD, 0xFD}));
}

TEST_F(UsbBus, ACancelledRequestCompletesLaterAndAnUnplugEndsTheRest) {
    startBulkDevice();
    Request& cancelled = bulk(sim::kMidiInEndpoint, 9);
    Request& other = bulk(sim::kMidiInEndpoint, 9);
    EXPECT_TRUE(IoCancelIrp(cancelled.irp));
    // IoCancelIrp only starts the cancellation. The completion routine has not run when it
    // returns, so a driver must still wait before it frees anything.
    EXPECT_FALSE(cancelled.status);
    EXPECT_EQ(finish(cancelled), STATUS_CANCELLED);
    mPort->unplug();
    EXPECT_EQ(finish(other), STATUS_DEVICE_NOT_CONNECTED);
}

TEST_F(UsbBus, AUrbInFlightMustNotBeSentAgain) {
    startBulkDevice();
    Request& request = bulk(sim::kMidiInEndpoint, 9);
    // The device has no note to send, so the first transfer is still pending. The new request
    // lends only its IRP; the URB is the one in flight.
    EXPECT_THROW(submit(mRequests.emplace_back(), &request.urb()), sim::Violation);
}

TEST_F(UsbBus, APipeMustNotOutliveItsConfiguration) {
    startBulkDevice();
    ASSERT_EQ(finish(unconfigure()), STATUS_SUCCESS);
    // mPipes still holds the handles of the old configuration, so this sends a stale one.
    EXPECT_THROW(bulk(sim::kMidiInEndpoint, 9), sim::Violation);
}

// The stack ends no transfer for a driver that selects a configuration or resets its port: that is the driver's to do
// first, with an abort. Only a device that has gone takes its transfers with it.
TEST_F(UsbBus, ATransferMustHaveEndedBeforeItsConfigurationGoes) {
    startBulkDevice();
    // Nothing is sent by the device, so this stays pending on its pipe for the next line to
    // collide with.
    bulk(sim::kMidiInEndpoint, 9);
    EXPECT_THROW(unconfigure(), sim::Violation);
}

TEST_F(UsbBus, ATransferMustHaveEndedBeforeItsPortIsReset) {
    startBulkDevice();
    bulk(sim::kMidiInEndpoint, 9);
    DEVICE_OBJECT* const target = mPort->node().physicalDevice;
    // Built by hand because submit() sends only URBs. It has no completion routine, since the call
    // is expected to throw.
    Request& reset = mRequests.emplace_back();
    reset.irp = IoAllocateIrp(target->StackSize, FALSE);
    IO_STACK_LOCATION& next = *IoGetNextIrpStackLocation(reset.irp);
    next.MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    next.Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_RESET_PORT;
    EXPECT_THROW(IoCallDriver(target, reset.irp), sim::Violation);
}

}  // namespace
