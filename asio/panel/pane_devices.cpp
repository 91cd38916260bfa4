/*
 * Fills the device, rate, resolution, configuration and channel controls from what the current
 * device offers, and records the user's choices as pending members. rebuild() is the centre: it
 * clears the offers, adopts the device's values for choices still unset, and fills the controls
 * again either from fixed tables or from the description table. The event handlers change a
 * pending choice, mark the format as touched and refresh what depends on it. mOutput and mInput
 * refer to the channel and enabled members, so code working on a Direction changes the pending
 * choices directly, even in const methods.
 */
#include "asio/panel/pane_devices.h"

#include <algorithm>

#include "asio/driver/zk_device_manager.h"
#include "asio/panel/control_access.h"
#include "shared/product_lists.h"

namespace {

// Row n must name the rate with index n, because rateToIndex() and rateFromIndex() translate
// between buttons and rates. The same holds for the resolutions below and kResolutions.
constexpr const char* kRateNames[] = {"32 kHz", "44.1 kHz", "48 kHz", "88.2 kHz", "96 kHz"};
constexpr const char* kResolutionNames[] = {"16 Bit", "20 Bit", "24 Bit", "32 Bit"};

// The bulk-protocol products describe no formats of their own. They all stream 24 bits at these rates.
constexpr uint32_t kFixedRates[] = {44100, 48000, 88200, 96000};
constexpr uint32_t kFixedResolution = 24;

struct FixedCounts {
    DeviceId id;
    std::array<uint8_t, 3> outputs;  // 0 is no entry.
    std::array<uint8_t, 3> inputs;
};

// Short lists are filled up with zeros, which offerFixedCounts() skips. A product that is missing
// here gets empty channel lists.
constexpr FixedCounts kFixedCounts[] = {
    {{0x0A4A, 0xDA01}, {16}, {16}},    {{0x0A4A, 0xFF01}, {10}, {8}},
    {{0x0A4A, 0xFFDD}, {10}, {10}},    {{0x0A4A, 0xFFDB}, {8}, {8}},
    {kPairCopyProduct, {8}, {16, 18}}, {{0x0A4A, 0x0003}, {8}, {16}},
    {{0x0A4A, 0xCF00}, {8}, {16}},     {PROD_QUORVEL_FENWA_q48_USB, {8, 16, 32}, {8, 16, 32}},
};

// These bulk-protocol products are offered what their description table has.
constexpr DeviceId kDescribedBulkProducts[] = {{0x200C, 0x1005}, {0x0A4A, 0xAFFE}};

// The model class that always streams in both directions.
constexpr int32_t kAlwaysDuplexModel = 4;

// The item data is the channel count less one, since a list may have gaps and the position then
// says nothing about the count. chooseChannels() adds the one again.
void addCount(HWND combo, const char* pattern, uint32_t channels) {
    ZkString text;
    text.format(pattern, channels);
    comboSetItemData(combo, comboAddString(combo, text.cStr()), channels - 1);
}

// Eight channels read "1...8". The texts for one and two channels have no placeholder and leave
// the number unused.
const char* countPattern(uint32_t channels) {
    if (channels > 2) {
        return "1...%d";
    }
    return channels == 1 ? "1" : "1+2";
}

bool isOffered(const DeviceDescriptionTable& table, uint32_t configuration, uint32_t rate, uint32_t bits,
               uint32_t channels, bool output) {
    return findAltSetting(table, configuration, rate, bits, channels, false, output).found;
}

}  // namespace

PaneDevices::PaneDevices(HWND tabs, ZkDeviceManager& manager, ZkAsioDriver& driver)
    : ZkTabPane(tabs, "USB"), mManager(manager), mDriver(driver) {
    // The controls must exist before the list is filled. Formats follow with the first rebuild().
    buildControls();
    fillDeviceList();
}

void PaneDevices::buildControls() {
    createLabel("Device", {11, 75, 80, 20});
    mDeviceCombo = createComboBox({94, 75, 220, 20});
    buildDirection(mOutput, "Output", 97);
    mConfigurationCombo = createComboBox({290, 97, 130, 20});
    buildDirection(mInput, "Input", 117);

    createGroupBox("Samplerate", {12, 148, 95, 120});
    // Runs over the names, not the buttons: mRateButtons is longer, and its last entries stay
    // null.
    for (int32_t row = 0; row < std::ssize(kRateNames); ++row) {
        mRateButtons[row] = createRadioButton(kRateNames[row], {15, 162 + 20 * row, 80, 20});
    }
    createGroupBox("Resolution", {112, 148, 95, 100});
    for (int32_t row = 0; row < std::ssize(kResolutionNames); ++row) {
        mResolutionButtons[row] = createRadioButton(kResolutionNames[row], {116, 162 + 20 * row, 80, 20});
    }
    // The driver starts such a device only to have this said.
    mSpeedWarning = createLabel("This device needs a USB 2.0 high-speed port.", {212, 162, 210, 40});
    showControl(mSpeedWarning, false);
    clearOffers();
}

