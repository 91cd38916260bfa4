// The fixture of the tests that run the shipped DLL on the shipped USB driver.
//
//     sim::AudioDevice& device = plug(sim::kAnyBulkProduct);
//     TestHost host;
//     host.createBuffersAndStart();
//     pump(1s);
//
// Time is virtual and moves only while somebody waits for it, so a busy machine changes no outcome. The DLL's message
// boxes are noted instead of shown. A rule that the kernel driver breaks fails the test when it ends.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "simulator/host/rig.h"
#include "tests/asio/support/import_patch.h"
#include "tests/asio/support/test_host.h"

namespace test {

using namespace std::chrono_literals;

inline constexpr char kDriverKey[] = R"(SOFTWARE\ASIO\TZ3 USB ASIO driver)";
inline const std::string kSettingsKey = std::string(kDriverKey) + R"(\Settings)";
inline constexpr char kRestartMessage[] = "ASIO Driver: You must restart the application to activate the changes.";

// The DLL, which is loaded at the first call and stays.
HMODULE driverModule();

template <typename Function = HRESULT()>
Function* exported(const char* name, HMODULE module = driverModule()) {
    return reinterpret_cast<Function*>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// Under HKEY_LOCAL_MACHINE.
std::optional<uint32_t> storedDword(const std::string& key, const char* name);
void storeDword(const std::string& key, const char* name, uint32_t value);

// Notes each message box of the DLL as "caption: text".
class MessageBoxes {
public:
    MessageBoxes();

    std::vector<std::string> shown;

    // What happens before the user closes the next box.
    std::function<void()> whileShown;

private:
    ImportPatch<decltype(MessageBoxA)> mPatch;
};

class AsioTest : public testing::Test {
protected:
    void TearDown() override { mRig.shutDown(); }

    // At the product's best speed. Throws if the device does not start.
    sim::AudioDevice& plug(sim::UsbId id);

    // Lets time pass as a host's main thread does: dispatching its messages.
    void pump(sim::Duration duration);

    // False if the condition does not come true within five seconds.
    bool pumpUntil(const std::function<bool()>& condition);

    // Lets the stream settle, then listens to an input for a while.
    Echo listen(TestHost& host, int32_t channel = 0, uint32_t bits = 24);

    // What the device's converters run at.
    sim::StreamShape shapeOf(sim::AudioDevice& device);

    // Another application on the same device, initialised and without buffers.
    static sim::AsioDriver secondClient();

    // The hidden windows of this thread's driver objects.
    static std::vector<HWND> managerWindows();

    sim::Rig mRig;
    sim::ComApartment mApartment;
    MessageBoxes mMessageBoxes;
};

}  // namespace test
