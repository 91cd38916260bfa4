// The "USB" tab: the device, which changes at once, and its stream format, which stays pending until the panel closes.
//
// The tab offers only what the device can do, and keeps the pending choices consistent with that and with each other.
// pane_devices.cpp holds the controls and what they offer, format_rules.cpp the rules between the choices.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <optional>
#include <span>

#include "asio/driver/format_choice.h"
#include "asio/panel/zk_tab_pane.h"
#include "shared/stream_state.h"

class ZkAsioDriver;
class ZkDeviceManager;
class ZkWinDevice;

class PaneDevices : public ZkTabPane {
public:
    PaneDevices(HWND tabs, ZkDeviceManager& manager, ZkAsioDriver& driver);

    // Shows the current device again, with or without the pending choices.
    void refresh() { rebuild(); }
    void resetChoices();

    // 0 without a device.
    uint32_t pendingRate() const { return mRate; }

    // Nothing until the user has worked a format control: the tab cannot show every format, and merely looking at it
    // must change none. Nothing either for a rate and resolution at which the device has no channels.
    std::optional<StreamFormat> chosenFormat() const;

    void onComboBox(HWND control) override;
    void onCheckBox(HWND control) override;
    void onRadioButton(HWND control) override;
    void onShow(bool shown) override;

private:
    static constexpr int32_t kNoConfiguration = -1;

    // Bit n - 1 is set if n channels can be had.
    using ChannelCounts = std::bitset<kMaxChannels>;

    // What the output and the input have alike.
    struct Direction {
        void showChannels() const;
        void switchOff() const;

        uint32_t& channels;
        bool& enabled;
        HWND box = nullptr;
        HWND label = nullptr;
        HWND combo = nullptr;
        // By rate and resolution.
        std::array<std::array<ChannelCounts, kResolutions.size()>, kSampleRates.size()> offered{};
    };

    // --- The controls and what they offer ---
    void buildControls();
    void buildDirection(Direction& direction, const char* name, int32_t y);
    void fillDeviceList() const;
    void rebuild();
    void clearOffers();
    void adoptUnchosen(const StreamFormat& format);
    void offerFixedFormats(const ZkWinDevice& device);
    void offerFixedCounts(const Direction& direction, std::span<const uint8_t> counts) const;
    void offerConfigurations(const DeviceDescriptionTable& table, uint32_t current);
    void offerDescribedFormats(const DeviceDescriptionTable& table);
    ChannelCounts offeredCounts(const Direction& direction) const;
    void fillChannelLists();
    void fillChannelList(Direction& direction, const Direction& other);

    bool chooseChannels(Direction& direction) const;
    void toggle(Direction& direction);

    // --- The rules between the choices ---
    static uint32_t largestOf(ChannelCounts counts);
    void correctChannels(Direction& direction) const;
    void fallBackRate();
    void fallBackResolution();
    void restoreDirections();
    void checkBandwidth(const Direction& yielding) const;
    void followNewRate();
    bool couplesRateAndChannels() const;
    void setOutputChannelsCoupled(uint32_t channels) { setChannelsCoupled(mOutput, channels); }
    void setInputChannelsCoupled(uint32_t channels) { setChannelsCoupled(mInput, channels); }
    void setChannelsCoupled(Direction& direction, uint32_t channels);
    void fitRateToChannels(uint32_t channels);
    void fitChannelsToRate();

    ZkDeviceManager& mManager;
    ZkAsioDriver& mDriver;

    // The pending choices. The next rebuild takes those that are 0 from the device.
    uint32_t mRate = 0;
    uint32_t mResolution = 0;
    uint32_t mOutChannels = 0;
    uint32_t mInChannels = 0;
    bool mOutEnabled = false;
    bool mInEnabled = false;
    int32_t mConfiguration = kNoConfiguration;
    bool mFormatTouched = false;

    HWND mDeviceCombo = nullptr;
    HWND mConfigurationCombo = nullptr;
    HWND mSpeedWarning = nullptr;
    Direction mOutput{mOutChannels, mOutEnabled};
    Direction mInput{mInChannels, mInEnabled};
    std::array<HWND, kSampleRates.size()> mRateButtons{};  // The two highest rates have none.
    std::array<HWND, kResolutions.size()> mResolutionButtons{};
};