void PaneDevices::buildDirection(Direction& direction, const char* name, int32_t y) {
    direction.box = createCheckBox(name, {11, y, 70, 20});
    direction.label = createLabel("Channels", {94, y + 3, 80, 20});
    direction.combo = createComboBox({180, y, 100, 20});
    for (HWND control : {direction.box, direction.label, direction.combo}) {
        enableControl(control, false);
    }
}

void PaneDevices::resetChoices() {
    // Zero marks a choice as unset, so the rebuild() below takes the device's own values. Clearing
    // mFormatTouched makes chosenFormat() return nothing until a format control is used again.
    mRate = mResolution = mOutChannels = mInChannels = 0;
    mOutEnabled = mInEnabled = mFormatTouched = false;
    mConfiguration = kNoConfiguration;
    rebuild();
}

std::optional<StreamFormat> PaneDevices::chosenFormat() const {
    if (!mFormatTouched || (!mOutEnabled && !mInEnabled)) {
        return std::nullopt;
    }
    // A direction that is switched off is reported with 0 channels, while its member keeps the
    // count for switching it on again. Both directions share one resolution.
    return StreamFormat{.rate = mRate,
                        .inChannels = mInEnabled ? mInChannels : 0,
                        .inResolution = mResolution,
                        .outChannels = mOutEnabled ? mOutChannels : 0,
                        .outResolution = mResolution,
                        .configuration = static_cast<uint32_t>(mConfiguration)};
}

// --- What the controls offer ---

void PaneDevices::fillDeviceList() const {
    comboReset(mDeviceCombo);
    // Entries follow the manager's order, because onComboBox() hands the position straight to
    // selectDeviceAt().
    for (int32_t index = 0; index < mManager.deviceCount(); ++index) {
        const ZkWinDevice* device = mManager.deviceAt(index);
        comboAddString(mDeviceCombo, device->productName().cStr());
        if (device == mManager.currentDevice()) {
            comboSetSelection(mDeviceCombo, index);
        }
    }
}

void PaneDevices::rebuild() {
    fillDeviceList();
    clearOffers();
    ZkWinDevice* device = mManager.currentDevice();
    showControl(mSpeedWarning, mManager.hasDeviceOnTooSlowPort());
    if (device == nullptr) {
        // The offers are empty here, so this empties both channel lists.
        fillChannelLists();
        return;
    }

    StreamState state;
    const bool stateKnown = device->readStreamState(state);
    if (stateKnown) {
        adoptUnchosen(state.format);
        if (device->isBulkProtocolProduct() && !device->deviceId().isOneOf(kDescribedBulkProducts)) {
            // Returns without fillChannelLists(), which would read the cleared offers and empty
            // the lists just filled from the fixed counts.
            offerFixedFormats(*device);
            return;
        }
    }
    // Must come before offerDescribedFormats(), which looks up formats for the mConfiguration
    // settled here.
    offerConfigurations(device->descriptionTable(), stateKnown ? state.format.configuration : 0);
    offerDescribedFormats(device->descriptionTable());
    if (stateKnown) {
        correctChannels(mOutput);
        correctChannels(mInput);
        fallBackRate();
        fallBackResolution();
        restoreDirections();
    }
    fillChannelLists();
}

void PaneDevices::clearOffers() {
    // Spans let one loop serve two arrays of different length.
    for (const std::span<HWND> buttons : {std::span<HWND>(mRateButtons), std::span<HWND>(mResolutionButtons)}) {
        for (HWND button : buttons) {
            enableControl(button, false);
            setCheck(button, false);
        }
    }
    enableControl(mConfigurationCombo, false);
    showControl(mConfigurationCombo, false);
    comboReset(mConfigurationCombo);
    mOutput.offered = {};
    mInput.offered = {};
}

