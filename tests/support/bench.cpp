/*
 * Runs the USB driver package on a simulated machine for a test, a fuzzer or a benchmark, and
 * connects simulated audio devices to it. A Bench installs the package, then creates devices on
 * its machine, either unplugged or plugged in and started. A BenchDevice reaches the bus and the
 * Plug and Play manager through the simulator's global accessors, and settles the manager after
 * each change of its port. Violations become test failures, and a Bench during whose life failures
 * were added prints the seed of its machine.
 */
#include "tests/support/bench.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <stdexcept>

#include "shared/device_interface.h"

namespace test {
namespace {

bool isInTest() {
    return testing::UnitTest::GetInstance()->current_test_info() != nullptr;
}

// Counts failures so that a Bench can compare the number at its start and its end. One that
// follows an earlier failure in the same test is not blamed for it.
size_t failuresSoFar() {
    if (!isInTest()) {
        return 0;
    }
    const testing::TestResult& result = *testing::UnitTest::GetInstance()->current_test_info()->result();
    size_t failures = 0;
    for (int part = 0; part < result.total_part_count(); ++part) {
        failures += result.GetTestPartResult(part).failed() ? 1 : 0;
    }
    return failures;
}

// A fuzzer or a benchmark has no test to fail.
void failTest(const sim::Violation& violation) {
    if (!isInTest()) {
        std::cerr << violation.what() << '\n';
        // Ends the process, so that a fuzzer sees a crash. Within a test the failure is recorded
        // instead, and the caller goes on.
        std::abort();
    }
    ADD_FAILURE() << violation.what();
}

}  // namespace

BenchDevice::BenchDevice(const sim::Product& product, sim::Speed speed)
    : AudioDevice(product, speed), mPort(sim::usbBus().addPort(*this)) {}

void BenchDevice::plug() {
    mPort.plug();
    sim::machine().plugAndPlay().settle();
}

void BenchDevice::unplug() {
    mPort.unplug();
    sim::machine().plugAndPlay().settle();
}

std::string BenchDevice::path() const {
    for (const sim::DeviceInterface& found : sim::machine().plugAndPlay().interfaces(ZK_DEVICE_INTERFACE_GUID)) {
        // Several devices may offer the same interface class, so the node decides. The result is
        // empty if none of the interfaces belongs to this device.
        if (found.node == &node()) {
            return found.path;
        }
    }
    return {};
}

Bench::Bench(sim::MachineOptions options) : mMachine(std::move(options)), mFailuresBefore(failuresSoFar()) {
    sim::setViolationReporter(failTest);
    mMachine.drivers().install(sim::usbDriverPackage());
}

Bench::~Bench() {
    // Comes before the count, so that violations reported during the shutdown bring out the seed
    // too. It must not throw: an exception leaving a destructor ends the program.
    mMachine.shutDown(std::nothrow);
    if (failuresSoFar() > mFailuresBefore) {
        std::cout << seedLine() << '\n';
    }
}

std::string Bench::seedLine() const {
    return "This machine ran with SIM_SEED=" + std::to_string(mMachine.options().seed);
}

BenchDevice& Bench::add(sim::UsbId id, sim::Speed speed) {
    const sim::Product* const product = sim::findProduct(id);
    if (product == nullptr) {
        throw std::invalid_argument("there is no simulated product " + sim::toString(id));
    }
    return add(*product, speed);
}

BenchDevice& Bench::add(const sim::Product& product, sim::Speed speed) {
    // A full-speed device comes up at its own speed in any port.
    if (speed == sim::Speed::Full && !product.runsAt(speed)) {
        throw std::invalid_argument(sim::toString(product.id) + " runs at high speed only");
    }
    // High speed asked of a product that lacks it becomes full speed; the opposite case has thrown
    // above.
    return mMachine.add<BenchDevice>(product, product.runsAt(speed) ? speed : sim::Speed::Full);
}

BenchDevice& Bench::plug(sim::UsbId id, sim::Speed speed) {
    BenchDevice& device = add(id, speed);
    device.plug();
    // A failed start throws here, with the end of the debug log, so callers get only a started
    // device.
    if (!device.isStarted()) {
        constexpr size_t kLines = 20;
        throw std::runtime_error((testing::Message() << sim::toString(id) << " did not start: status " << std::hex
                                                     << device.node().startStatus << '\n'
                                                     << mMachine.debugLog().tail(kLines))
                                     .GetString());
    }
    return device;
}

std::string Bench::serviceKey() {
    return sim::serviceKey(sim::usbDriverPackage().service);
}

void Bench::storeParameter(const std::string& name, uint32_t value) {
    mMachine.registry().setDword(parametersKey(), name, value);
}

void Bench::storeFormat(const StoredFormat& format) {
    // All six values are written each time, so none is left over from an earlier format.
    storeParameter("Frequency", format.rate);
    storeParameter("InChannels", format.inChannels);
    storeParameter("InResolution", format.inBits);
    storeParameter("OutChannels", format.outChannels);
    storeParameter("OutResolution", format.outBits);
    storeParameter("Configuration", format.configuration);
}

}  // namespace test
