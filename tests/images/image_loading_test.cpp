// The very files that we ship, on the simulated machine.
#include <gtest/gtest.h>

#include "shared/io_control.h"
#include "shared/stream_state.h"
#include "tests/support/bench.h"

namespace test {
namespace {

TEST(ShippedDrivers, LoadStartADeviceAndUnloadWithNothingLeft) {
    for (const sim::UsbId id : {sim::kClassDuplex, sim::kAnyBulkProduct, sim::kAnyIsocProduct}) {
        SCOPED_TRACE(sim::toString(id));
        // A new machine for each device, so that what one leaves behind cannot be counted against
        // the next.
        Bench bench;
        sim::Drivers& drivers = bench.machine().drivers();
        drivers.install(sim::adapterPackage());
        BenchDevice& device = bench.plug(id);
        EXPECT_NE(device.configuration(), 0);
        EXPECT_NE(device.path(), "");
        EXPECT_EQ(device.node().children.back()->state, sim::DeviceState::Started);

        // The node is removed while the device is still attached, so the drivers have to let go of
        // a device that is present. Only then is it unplugged.
        EXPECT_EQ(bench.machine().plugAndPlay().remove(device.node()), STATUS_SUCCESS);
        device.unplug();
        EXPECT_FALSE(drivers.isLoaded(sim::usbDriverPackage().service));
        EXPECT_FALSE(drivers.isLoaded(sim::adapterPackage().service));
        // The version is part of the text, and has to change together with the one that the image
        // test expects.
        EXPECT_TRUE(bench.machine().debugLog().contains("UNLOAD TZ3 USB ASIO driver (USB) v2.9.28.0"));
        EXPECT_EQ(bench.machine().resourcesInUse(), 0U);
    }
}

// Only here do the image's own unwind tables and exception handler come into play.
TEST(ShippedDrivers, CatchTheFaultOfAClientsBadAddress) {
    Bench bench;
    const BenchDevice& device = bench.plug(sim::kClassDuplex);
    sim::Process process;
    HANDLE file = nullptr;
    ASSERT_EQ(process.open(device.path(), file), STATUS_SUCCESS);
    // Windows maps nothing for a process in the lowest 64 KB, so touching this address is sure to
    // fault. The length passed with it is that of a whole StreamFormat, which leaves the address
    // as the only thing wrong with the buffer.
    auto* const unmapped = reinterpret_cast<void*>(0x1000);
    EXPECT_EQ(process.deviceIoControl(file, ZKIOCTL_SET_CHANNELS, nullptr, 0, unmapped, sizeof(StreamFormat)).status,
              STATUS_ACCESS_VIOLATION);
}

}  // namespace
}  // namespace test
