// Hosts let go of the driver object, and of the DLL, at any moment and on any thread.
#include <filesystem>
#include <thread>

#include "asio/driver/module.h"
#include "asio/driver/private_requests.h"
#include "tests/asio/support/asio_fixture.h"
#include "tests/asio/support/panel_user.h"

namespace test {
namespace {

// The simulator keeps the installed DLL loaded for good, so these tests use a copy of it.
class Unloading : public AsioTest {
protected:
    Unloading() {
        char original[MAX_PATH]{};
        GetModuleFileNameA(driverModule(), original, sizeof(original));
        CopyFileA(original, mPath.c_str(), FALSE);
    }
    ~Unloading() override { DeleteFileA(mPath.c_str()); }

    // The copy gets the installed DLL's imports, which lead to the simulator.
    sim::AsioDriver load() {
        mModule = LoadLibraryA(mPath.c_str());
        for (const sim::Import& import : sim::importsOf(mModule)) {
            sim::bind(import.slot, *findImportSlot(driverModule(), import.name));
        }
        IClassFactory* factory = nullptr;
        void* driver = nullptr;
        exported<decltype(DllGetClassObject)>("DllGetClassObject", mModule)(kDriverClassId, IID_PPV_ARGS(&factory));
        factory->CreateInstance(nullptr, kDriverClassId, &driver);
        factory->Release();
        return sim::AsioDriver(static_cast<IASIO*>(driver));
    }

    bool objectLives() const { return exported("DllCanUnloadNow", mModule)() == S_FALSE; }
    void unload() const { FreeLibrary(mModule); }
    bool isLoaded() const { return GetModuleHandleA(mPath.c_str()) != nullptr; }

    sim::AudioDevice& mDevice = plug(sim::kClassDuplex);
    const std::string mPath =
        (std::filesystem::temp_directory_path() / ("driver" + std::to_string(GetCurrentProcessId()) + ".dll")).string();
    HMODULE mModule = nullptr;
};

TEST_F(Unloading, AReloadedDllStreamsAndShowsItsPanelAgain) {
    for (int round = 0; round < 2; ++round) {
        {
            TestHost host(nullptr, load());
            ASSERT_EQ(host.createBuffersAndStart(), ASE_OK);
            PanelUser::open(host, [](PanelUser& user) { user.selectTab("ASIO"); });
            EXPECT_TRUE(listen(host, 0, 16).isFlawless());
        }
        unload();
        EXPECT_FALSE(isLoaded());
    }
}

TEST_F(Unloading, ACallbackThatOutlastsTheDriverReturnsSafely) {
    TestHost host(nullptr, load());
    std::atomic<bool> released = false;
    std::atomic<HANDLE> thread = nullptr;
    host.inCallback = [&](size_t) {
        thread = OpenThread(SYNCHRONIZE, FALSE, GetCurrentThreadId());
        while (!released) {
            mRig.sleep(1ms);
            Sleep(1);
        }
    };
    ASSERT_EQ(host.createBuffersAndStart(), ASE_OK);
    while (thread == nullptr) {
        pump(1ms);
    }
    host.release();
    unload();
    EXPECT_TRUE(isLoaded());

    released = true;
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    EXPECT_EQ(host.switchCount(), 1U);
    EXPECT_FALSE(isLoaded());
}

TEST_F(Unloading, AReleaseOnAnotherThreadLeavesNoWindowThatCallsTheDll) {
    TestHost host(nullptr, load());
    std::thread([&] { host.release(); }).join();
    unload();
    pump(20ms);
    EXPECT_TRUE(managerWindows().empty());
}

TEST_F(Unloading, TheObjectOutlivesAReleaseInsideTheResetThatItAskedFor) {
    StreamFormat format{96000, 2, 24, 2, 24, 0};
    ZkAsioPrivateRequest request{.type = PrivateRequestType::SetPerformanceMode, .argument = 2, .device = {}};
    const std::function<void(TestHost&)> causes[] = {
        [](TestHost& host) { host->setSampleRate(48000); },
        [&](TestHost& host) { host->future(kPrivateFormatSelector, &format); },
        [&](TestHost& host) { host->future(kPrivateRequestSelector, &request); },
    };
    for (const auto& cause : causes) {
        TestHost host(nullptr, load());
        host.acceptsMessages = false;
        host.onResetRequest = [&] {
            host->disposeBuffers();
            host.release();
            EXPECT_TRUE(objectLives());
        };
        ASSERT_EQ(host.createBuffersAndStart(), ASE_OK);
        cause(host);
        EXPECT_EQ(host.resetRequests, 1);
        EXPECT_FALSE(objectLives());
        unload();
    }
}

}  // namespace
}  // namespace test
