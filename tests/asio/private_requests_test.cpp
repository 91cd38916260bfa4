/*
 * Sends the driver's private requests through the host's future() call and checks both the answer
 * codes and what the driver does afterwards. The tests share one request record per fixture: ask()
 * fills in its type and argument, and the driver writes its results back into the same record. A
 * result therefore has to be read or copied before the next request overwrites it. Most steps
 * build on the state left by the one before, such as a running stream, a chosen device or a
 * changed mode.
 */
#include "asio/driver/private_requests.h"

#include "tests/asio/support/asio_fixture.h"

namespace test {
namespace {

using Type = PrivateRequestType;

class PrivateRequests : public AsioTest {
protected:
    // Sets only the type and the argument. The other fields keep what the last request or the test
    // left in them, so a changed size or callback stays in force.
    ASIOError ask(const TestHost& host, Type type, uint32_t argument = 0) {
        mRequest.type = type;
        mRequest.argument = argument;
        return host->future(4097, &mRequest);
    }

    ZkAsioPrivateRequest mRequest;
};

TEST_F(PrivateRequests, AreRefusedWithABadSizeTypeOrArgument) {
    const TestHost host;
    // Nothing is plugged in here, so even index 0 is past the end of the list and there is no
    // current device. For the modes, 0 and 7 lie just outside the six that exist.
    const struct {
        Type type;
        uint32_t argument;
        ASIOError answer;
    } kRefusals[] = {
        {Type{0}, 0, ASE_InvalidParameter},
        {Type{12}, 0, ASE_InvalidParameter},
        {Type::DescribeDevice, 0, ASE_InvalidParameter},
        {Type::DescribeDevice, 0xFFFFFFFF, ASE_InvalidParameter},
        {Type::DescribeCurrentDevice, 0, ASE_NotPresent},
        {Type::SelectDevice, 1, ASE_InvalidParameter},
        {Type::ReadInterruptByte, 0, ASE_NotPresent},
        {Type::GetBufferSizeOfMode, 0, ASE_InvalidParameter},
        {Type::GetBufferSizeOfMode, 7, ASE_InvalidParameter},
        {Type::SetPerformanceMode, 0, ASE_InvalidParameter},
        {Type::SetPerformanceMode, 7, ASE_InvalidParameter},
    };
    for (const auto& [type, argument, answer] : kRefusals) {
        EXPECT_EQ(ask(host, type, argument), answer) << "type " << static_cast<int>(type) << ", argument " << argument;
    }
    // Comes after the table because the wrong size stays in mRequest and would have every later
    // request refused for that reason alone.
    mRequest.size = 300;
    EXPECT_EQ(ask(host, Type::CountDevices), ASE_InvalidParameter);
    EXPECT_EQ(host->future(4097, nullptr), ASE_InvalidParameter);
    // Unlike selector 4097, this one accepts a null pointer.
    EXPECT_EQ(host->future(4001, nullptr), ASE_SUCCESS);
}

TEST_F(PrivateRequests, ListAndSelectDevicesWhileTheHostIsStopped) {
    plug(sim::kClassDuplex);
    sim::AudioDevice& second = plug(sim::kClassMidi);
    TestHost host;
    ASSERT_EQ(ask(host, Type::CountDevices), ASE_SUCCESS);
    EXPECT_EQ(mRequest.result, 2);
    ASSERT_EQ(ask(host, Type::DescribeDevice, 1), ASE_SUCCESS);
    // A copy, since DescribeCurrentDevice below writes into the same field.
    const ZkAsioDeviceRecord described = mRequest.device;
    EXPECT_EQ(described.id.idProduct, sim::kClassMidi.product);

    ASSERT_EQ(host.createBuffersAndStart(), ASE_OK);
    // SelectDevice takes the device instance from the record, not the index in the list. The same
    // request is refused while streaming and succeeds once stopped.
    EXPECT_EQ(ask(host, Type::SelectDevice, described.deviceInstance), ASE_InvalidMode);
    host->stop();
    EXPECT_EQ(ask(host, Type::SelectDevice, described.deviceInstance), ASE_SUCCESS);
    ASSERT_EQ(ask(host, Type::DescribeCurrentDevice), ASE_SUCCESS);
    EXPECT_EQ(mRequest.device.deviceInstance, described.deviceInstance);
    EXPECT_STREQ(mRequest.device.productName, described.productName);

    mRig.run([&] { second.pressButtons({0x42}); });
    // ASE_OK and ASE_SUCCESS are different values in ASIO, and each request has its own, so the
    // two can't be swapped in these checks.
    EXPECT_EQ(ask(host, Type::ReadInterruptByte), ASE_OK);
    EXPECT_EQ(mRequest.interruptByte, 0x42);
}

TEST_F(PrivateRequests, ChangeTheModeQuietlyOnlyBeforeTheHostHasBuffers) {
    plug(sim::kAnyBulkProduct);
    TestHost host;
    ASSERT_EQ(ask(host, Type::CountPerformanceModes), ASE_OK);
    EXPECT_EQ(mRequest.result, 6);
    ASSERT_EQ(ask(host, Type::GetBufferSizeOfMode, 6), ASE_OK);
    // If mode 6 had the size already in use, the comparison after the change would prove nothing.
    ASSERT_NE(host.bufferSize(), mRequest.result);
    ASSERT_EQ(ask(host, Type::SetPerformanceMode, 6), ASE_OK);
    EXPECT_EQ(host.bufferSize(), mRequest.result);
    EXPECT_EQ(storedDword(kSettingsKey, "PerformanceMode"), 6U);

    ASSERT_EQ(host.createBuffersAndStart(), ASE_OK);
    // Setting the mode that is already in force must not disturb the stream or ask for a reset.
    EXPECT_EQ(ask(host, Type::SetPerformanceMode, 6), ASE_OK);
    EXPECT_TRUE(listen(host).isFlawless());
    EXPECT_EQ(host.resetRequests, 0);

    EXPECT_EQ(ask(host, Type::SetPerformanceMode, 3), ASE_OK);
    EXPECT_EQ(host.resetRequests, 1);
    host->disposeBuffers();
    EXPECT_EQ(ask(host, Type::SetPerformanceMode, 2), ASE_OK);
    ASSERT_EQ(host.createBuffers(), ASE_OK);
    // After a mode change made while there were buffers, disposing of them and creating new ones
    // succeeds, but the driver object does not start again.
    EXPECT_EQ(host->start(), ASE_NotPresent);
}

TEST_F(PrivateRequests, MoveThePlaybackAndTakeOverTheBufferSwitch) {
    plug(sim::kAnyBulkProduct);
    TestHost host;
    host.supportsTimeInfo = false;
    ASSERT_EQ(host.createBuffersAndStart(), ASE_OK);
    const uint32_t delay = listen(host).delays.at(0);
    ASSERT_EQ(ask(host, Type::GetLatencySum), ASE_OK);
    // The argument is worked out from the sum just read, before ask() reuses the record. 100
    // frames more in the sum must delay the echo by exactly 100.
    ASSERT_EQ(ask(host, Type::SetLatencySum, mRequest.result + 100), ASE_OK);
    EXPECT_EQ(listen(host).delays, std::vector{delay + 100});

    std::atomic<size_t> switches = 0;
    // The callback is a plain function pointer and can capture nothing, so its counter reaches it
    // through the context.
    mRequest.context = &switches;
    mRequest.bufferSwitch = [](void* count, int32_t, ASIOBool) { ++*static_cast<std::atomic<size_t>*>(count); };
    ASSERT_EQ(ask(host, Type::SetBufferSwitch), ASE_OK);
    const size_t hostSwitches = host.switchCount();
    pump(100ms);
    EXPECT_GT(switches, 10U);
    EXPECT_EQ(host.switchCount(), hostSwitches);
    // Locals go in reverse order, so the counter would be destroyed before the host. Stopping here
    // keeps the callback from counting into a dead variable.
    host->stop();
}

TEST_F(PrivateRequests, SetAWholeFormat) {
    sim::AudioDevice& device = plug(sim::kClassDuplex);
    TestHost host;
    ASSERT_EQ(host.createBuffersAndStart(), ASE_OK);
    // The rate, then channels and bits of the input, then those of the output: 2 of 16 in, 8 of 24
    // out.
    StreamFormat format{48000, 2, 16, 8, 24, 0};
    EXPECT_EQ(host->future(4001, &format), ASE_SUCCESS);
    EXPECT_EQ(host.resetRequests, 1);
    const sim::StreamShape shape = shapeOf(device);
    EXPECT_EQ(std::tuple(shape.rate, shape.in.bits, shape.out.channels, shape.out.bits), std::tuple(48000, 16, 8, 24));
}

}  // namespace
}  // namespace test
