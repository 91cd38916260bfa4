// The MIDI child as a class driver's USB device.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <optional>

#include "simulator/usb/midi_class_driver.h"
#include "tests/support/bench.h"
#include "tests/support/device_handle.h"
#include "tests/support/stack_requests.h"
#include "usbdriver/kernel/usb_request.h"

namespace {

using namespace std::chrono_literals;
using sim::Bytes;

constexpr uint8_t kMidiInterface = 3;

// Four bytes long, which expectTraffic relies on when it compares the last four bytes received
// with one such packet.
Bytes noteOn(uint8_t key) {
    return {0x09, 0x90, key, 0x64};
}

// The descriptors from one interface's up to another's.
Bytes interfacesOf(const Bytes& set, uint8_t first, uint8_t last) {
    Bytes found;
    bool wanted = false;
    // A descriptor's first byte is its length, so adding it leads to the next one. This needs
    // lengths that are not zero and that add up exactly to the size of the set.
    for (auto at = set.begin(); at != set.end(); at += at[0]) {
        // Only an interface descriptor changes the choice; its third byte is the interface number.
        // Endpoint and class-specific descriptors take over the choice made for the interface
        // before them, and whatever precedes the first interface, such as the configuration
        // descriptor, is left out because the choice starts as false.
        wanted = at[1] == USB_INTERFACE_DESCRIPTOR_TYPE ? at[2] >= first && at[2] <= last : wanted;
        found.insert(found.end(), at, wanted ? at + at[0] : at);
    }
    return found;
}

// A selection request in memory that ends where the request says it does, so that the sanitizer sees an overrun.
template <typename Request>
class Selection {
public:
    // The number of pipes announced and the number there is memory for are set apart, so that a
    // request can claim more than it holds. With 2 announced and room for 1, NumberOfPipes says 2
    // while the memory ends after the first pipe entry.
    Selection(uint8_t interfaceNumber, ULONG announcedPipes, size_t room)
        : mMemory(offsetof(Request, Interface.Pipes) + room * sizeof(USBD_PIPE_INFORMATION)) {
        // The length follows the memory and not the announced pipes, so it is the one honest bound
        // the receiver has.
        request().Hdr.Length = static_cast<USHORT>(mMemory.size());
        request().Hdr.Function = std::is_same_v<Request, _URB_SELECT_INTERFACE> ? URB_FUNCTION_SELECT_INTERFACE
                                                                                : URB_FUNCTION_SELECT_CONFIGURATION;
        request().Interface.InterfaceNumber = interfaceNumber;
        request().Interface.NumberOfPipes = announcedPipes;
    }

    // Both views lie on the same bytes: what a driver writes through the URB is read back through
    // the request. They hold as long as the Selection does; a temporary lives to the end of the
    // full expression, which is enough for a submit in the same statement.
    Request& request() { return *reinterpret_cast<Request*>(mMemory.data()); }
    URB& urb() { return *reinterpret_cast<URB*>(mMemory.data()); }

private:
    Bytes mMemory;
};

// Puts a simulated class driver on the MIDI child of a plugged-in device. A test calls plug()
// first, since mDevice is null until then, and works from two ends: the returned ClassMidiDevice
// is the driver above the child, while mDevice->midi() is the hardware below it. Time is the
// bench's, so the sleeps let simulated work go on.
class MidiChildTest : public testing::Test {
protected:
    sim::ClassMidiDevice& plug(sim::UsbId id = sim::kClassMidi) {
        // The driver has to be known to the machine before the device arrives, so that it is there
        // to be loaded when the child appears.
        const auto& driver = mBench.machine().add<sim::MidiClassDriver>(id);
        mDevice = &mBench.plug(id);
        EXPECT_TRUE(driver.latest().isStarted());
        return driver.latest();
    }

    // Sends a different key each way, so that data coming back to its own sender would be noticed:
    // with key 60, the class driver must end up with 60 and the device with 61. Just the last
    // packet is compared, which allows repeated calls on one device whatever earlier traffic left
    // in front.
    void expectTraffic(sim::ClassMidiDevice& midi, uint8_t key) {
        mDevice->midi().send(noteOn(key));
        EXPECT_EQ(midi.send(noteOn(key + 1)), STATUS_SUCCESS);
        mBench.sleep(50ms);
        const auto endOf = [](const Bytes& bytes) {
            // With fewer than four bytes, stepping back four from the end would leave the buffer,
            // so the bytes are returned whole and the comparison fails by itself.
            return bytes.size() < 4 ? bytes : Bytes(bytes.end() - 4, bytes.end());
        };
        EXPECT_EQ(endOf(midi.received()), noteOn(key));
        EXPECT_EQ(endOf(mDevice->midi().received()), noteOn(key + 1));
    }

