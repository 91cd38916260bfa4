// A host that knows nothing of the project but the two exports of simulator.dll, and that merely waits while it
// streams.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <vector>

#include "platform/asio.h"

namespace test {
namespace {

using namespace std::chrono_literals;

constexpr int32_t kSwitches = 150;

// The first input and the first output.
ASIOBufferInfo gChannels[2];
int32_t gPeriod = 0;
// Atomic because the callback counts while streamWhile polls.
std::atomic<int32_t> gSwitches = 0;
std::vector<int32_t> gInput;

// Plays the frames' numbers.
void bufferSwitch(int32_t half, ASIOBool /*direct*/) {
    const auto* input = static_cast<int32_t*>(gChannels[0].buffers[half]);
    auto* output = static_cast<int32_t*>(gChannels[1].buffers[half]);
    for (int32_t frame = 0; frame < gPeriod; ++frame) {
        // The size of gInput is the number of the frame being played, as each pass of the loop
        // appends one sample. The number sits above the low 8 bits: frame 300 goes out as 76800,
        // and the shift below turns 76800 back into 300.
        output[frame] = static_cast<int32_t>(gInput.size() << 8);
        gInput.push_back(input[frame] >> 8);
    }
    // Counted last, so that a switch shows up in the count only once its samples are stored.
    ++gSwitches;
}

template <typename Function>
Function* simulatorExport(const char* name) {
    // The library is never freed, so the pointer stays valid after the return.
    return reinterpret_cast<Function*>(reinterpret_cast<void*>(GetProcAddress(LoadLibraryA("simulator.dll"), name)));
}

IASIO* createDriver() {
    wchar_t text[MAX_PATH]{};
    DWORD size = sizeof(text);
    CLSID id{};
    void* driver = nullptr;
    RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\ASIO\\TZ3 USB ASIO driver", L"CLSID", RRF_RT_REG_SZ, nullptr, text,
                 &size);
    CLSIDFromString(text, &id);
    // ASIO has no interface ID of its own: the class ID serves as both.
    CoCreateInstance(id, nullptr, CLSCTX_INPROC_SERVER, id, &driver);
    return static_cast<IASIO*>(driver);
}

void streamWhile(void (*wait)()) {
    // The output's entry keeps the zero of static storage, ASIOFalse, and both entries keep
    // channel number 0.
    gChannels[0].isInput = ASIOTrue;
    gSwitches = 0;
    gInput.clear();
    ASIOCallbacks callbacks{.bufferSwitch = bufferSwitch};
    int32_t unused = 0;

    IASIO* driver = createDriver();
    ASSERT_NE(driver, nullptr);
    ASSERT_EQ(driver->init(nullptr), ASIOTrue);
    ASSERT_EQ(driver->setSampleRate(48000), ASE_OK);
    // Only the preferred size is kept; the smallest, the largest and the granularity all land in
    // `unused`.
    ASSERT_EQ(driver->getBufferSize(&unused, &unused, &gPeriod, &unused), ASE_OK);
    ASSERT_EQ(driver->createBuffers(gChannels, 2, gPeriod, &callbacks), ASE_OK);
    const auto begin = std::chrono::steady_clock::now();
    ASSERT_EQ(driver->start(), ASE_OK);
    while (gSwitches < kSwitches) {
        wait();
    }
    // With a period of 480, 150 switches are 72000 frames, so at least 1500 ms must have passed.
    EXPECT_GE(std::chrono::steady_clock::now() - begin, kSwitches * gPeriod * 1000ms / 48000) << "the clock ran ahead";
    driver->stop();
    driver->disposeBuffers();
    driver->Release();

    // Skips the first quarter of a second. Comparing neighbours finds a lost or repeated frame
    // without knowing the loop's latency.
    for (size_t frame = 12000; frame < gInput.size(); ++frame) {
        ASSERT_EQ(gInput[frame], gInput[frame - 1] + 1) << frame;
    }
}

void pumpMessages() {
    // Wakes for a message or after 20 ms, so the caller gets to look at the count again even if
    // none comes.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    for (MSG message; PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE) != FALSE;) {
        DispatchMessageA(&message);
    }
}

TEST(ForeignHost, StreamsWhileItSleepsOrPumpsMessages) {
    const auto start = simulatorExport<bool(const char*)>("simulatorStart");
    const auto stop = simulatorExport<void()>("simulatorStop");
    ASSERT_TRUE(start != nullptr && stop != nullptr);
    EXPECT_FALSE(start("1234:5678"));
    // A seed that is no number is the host's to hear of, and its process goes on.
    for (const char* seed : {"abc", "-1", "1.5", " 7"}) {
        _putenv_s("SIM_SEED", seed);
        EXPECT_FALSE(start("0A4A:FF4D")) << seed;
    }
    _putenv_s("SIM_SEED", "");

    const std::pair<const char*, void (*)()> cases[] = {{"0A4A:FF4D", [] { Sleep(100); }}, {"0644:8017", pumpMessages}};
    for (const auto& [device, wait] : cases) {
        SCOPED_TRACE(device);
        ASSERT_TRUE(start(device));
        CoInitialize(nullptr);
        // A failed ASSERT in there leaves only streamWhile, so COM and the simulator are still
        // shut down before the next device.
        streamWhile(wait);
        CoUninitialize();
        stop();
    }
}

}  // namespace
}  // namespace test
