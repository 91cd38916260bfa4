// Control requests against a device that stalls, garbles or keeps silent.
#include "usbdriver/kernel/control_request.h"

#include <gmock/gmock.h>

#include "tests/usbdriver/kernel/device_fixture.h"
#include "usbdriver/engine/zk_device.h"

namespace test {
namespace {

using sim::Handshake;

constexpr uint8_t kFirmwareVersionRequest = 0x56;
constexpr uint32_t kAlways = sim::Faults::kForever;

// Spoils the first requests of a type only, so that the clear-feature after each of them succeeds.
void spoilRequests(BenchDevice& device, sim::RequestType type, Handshake handshake, uint32_t count) {
    device.controlLog().clear();
    device.faults().tamperWithControl = [=](const sim::SetupPacket& setup, Handshake& answer, auto&) mutable {
        if (setup.type == type && count > 0) {
            --count;
            answer = handshake;
        }
    };
}

bool hasFailed(const BenchDevice& device) {
    return extensionOf(device).m_pDevice->mbDeviceHardwareFailure;
}

TEST(ControlRequest, IsRetriedUnlessItStallsAndAlwaysReportsItsOwnOutcome) {
    const struct {
        const char* what;
        Handshake handshake;
        uint32_t spoiled;
        int32_t retries;
        size_t sends;
        NTSTATUS status;
        bool deviceFails;
    } cases[] = {
        {"an unknown request", Handshake::Stall, kAlways, 5, 1, STATUS_UNSUCCESSFUL, false},
        {"passing noise", Handshake::Corrupt, 5, 5, 6, STATUS_SUCCESS, false},
        {"lasting noise", Handshake::Corrupt, kAlways, 9, 6, STATUS_UNSUCCESSFUL, true},
        {"no answer", Handshake::Silent, kAlways, 0, 2, STATUS_UNSUCCESSFUL, true},
        // The device that has stopped answering would hold the caller for each attempt.
        {"a time-out", Handshake::Nak, kAlways, 5, 1, STATUS_CANCELLED, true},
    };
    for (const auto& [what, handshake, spoiled, retries, sends, status, deviceFails] : cases) {
        SCOPED_TRACE(what);
        Bench bench;
        BenchDevice& device = bench.plug(sim::kAnyDuplexProduct);
        spoilRequests(device, sim::RequestType::Vendor, handshake, spoiled);

        const sim::Time before = bench.machine().now();
        std::array<uint8_t, 3> version{};
        uint32_t transferred = 99;
        const ControlRequest request{
            .direction = RequestDirection::In, .request = kFirmwareVersionRequest, .retries = retries};
        EXPECT_EQ(sendVendorOrClassRequest(extensionOf(device), request, version.data(), 3, &transferred), status);
        EXPECT_EQ(transferred, NT_SUCCESS(status) ? 3U : 0U);
        EXPECT_EQ(version == device.registers().firmwareVersion, NT_SUCCESS(status));
        EXPECT_EQ(countRequests(device, sim::RequestType::Vendor, kFirmwareVersionRequest), sends);
        EXPECT_EQ(hasFailed(device), deviceFails);

        const size_t failures = std::min<size_t>(spoiled, sends);
        const bool timesOut = handshake == Handshake::Nak;
        EXPECT_EQ(countRequests(device, sim::RequestType::Standard, sim::kClearFeature), timesOut ? 0 : failures);
        EXPECT_EQ((bench.machine().now() - before) / 2s, timesOut ? failures : 0);
    }
}

TEST(ControlRequest, ThatTheStackCompletesWithATransactionErrorIsSentOnceAndFails) {
    Bench bench;
    BenchDevice& device = bench.plug(sim::kAnyDuplexProduct);
    constexpr uint8_t kControlPipe = 0;
    device.port().faults().requests[kControlPipe] = {
        .status = STATUS_SUCCESS, .count = 6, .urbStatus = USBD_STATUS_XACT_ERROR};
    const uint64_t before = device.port().statistics().transfers[kControlPipe];

    std::array<uint8_t, 3> version{};
    uint32_t transferred = 99;
    const ControlRequest request{.direction = RequestDirection::In, .request = kFirmwareVersionRequest};
    EXPECT_EQ(sendVendorOrClassRequest(extensionOf(device), request, version.data(), 3, &transferred),
              static_cast<NTSTATUS>(USBD_STATUS_XACT_ERROR));
    EXPECT_EQ(device.port().statistics().transfers[kControlPipe] - before, 1U);
    EXPECT_EQ(transferred, 0U);
    EXPECT_TRUE(hasFailed(device));
}

TEST(ControlRequest, AnAnswerThatTheStackSaysIsLongerThanTheBufferIsCutToIt) {
    Bench bench;
    BenchDevice& device = bench.plug(sim::kAnyDuplexProduct);
    device.port().faults().overstatedControlBytes = 4;
    bench.machine().debugLog().clear();

    std::array<uint8_t, 3> version{};
    uint32_t transferred = 0;
    const ControlRequest request{.direction = RequestDirection::In, .request = kFirmwareVersionRequest};
    EXPECT_EQ(sendVendorOrClassRequest(extensionOf(device), request, version.data(), 3, &transferred), STATUS_SUCCESS);
    EXPECT_EQ(transferred, 3U);
    EXPECT_EQ(version, device.registers().firmwareVersion);
    EXPECT_TRUE(bench.machine().debugLog().contains(
        "ALERT: pUrb->UrbControlVendorClassRequest.TransferBufferLength(7) > uLength(3)"));
}

TEST(ControlRequest, OnlyTheMakersFirmwareFailsAsAWholeAndThenHearsForcedRequestsOnly) {
    Bench bench;
    BenchDevice& plain = bench.plug(sim::kClassDuplex);
    BenchDevice& makers = bench.plug(sim::kAnyDuplexProduct);
    for (BenchDevice* device : {&plain, &makers}) {
        spoilRequests(*device, sim::RequestType::Vendor, Handshake::Silent, 6);
        EXPECT_FALSE(NT_SUCCESS(sendVendorOrClassRequest(extensionOf(*device), {.request = 1})));
    }
    EXPECT_FALSE(hasFailed(plain));

    makers.controlLog().clear();
    EXPECT_EQ(sendVendorOrClassRequest(extensionOf(makers), {.request = kReplugRequest}), STATUS_UNSUCCESSFUL);
    EXPECT_TRUE(makers.controlLog().empty());
    extensionOf(makers).m_cWorkThread.post(WORK_CALL_REPLUG);
    bench.sleep(2s);
    EXPECT_EQ(makers.port().statistics().enumerations, 2U);
    EXPECT_FALSE(hasFailed(makers));
}

TEST(ControlRequest, AClientsRequestPausesTheStreamWhichComesBackUnlessTheDeviceIsToLeave) {
    Bench bench;
    BenchDevice& device = bench.plug(sim::kAnyDuplexProduct);
    StreamingClient client(device.path(), Wake::Apc, sim::Token::administrator());
    client.start();
    const auto send = [&](uint8_t bmRequestType, uint8_t bRequest) {
        bench.machine().debugLog().clear();
        VENDOR_OR_CLASS_REQUEST request{.bmRequestType = bmRequestType, .bRequest = bRequest};
        return client.device().exchange(ZKIOCTL_VENDOR_OR_CLASS_REQUEST, &request, sizeof request).status;
    };
    const auto restarted = [&] { return bench.machine().debugLog().contains("USB: start stream"); };

    device.controlLog().clear();
    EXPECT_EQ(send(0x00, sim::kSetConfiguration), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(send(0x44, 1), STATUS_INVALID_PARAMETER);
    EXPECT_TRUE(device.controlLog().empty());

    EXPECT_EQ(send(0x40, 0xEE), STATUS_UNSUCCESSFUL);
    EXPECT_TRUE(restarted());
    EXPECT_TRUE(playsFlawlessly(bench, device));

    EXPECT_EQ(send(0x40, 'R'), STATUS_SUCCESS);
    EXPECT_FALSE(restarted());
}

TEST(SamplingFrequency, GoesWhereTheProductTakesItAndAsOftenAsItNeeds) {
    using sim::Recipient;
    const struct {
        sim::UsbId id;
        uint32_t refusals;
        size_t sends;
        bool succeeds;
        Recipient recipient = Recipient::Endpoint;
        uint16_t index = sim::kCaptureEndpoint;
        sim::Bytes data = {0x80, 0xBB, 0x00};
    } cases[] = {
        {sim::kClassDuplex, 0, 1, true},
        {sim::kClassDuplex, 1, 1, false},
        {{0x20B1, 0x0002}, 0, 1, true, Recipient::Interface, 40 << 8, {0x80, 0xBB, 0x00, 0x00}},
        {{0x0C45, 0x17EF}, 0, 0, true},
        {{0x0499, 0x100A}, 301, 302, true},
        {{0x0499, 0x100A}, 302, 302, false},
    };
    for (const auto& expected : cases) {
        SCOPED_TRACE(sim::toString(expected.id));
        Bench bench;
        BenchDevice& device = bench.plug(expected.id);
        spoilRequests(device, sim::RequestType::Class, Handshake::Stall, expected.refusals);
        const ZkDevice& audio = *extensionOf(device).m_pDevice;
        EXPECT_EQ(extensionOf(device).setSamplingFrequency(nullptr, audio.m_pcInPipeIsoc, 48000, audio.mDeviceSpecific),
                  expected.succeeds);
        ASSERT_EQ(countRequests(device, sim::RequestType::Class, kSetCur), expected.sends);
        if (expected.sends > 0) {
            const sim::ControlRequest& sent = device.controlLog().front();
            EXPECT_THAT(sent.setup, testing::FieldsAre(sim::RequestType::Class, expected.recipient, false, kSetCur,
                                                       0x0100, expected.index, expected.data.size()));
            EXPECT_EQ(sent.data, expected.data);
        }
    }
}

TEST(SamplingFrequency, AnAnswerWithoutItsThirdByteIsUnderstood) {
    Bench bench;
    BenchDevice& device = bench.plug(sim::kClassDuplex);
    const ZkDevice& audio = *extensionOf(device).m_pDevice;
    const std::pair<sim::Bytes, uint32_t> cases[] = {
        {{0x00, 0x77}, 96000}, {{0x88, 0x58, 0x00}, 88200}, {{0x44, 0xAC, 0x00}, 44100}, {{0x00, 0xEE, 0x02}, 192000}};
    for (const auto& row : cases) {
        device.faults().tamperWithControl = [row](const auto&, auto&, sim::Bytes& answer) { answer = row.first; };
        EXPECT_EQ(extensionOf(device).getSamplingFrequency(audio.m_pcOutPipe, nullptr, audio.mDeviceSpecific),
                  row.second);
    }
}

}  // namespace
}  // namespace test