// Fills in only what is still 0. A direction that the user switched off keeps its nonzero count
// and therefore stays off; one without a count takes both the count and the on/off state from the
// device.
void PaneDevices::adoptUnchosen(const StreamFormat& format) {
    if (mRate == 0) {
        mRate = format.rate;
    }
    if (mResolution == 0) {
        // One resolution serves both directions; the input's is taken if the input has channels,
        // otherwise the output's.
        mResolution = format.inChannels != 0 ? format.inResolution : format.outResolution;
    }
    if (mOutChannels == 0) {
        mOutChannels = format.outChannels;
        mOutEnabled = mOutChannels != 0;
    }
    if (mInChannels == 0) {
        mInChannels = format.inChannels;
        mInEnabled = mInChannels != 0;
    }
}

void PaneDevices::offerFixedFormats(const ZkWinDevice& device) {
    // The index is used without a test, so kFixedResolution has to be one of kResolutions.
    enableControl(mResolutionButtons[*resolutionToIndex(kFixedResolution)], true);
    for (const uint32_t rate : kFixedRates) {
        enableControl(mRateButtons[rateToIndex(rate)], true);
    }
    fallBackRate();
    fallBackResolution();

    const FixedCounts* counts = findProduct(kFixedCounts, device.deviceId());
    offerFixedCounts(mOutput, counts != nullptr ? counts->outputs : std::span<const uint8_t>());
    offerFixedCounts(mInput, counts != nullptr ? counts->inputs : std::span<const uint8_t>());
    mConfiguration = 0;
}

void PaneDevices::offerFixedCounts(const Direction& direction, std::span<const uint8_t> counts) const {
    comboReset(direction.combo);
    for (const uint8_t channels : counts) {
        if (channels != 0) {
            addCount(direction.combo, "%d channels", channels);
        }
    }
    // Comes after the filling, because the entry is looked up by its item data.
    direction.showChannels();
    enableControl(direction.combo, true);
    enableControl(direction.label, true);
    // The box is shown checked and cannot be worked: these products offer no choice of direction.
    enableControl(direction.box, false);
    setCheck(direction.box, true);
}

void PaneDevices::offerConfigurations(const DeviceDescriptionTable& table, uint32_t current) {
    if (table.configurationCount > 1) {
        enableControl(mConfigurationCombo, true);
        showControl(mConfigurationCombo, true);
        for (int32_t number = 1; number <= table.configurationCount; ++number) {
            ZkString text;
            text.format("Configuration #%d", number);
            comboAddString(mConfigurationCombo, text.cStr());
        }
    }
    // Choices count from 0, the texts from 1: choice 1 is "Configuration #2". With two entries a
    // leftover choice of 2 is out of range and gives way to the current configuration. For a
    // device with a single configuration the list is empty, so any earlier choice gives way.
    if (mConfiguration == kNoConfiguration || mConfiguration >= comboCount(mConfigurationCombo)) {
        mConfiguration = static_cast<int32_t>(current);
    }
    comboSetSelection(mConfigurationCombo, mConfiguration);
}

void PaneDevices::offerDescribedFormats(const DeviceDescriptionTable& table) {
    for (size_t rate = 0; rate < kSampleRates.size(); ++rate) {
        for (size_t bits = 0; bits < kResolutions.size(); ++bits) {
            ChannelCounts& outputs = mOutput.offered[rate][bits];
            ChannelCounts& inputs = mInput.offered[rate][bits];
            for (uint32_t channels = 1; channels <= kMaxChannels; ++channels) {
                outputs[channels - 1] =
                    isOffered(table, mConfiguration, rateFromIndex(rate), kResolutions[bits], channels, true);
                inputs[channels - 1] =
                    isOffered(table, mConfiguration, rateFromIndex(rate), kResolutions[bits], channels, false);
            }
            // A button is enabled if its value occurs in at least one usable combination. If a
            // device has 44.1 kHz at 16 bits and 96 kHz at 24 bits only, all four buttons are
            // enabled although 44.1 kHz at 24 bits has no channels.
            if (outputs.any() || inputs.any()) {
                enableControl(mRateButtons[rate], true);
                enableControl(mResolutionButtons[bits], true);
            }
        }
    }
}

PaneDevices::ChannelCounts PaneDevices::offeredCounts(const Direction& direction) const {
    // A resolution without an index is treated as the first one.
    return direction.offered[rateToIndex(mRate)][resolutionToIndex(mResolution).value_or(0)];
}

void PaneDevices::fillChannelLists() {
    // The only direction that the device has is always on.
    if (offeredCounts(mOutput).any() != offeredCounts(mInput).any()) {
        Direction& only = offeredCounts(mOutput).any() ? mOutput : mInput;
        if (!only.enabled) {
            toggle(only);
        }
    }
    // Both lists are filled after the toggle, since each box also depends on whether the other
    // direction is on.
    fillChannelList(mOutput, mInput);
    fillChannelList(mInput, mOutput);
}

