// The control panel as a whole, and its USB and ASIO tabs.
#include <algorithm>
#include <thread>

#include "asio/driver/private_requests.h"
#include "tests/asio/support/asio_fixture.h"
#include "tests/asio/support/driver_copy.h"
#include "tests/asio/support/panel_user.h"

namespace test {
namespace {

using Panel = AsioTest;

// With this product the panel has a Controls tab, which makes four tabs instead of three, and its
// page has four faders.
constexpr sim::UsbId kMixerProduct{0x0A4A, 0xAA09};
constexpr sim::UsbId kChannelBlockedProduct{0x0A4A, 0xD064};

// The combo boxes of the USB tab on a device with one configuration, and those of the ASIO tab.
enum { kDevices, kOutputs, kInputs };
// Combo boxes are counted from 0 on each tab, so these values overlap with those of the USB tab
// and hold only while the ASIO tab is selected.
enum { kPriority, kPerformance };

TEST_F(Panel, WithoutADeviceOffersNothingButKeepsTheModeForTheNextOne) {
    {
        // This host goes before a device is plugged in, so the mode that the second panel shows
        // can only come from what was stored.
        TestHost host;
        PanelUser::open(host, [](PanelUser& user) {
            EXPECT_EQ(user.title(), "ASIO-USB Control Panel 2.9.28");
            EXPECT_EQ(user.tabs(), (Texts{"USB", "ASIO", "Credits"}));
            EXPECT_EQ(user.entries(kDevices), Texts{});
            EXPECT_EQ(user.enabledButtons(), Texts{});
            user.selectTab("ASIO");
            user.choose(kPerformance, "Relaxed");
        });
    }
    plug(sim::kAnyBulkProduct);
    TestHost host;
    PanelUser::open(host, [](PanelUser& user) {
        user.selectTab("ASIO");
        EXPECT_EQ(user.chosen(kPerformance), "Relaxed");
    });
}

TEST_F(Panel, LookingAtItChangesNothingEvenAtARateWithoutAButton) {
    sim::AudioDevice& device = plug(sim::kClassDuplex);
    TestHost host;
    ASSERT_EQ(host->setSampleRate(192000), ASE_OK);
    ASSERT_EQ(host.createBuffersAndStart(), ASE_OK);
    // No button stands for 192 kHz. Opening the panel and changing tabs must neither tick a nearby
    // rate nor apply one when it closes, so the stream goes on at 192 kHz without a reset.
    EXPECT_EQ(PanelUser::open(host,
                              [](PanelUser& user) {
                                  user.selectTab("ASIO");
                                  user.selectTab("USB");
                                  EXPECT_EQ(SendMessageA(user.button("96 kHz"), BM_GETCHECK, 0, 0), BST_UNCHECKED);
                              }),
              ASE_OK);
    EXPECT_EQ(host.resetRequests, 0);
    EXPECT_EQ(shapeOf(device).rate, 192000U);
    const Echo echo = listen(host);
    EXPECT_TRUE(echo.isFlawless()) << echo;
}

TEST_F(Panel, ANewFormatReachesTheDeviceAndTheHostMustStartAgain) {
    sim::AudioDevice& device = plug(sim::kClassDuplex);
    {
        TestHost host;
        ASSERT_EQ(host.createBuffersAndStart(), ASE_OK);
        // The clicks only gather a format. The device is still at 44.1 kHz during the visit, and
        // the change is applied when the panel closes.
        PanelUser::open(host, [&](PanelUser& user) {
            EXPECT_EQ(user.checkedButtons(), (Texts{"Output", "Input", "44.1 kHz", "16 Bit"}));
            user.click("96 kHz");
            user.click("24 Bit");
            user.choose(kOutputs, "1...8");
            EXPECT_EQ(user.checkedButtons(), (Texts{"Output", "Input", "96 kHz", "24 Bit"}));
            EXPECT_EQ(shapeOf(device).rate, 44100U);
        });
        // After the one reset request this host's instance is spent: starting it and opening its
        // panel both fail, and the user is told once to restart. The new format needs a new host.
        EXPECT_EQ(host.resetRequests, 1);
        EXPECT_EQ(host->start(), ASE_NotPresent);
        EXPECT_EQ(PanelUser::open(host, [](PanelUser&) {}), ASE_NotPresent);
        EXPECT_EQ(mMessageBoxes.shown, Texts{kRestartMessage});
    }
    TestHost host;
    ASSERT_EQ(host.createBuffersAndStart(), ASE_OK);
    EXPECT_TRUE(listen(host).isFlawless());
    const sim::StreamShape shape = shapeOf(device);
    EXPECT_EQ(std::tuple(shape.rate, shape.out.channels, shape.out.bits, shape.in.channels),
              std::tuple(96000, 8, 24, 2));
}

TEST_F(Panel, AFullSpeedBusCarriesOnlyOneDirectionOfALargeFormat) {
    mRig.plug(mRig.add(*sim::findProduct(sim::kClassDuplex), sim::Speed::Full));
    {
        TestHost host;
        // Two channels each way at 96 kHz and 24 bits make 2 * 96 * 2 * 3 = 1152 bytes in each
        // millisecond, too much for both directions here. The panel keeps the output, and disables
        // its button because one direction must remain. Clicking the input then swaps the
        // directions instead of adding one.
        PanelUser::open(host, [](PanelUser& user) {
            user.click("24 Bit");
            user.click("96 kHz");
            EXPECT_EQ(user.checkedButtons(), (Texts{"Output", "96 kHz", "24 Bit"}));
            EXPECT_FALSE(IsWindowEnabled(user.button("Output")));
            user.click("Input");
            EXPECT_EQ(user.checkedButtons(), (Texts{"Input", "96 kHz", "24 Bit"}));
            EXPECT_EQ(user.chosen(kOutputs), "");
            EXPECT_EQ(user.chosen(kInputs), "1+2");
        });
    }
    const TestHost host;
    EXPECT_EQ(host.rate(), 96000);
    // A direction that is switched off is stored as 0 channels, beside the 2 of the one that
    // stays.
    EXPECT_EQ(storedDword(kSettingsKey, "LastOutputs"), 0U);
    EXPECT_EQ(storedDword(kSettingsKey, "LastInputs"), 2U);
}

TEST_F(Panel, AFormatThatJustFitsAFullSpeedBusKeepsBothDirections) {
    sim::Product product = *sim::findProduct(sim::kClassDuplex);
    // Four channels out take 48 * 4 * 3 = 576 bytes in each millisecond and two channels in take
    // 288. The sum of 864 fits, so neither direction may be dropped.
    product.configurations[0] = {.playback = {{4, 24, {44100, 48000}}}, .capture = {{2, 24, {44100, 48000}}}};
    // Stored before the panel opens, so that it begins with the four outputs that the sum counts
    // on.
    mRig.storeParameter("OutChannels", 4);
    ASSERT_TRUE(mRig.plug(mRig.add(product, sim::Speed::Full)));
    PanelUser::open(TestHost(), [](PanelUser& user) {
        user.click("48 kHz");
        EXPECT_EQ(user.checkedButtons(), (Texts{"Output", "Input", "48 kHz", "24 Bit"}));
    });
}

// A device may fail to attach for other reasons than its port, and then the user must not be sent to look for another.
// The updater's flag starts the next device for nothing but a firmware update, and sixteen other clients take every
// handle that the USB driver has for a device.
TEST_F(Panel, SaysWhenAProductLacksItsHighSpeedPort) {
    const std::string warning = "This device needs a USB 2.0 high-speed port.";
    constexpr char kUsbServiceKey[] = R"(System\CurrentControlSet\Services\YR_TZ3_USB_USB)";
    constexpr sim::UsbId kNeedsHighSpeed{0x0644, 0x8017};
    constexpr int kHandlesOfADevice = 16;
    enum class Besides { Nothing, AwaitingFirmware, NoHandleLeft };
    const struct {
        sim::UsbId id;
        sim::Speed speed;
        Besides besides;
        bool listed;
        bool warns;
    } kCases[] = {
        {kNeedsHighSpeed, sim::Speed::Full, Besides::Nothing, false, true},
        {kNeedsHighSpeed, sim::Speed::High, Besides::Nothing, true, false},
        {sim::kAnyDuplexProduct, sim::Speed::Full, Besides::Nothing, true, false},
        {kNeedsHighSpeed, sim::Speed::Full, Besides::AwaitingFirmware, false, false},
        {kNeedsHighSpeed, sim::Speed::High, Besides::NoHandleLeft, false, false},
    };
    for (const auto& [id, speed, besides, listed, warns] : kCases) {
        SCOPED_TRACE(sim::toString(id) + (speed == sim::Speed::Full ? " at full speed" : " at high speed") +
                     (besides == Besides::AwaitingFirmware ? ", awaiting its firmware"
                      : besides == Besides::NoHandleLeft   ? ", with no handle left"
                                                           : ""));
        // The flag must be in place before the device is plugged in, as it acts on the start of a
        // device.
        if (besides == Besides::AwaitingFirmware) {
            storeDword(kUsbServiceKey, "FWUPDATER", 1);
        }
        sim::AudioDevice& device = mRig.add(*sim::findProduct(id), speed);
        ASSERT_TRUE(mRig.plug(device));
        std::vector<sim::AsioDriver> others;
        // The other clients take their handles before the host is created, so none is left for it.
        // In the other cases the loop does not run.
        while (besides == Besides::NoHandleLeft && others.size() < kHandlesOfADevice) {
            others.push_back(secondClient());
        }
        TestHost host;
        PanelUser::open(host, [&](PanelUser& user) {
            // The warning must show once or not at all, and it is checked apart from the list: a
            // device can be missing from the list without the port being the reason.
            EXPECT_EQ(std::ranges::count(user.labels(), warning), warns ? 1 : 0);
            EXPECT_EQ(user.entries(kDevices).size(), listed ? 1U : 0U);
        });
        // The host and the other clients let go of the device before it is unplugged, so that the
        // next case starts with none of them left.
        host.release();
        others.clear();
        mRig.unplug(device);
    }
}

TEST_F(Panel, AnotherConfigurationBringsItsOwnFormats) {
    sim::AudioDevice& device = plug(sim::kClassTwoConfigurations);
    TestHost host;
    PanelUser::open(host, [](PanelUser& user) {
        // The configuration box takes the place that kInputs names on other devices, so kInputs
        // must not be used here. kOutputs keeps its place.
        constexpr size_t kConfigurations = 2;
        EXPECT_EQ(user.enabledButtons(), (Texts{"Output", "Input", "44.1 kHz", "48 kHz", "16 Bit", "24 Bit"}));
        user.choose(kConfigurations, "Configuration #2");
        // Choosing the configuration replaces the formats while the panel is open: 16 bits become
        // 24, and the outputs become four. The device is checked after the panel has closed.
        EXPECT_EQ(user.checkedButtons(), (Texts{"Output", "Input", "44.1 kHz", "24 Bit"}));
        EXPECT_EQ(user.chosen(kOutputs), "1...4");
    });
    mRig.run([&] { EXPECT_EQ(device.configuration(), 2); });
    EXPECT_EQ(shapeOf(device).out.channels, 4U);
}

TEST_F(Panel, OffersWhatEachKindOfProductHas) {
    const struct {
        sim::UsbId id;
        Texts outputs, inputs, checked;
        bool directionsAreFixed;
    } kProducts[] = {
        // The stored format passes from each to the next.
        {sim::kClassPlaybackOnly, {"1+2"}, {}, {"Output", "44.1 kHz", "16 Bit"}, true},
        {{0x0CCD, 0x0014}, {"1+2"}, {"1+2"}, {"Output", "Input", "44.1 kHz", "24 Bit"}, true},
        {{0x0A4A, 0xFF01}, {"10 channels"}, {"8 channels"}, {"Output", "Input", "44.1 kHz", "24 Bit"}, true},
        {{0x0A92, 0x0111},
         {"8 channels"},
         {"16 channels", "18 channels"},
         {"Output", "Input", "44.1 kHz", "24 Bit"},
         true},
        {sim::kAnyDuplexProduct, {"1+2"}, {"1+2"}, {"Output", "Input", "44.1 kHz", "24 Bit"}, false},
    };
    for (const auto& product : kProducts) {
        SCOPED_TRACE(sim::toString(product.id));
        sim::AudioDevice& device = plug(product.id);
        TestHost host;
        PanelUser::open(host, [&](PanelUser& user) {
            EXPECT_EQ(user.entries(kOutputs), product.outputs);
            EXPECT_EQ(user.entries(kInputs), product.inputs);
            EXPECT_EQ(user.checkedButtons(), product.checked);
            // Passes when at least one direction button is enabled exactly where the directions
            // are not fixed. A product with fixed directions must have both disabled.
            EXPECT_NE(IsWindowEnabled(user.button("Output")) || IsWindowEnabled(user.button("Input")),
                      product.directionsAreFixed);
        });
        // Released by hand because the host would otherwise outlive the unplugging of its device
        // at the end of the loop body.
        host.release();
        mRig.unplug(device);
    }
}

TEST_F(Panel, TheChannelBlockedProductTradesChannelsForRate) {
    plug(kChannelBlockedProduct);
    for (const char* lastChoice : {"16 channels", "8 channels"}) {
        {
            TestHost host;
            PanelUser::open(host, [&](PanelUser& user) {
                // At 48 kHz the product has all 32 channels. Choosing 16 or 8 outputs moves the
                // rate to 96 kHz and gives the inputs the same count. The second round starts from
                // the first one's stored format, so this click must also bring the 32 channels
                // back.
                user.click("48 kHz");
                EXPECT_EQ(user.chosen(kOutputs), "32 channels");
                user.choose(kOutputs, lastChoice);
                EXPECT_EQ(user.chosen(kInputs), lastChoice);
                EXPECT_EQ(user.checkedButtons(), (Texts{"Output", "Input", "96 kHz", "24 Bit"}));
            });
        }
        TestHost host;
        ASSERT_EQ(host.createBuffersAndStart(), ASE_OK);
        EXPECT_EQ(host.rate(), 96000);
        EXPECT_TRUE(listen(host).isFlawless()) << lastChoice;
    }
}

TEST_F(Panel, PreviewsTheLatenciesThatTheHostThenGets) {
    plug(sim::kAnyBulkProduct);
    Texts preview;
    {
        TestHost host;
        // A host that takes no messages cannot be asked to reset, so the driver shows the user the
        // restart message instead.
        host.acceptsMessages = false;
        ASSERT_EQ(host.createBuffersAndStart(), ASE_OK);
        PanelUser::open(host, [&](PanelUser& user) {
            user.click("96 kHz");
            user.selectTab("ASIO");
            EXPECT_EQ(user.chosen(kPerformance), "Normal");
            user.choose(kPerformance, "Rapid");
            // Read while the changes are still pending, so the figures have to be worked out for
            // 96 kHz and the new mode and cannot be those of the running stream.
            preview = user.labels();
        });
        EXPECT_EQ(mMessageBoxes.shown, Texts{kRestartMessage});
    }
    // A new host gets the applied settings, and its latencies are what the preview must match.
    const auto [input, output] = TestHost().latencies();
    const auto text = [](int32_t frames) {
        // At 96 kHz a millisecond is 96 frames, and the division rounds down: 500 frames would
        // show as 5 ms.
        return std::to_string(frames) + " samples / " + std::to_string(frames / 96) + " ms";
    };
    EXPECT_EQ(preview,
              (Texts{"Application priority:", "Output latency: " + text(output), "Input latency: " + text(input)}));
    EXPECT_EQ(storedDword(kSettingsKey, "PerformanceMode"), 2U);
}

// A device that streams one way only needs no room for playback that answers its capture, and so no larger figures.
TEST_F(Panel, PreviewsWhatAOneWayDeviceThenGivesAtALowRate) {
    // Playback alone and capture alone are both tried, each with a device and a stored change of
    // its own.
    for (const sim::UsbId& id : {sim::kClassPlaybackOnly, sim::kClassCaptureOnly}) {
        SCOPED_TRACE(sim::toString(id));
        sim::AudioDevice& device = plug(id);
        Texts preview;
        {
            TestHost host;
            ASSERT_EQ(host.createBuffersAndStart(), ASE_OK);
            PanelUser::open(host, [&](PanelUser& user) {
                user.click("32 kHz");
                user.selectTab("ASIO");
                user.choose(kPerformance, "Rapid");
                preview = user.labels();
            });
            EXPECT_EQ(host.resetRequests, 1);
        }
        TestHost host;
        // Asks the driver for the buffer size of mode 2, the number under which "Rapid" is stored.
        // The answer must be the size that this host has, 128 frames, which last 4 ms at 32 kHz.
        ZkAsioPrivateRequest request{.type = PrivateRequestType::GetBufferSizeOfMode, .argument = 2, .device = {}};
        ASSERT_EQ(host->future(kPrivateRequestSelector, &request), ASE_OK);
        ASSERT_EQ(host.rate(), 32000);
        EXPECT_EQ(request.result, host.bufferSize());
        EXPECT_EQ(host.bufferSize(), 128);
        const auto [input, output] = host.latencies();
        const auto text = [](int32_t frames) {
            return std::to_string(frames) + " samples / " + std::to_string(frames / 32) + " ms";
        };
        EXPECT_EQ(preview,
                  (Texts{"Application priority:", "Output latency: " + text(output), "Input latency: " + text(input)}));
        mRig.unplug(device);
    }
}

TEST_F(Panel, SetsTheHostsPriorityClassAtOnce) {
    TestHost host;
    PanelUser::open(host, [](PanelUser& user) {
        user.selectTab("ASIO");
        EXPECT_EQ(user.chosen(kPriority), "Normal");
        user.choose(kPriority, "Above Normal");
        // Checked while the panel is open: unlike a format, the priority does not wait for the
        // panel to close.
        EXPECT_EQ(GetPriorityClass(GetCurrentProcess()), DWORD{ABOVE_NORMAL_PRIORITY_CLASS});
        EXPECT_EQ(user.chosen(kPriority), "Above Normal");
        // The priority class belongs to the test process itself and would otherwise stay raised
        // for the tests that follow.
        user.choose(kPriority, "Normal");
    });
}

TEST_F(Panel, FollowsDevicesThatComeAndGo) {
    plug(sim::kClassDuplex);
    TestHost host;
    PanelUser::open(host, [&](PanelUser& user) {
        user.click("48 kHz");
        sim::AudioDevice& second = plug(kMixerProduct);
        // The Controls tab appears as soon as a product with a mixer is present. The panel learns
        // of it through messages, so the test pumps until the tab is there.
        ASSERT_TRUE(pumpUntil([&] { return user.tabs().size() == 4; }));
        // Entry 2 is the rate, after the two directions. The arrival of a second device must not
        // discard the choice made for the first.
        EXPECT_EQ(user.checkedButtons().at(2), "48 kHz");
        user.selectTab("Controls");
        // The tab is there for the second device, but the first one is still chosen, so its page
        // is disabled.
        EXPECT_FALSE(IsWindowEnabled(user.page()));

        user.selectTab("USB");
        user.choose(kDevices, user.entries(kDevices).at(1));
        // The choice of a device is stored at once, and the buttons then show that device's own
        // rate, not the pending 48 kHz of the first.
        EXPECT_EQ(storedDword(kSettingsKey, "CURRENT_DEV_PID"), kMixerProduct.product);
        EXPECT_EQ(user.checkedButtons().at(2), "44.1 kHz");
        user.selectTab("Controls");
        EXPECT_TRUE(IsWindowEnabled(user.page()));
        EXPECT_EQ(user.faderCount(), 4U);

        // Removing the chosen device makes the panel fall back to the one that remains, and the
        // stored product follows, as the check after the visit shows.
        mRig.unplug(second);
        ASSERT_TRUE(pumpUntil([&] { return user.tabs().size() == 3; }));
        EXPECT_EQ(user.entries(kDevices), Texts{user.chosen(kDevices)});
    });
    EXPECT_EQ(storedDword(kSettingsKey, "CURRENT_DEV_PID"), sim::kClassDuplex.product);
}

TEST_F(Panel, BlocksItsOwnerAndAsksForAResetWhenClosedFromItsFrame) {
    plug(sim::kAnyBulkProduct);
    HWND owner = CreateWindowA("STATIC", "host", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    TestHost host(owner);
    ASSERT_EQ(host.createBuffers(), ASE_OK);
    HWND dialog = nullptr;
    PanelUser::open(host, [&](PanelUser& user) {
        // Kept so that the test can check after the visit that the window is really gone.
        dialog = user.dialog();
        EXPECT_FALSE(IsWindowEnabled(owner));
        user.closeWindow();
    });
    EXPECT_TRUE(IsWindowEnabled(owner));
    EXPECT_FALSE(IsWindow(dialog));
    // Nothing was chosen in this visit, yet closing the window from its frame asks the host for
    // one reset.
    EXPECT_EQ(host.resetRequests, 1);
    DestroyWindow(owner);
}

TEST_F(Panel, LetsTheHostQuitAndRelease) {
    TestHost host;
    PanelUser::open(host, [&](PanelUser& user) {
        // The host drops the driver while its panel is still open, so the panel must be able to
        // end without relying on the host's reference.
        host.release();
        user.quitApplication();
    });
    // The panel has a message loop of its own and may meet the quit message there. It has to be
    // left for the host's loop, with its exit code of 7, or the application would not end.
    MSG message{};
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE) && message.message != WM_QUIT) {
    }
    EXPECT_EQ(std::pair(message.message, message.wParam), std::pair(UINT{WM_QUIT}, WPARAM{7}));
    // No window of the driver may stay behind once the host has released it.
    EXPECT_TRUE(managerWindows().empty());
}

TEST_F(Panel, EndsWithItsOwnerAndAppliesNothing) {
    mRig.storeParameter("PerformanceMode", 5);
    sim::AudioDevice& device = plug(kMixerProduct);
    HWND owner = CreateWindowA("STATIC", "host", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    TestHost host(owner);
    ASSERT_EQ(host.createBuffers(), ASE_OK);
    PanelUser::open(host, [&](PanelUser& user) {
        user.click("48 kHz");
        // Windows destroys an owned window together with its owner, so the panel ends here without
        // being closed by the user. The device that arrives next must not be handled by what is
        // gone, and the pending 48 kHz must not be applied.
        DestroyWindow(owner);
        plug(sim::kClassDuplex);
        pump(50ms);
    });
    EXPECT_EQ(host.resetRequests, 0);
    EXPECT_EQ(shapeOf(device).rate, 44100U);
}

TEST_F(Panel, FollowsDevicesFromAnotherThreadThanTheOneThatInitialised) {
    plug(kMixerProduct);
    TestHost host;
    // Written by the panel's thread and read by this one, hence atomic. Null means that the panel
    // is not open yet.
    std::atomic<HWND> dialog = nullptr;
    // Declared after the host and the handle, so it is joined before either is destroyed.
    const std::jthread panelThread([&] {
        PanelUser::open(host, [&](PanelUser& user) {
            dialog = user.dialog();
            while (user.entries(kDevices).size() < 2) {
                // Sleeps until a message arrives, then dispatches what is waiting and looks at the
                // list again.
                WaitMessage();
                sim::dispatchMessages();
            }
            user.selectTab("Controls");
            EXPECT_EQ(user.faderCount(), 4U);
            // A window belongs to the thread that creates it, and that thread must serve its
            // messages. The new page therefore has to be built by the panel's thread, though the
            // device was noticed on the other one.
            EXPECT_EQ(GetWindowThreadProcessId(user.fader(0), nullptr), GetCurrentThreadId());
        });
    });
    // The second device must arrive while the panel is open, so the test waits for the dialog
    // before plugging it in.
    while (dialog == nullptr) {
        Sleep(1);
    }
    plug(sim::kClassDuplex);
    pump(50ms);
    // Does nothing but wake the panel's thread, so that its loop looks at the list once more.
    PostMessageA(dialog, WM_NULL, 0, 0);
}

TEST_F(Panel, NoExceptionReachesWindowsWhenMemoryRunsOut) {
    plug(sim::kAnyBulkProduct);
    TestHost host;
    size_t failing = 0;
    size_t allocations = 0;
    // Replaces the driver's own import of malloc, so allocations of the test are not counted. The
    // allocation whose number equals failing returns null; a value of 0 matches none, as the count
    // begins at 1.
    const ImportPatch<void*(size_t)> heap(driverModule(), "malloc", [&](auto original, size_t size) {
        return ++allocations == failing ? nullptr : original(size);
    });
    size_t allocationsToOpen = 0;
    PanelUser::open(host, [&](PanelUser& user) {
        // The first visit measures how many allocations it takes to open the panel. The next one,
        // made while the ASIO tab is selected, is the first to fail.
        allocationsToOpen = allocations;
        failing = allocations + 1;
        user.selectTab("ASIO");
    });

    // Half-built pages must not be deleted twice. A panel that opens all the same meets the quit message.
    for (failing = allocationsToOpen; failing > 0; --failing) {
        // The count starts anew for each attempt, so that failing is a position within this
        // opening.
        allocations = 0;
        PostQuitMessage(0);
        host->controlPanel();
        // Takes away a quit message that a panel which failed to open has left in the queue,
        // before the next attempt posts its own.
        sim::dispatchMessages();
    }
    EXPECT_EQ(host.createBuffersAndStart(), ASE_OK);
}

TEST_F(Panel, OpensAgainInADllThatWasUnloaded) {
    plug(sim::kClassDuplex);
    DriverCopy dll;
    // The second round shows that the first left nothing behind that would stop the panel from
    // opening in a newly loaded copy.
    for (int round = 0; round < 2; ++round) {
        {
            TestHost host(nullptr, dll.load());
            ASSERT_EQ(host.createBuffersAndStart(), ASE_OK);
            PanelUser::open(host, [](PanelUser& user) { user.selectTab("ASIO"); });
            EXPECT_TRUE(listen(host, 0, 16).isFlawless());
        }
        // The host must be gone by now, hence the inner block. If the panel or the stream had kept
        // a reference to the module, it would still be loaded.
        dll.unload();
        EXPECT_FALSE(dll.isLoaded());
    }
}

}  // namespace
}  // namespace test
