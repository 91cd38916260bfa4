// The request protocol as a client sees it: lengths, handles, buffers, and what comes back.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <vector>

#include "shared/device_description_table.h"
#include "shared/selectors_record.h"
#include "tests/support/bench.h"
#include "tests/support/streaming_client.h"

namespace test {
namespace {

using namespace std::chrono_literals;
using sim::Bytes;
using testing::Each;
using testing::ElementsAre;

constexpr uint8_t kUntouched = 0x5C;

class DeviceControl : public testing::Test {
protected:
    Bench bench;
    BenchDevice& device = bench.plug(sim::kAnyDuplexProduct, sim::Speed::Full);
    // As the tools that update the device run.
    sim::Process process{sim::Token::administrator()};
    DeviceHandle generic{process, device.path()};
    DeviceHandle io{process, device.path() + kIoFile};
};

template <typename Record>
Bytes bytesOf(const Record& record) {
    const auto bytes = std::bit_cast<std::array<uint8_t, sizeof(Record)>>(record);
    return {bytes.begin(), bytes.end()};
}

// The codes are spelt out, because clients that are already built depend on the numbers.
TEST_F(DeviceControl, TakesOnlyTheExactLengthOfEachRecord) {
    const StreamFormat current = io.streamState().format;
    const struct {
        uint32_t code;
        size_t length;
        size_t answered;
        NTSTATUS refusal = STATUS_INVALID_PARAMETER;
        Bytes record = {};  // What a request of the right length carries; zeros if empty.
        bool onGenericHandle = false;
    } requests[] = {
        {0x22000C, 98584, 98584, STATUS_INVALID_PARAMETER_3},
        {0x220010, 24, 24, STATUS_INVALID_PARAMETER, bytesOf(WyIOCTL{.request = WYIOCTL_FETCH_NOTIFICATION}), true},
        {0x220014, 72, 72, STATUS_INVALID_PARAMETER_3},
        {0x220024, 24, 0, STATUS_INVALID_PARAMETER, bytesOf(current)},
        {0x220030, 16, 0},
        {0x220038, 8, 8},
        {0x22004C, 4, 4},
        {0x220064, 3844, 3844},
        {0x220068, 3844, 3844},
        {0x220070, 4, 4},
        {0x220098, 16, 16},
        {0x22009C, 4, 4},
        {0x2200A4, 4, 4},
        {0x2200B0, 4, 0},
        {0x2200B4, 4, 4},
        {0x2200B8, 4, 4},
        {0x2200BC, 8, 8},
        {0x2200CC, 64, 64},
        {0x2200D0, 260, 260},
        {0x2200D4, 260, 260},
        {0x2200E4, 24, 0},
        {0x2200E8, 24, 0},
        {0x2200F4, 256, 256},
    };
    for (const auto& r : requests) {
        SCOPED_TRACE(testing::Message() << std::hex << r.code);
        const DeviceHandle& handle = r.onGenericHandle ? generic : io;
        for (const size_t length : {size_t{0}, r.length - 1, r.length + 1}) {
            Bytes buffer(r.length + 1, kUntouched);
            std::ranges::copy(r.record, buffer.begin());
            const Bytes sent = buffer;
            const sim::IoResult result = handle.request(r.code, buffer.data(), length);
            EXPECT_EQ(result.status, r.refusal);
            EXPECT_EQ(buffer, sent);
        }

        Bytes buffer = r.record.empty() ? Bytes(r.length) : r.record;
        const sim::IoResult result = handle.request(r.code, buffer.data(), buffer.size());
        EXPECT_EQ(result.status, STATUS_SUCCESS);
        EXPECT_EQ(result.length, r.answered);
        EXPECT_EQ(std::ranges::count(buffer, sim::kGarbage), 0) << "kernel memory leaked into the answer";
    }
}

TEST_F(DeviceControl, RefusesUnknownCodesAndTheWrongKindOfHandle) {
    DeviceHandle control(process, device.path() + kControlFile);
    const WyIOCTL fetch = {.request = WYIOCTL_FETCH_NOTIFICATION};

    EXPECT_EQ(generic.request(0x220018).status, STATUS_INVALID_PARAMETER);
    EXPECT_EQ(io.request(0x2200F8).status, STATUS_INVALID_PARAMETER);
    EXPECT_EQ(io.set(ZKIOCTL_GENERIC_REQUEST, fetch), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(control.set(ZKIOCTL_GENERIC_REQUEST, fetch), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(generic.set(ZKIOCTL_ATTACH_FILE, AttachFileRecord{}), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(generic.set(ZKIOCTL_SET_FILE_GROUP, uint32_t{1}), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(generic.tryProperty(ZKPROP_GET_FIRST_FILE, 0, ZKIOCTL_SELECT_FILE).status, STATUS_NO_SUCH_FILE);
}

TEST_F(DeviceControl, RefusesAGenericRequestWithABadField) {
    const WyIOCTL bad[] = {
        {23, WYIOCTL_FETCH_NOTIFICATION},
        {24, 0},
        {24, 3},
        {24, WYIOCTL_MAP_TO_USER, 0, 528552},
        {24, WYIOCTL_MAP_TO_USER, 2, 528552},
        {24, WYIOCTL_MAP_TO_USER, 1, 528551},
        {24, WYIOCTL_MAP_TO_USER, 1, 528553},
    };
    for (const WyIOCTL& record : bad) {
        EXPECT_EQ(generic.set(ZKIOCTL_GENERIC_REQUEST, record), STATUS_INVALID_PARAMETER) << &record - bad;
    }
    EXPECT_EQ(process.viewCount(), 0U);
}

TEST_F(DeviceControl, TellsWhatTheDeviceAndTheDriverAre) {
    EXPECT_EQ(generic.get<uint32_t>(ZKIOCTL_GET_INTERFACE_VERSION), 2092800U);
    EXPECT_EQ(generic.get<uint32_t>(ZKIOCTL_GET_DRIVER_VERSION), 0x02091C00U);
    EXPECT_EQ(generic.get<uint32_t>(ZKIOCTL_GET_EXTRA_LATENCY), 2U);
    EXPECT_EQ(generic.get<uint32_t>(ZKIOCTL_GET_HIGH_SPEED), 0U);

    const auto descriptor = generic.get<std::array<uint16_t, 8>>(ZKIOCTL_GET_DEVICE_DESCRIPTOR);
    EXPECT_EQ(descriptor[3], sim::kAnyDuplexProduct.vendor);
    EXPECT_EQ(descriptor[4], sim::kAnyDuplexProduct.product);

    const DeviceHandle fast(process, bench.plug(sim::kClassDuplex, sim::Speed::High).path());
    EXPECT_EQ(fast.get<uint32_t>(ZKIOCTL_GET_HIGH_SPEED), 1U);
}

TEST_F(DeviceControl, CutsANameToFitAndAlwaysEndsIt) {
    const std::pair<uint32_t, uint32_t> names[] = {{ZKIOCTL_GET_VENDOR_NAME, ZKPROP_GET_VENDOR_NAME},
                                                   {ZKIOCTL_GET_PRODUCT_NAME, ZKPROP_GET_PRODUCT_NAME}};
    for (const auto& [code, property] : names) {
        const std::string name = generic.property<std::array<char, 256>>(property).data();
        ASSERT_GT(name.size(), 3U);
        for (const size_t room : {size_t{1}, size_t{3}, name.size() + 1, size_t{300}}) {
            std::string buffer(room, kUntouched);
            buffer.resize(generic.request(code, buffer.data(), room).length);
            EXPECT_EQ(buffer, name.substr(0, room - 1) + '\0');
        }
        EXPECT_EQ(generic.request(code).status, STATUS_INVALID_PARAMETER_3);
    }
}

TEST_F(DeviceControl, ReadsWhatTheCallerDidNotSendAsZeros) {
    std::array<uint8_t, 260> record;
    record.fill(kUntouched);
    const uint32_t code = ZKPROP_GET_PERFORMANCE_MODE_ID;

    process.deviceIoControl(generic.handle(), ZKIOCTL_PROPERTY_REQUEST, &code, sizeof(code), record.data(), 260);

    EXPECT_EQ(std::bit_cast<DevicePropertyRequest>(record).get(), 1U) << "the index that was left out is 0";
    EXPECT_THAT(std::span(record).subspan(8), Each(0));

    record.fill(kUntouched);
    EXPECT_EQ(generic.request(ZKIOCTL_IoInvalidateDeviceRelations, record.data(), 260).length, 260U);
    EXPECT_THAT(record, Each(0));
}

TEST_F(DeviceControl, FailsARecordThatCannotBeRead) {
    EXPECT_EQ(generic.request(ZKIOCTL_SET_CHANNELS, std::bit_cast<void*>(0xFFFF800000001000), 24).status,
              STATUS_ACCESS_VIOLATION);
}

TEST_F(DeviceControl, PassesControlRequestsToTheDeviceWithoutLosingTheStream) {
    StreamingClient client(device.path());
    client.start();
    bench.sleep(100ms);

    Bytes setSwitch = {0x41, 0x01, 0x00, 0x00, 0x07, 0x00, 0xFF, 0xFF, 0x34};
    const sim::IoResult written = generic.exchange(ZKIOCTL_VENDOR_OR_CLASS_REQUEST, setSwitch.data(), setSwitch.size());
    EXPECT_EQ(written.status, STATUS_SUCCESS);
    EXPECT_EQ(written.length, 0U);
    EXPECT_EQ(device.mixer().vendorSwitch(7), 0x34);

    Bytes getSwitch = {0xC1, 0x81, 0x00, 0x00, 0x07, 0x00, 0, 0, 0};
    EXPECT_EQ(generic.exchange(ZKIOCTL_VENDOR_OR_CLASS_REQUEST, getSwitch.data(), getSwitch.size()).length, 9U);
    EXPECT_THAT(std::span(getSwitch).subspan(8), ElementsAre(0x34));

    bench.sleep(250ms);
    client.resetStatistics();
    bench.sleep(100ms);
    EXPECT_TRUE(client.captured().flawless()) << client.captured();
}

// Nothing in the package sends these; the tools that update the device or install the driver do, as administrators.
TEST_F(DeviceControl, LeavesTheFirmwareThePortAndTheChildrenToAdministrators) {
    const uint32_t codes[] = {ZKIOCTL_VENDOR_OR_CLASS_REQUEST, ZKIOCTL_CYCLE_PORT, ZKIOCTL_PREPARE_FWUPDATE_FIRMWARE,
                              ZKIOCTL_PREPARE_FWUPDATE_DESCRIPTOR, ZKIOCTL_IoInvalidateDeviceRelations};
    const Bytes getSwitch = {0xC1, 0x81, 0x00, 0x00, 0x07, 0x00, 0, 0, 0};
    const std::pair<const char*, sim::Token> strangers[] = {
        {"an ordinary user", {}},
        {"one who may raise priorities", sim::Token::holding(SE_INC_BASE_PRIORITY_PRIVILEGE)},
    };
    device.controlLog().clear();
    for (const auto& [who, token] : strangers) {
        sim::Process stranger(token);
        const DeviceHandle handle(stranger, device.path());
        for (const uint32_t code : codes) {
            Bytes buffer = getSwitch;
            EXPECT_EQ(handle.exchange(code, buffer.data(), buffer.size()).status, STATUS_ACCESS_DENIED)
                << who << std::hex << ", " << code;
        }
    }
    EXPECT_THAT(device.controlLog(), testing::IsEmpty());
    EXPECT_EQ(device.port().statistics().cycles, 0U);
    EXPECT_TRUE(DeviceHandle(process, device.path()).isOpen()) << "no firmware update has begun";

    const std::pair<const char*, sim::Token> trusted[] = {
        {"an administrator", {.isAdministrator = true}},
        {"one who may load drivers", sim::Token::holding(SE_LOAD_DRIVER_PRIVILEGE)},
    };
    for (const auto& [who, token] : trusted) {
        sim::Process administrator(token);
        Bytes buffer = getSwitch;
        EXPECT_EQ(DeviceHandle(administrator, device.path())
                      .exchange(ZKIOCTL_VENDOR_OR_CLASS_REQUEST, buffer.data(), buffer.size())
                      .length,
                  9U)
            << who;
    }
}

TEST_F(DeviceControl, SendsNoControlRequestThatIsMalformed) {
    device.controlLog().clear();
    Bytes request(8 + 0x10000);
    request[0] = 0xC0;
    EXPECT_EQ(generic.exchange(ZKIOCTL_VENDOR_OR_CLASS_REQUEST, request.data(), 7).status, STATUS_INVALID_PARAMETER_3);
    EXPECT_EQ(generic.exchange(ZKIOCTL_VENDOR_OR_CLASS_REQUEST, request.data(), request.size()).status,
              STATUS_INVALID_PARAMETER_3);
    request[0] = 0x80;
    EXPECT_EQ(generic.exchange(ZKIOCTL_VENDOR_OR_CLASS_REQUEST, request.data(), 8).status, STATUS_INVALID_PARAMETER);
    EXPECT_THAT(device.controlLog(), testing::IsEmpty());
}

TEST_F(DeviceControl, CountsTheOpenFilesAndThoseOfOneGroup) {
    DeviceHandle peer(process, device.path() + kIoFile);
    const DeviceHandle stranger(process, device.path() + kIoFile);
    const uint32_t files = generic.get<uint32_t>(ZKIOCTL_GET_FILE_COUNT);
    io.set(ZKIOCTL_SET_FILE_GROUP, uint32_t{7});
    peer.set(ZKIOCTL_SET_FILE_GROUP, uint32_t{7});
    stranger.set(ZKIOCTL_SET_FILE_GROUP, uint32_t{8});

    EXPECT_EQ(files, 3U);
    EXPECT_EQ(io.get<uint32_t>(ZKIOCTL_GET_GROUP_PEERS), 1U);
    EXPECT_EQ(stranger.get<uint32_t>(ZKIOCTL_GET_GROUP_PEERS), 0U);
    EXPECT_EQ(generic.get<uint32_t>(ZKIOCTL_GET_GROUP_PEERS), 0U);
    peer.close();
    EXPECT_EQ(io.get<uint32_t>(ZKIOCTL_GET_GROUP_PEERS), 0U);
    EXPECT_EQ(generic.get<uint32_t>(ZKIOCTL_GET_FILE_COUNT), 2U);
}

TEST_F(DeviceControl, CyclingThePortBringsANewDeviceAndEndsTheOldHandles) {
    StreamingClient client(device.path());
    client.start();
    bench.sleep(50ms);

    EXPECT_EQ(generic.request(ZKIOCTL_CYCLE_PORT).status, STATUS_SUCCESS);
    bench.sleep(2s);

    EXPECT_EQ(device.port().statistics().cycles, 1U);
    EXPECT_EQ(generic.set(ZKIOCTL_GET_DRIVER_VERSION, uint32_t{}), STATUS_DELETE_PENDING);
}

TEST_F(DeviceControl, PreparesAFirmwareUpdateOnlyOnce) {
    const std::pair<uint32_t, uint8_t> preparations[] = {{ZKIOCTL_PREPARE_FWUPDATE_FIRMWARE, 0},
                                                         {ZKIOCTL_PREPARE_FWUPDATE_DESCRIPTOR, 1}};
    for (const auto& [code, configuration] : preparations) {
        BenchDevice& updated = bench.plug(sim::kClassDuplex);
        StreamingClient client(updated.path(), Wake::Apc, sim::Token::administrator());
        client.start();
        bench.sleep(50ms);

        EXPECT_EQ(client.device().request(code).status, STATUS_SUCCESS);
        bench.sleep(10ms);
        client.resetStatistics();
        updated.controlLog().clear();
        EXPECT_EQ(client.device().request(ZKIOCTL_PREPARE_FWUPDATE_DESCRIPTOR).status, STATUS_SUCCESS);
        bench.sleep(50ms);

        EXPECT_EQ(updated.configuration(), configuration);
        EXPECT_THAT(updated.controlLog(), testing::IsEmpty());
        EXPECT_EQ(client.switches(), 0U);
        EXPECT_EQ(DeviceHandle(process, updated.path()).openStatus(), STATUS_DELETE_PENDING);
    }
}

}  // namespace
}  // namespace test