void PaneDevices::fillChannelList(Direction& direction, const Direction& other) {
    const ChannelCounts counts = offeredCounts(direction);
    comboReset(direction.combo);
    for (uint32_t channels = 1; channels <= kMaxChannels; ++channels) {
        if (counts[channels - 1]) {
            addCount(direction.combo, countPattern(channels), channels);
        }
    }

    const ZkWinDevice* device = mManager.currentDevice();
    const bool alwaysDuplex = device != nullptr && device->isModelClass(kAlwaysDuplexModel);
    // The box is locked if the other direction has no channels or is off while this one is on. So
    // the user cannot switch off the last active direction: with output on and input off, the
    // output box is disabled.
    const bool indispensable = offeredCounts(other).none() || (direction.enabled && !other.enabled);
    enableControl(direction.box, counts.any() && !alwaysDuplex && !indispensable);
    setCheck(direction.box, direction.enabled);
    enableControl(direction.label, counts.any());
    // A single possible count leaves nothing to choose, so the list stays disabled.
    enableControl(direction.combo, direction.enabled && counts.count() > 1);

    if (direction.enabled) {
        // Happens when a direction is switched on for which no count was known yet.
        if (direction.channels == 0) {
            direction.channels = largestOf(counts);
        }
        direction.showChannels();
    }
}

void PaneDevices::Direction::showChannels() const {
    // Widened before the subtraction, so that 0 channels give -1, a value that no entry carries,
    // and not a large unsigned number.
    comboSelectByData(combo, intptr_t{channels} - 1);
}

// --- The user's changes ---

void PaneDevices::onShow(bool shown) {
    if (shown) {
        rebuild();
    }
}

void PaneDevices::onComboBox(HWND control) {
    if (control == mDeviceCombo) {
        // Choosing a device is no format change, so this returns before mFormatTouched is set.
        mManager.selectDeviceAt(comboGetSelection(control));
        return;
    }
    mFormatTouched = true;
    if (control == mConfigurationCombo) {
        mConfiguration = comboGetSelection(control);
        rebuild();
    } else if (control == mOutput.combo && chooseChannels(mOutput)) {
        setInputChannelsCoupled(mOutChannels);
    } else if (control == mInput.combo && chooseChannels(mInput)) {
        setOutputChannelsCoupled(mInChannels);
    }
}

bool PaneDevices::chooseChannels(Direction& direction) const {
    const int32_t choice = comboGetSelection(direction.combo);
    if (choice == kNoSelection) {
        direction.switchOff();
        return false;
    }
    direction.channels = comboGetItemData(direction.combo, choice) + 1;
    return true;
}

void PaneDevices::Direction::switchOff() const {
    // Written through the reference member, which is why a const method can do it. The channel
    // count is kept.
    enabled = false;
    enableControl(combo, false);
    setCheck(box, false);
}

void PaneDevices::onCheckBox(HWND control) {
    mFormatTouched = true;
    // Any box other than the output's is taken for the input's.
    toggle(control == mOutput.box ? mOutput : mInput);
    fillChannelLists();
}

// A direction that has just been switched on keeps its bandwidth.
void PaneDevices::toggle(Direction& direction) {
    direction.enabled = !direction.enabled;
    // The direction passed is the one to give way, hence the opposite of the one toggled.
    checkBandwidth(&direction == &mOutput ? mInput : mOutput);
}

void PaneDevices::onRadioButton(HWND control) {
    const auto* rate = std::ranges::find(mRateButtons, control);
    const auto* resolution = std::ranges::find(mResolutionButtons, control);
    const bool isRate = rate != mRateButtons.end();
    // A button that is already checked changes nothing, and a control from neither array is
    // ignored.
    if (getCheck(control) || (!isRate && resolution == mResolutionButtons.end())) {
        return;
    }
    mFormatTouched = true;
    if (isRate) {
        mRate = rateFromIndex(rate - mRateButtons.begin());
        // The offers have to match the new rate before followNewRate() and checkBandwidth() adjust
        // the other choices. The rebuild() at the end then shows what they changed.
        rebuild();
        followNewRate();
    } else {
        mResolution = kResolutions[resolution - mResolutionButtons.begin()];
        rebuild();
    }
    checkBandwidth(mInput);
    rebuild();
}
