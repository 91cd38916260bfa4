// The panel's Controls tab, seen from the device's side.
#include "tests/asio/support/asio_fixture.h"
#include "tests/asio/support/panel_user.h"

#include <commctrl.h>

namespace test {
namespace {

using sim::Mixer;

// Each test works the Controls tab as a user would and then compares the result with the mixer
// state of the simulated device, so a control that only looks right in the window does not pass.
class MixerPanel : public AsioTest {
protected:
    // Returns how often the host was asked to reset.
    int32_t openControls(sim::UsbId id, const PanelUser::Visit& visit) {
        // Only the first call plugs the device in. A second call in the same test opens the panel
        // on the same device and ignores its id, which lets a test check what was kept between two
        // visits.
        if (mDevice == nullptr) {
            mDevice = &plug(id);
        }
        TestHost host;
        host.createBuffers();
        PanelUser::open(host, [&](PanelUser& user) {
            user.selectTab("Controls");
            visit(user);
        });
        return host.resetRequests;
    }

    // Returns a snapshot taken within the rig. A check after a click needs a new call, as an
    // earlier copy does not follow the device.
    Mixer mixer() {
        Mixer copy;
        mRig.run([&] { copy = mDevice->mixer(); });
        return copy;
    }

    std::pair<int16_t, int16_t> volumes(uint8_t unit) { return {mixer().volume(unit, 1), mixer().volume(unit, 2)}; }

    // A press alone moves the fader, and the device gets the new volume with the release, so both
    // are needed for a change to arrive.
    static void slide(const PanelUser& user, size_t fader, WPARAM key) {
        user.pressKey(fader, key);
        user.releaseKey(fader, key);
    }

