#include "usbdriver/descriptors/selectors.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string_view>

#include "shared/device_description_table.h"
#include "usbdriver/descriptors/mixer_layouts.h"
#include "usbdriver/kernel/control_request.h"
#include "usbdriver/kernel/zk_kernel_device.h"

namespace {

// Starts on its line input, at 0 dB.
constexpr DeviceId kLineInputProduct{0x1502, 0x2AAE};
// Its input is also its clock, and a change of either takes a new configuration.
constexpr DeviceId kSyncedInputProduct{0x0DBA, 0x1000};
// Two models share these IDs; the one that plays 32 kHz has other controls.
constexpr DeviceId kTwoModelProduct{0x041E, 0x3010};

// The three products with an input monitoring switch, by how it is worked.
constexpr DeviceId kRoutingMonitorProduct{0x133E, 0x6000};
constexpr DeviceId kVendorMonitorProduct{0x0CCD, 0x0014};
constexpr DeviceId kMuteMonitorProduct{0x0499, 0x1004};
constexpr uint8_t kMonitorMuteUnit = 6;

// The wIndex of the vendor requests that work those switches.
constexpr uint16_t kMonitorOffSwitch = 1;
constexpr uint16_t kRoutingOffSwitch = 2;
constexpr uint16_t kMonitorOnSwitch = 3;
constexpr uint16_t kRoutingOnSwitch = 4;

constexpr uint16_t kSelectorControl = 0x0000;
constexpr uint16_t kMuteControl = 0x0100;
constexpr uint16_t kVolumeControl = 0x0200;

// Some of these devices refuse requests for a while after they were configured.
constexpr int kMostRepeats = 100;

constexpr uint16_t unitIndex(uint8_t unitId) {
    return unitId << 8;
}

constexpr ControlRequest interfaceRequest(RequestType type, uint8_t request, uint16_t value, uint16_t index) {
    return {.direction = request == kSetCur ? RequestDirection::Out : RequestDirection::In,
            .type = type,
            .recipient = RequestRecipient::Interface,
            .request = request,
            .value = value,
            .index = index};
}

// The data keeps its value when the device never answers.
template <typename Value>
void transfer(ZkKernelDevice& device, const ControlRequest& request, Value& data, int repeats = kMostRepeats) {
    for (int repeat = 0; repeat < repeats; ++repeat) {
        Value buffer = data;
        if (NT_SUCCESS(sendVendorOrClassRequest(device, request, &buffer, sizeof(buffer)))) {
            data = buffer;
            return;
        }
    }
}

template <typename Value>
void readControl(ZkKernelDevice& device, uint8_t request, uint16_t control, uint16_t unit, Value& value) {
    transfer(device, interfaceRequest(RequestType::Class, request, control, unit), value);
}

template <typename Value>
void writeControl(ZkKernelDevice& device, uint16_t control, uint16_t unit, Value value) {
    transfer(device, interfaceRequest(RequestType::Class, kSetCur, control, unit), value);
}

void writeVendorSwitch(ZkKernelDevice& device, uint16_t index, bool on) {
    uint8_t value = on ? 1 : 0;
    transfer(device, interfaceRequest(RequestType::Vendor, kSetCur, 0, index), value);
}

// The first channel is the one part of a strip's layout that a client can set. It must not reach into the high byte,
// which names the control.
uint16_t volumeControl(const MixerControl& strip, size_t entry) {
    const bool master = strip.channelCount == MixerControl::kMasterChannelOnly;
    return kVolumeControl | (master ? 0 : static_cast<uint8_t>(strip.firstChannel + entry + 1));
}

// --- Reading the device ---

void readMixerVolumes(ZkKernelDevice& device, MixerControl& strip) {
    for (size_t entry = 0; entry < strip.volumeCount(); ++entry) {
        const uint16_t control = volumeControl(strip, entry);
        MixerVolume& volume = strip.volumes[entry];
        readControl(device, kGetCur, control, strip.volumeUnit, volume.Volume);
        readControl(device, kGetMin, control, strip.volumeUnit, volume.minimum);
        readControl(device, kGetMax, control, strip.volumeUnit, volume.maximum);
    }
}

void readMixerMute(ZkKernelDevice& device, MixerControl& strip) {
    if (strip.channelCount != 0) {
        readControl(device, kGetCur, kMuteControl, strip.muteUnit, strip.Mute);
    }
}

void initMixerControl(ZkKernelDevice& device, MixerControl& strip, const StripLayout& layout) {
    std::ranges::copy(std::string_view(layout.name), strip.name.begin());
    strip.channelCount = layout.channelCount;
    strip.firstChannel = layout.firstChannel;
    strip.volumeUnit = unitIndex(layout.volumeUnit);
    strip.muteUnit = unitIndex(layout.muteUnit);
    if (strip.volumeUnit != 0) {
        strip.hasVolume = 1;
        readMixerVolumes(device, strip);
    }
    if (strip.muteUnit != 0) {
        strip.hasMute = 1;
        readMixerMute(device, strip);
    }
}

uint8_t readSelectorUnit(ZkKernelDevice& device, uint16_t unit) {
    uint8_t position = 0;
    readControl(device, kGetCur, kSelectorControl, unit, position);
    return position >= 1 && position <= MixerBank::kMaxStrips ? 1 << (position - 1) : 0;
}

void initMixerBank(ZkKernelDevice& device, MixerBank& bank, const BankLayout& layout) {
    bank.kind = layout.kind;
    bank.selectorUnit = unitIndex(layout.selectorUnit);
    for (const StripLayout& strip : layout.strips) {
        if (strip.name != nullptr) {
            initMixerControl(device, bank.strips[bank.stripCount++], strip);
        }
    }
    if (layout.readsSelection) {
        bank.selection = readSelectorUnit(device, bank.selectorUnit);
    }
}

bool isOtherModel(const ZkKernelDevice& device, DeviceId id) {
    const DeviceDescriptionTable* table = device.getDeviceDescriptionTable();
    return id == kTwoModelProduct && table != nullptr &&
           findAltSetting(*table, 0, 32000, 16, 2, /*listedRatesOnly=*/false, /*wantOutput=*/true).found;
}

void initInputMonitoring(ZkKernelDevice& device, DeviceId id, SelectorsRecord& record) {
    if (id == kMuteMonitorProduct) {
        record.hasInputMonitoring = 1;
        record.InputMonitoringOn = 1;
    } else if (id == kVendorMonitorProduct || id == kRoutingMonitorProduct) {
        record.hasInputMonitoring = 1;
        record.InputMonitoringASIOControlled = 1;
    }
    if (id == kRoutingMonitorProduct) {
        transfer(device, interfaceRequest(RequestType::Vendor, kGetCur, 0, kMonitorOffSwitch), record.InputMonitoringOn,
                 /*repeats=*/1);
    }
}

// --- Writing to it; each step answers whether it found a change ---

bool applySelectorsStrip(ZkKernelDevice& device, const MixerControl& reference, const MixerControl& wanted,
                         bool force) {
    bool changed = wanted.NotGang != reference.NotGang;
    if (wanted.hasMute != 0 && (force || wanted.Mute != reference.Mute)) {
        writeControl(device, kMuteControl, wanted.muteUnit, wanted.Mute);
        changed = true;
    }
    const size_t volumeCount = wanted.hasVolume != 0 ? wanted.volumeCount() : 0;
    for (size_t entry = 0; entry < volumeCount; ++entry) {
        const int16_t volume = wanted.volumes[entry].Volume;
        writeControl(device, volumeControl(wanted, entry), wanted.volumeUnit, volume);
        changed |= force || volume != reference.volumes[entry].Volume;
    }
    return changed;
}

void copyLayout(const MixerBank& reference, MixerBank& bank) {
    bank.stripCount = reference.stripCount;
    bank.kind = reference.kind;
    bank.selectorUnit = reference.selectorUnit;
    for (size_t index = 0; index < MixerBank::kMaxStrips; ++index) {
        const MixerControl& from = reference.strips[index];
        MixerControl& to = bank.strips[index];
        to.name = from.name;
        to.channelCount = from.channelCount;
        to.hasMute = from.hasMute;
        to.muteUnit = from.muteUnit;
        to.hasVolume = from.hasVolume;
        to.volumeUnit = from.volumeUnit;
    }
}

bool applySelection(ZkKernelDevice& device, const MixerBank& reference, const MixerBank& wanted) {
    bool changed = wanted.selection != reference.selection;
    if (!std::has_single_bit(wanted.selection)) {
        return changed;
    }
    const int index = std::countr_zero(wanted.selection);
    if (wanted.selectorUnit != 0) {
        // Strips may share a feature unit, which then holds the values of the strip that was selected before.
        writeControl(device, kSelectorControl, wanted.selectorUnit, static_cast<uint8_t>(index + 1));
        changed |= applySelectorsStrip(device, reference.strips[index], wanted.strips[index], /*force=*/true);
    }
    changed |= applySelectorsStrip(device, reference.strips[index], wanted.strips[index], /*force=*/false);
    return changed;
}

bool applySelectorsBank(ZkKernelDevice& device, const MixerBank& reference, MixerBank& wanted) {
    copyLayout(reference, wanted);
    if (wanted.stripCount == 0) {
        return false;
    }
    if (wanted.kind == MixerBankKind::Selector) {
        return applySelection(device, reference, wanted);
    }
    bool changed = false;
    for (int32_t index = 0; index < wanted.stripCount; ++index) {
        changed |= applySelectorsStrip(device, reference.strips[index], wanted.strips[index], /*force=*/false);
    }
    return changed;
}

bool applyInputMonitoring(ZkKernelDevice& device, DeviceId id, const SelectorsRecord& reference,
                          const SelectorsRecord& wanted) {
    if (reference.hasInputMonitoring == 0 || wanted.hasInputMonitoring == 0) {
        return false;
    }
    if (wanted.InputMonitoringOn == reference.InputMonitoringOn) {
        return wanted.InputMonitoringASIOControlled != reference.InputMonitoringASIOControlled;
    }
    const bool on = wanted.InputMonitoringOn != 0;
    if (id == kMuteMonitorProduct) {
        writeControl<uint8_t>(device, kMuteControl, unitIndex(kMonitorMuteUnit), on ? 0 : 1);
    } else if (id == kVendorMonitorProduct) {
        writeVendorSwitch(device, kMonitorOnSwitch, on);
    } else if (id == kRoutingMonitorProduct) {
        writeVendorSwitch(device, on ? kMonitorOnSwitch : kMonitorOffSwitch, on);
    }
    return true;
}

bool applyRoutingAccess(ZkKernelDevice& device, DeviceId id, const SelectorsRecord& reference,
                        const SelectorsRecord& wanted) {
    if (id != kRoutingMonitorProduct) {
        return false;
    }
    const bool on = wanted.RoutingAccess != 0;
    writeVendorSwitch(device, on ? kRoutingOnSwitch : kRoutingOffSwitch, on);
    return wanted.RoutingAccess != reference.RoutingAccess;
}

bool isValidSyncSelection(int32_t syncKind, uint8_t selection) {
    return syncKind >= 0 && static_cast<size_t>(syncKind) <= SelectorsRecord::kMaxSyncOptions &&
           selection >> syncKind == 0;
}

bool applySelectorsSync(const SelectorsRecord& reference, SelectorsRecord& wanted) {
    if (!isValidSyncSelection(wanted.syncKind, wanted.SyncSelection)) {
        wanted.SyncSelection = reference.SyncSelection;
    }
    return wanted.SyncSelection != reference.SyncSelection;
}

// --- What two products start with ---

void selectLineInput(ZkKernelDevice& device, MixerBank& inputs) {
    constexpr size_t kLineStrip = 1;
    inputs.selection = 1 << kLineStrip;
    for (MixerVolume& volume : inputs.strips[kLineStrip].volumes) {
        volume.Volume = 0;
    }
    applySelectorsBank(device, inputs, inputs);
}

void offerInputsAsClocks(SelectorsRecord& record) {
    record.inBank.selection = 1;
    record.SyncSelection = record.inBank.selection;
    record.syncKind = record.inBank.stripCount;
    for (int32_t index = 0; index < record.syncKind; ++index) {
        record.syncOptionNames[index] = record.inBank.strips[index].name;
    }
}

}  // namespace