    // Hands the request straight to the child's physical device instead of the top of its stack,
    // so the class driver above takes no part in it. The IRP may be freed because callAndWait has
    // seen it through.
    void sendToChild(const IO_STACK_LOCATION& request) {
        DEVICE_OBJECT* child = mDevice->node().children.at(0)->physicalDevice;
        IRP* irp = IoAllocateIrp(child->StackSize, FALSE);
        *IoGetNextIrpStackLocation(irp) = request;
        sim::callAndWait(child, irp);
        IoFreeIrp(irp);
    }

    test::Bench mBench;
    test::BenchDevice* mDevice = nullptr;
};

TEST_F(MidiChildTest, AClassDriverSeesOnlyTheMidiInterfacesAndMovesDataBothWays) {
    // The first device has one MIDI interface, number 3; the second has two, 3 and 4, so its child
    // must announce 4 - 3 + 1 = 2 interfaces.
    const struct {
        sim::UsbId id;
        uint8_t first;
        uint8_t last;
    } cases[] = {{sim::kClassMidi, kMidiInterface, kMidiInterface}, {{0x1210, 0x0001}, 3, 4}};
    for (const auto& [id, first, last] : cases) {
        sim::ClassMidiDevice& midi = plug(id);
        const Bytes& real = mDevice->descriptors().configurations.at(0);
        const Bytes parts = interfacesOf(real, first, last);
        // The child's configuration starts with the device's own nine-byte configuration
        // descriptor, in which just the total length (bytes 2 and 3, low byte first) and the
        // number of interfaces (byte 4) are rewritten.
        Bytes expected(real.begin(), real.begin() + 9);
        expected[2] = static_cast<uint8_t>(9 + parts.size());
        // A high byte of zero fits as long as the parts take up no more than 246 bytes, which with
        // the 9 of the header makes 255.
        expected[3] = 0;
        expected[4] = last - first + 1;
        expected.insert(expected.end(), parts.begin(), parts.end());
        EXPECT_EQ(midi.configuration(), expected);
        expectTraffic(midi, 60);
    }
}

TEST_F(MidiChildTest, ASelectionGetsNoMorePipesThanExistOrFit) {
    sim::ClassMidiDevice& midi = plug();
    // The pipes filled in are the smallest of those announced, those there is room for and the two
    // that exist: 12 and 12 give 2, while 2 announced with room for 1 gives 1. The last row
    // announces so many that a size worked out from the count in 32 bits would wrap round.
    const struct {
        ULONG announced;
        size_t room;
        ULONG filled;
    } cases[] = {{12, 12, 2}, {2, 1, 1}, {1, 2, 1}, {0xFFFFFFFF, 1, 1}};
    for (const auto& [announced, room, filled] : cases) {
        Selection<_URB_SELECT_CONFIGURATION> configuration(kMidiInterface, announced, room);
        ASSERT_EQ(midi.submit(configuration.urb()), STATUS_SUCCESS);
        const USBD_INTERFACE_INFORMATION& entry = configuration.request().Interface;
        EXPECT_EQ(entry.NumberOfPipes, filled);
        // The handles are small numbers and no addresses, so they can be compared here but not
        // followed.
        EXPECT_EQ(configuration.request().ConfigurationHandle, reinterpret_cast<void*>(1));
        EXPECT_EQ(entry.InterfaceHandle, reinterpret_cast<void*>(2));
        EXPECT_EQ(entry.Pipes[0].PipeHandle, reinterpret_cast<void*>(3));
        EXPECT_EQ(entry.Pipes[0].PipeType, UsbdPipeTypeBulk);

        Selection<_URB_SELECT_INTERFACE> setting(kMidiInterface, announced, room);
        // Selecting the interface is stricter than selecting the configuration: it takes both
        // pipes or fails, where the configuration settles for a shorter list.
        EXPECT_EQ(midi.submit(setting.urb()), filled == 2 ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER);
    }

    Selection<_URB_SELECT_CONFIGURATION> cutShort(kMidiInterface, 1, 1);
    // The memory stays as large as before and just the stated length ends ahead of the interface
    // entry, so the refusal has to come from checking Length.
    cutShort.request().Hdr.Length = offsetof(_URB_SELECT_CONFIGURATION, Interface);
    EXPECT_EQ(midi.submit(cutShort.urb()), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(midi.submit(Selection<_URB_SELECT_CONFIGURATION>(9, 1, 1).urb()), STATUS_INVALID_PARAMETER);
}

TEST_F(MidiChildTest, OnlyTransfersReachTheDevice) {
    sim::ClassMidiDevice& midi = plug();
    // Drops whatever plugging in has logged, so that the log shows what the requests below cause.
    mDevice->controlLog().clear();
    // The URB is zeroed apart from its header, so a transfer or pipe request made from it carries
    // pipe handle 0, which belongs to no pipe.
    const auto submit = [&](USHORT function) {
        URB urb = {};
        urb.UrbHeader.Length = sizeof(urb.UrbControlVendorClassRequest);
        urb.UrbHeader.Function = function;
        return midi.submit(urb);
    };
    ULONG portStatus = 0;

    EXPECT_EQ(midi.submit(Selection<_URB_SELECT_INTERFACE>(1, 2, 2).urb()), STATUS_NOINTERFACE);
    EXPECT_EQ(submit(URB_FUNCTION_ISOCH_TRANSFER), STATUS_INVALID_PARAMETER);
    for (const USHORT function : {URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER, URB_FUNCTION_ABORT_PIPE,
                                  URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL}) {
        EXPECT_EQ(submit(function), STATUS_INVALID_PARAMETER) << "pipe 0 stands for nothing";
    }
    EXPECT_EQ(sim::sendInternalControl(midi.lowerDevice(), IOCTL_INTERNAL_USB_RESET_PORT, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(sim::sendInternalControl(midi.lowerDevice(), IOCTL_INTERNAL_USB_CYCLE_PORT, nullptr),
              STATUS_INVALID_PARAMETER);
    EXPECT_EQ(sim::sendInternalControl(midi.lowerDevice(), IOCTL_INTERNAL_USB_GET_PORT_STATUS, &portStatus),
              STATUS_SUCCESS);
    EXPECT_EQ(portStatus, 3);
    EXPECT_THAT(mDevice->controlLog(), testing::IsEmpty());
    // The refused requests and the port reset have left the class driver's two waiting reads
    // alone.
    EXPECT_EQ(midi.pendingReads(), 2);

    // The counterpart to the empty log above: a class and a vendor request do go down to the
    // device, one entry for each. Their status is of no interest here.
    submit(URB_FUNCTION_CLASS_INTERFACE);
    submit(URB_FUNCTION_VENDOR_OTHER);
    EXPECT_EQ(mDevice->controlLog().size(), 2);
}

// The class driver resets a pipe that has stalled, and that must reach the device's own pipe.
TEST_F(MidiChildTest, OutputGoesOnAfterTheClassDriverHasResetAStalledPipe) {
    sim::ClassMidiDevice& midi = plug();
    mDevice->faults().failPackets(sim::kMidiOutEndpoint, sim::Handshake::Stall);
    EXPECT_EQ(midi.send(noteOn(50)), STATUS_UNSUCCESSFUL);

    bool sent = false;
    // The write runs on a thread of its own because it may hang if the pipe is still stalled; the
    // test can then give up after 100 ms.
    sim::Thread& writer = mBench.machine().spawn("writer", [&] { sent = midi.send(noteOn(51)) == STATUS_SUCCESS; });
    EXPECT_TRUE(mBench.machine().sleepUntil([&] { return sent; }, 100ms));
    if (!sent) {
        // Pulling the device ends a write that is stuck, so that the join returns and the test
        // fails instead of hanging.
        mDevice->unplug();
    }
    mBench.machine().join(writer);
    if (sent) {
        expectTraffic(midi, 60);
    }
}

TEST_F(MidiChildTest, TrafficGoesOnOverTheNewPipesAfterARestart) {
    sim::ClassMidiDevice& midi = plug();
    expectTraffic(midi, 60);

    // A write in the middle of the restart is held back until it is over.
    NTSTATUS heldBack = STATUS_PENDING;
    // Setting the format below restarts the device, and the 30 ms put this write inside that time.
    // The variable it sets is shared with the test, so the thread is joined before the test ends.
    sim::Thread& writer = mBench.machine().spawn("writer", [&] {
        mBench.sleep(30ms);
        heldBack = midi.send(noteOn(70));
    });
    sim::Process process;
    ASSERT_EQ(test::DeviceHandle(process, mDevice->path()).setFormat({48000, 2, 24, 2, 24, 0}), STATUS_SUCCESS);
    EXPECT_EQ(midi.lastReadFailure(), STATUS_DEVICE_BUSY);
    // The restart is over, but the writer has not yet come back from its send; the result shows
    // once it is joined.
    EXPECT_EQ(heldBack, STATUS_PENDING);
    mBench.machine().join(writer);
    EXPECT_EQ(heldBack, STATUS_SUCCESS);

    // The class driver selects nothing anew in this test, so passing traffic shows that what it
    // holds still leads to the right pipes.
    expectTraffic(midi, 80);
}

TEST_F(MidiChildTest, APoweredDownOrRemovedChildEndsItsRequestsAndTakesNoMore) {
    sim::ClassMidiDevice& midi = plug();
    sendToChild(test::devicePowerRequest(PowerDeviceD2));
    // Powering down ends the reads that are waiting, and a new write is refused with a status that
    // differs from the one after a removal below.
    EXPECT_EQ(midi.lastReadFailure(), STATUS_CANCELLED);
    EXPECT_EQ(midi.pendingReads(), 0);
    EXPECT_EQ(midi.send(noteOn(50)), STATUS_POWER_STATE_INVALID);

    sendToChild(test::devicePowerRequest(PowerDeviceD0));
    // Data can reach the class driver again only if it has reads waiting, so this also shows that
    // reading was taken up after power came back.
    expectTraffic(midi, 60);

    sendToChild(test::pnpRequest(IRP_MN_SURPRISE_REMOVAL));
    EXPECT_EQ(midi.pendingReads(), 0);
    EXPECT_EQ(midi.send(noteOn(50)), STATUS_DEVICE_REMOVED);
}

// The parent has agreed to go, or its device has gone: the class driver's transfers are refused before they reach the
// bus, where a pipe may no longer be there. Once the parent is told to stay after all, they go on. (A started parent
// refuses to stop, so it never agrees to that while it has a child.)
TEST_F(MidiChildTest, TransfersAreRefusedOnceTheParentIsOnItsWay) {
    const struct {
        UCHAR request;
        std::optional<UCHAR> withdrawal;
    } kCases[] = {
        {IRP_MN_QUERY_REMOVE_DEVICE, IRP_MN_CANCEL_REMOVE_DEVICE},
        {IRP_MN_SURPRISE_REMOVAL, std::nullopt},
    };
    for (const auto& row : kCases) {
        SCOPED_TRACE(static_cast<int>(row.request));
        sim::ClassMidiDevice& midi = plug();
        sim::PlugAndPlay& manager = mBench.machine().plugAndPlay();
        // The request goes to the parent's node; the child is not told directly, yet its transfers
        // must stop.
        ASSERT_EQ(manager.send(mDevice->node(), test::pnpRequest(row.request)).Status, STATUS_SUCCESS);
        // Counts transfers where they arrive at the port, below the child. An unchanged count
        // proves that the write was turned away higher up and did not merely fail on the bus.
        const auto transfers = [&] {
            return mDevice->port().statistics().requests[URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER];
        };
        const uint64_t before = transfers();

        EXPECT_EQ(midi.send(noteOn(50)), STATUS_NO_SUCH_DEVICE);
        mBench.sleep(50ms);
        EXPECT_EQ(transfers(), before);
        EXPECT_THAT(mDevice->midi().received(), testing::IsEmpty());

        if (row.withdrawal) {
            ASSERT_EQ(manager.send(mDevice->node(), test::pnpRequest(*row.withdrawal)).Status, STATUS_SUCCESS);
            expectTraffic(midi, 60);
        }
        // The next round plugs in a device of its own, so this one has to go first.
        mDevice->unplug();
    }
}

TEST_F(MidiChildTest, ThePoolHolds512RequestsAndEachCanBeCancelled) {
    sim::ClassMidiDevice& midi = plug();
    Selection<_URB_SELECT_INTERFACE> selection(kMidiInterface, 2, 2);
    ASSERT_EQ(midi.submit(selection.urb()), STATUS_SUCCESS);
    const USBD_PIPE_INFORMATION* pipes = selection.request().Interface.Pipes;
    // The order of the pipes is not taken for granted: the input pipe is found by its endpoint
    // address.
    void* const inPipe = pipes[pipes[0].EndpointAddress == sim::kMidiInEndpoint ? 0 : 1].PipeHandle;

    struct Read {
        IRP* irp = nullptr;
        URB urb = {};
        std::array<uint8_t, 512> buffer = {};
    };
    // A deque does not move its elements when it grows at the end. Requests under way point to the
    // URB and buffer in a Read, so a vector that reallocated would pull them from under the
    // driver.
    std::deque<Read> reads;
    size_t completed = 0;
    const auto submitRead = [&](bool cancelFirst) {
        Read& read = reads.emplace_back();
        sim::describeTransfer(read.urb, inPipe, read.buffer, USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK);
        read.irp = IoAllocateIrp(midi.lowerDevice()->StackSize, FALSE);
        setUrbRequest(read.irp, &read.urb);
        IoSetCompletionRoutine(
            read.irp,
            [](DEVICE_OBJECT*, IRP*, void* count) {
                ++*static_cast<size_t*>(count);
                // Keeps the IRP from being completed any further, so it stays with the test, which
                // reads its status later and frees it.
                return STATUS_MORE_PROCESSING_REQUIRED;
            },
            &completed, TRUE, TRUE, TRUE);
        if (cancelFirst) {
            // Marks the IRP as cancelled before the driver has seen it; the driver must notice
            // this itself, as no later cancel call will come.
            IoCancelIrp(read.irp);
        }
        return IoCallDriver(midi.lowerDevice(), read.irp);
    };

    // However long the stack takes to end a cancelled request, nothing is freed before it has.
    const auto allCompleted = [&] {
        return mBench.machine().sleepUntil([&] { return completed == reads.size(); }, 1s);
    };
    submitRead(true);
    ASSERT_TRUE(allCompleted());
    EXPECT_EQ(reads.back().irp->IoStatus.Status, STATUS_CANCELLED);
    // The class driver's own reads take places in the pool too: with 2 of them waiting, 510 more
    // fill it. The read cancelled above has given its place back, or the last one here would fail.
    for (size_t i = midi.pendingReads(); i < 512; ++i) {
        ASSERT_EQ(submitRead(false), STATUS_PENDING);
    }
    EXPECT_EQ(midi.send(noteOn(50)), STATUS_INSUFFICIENT_RESOURCES);

    // This includes the first read, which has already completed. Its IRP has not been freed, so
    // cancelling it again touches valid memory.
    for (const Read& read : reads) {
        IoCancelIrp(read.irp);
    }
    ASSERT_TRUE(allCompleted());
    for (const Read& read : reads) {
        EXPECT_EQ(read.irp->IoStatus.Status, STATUS_CANCELLED);
        // A caller gets its URB back with the handle it put in, not one that belongs to a lower
        // layer.
        EXPECT_EQ(read.urb.UrbBulkOrInterruptTransfer.PipeHandle, inPipe);
        IoFreeIrp(read.irp);
    }
    expectTraffic(midi, 60);
}

TEST_F(MidiChildTest, WithoutMemoryForThePoolTheChildDoesNotStart) {
    plug();
    sim::DeviceNode& child = *mDevice->node().children.at(0);
    ASSERT_EQ(mBench.machine().plugAndPlay().remove(child), STATUS_SUCCESS);
    mBench.machine().failAllocation(100);
    EXPECT_EQ(mBench.machine().plugAndPlay().start(child), STATUS_INSUFFICIENT_RESOURCES);
    // The failed start must leave the child in a state from which it can be started again.
    EXPECT_EQ(mBench.machine().plugAndPlay().start(child), STATUS_SUCCESS);
}

}  // namespace