    // Null until openControls has plugged the device in, so mixer and volumes may be called only
    // after that.
    sim::AudioDevice* mDevice = nullptr;
};

TEST_F(MixerPanel, FadersGangAndMuteReachTheDeviceAndAreKept) {
    // Its input comes first on the page, then its output.
    constexpr sim::UsbId kProduct{0x0A4A, 0xAA09};
    constexpr uint8_t kInput = 10;
    constexpr uint8_t kOutput = 7;
    const int32_t resets = openControls(kProduct, [&](PanelUser& user) {
        // The output's gang is still on, so one fader moves both channels. Nothing reaches the
        // device until the key is released.
        user.pressKey(3, VK_HOME);
        EXPECT_EQ(volumes(kOutput), std::pair(Mixer::kDefaultVolume, Mixer::kDefaultVolume));
        user.releaseKey(3, VK_HOME);
        EXPECT_EQ(volumes(kOutput), std::pair(Mixer::kHighestVolume, Mixer::kHighestVolume));

        // Button 1 is the output's gang. With it off, End takes channel 1 to the lowest volume
        // while channel 2 stays at the highest.
        user.click("Gang", 1);
        slide(user, 2, VK_END);
        EXPECT_EQ(volumes(kOutput), std::pair(Mixer::kLowestVolume, Mixer::kHighestVolume));
        EXPECT_EQ(volumes(kInput), std::pair(Mixer::kDefaultVolume, Mixer::kDefaultVolume));

        user.click("Mute", 0);
        EXPECT_EQ(std::pair(mixer().mute(kInput), mixer().mute(kOutput)), (std::pair<int16_t, int16_t>(1, 0)));
    });
    EXPECT_EQ(resets, 0);

    // The second visit finds the input's mute and gang ticked and the output's gang off. The muted
    // strip shows its fader disabled at the bottom, though the device still holds the default
    // volume, which the fader shows again after the mute is lifted.
    openControls(kProduct, [&](PanelUser& user) {
        // A trackbar's positions grow downwards, so the volume is the negated position.
        const auto volumeShown = [&](size_t fader) { return -SendMessageA(user.fader(fader), TBM_GETPOS, 0, 0); };
        EXPECT_EQ(user.checkedButtons(), (Texts{"Mute", "Gang"}));
        EXPECT_FALSE(IsWindowEnabled(user.fader(0)));
        EXPECT_EQ(volumeShown(0), Mixer::kLowestVolume);
        user.click("Mute", 0);
        EXPECT_EQ(volumeShown(0), Mixer::kDefaultVolume);
        EXPECT_EQ(mixer().mute(kInput), 0);
    });
}

TEST_F(MixerPanel, ASelectorShowsAndWorksOnlyTheChosenStrip) {
    openControls({0x0948, 0x1105}, [&](PanelUser& user) {
        EXPECT_EQ(user.entries(0), (Texts{"Analog", "S/PDIF", "Optical"}));
        EXPECT_EQ(user.faderCount(), 4U);
        user.choose(0, "Optical");
        // Selections count from 1: the third entry is stored as 3.
        EXPECT_EQ(mixer().selection(12), 3);
        EXPECT_EQ(user.faderCount(), 3U);
        EXPECT_FALSE(IsWindowEnabled(user.button("Mute", 0)));
        slide(user, 0, VK_HOME);
        // Only the unit of the chosen strip may follow the fader; the other one keeps its default.
        EXPECT_EQ(mixer().volume(11, 0), Mixer::kHighestVolume);
        EXPECT_EQ(mixer().volume(10, 0), Mixer::kDefaultVolume);
    });
}

TEST_F(MixerPanel, ANewSyncSourceMakesTheHostStartAgain) {
    const int32_t resets = openControls({0x0DBA, 0x1000}, [&](PanelUser& user) {
        EXPECT_EQ(user.chosen(0), "Analog");
        user.choose(0, "S/PDIF (RCA)");
        EXPECT_EQ(user.chosen(0), "S/PDIF (RCA)");
    });
    // Unlike faders and mutes, which cause no reset, a new source asks for exactly one.
    EXPECT_EQ(resets, 1);
}

TEST_F(MixerPanel, InputMonitoringIsSwitchedByTheUserOrLeftToTheHost) {
    constexpr sim::UsbId kProduct{0x0CCD, 0x0014};
    openControls(kProduct, [&](PanelUser& user) {
        EXPECT_EQ(user.chosen(0), "ASIO controlled");
        user.choose(0, "on");
        EXPECT_EQ(mixer().vendorSwitch(3), 1);
        user.choose(0, "off");
        EXPECT_EQ(mixer().vendorSwitch(3), 0);
    });
    // The last choice was "off", and it outlives the panel: a new host is refused input monitoring
    // until the user hands the switch back.
    EXPECT_EQ(TestHost()->future(kAsioCanInputMonitor, nullptr), ASE_NotPresent);
    openControls(kProduct, [](PanelUser& user) { user.choose(0, "ASIO controlled"); });
    EXPECT_EQ(TestHost()->future(kAsioCanInputMonitor, nullptr), ASE_SUCCESS);
}

TEST_F(MixerPanel, TheLastStripOfAWideMixerCanBeScrolledTo) {
    openControls({0x041E, 0x3020}, [&](PanelUser& user) {
        const auto isOnPage = [&](HWND control) {
            RECT page{};
            RECT place{};
            GetClientRect(user.page(), &page);
            GetWindowRect(control, &place);
            // Maps both corners of the rectangle from screen to page coordinates, so that it can
            // be compared with the client area.
            MapWindowPoints(nullptr, user.page(), reinterpret_cast<POINT*>(&place), 2);
            return place.left >= 0 && place.right <= page.right && place.bottom <= page.bottom;
        };
        HWND lastGroup = user.button("Output");
        EXPECT_FALSE(isOnPage(lastGroup));
        SendMessageA(user.page(), WM_HSCROLL, SB_RIGHT, 0);
        EXPECT_TRUE(isOnPage(lastGroup));
        user.click("Mute", 3);
        EXPECT_EQ(mixer().mute(22), 1);
        SendMessageA(user.page(), WM_HSCROLL, SB_LEFT, 0);
        EXPECT_TRUE(isOnPage(user.button("Monitor")));
    });
}

}  // namespace
}  // namespace test