void setSelectorsDefaults(ZkKernelDevice& device, DeviceId id, SelectorsRecord& record) {
    // Assigning an empty record would fill most of a stack frame.
    std::memset(static_cast<void*>(&record), 0, sizeof(record));

    if (const MixerLayout* layout = findMixerLayout(id); layout != nullptr && !isOtherModel(device, id)) {
        initMixerBank(device, record.outBank, layout->out);
        initMixerBank(device, record.inBank, layout->in);
        initMixerBank(device, record.monitorBank, layout->monitor);
    }
    initInputMonitoring(device, id, record);
    if (id == kLineInputProduct) {
        selectLineInput(device, record.inBank);
    } else if (id == kSyncedInputProduct) {
        offerInputsAsClocks(record);
    }
}

bool applySelectors(ZkKernelDevice& device, DeviceId id, const SelectorsRecord& reference, SelectorsRecord& wanted,
                    bool& changed, bool& reconfigure) {
    wanted.syncKind = reference.syncKind;
    wanted.syncOptionNames = reference.syncOptionNames;

    reconfigure = id == kSyncedInputProduct && wanted.inBank.selection != reference.inBank.selection;
    if (reconfigure) {
        wanted.SyncSelection = wanted.inBank.selection;
    }
    changed = reconfigure;
    changed |= applyInputMonitoring(device, id, reference, wanted);
    changed |= applyRoutingAccess(device, id, reference, wanted);
    changed |= applySelectorsBank(device, reference.monitorBank, wanted.monitorBank);
    changed |= applySelectorsBank(device, reference.inBank, wanted.inBank);
    changed |= applySelectorsBank(device, reference.outBank, wanted.outBank);
    if (applySelectorsSync(reference, wanted)) {
        changed = true;
        reconfigure |= id == kSyncedInputProduct;
    }
    return changed;
}
