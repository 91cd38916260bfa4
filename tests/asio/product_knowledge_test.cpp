// What the DLL knows of particular products, whatever the USB driver tells it about them.
#include <cstring>
#include <string>

#include "asio/driver/private_requests.h"
#include "shared/io_control.h"
#include "shared/selectors_record.h"
#include "tests/asio/support/asio_fixture.h"

namespace test {
namespace {

using ProductKnowledge = AsioTest;

// A value that the DLL has stored as text with its NUL.
std::string storedText(const char* name) {
    // The value is read as binary, which gets no NUL added. The zeroed buffer and the byte held
    // back from the size guarantee one, and a value that isn't there reads as an empty text.
    char text[256]{};
    DWORD size = sizeof(text) - 1;
    RegGetValueA(HKEY_LOCAL_MACHINE, kSettingsKey.c_str(), name, RRF_RT_REG_BINARY, nullptr, text, &size);
    return text;
}

TEST_F(ProductKnowledge, FourProductsAreShownByNamesOfTheirOwn) {
    // The USB driver may tell anything, as an older one did.
    const ImportPatch<decltype(DeviceIoControl)> names(
        driverModule(), "DeviceIoControl",
        [](auto original, HANDLE handle, DWORD code, void* input, DWORD inputSize, void* output, DWORD outputSize,
           DWORD* returned, OVERLAPPED* overlapped) {
            // The real call goes first, or its answer would overwrite the text put in below.
            const BOOL result = original(handle, code, input, inputSize, output, outputSize, returned, overlapped);
            if (code == ZKIOCTL_GET_VENDOR_NAME || code == ZKIOCTL_GET_PRODUCT_NAME) {
                // strncpy fills the rest of the buffer with zeros, so nothing of the name that was
                // really told remains behind the shorter one.
                strncpy(static_cast<char*>(output), code == ZKIOCTL_GET_VENDOR_NAME ? "Told" : "Told Product",
                        outputSize);
            }
            return result;
        });
    // The last product has no names of its own in the DLL, so it shows the patched text. That
    // proves that the patch works and that the other four names really come from the DLL.
    const struct {
        sim::UsbId id;
        const char* vendor;
        const char* product;
    } kCases[] = {
        {{0x0C45, 0x17EF}, "", "Corvid Deck"},
        {{0x0C45, 0x17FD}, "Fernhold", "Nilo 5.1 USB"},
        {{0x0C45, 0x167F}, "Brevant", "Brevant 5.1 USB"},
        {{0x0CCD, 0x0028}, "Skarvo", "Pellin 5.1"},
        {sim::kClassDuplex, "Told", "Told Product"},
    };
    for (const auto& [id, vendor, product] : kCases) {
        SCOPED_TRACE(sim::toString(id));
        sim::AudioDevice& device = plug(id);
        {
            // The inner scope ends the host, and with it the driver object, before its device is
            // unplugged.
            const TestHost host;
            ZkAsioPrivateRequest request{.type = PrivateRequestType::DescribeCurrentDevice, .device = {}};
            ASSERT_EQ(host->future(kPrivateRequestSelector, &request), ASE_SUCCESS);
            EXPECT_STREQ(request.device.productName, product);
            EXPECT_EQ(storedText("LastVendor"), vendor);
            EXPECT_EQ(storedText("LastProduct"), product);
        }
        mRig.unplug(device);
    }
}

TEST_F(ProductKnowledge, OneProductTakesItsInputMonitorAsAnAttenuation) {
    // The USB driver offers monitoring for neither, so the DLL is made to see it, and its record is read on the way.
    std::optional<uint8_t> written;
    const ImportPatch<decltype(DeviceIoControl)> monitoring(
        driverModule(), "DeviceIoControl",
        [&](auto original, HANDLE handle, DWORD code, void* input, DWORD inputSize, void* output, DWORD outputSize,
            DWORD* returned, OVERLAPPED* overlapped) {
            auto* record = static_cast<SelectorsRecord*>(output);
            // The DLL hands the record over in the output buffer for setting too. It is read
            // before the real call, which might change it.
            if (code == ZKIOCTL_SET_SELECTORS) {
                written = record->InputMonitoringOn;
            }
            const BOOL result = original(handle, code, input, inputSize, output, outputSize, returned, overlapped);
            // Here the order is the other way round: the flags are set after the real call has
            // filled the record.
            if (code == ZKIOCTL_GET_SELECTORS) {
                record->hasInputMonitoring = 1;
                record->InputMonitoringASIOControlled = 1;
            }
            return result;
        });
    // As an attenuation, 0x00 lets the input through and so means on, while 0xC0 means off. The
    // ordinary product takes a plain switch of 1 and 0.
    const struct {
        sim::UsbId id;
        uint8_t on;
        uint8_t off;
    } kCases[] = {{{0x0A4E, 0x4040}, 0x00, 0xC0}, {sim::kClassDuplex, 0x01, 0x00}};
    for (const auto& [id, on, off] : kCases) {
        SCOPED_TRACE(sim::toString(id));
        sim::AudioDevice& device = plug(id);
        {
            const TestHost host;
            ASSERT_EQ(host->future(kAsioCanInputMonitor, nullptr), ASE_SUCCESS);
            for (const auto& [state, byte] : {std::pair(ASIOTrue, on), std::pair(ASIOFalse, off)}) {
                // Cleared each time, so that a request that is not sent fails the check. An
                // optional is needed because 0x00 is itself one of the expected bytes.
                written.reset();
                ASIOInputMonitor monitor{.state = state};
                EXPECT_EQ(host->future(kAsioSetInputMonitor, &monitor), ASE_SUCCESS);
                EXPECT_EQ(written, byte) << "state " << state;
            }
        }
        mRig.unplug(device);
    }
}

TEST_F(ProductKnowledge, TwoProductsOnlyPlayAtDoubleRatesUntilTheyHaveAFormatThere) {
    // A shape is the rate, then channels and bits of the input, then of the output. Empty braces
    // stand for no input. Each pair of product and rate comes only once, so none finds a format
    // that an earlier case chose for it.
    const struct {
        sim::UsbId id;
        uint32_t rate;
        sim::StreamShape shape;
    } kCases[] = {
        {{0x0A4E, 0x4040}, 88200, {88200, {}, {2, 24}}},      {{0x0A4E, 0x4040}, 96000, {96000, {}, {2, 24}}},
        {{0x0A4E, 0x2040}, 88200, {88200, {}, {2, 24}}},      {{0x0A4E, 0x2040}, 96000, {96000, {}, {2, 24}}},
        {{0x0A4E, 0x4040}, 48000, {48000, {2, 24}, {2, 24}}},
    };
    for (const auto& [id, rate, shape] : kCases) {
        SCOPED_TRACE(sim::toString(id) + " at " + std::to_string(rate));
        sim::AudioDevice& device = plug(id);
        {
            TestHost host;
            // The rate comes before the buffers because the number of inputs depends on it: 0 at
            // 88200 and 96000, 2 at 48000.
            ASSERT_EQ(host->setSampleRate(rate), ASE_OK);
            EXPECT_EQ(host.inputs(), static_cast<int32_t>(shape.in.channels));
            ASSERT_EQ(host.createBuffersAndStart(), ASE_OK);
            pump(200ms);
            // Without inputs there is no echo to listen to, so the switches are counted instead.
            EXPECT_GT(host.switchCount(), 0U);
            EXPECT_EQ(shapeOf(device), shape);
        }
        mRig.unplug(device);
    }
}

}  // namespace
}  // namespace test
