#include "tests/asio/support/asio_fixture.h"

#include <array>
#include <string_view>
#include <utility>

namespace test {
namespace {

constexpr sim::Duration kPumpStep = 20ms;

}  // namespace

HMODULE driverModule() {
    static const HMODULE module = LoadLibraryA("yrtz3u_x64.dll");
    return module;
}

std::optional<uint32_t> storedDword(const std::string& key, const char* name) {
    uint32_t value = 0;
    DWORD size = sizeof(value);
    const LSTATUS status =
        RegGetValueA(HKEY_LOCAL_MACHINE, key.c_str(), name, RRF_RT_REG_DWORD, nullptr, &value, &size);
    return status == ERROR_SUCCESS ? std::optional(value) : std::nullopt;
}

void storeDword(const std::string& key, const char* name, uint32_t value) {
    ASSERT_EQ(RegSetKeyValueA(HKEY_LOCAL_MACHINE, key.c_str(), name, REG_DWORD, &value, sizeof(value)), ERROR_SUCCESS);
}

MessageBoxes::MessageBoxes()
    : mPatch(driverModule(), "MessageBoxA", [this](auto, HWND, const char* text, const char* caption, UINT) {
          shown.push_back(std::string(caption) + ": " + text);
          if (whileShown) {
              std::exchange(whileShown, nullptr)();
          }
          return IDOK;
      }) {}

sim::AudioDevice& AsioTest::plug(sim::UsbId id) {
    const sim::Product& product = *sim::findProduct(id);
    sim::AudioDevice& device = mRig.add(product, product.bestSpeed());
    if (!mRig.plug(device)) {
        throw std::runtime_error(sim::toString(id) + " did not start");
    }
    return device;
}

void AsioTest::pump(sim::Duration duration) {
    for (sim::Duration left = duration; left > sim::Duration::zero(); left -= kPumpStep) {
        mRig.sleep(std::min(left, kPumpStep));
        sim::dispatchMessages();
    }
}

bool AsioTest::pumpUntil(const std::function<bool()>& condition) {
    for (sim::Duration waited{}; !condition(); waited += kPumpStep) {
        if (waited >= 5s) {
            return false;
        }
        pump(kPumpStep);
    }
    return true;
}

Echo AsioTest::listen(TestHost& host, int32_t channel, uint32_t bits) {
    pump(250ms);
    host.forgetInput();
    pump(200ms);
    return host.echo(channel, bits);
}

sim::StreamShape AsioTest::shapeOf(sim::AudioDevice& device) {
    sim::StreamShape shape;
    mRig.run([&] { shape = device.audio().shape(); });
    return shape;
}

sim::AsioDriver AsioTest::secondClient() {
    sim::AsioDriver driver = sim::createInstalledDriver();
    driver->init(nullptr);
    return driver;
}

// Tests that run side by side share one desktop, where their own managers' windows come and go all the time. A walk
// through the whole desktop with FindWindowEx ends early when the window it stands on closes, so only this thread's
// windows are looked at. Their titles are read without a message, which a window left behind by an unloaded DLL could
// not answer.
std::vector<HWND> AsioTest::managerWindows() {
    std::vector<HWND> windows;
    const auto keep = [](HWND window, LPARAM found) -> BOOL {
        std::array<wchar_t, 32> title{};
        InternalGetWindowText(window, title.data(), title.size());
        if (std::wstring_view(title.data()) == L"ZkDeviceManagerWnd") {
            reinterpret_cast<std::vector<HWND>*>(found)->push_back(window);
        }
        return TRUE;
    };
    EnumThreadWindows(GetCurrentThreadId(), keep, reinterpret_cast<LPARAM>(&windows));
    return windows;
}

}  // namespace test
