/*
 * Fills the mixer record of a device at the start and later carries a client's wanted record over
 * to the device. setSelectorsDefaults clears the record, builds its banks from the product's
 * layout and reads the current values. applySelectors compares the wanted record with the
 * reference, sends values and reports whether anything changed and whether a new configuration is
 * needed. Both pass a single ControlWalk through all their steps, so one time-out ends the
 * requests of the whole call. The readings go along with the record and keep a value that the
 * device never told from being sent back to it, so the two must stay a pair.
 */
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
// Has one switch that takes 1 or 0, where the routing product has separate ones for on and off.
constexpr DeviceId kVendorMonitorProduct{0x0CCD, 0x0014};
// Monitoring is the opposite of a mute here: on is sent as 0 and off as 1.
constexpr DeviceId kMuteMonitorProduct{0x0499, 0x1004};
constexpr uint8_t kMonitorMuteUnit = 6;

// The wIndex of the vendor requests that work those switches.
constexpr uint16_t kMonitorOffSwitch = 1;
constexpr uint16_t kRoutingOffSwitch = 2;
constexpr uint16_t kMonitorOnSwitch = 3;
constexpr uint16_t kRoutingOnSwitch = 4;

// The high byte of wValue names the control. The low byte is free for the channel, and 0 there is
// the master.
constexpr uint16_t kSelectorControl = 0x0000;
constexpr uint16_t kMuteControl = 0x0100;
constexpr uint16_t kVolumeControl = 0x0200;

// Some of these devices refuse requests for a while after they were configured.
constexpr int kMostRepeats = 100;

// The unit goes into the high byte of wIndex, and the low byte names interface 0. Unit 10 becomes
// 0x0A00, and 0 stays 0, which still means no unit.
constexpr uint16_t unitIndex(uint8_t unitId) {
    return unitId << 8;
}

// The direction follows from the request: only kSetCur sends data, so any other request is made as
// a read.
constexpr ControlRequest interfaceRequest(RequestType type, uint8_t request, uint16_t value, uint16_t index) {
    return {.direction = request == kSetCur ? RequestDirection::Out : RequestDirection::In,
            .type = type,
            .recipient = RequestRecipient::Interface,
            .request = request,
            .value = value,
            .index = index};
}

// One walk over the device's controls. Each waits for the device, under the dispatch lock, so a device that has let a
// request time out is taken to have stopped answering, and the walk leaves its other controls alone.
class ControlWalk {
public:
    explicit ControlWalk(ZkKernelDevice& device) : mDevice(device) {}

    // Answers whether the device took the value, or answered it in whole. Otherwise the data keeps its value.
    template <typename Value>
    bool transfer(const ControlRequest& request, Value& data, int repeats = kMostRepeats) {
        // A refusal is tried again at once, up to the given number of times. A time-out ends the
        // loop, and every later transfer of this walk then returns false without a request.
        for (int repeat = 0; repeat < repeats && !mDeviceIsSilent; ++repeat) {
            // Each attempt starts from a fresh copy, so a failed or partial answer cannot spoil
            // the caller's value or the next attempt.
            Value buffer = data;
            uint32_t transferred = 0;
            const NTSTATUS status = sendVendorOrClassRequest(mDevice, request, &buffer, sizeof(buffer), &transferred);
            if (NT_SUCCESS(status)) {
                // Part of a value is no value: the firmware has not got what was asked for.
                const bool whole = request.direction == RequestDirection::Out || transferred == sizeof(buffer);
                if (whole) {
                    data = buffer;
                }
                // A partial answer is not asked for again, because the request itself succeeded.
                return whole;
            }
            if (hasTimedOut(status)) {
                DbgPrint("Mixer: no answer from the device, its other controls are left as they are\n");
                mDeviceIsSilent = true;
            }
        }
        return false;
    }

private:
    ZkKernelDevice& mDevice;
    // Lasts as long as the walk. The next call makes a new one and so tries the device again.
    bool mDeviceIsSilent = false;
};

// The type of the value sets the length of the transfer, so another type for a field of the record
// also changes the request.
template <typename Value>
bool readControl(ControlWalk& walk, uint8_t request, uint16_t control, uint16_t unit, Value& value) {
    return walk.transfer(interfaceRequest(RequestType::Class, request, control, unit), value);
}

// The result is dropped: a value that the device refuses is not reported to the caller.
template <typename Value>
void writeControl(ControlWalk& walk, uint16_t control, uint16_t unit, Value value) {
    walk.transfer(interfaceRequest(RequestType::Class, kSetCur, control, unit), value);
}

void writeVendorSwitch(ControlWalk& walk, uint16_t index, bool on) {
    uint8_t value = on ? 1 : 0;
    walk.transfer(interfaceRequest(RequestType::Vendor, kSetCur, 0, index), value);
}

// The first channel is the one part of a strip's layout that a client can set. It must not reach into the high byte,
// which names the control.
uint16_t volumeControl(const MixerControl& strip, size_t entry) {
    // A master strip always gives 0x0200. With first channel 0, entry 0 gives 0x0201 and entry 1
    // gives 0x0202, since channels count from 1 behind the master.
    const bool master = strip.channelCount == MixerControl::kMasterChannelOnly;
    return kVolumeControl | (master ? 0 : static_cast<uint8_t>(strip.firstChannel + entry + 1));
}

// --- Reading the device ---

void readMixerVolumes(ControlWalk& walk, MixerControl& strip, uint16_t& read) {
    // Only the current value decides whether a volume is known. A limit that the device does not
    // tell keeps the 0 of the cleared record.
    for (size_t entry = 0; entry < strip.volumeCount(); ++entry) {
        const uint16_t control = volumeControl(strip, entry);
        MixerVolume& volume = strip.volumes[entry];
        if (readControl(walk, kGetCur, control, strip.volumeUnit, volume.Volume)) {
            read |= MixerReadings::volume(entry);
        }
        readControl(walk, kGetMin, control, strip.volumeUnit, volume.minimum);
        readControl(walk, kGetMax, control, strip.volumeUnit, volume.maximum);
    }
}

void readMixerMute(ControlWalk& walk, MixerControl& strip, uint16_t& read) {
    if (strip.channelCount != 0 && readControl(walk, kGetCur, kMuteControl, strip.muteUnit, strip.Mute)) {
        read |= MixerReadings::kMute;
    }
}

void initMixerControl(ControlWalk& walk, MixerControl& strip, const StripLayout& layout, uint16_t& read) {
    // No terminator is copied: the name ends because setSelectorsDefaults cleared the record
    // before.
    std::ranges::copy(std::string_view(layout.name), strip.name.begin());
    strip.channelCount = layout.channelCount;
    strip.firstChannel = layout.firstChannel;
    strip.volumeUnit = unitIndex(layout.volumeUnit);
    strip.muteUnit = unitIndex(layout.muteUnit);
    // The channel count, first channel and unit must be set by now, as the requests are built from
    // them. The strip counts as having a volume even if the device then refuses to tell it.
    if (strip.volumeUnit != 0) {
        strip.hasVolume = 1;
        readMixerVolumes(walk, strip, read);
    }
    if (strip.muteUnit != 0) {
        strip.hasMute = 1;
        readMixerMute(walk, strip, read);
    }
}

// Turns a position, counted from 1, into a mask with one bit: 1, 2 and 3 become 1, 2 and 4. A
// refusal, a position of 0 or one beyond the last strip gives 0, which selects nothing.
uint8_t readSelectorUnit(ControlWalk& walk, uint16_t unit, bool& read) {
    uint8_t position = 0;
    read = readControl(walk, kGetCur, kSelectorControl, unit, position);
    return position >= 1 && position <= MixerBank::kMaxStrips ? 1 << (position - 1) : 0;
}

void initMixerBank(ControlWalk& walk, MixerBank& bank, const BankLayout& layout, MixerReadings::Bank& read) {
    bank.kind = layout.kind;
    bank.selectorUnit = unitIndex(layout.selectorUnit);
    for (const StripLayout& strip : layout.strips) {
        if (strip.name != nullptr) {
            // Named strips move up over unnamed ones, so in a selector bank a gap before a strip
            // would shift its position.
            const int32_t index = bank.stripCount++;
            initMixerControl(walk, bank.strips[index], strip, read.strips[index]);
        }
    }
    if (layout.readsSelection) {
        // Replaces the true that setSelectorsDefaults put there, so a selection that could not be
        // read becomes unknown.
        bank.selection = readSelectorUnit(walk, bank.selectorUnit, read.selection);
    }
}

// The models are told apart by an output setting for 32 kHz, 16 bits and stereo. The description
// table must therefore exist before the defaults are set. Without one, the product is taken for
// the listed model.
bool isOtherModel(const ZkKernelDevice& device, DeviceId id) {
    const DeviceDescriptionTable* table = device.getDeviceDescriptionTable();
    return id == kTwoModelProduct && table != nullptr &&
           findAltSetting(*table, 0, 32000, 16, 2, /*listedRatesOnly=*/false, /*wantOutput=*/true).found;
}

void initInputMonitoring(ControlWalk& walk, DeviceId id, SelectorsRecord& record) {
    if (id == kMuteMonitorProduct) {
        record.hasInputMonitoring = 1;
        // This product is not asked: monitoring is taken to be on at the start.
        record.InputMonitoringOn = 1;
    } else if (id == kVendorMonitorProduct || id == kRoutingMonitorProduct) {
        record.hasInputMonitoring = 1;
        record.InputMonitoringASIOControlled = 1;
    }
    if (id == kRoutingMonitorProduct) {
        // One attempt is enough here. If it fails, the record keeps the 0 it was cleared to.
        walk.transfer(interfaceRequest(RequestType::Vendor, kGetCur, 0, kMonitorOffSwitch), record.InputMonitoringOn,
                      /*repeats=*/1);
    }
}

// --- Writing to it; each step answers whether it found a change ---

// A value that differs is a client's or the store's, and so becomes known whether or not the device takes it.
bool applySelectorsStrip(ControlWalk& walk, const MixerControl& reference, const MixerControl& wanted, bool force,
                         uint16_t& known) {
    // NotGang has no request of its own. It only counts as a change to report.
    bool changed = wanted.NotGang != reference.NotGang;
    const bool muteDiffers = wanted.Mute != reference.Mute;
    if (wanted.hasMute != 0 && (force || muteDiffers)) {
        // A forced write skips a mute that the device never told and that nobody has changed,
        // because the record's value would only be a guess.
        if (muteDiffers || (known & MixerReadings::kMute) != 0) {
            writeControl(walk, kMuteControl, wanted.muteUnit, wanted.Mute);
            known |= MixerReadings::kMute;
        }
        changed = true;
    }
    // Without a volume unit the count is 0, and the loop sends nothing.
    const size_t volumeCount = wanted.hasVolume != 0 ? wanted.volumeCount() : 0;
    for (size_t entry = 0; entry < volumeCount; ++entry) {
        const int16_t volume = wanted.volumes[entry].Volume;
        const bool differs = volume != reference.volumes[entry].Volume;
        // A known volume is sent even if it equals the reference. An unknown one waits until a
        // different value is wanted.
        if (differs || (known & MixerReadings::volume(entry)) != 0) {
            writeControl(walk, volumeControl(wanted, entry), wanted.volumeUnit, volume);
            known |= MixerReadings::volume(entry);
        }
        changed |= force || differs;
    }
    return changed;
}

// Counts, kinds and units come from the reference, so whatever a client wrote there has no effect
// on the requests. This must come before anything in the wanted bank is used.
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

bool applySelection(ControlWalk& walk, const MixerBank& reference, const MixerBank& wanted,
                    MixerReadings::Bank& known) {
    bool changed = wanted.selection != reference.selection;
    known.selection |= changed;
    // Just one input can be selected. A mask of 0 or one like 3, with two bits, sends nothing and
    // leaves the strips alone, but a difference from the reference still counts as a change.
    if (!std::has_single_bit(wanted.selection)) {
        return changed;
    }
    // The way back from readSelectorUnit: mask 4 is index 2, which goes to the unit as position 3.
    const int index = std::countr_zero(wanted.selection);
    if (wanted.selectorUnit != 0) {
        // Strips may share a feature unit, which then holds the values of the strip that was selected before.
        writeControl(walk, kSelectorControl, wanted.selectorUnit, static_cast<uint8_t>(index + 1));
        // The inputs of 0x041E, 0x3000 all use unit 12, so after a switch from Line to Mic the
        // unit still holds the mute and volume of Line. The values of Mic are sent even where they
        // equal the reference, as far as they are known.
        changed |= applySelectorsStrip(walk, reference.strips[index], wanted.strips[index], /*force=*/true,
                                       known.strips[index]);
    }
    changed |=
        applySelectorsStrip(walk, reference.strips[index], wanted.strips[index], /*force=*/false, known.strips[index]);
    return changed;
}

bool applySelectorsBank(ControlWalk& walk, const MixerBank& reference, MixerBank& wanted, MixerReadings::Bank& known) {
    copyLayout(reference, wanted);
    if (wanted.stripCount == 0) {
        return false;
    }
    // In a selector bank only the selected strip is applied. Differences in the others are neither
    // sent nor reported here.
    if (wanted.kind == MixerBankKind::Selector) {
        return applySelection(walk, reference, wanted, known);
    }
    bool changed = false;
    for (int32_t index = 0; index < wanted.stripCount; ++index) {
        changed |= applySelectorsStrip(walk, reference.strips[index], wanted.strips[index], /*force=*/false,
                                       known.strips[index]);
    }
    return changed;
}

bool applyInputMonitoring(ControlWalk& walk, DeviceId id, const SelectorsRecord& reference,
                          const SelectorsRecord& wanted) {
    if (reference.hasInputMonitoring == 0 || wanted.hasInputMonitoring == 0) {
        return false;
    }
    // The switch is as before, so only the ASIO flag can differ. It is kept in the record and not
    // sent.
    if (wanted.InputMonitoringOn == reference.InputMonitoringOn) {
        return wanted.InputMonitoringASIOControlled != reference.InputMonitoringASIOControlled;
    }
    const bool on = wanted.InputMonitoringOn != 0;
    if (id == kMuteMonitorProduct) {
        // The type is given because the number would otherwise be an int, and four bytes would be
        // sent instead of one.
        writeControl<uint8_t>(walk, kMuteControl, unitIndex(kMonitorMuteUnit), on ? 0 : 1);
    } else if (id == kVendorMonitorProduct) {
        writeVendorSwitch(walk, kMonitorOnSwitch, on);
    } else if (id == kRoutingMonitorProduct) {
        // On sends 1 to switch 3, and off sends 0 to switch 1.
        writeVendorSwitch(walk, on ? kMonitorOnSwitch : kMonitorOffSwitch, on);
    }
    return true;
}

bool applyRoutingAccess(ControlWalk& walk, DeviceId id, const SelectorsRecord& reference,
                        const SelectorsRecord& wanted) {
    if (id != kRoutingMonitorProduct) {
        return false;
    }
    const bool on = wanted.RoutingAccess != 0;
    // Sent on every call, changed or not. Only the result depends on the difference.
    writeVendorSwitch(walk, on ? kRoutingOnSwitch : kRoutingOffSwitch, on);
    return wanted.RoutingAccess != reference.RoutingAccess;
}

// No bit may lie at or above the number of options: with 2 options, 0 to 3 pass and 4 fails, since
// 4 >> 2 is 1. The range of syncKind is checked first, because a shift by a negative or too large
// count is undefined.
bool isValidSyncSelection(int32_t syncKind, uint8_t selection) {
    return syncKind >= 0 && static_cast<size_t>(syncKind) <= SelectorsRecord::kMaxSyncOptions &&
           selection >> syncKind == 0;
}

bool applySelectorsSync(const SelectorsRecord& reference, SelectorsRecord& wanted) {
    if (!isValidSyncSelection(wanted.syncKind, wanted.SyncSelection)) {
        // An invalid selection falls back to the one in force and so counts as no change.
        wanted.SyncSelection = reference.SyncSelection;
    }
    return wanted.SyncSelection != reference.SyncSelection;
}

// --- What two products start with ---

void selectLineInput(ControlWalk& walk, MixerBank& inputs, MixerReadings::Bank& known) {
    // The place of "Line" in this product's layout, which makes the selection 2.
    constexpr size_t kLineStrip = 1;
    inputs.selection = 1 << kLineStrip;
    for (MixerVolume& volume : inputs.strips[kLineStrip].volumes) {
        volume.Volume = 0;
    }
    // The bank serves below as both reference and wanted, so nothing differs, and only values
    // marked as known are sent. Without this mark, volumes that could not be read would never be
    // set to 0.
    known.strips[kLineStrip] |= MixerReadings::kAllVolumes;
    known.selection = true;
    applySelectorsBank(walk, inputs, inputs, known);
}

// Input and clock share one mask, and the strips give the options their names. The product's
// layout makes these "Analog" and "S/PDIF (RCA)", with "Analog" selected. The input bank must be
// filled before.
void offerInputsAsClocks(SelectorsRecord& record) {
    record.inBank.selection = 1;
    record.SyncSelection = record.inBank.selection;
    record.syncKind = record.inBank.stripCount;
    for (int32_t index = 0; index < record.syncKind; ++index) {
        record.syncOptionNames[index] = record.inBank.strips[index].name;
    }
}

}  // namespace

void setSelectorsDefaults(ZkKernelDevice& device, DeviceId id, SelectorsRecord& record, MixerReadings& readings) {
    // Assigning an empty record would fill most of a stack frame.
    std::memset(static_cast<void*>(&record), 0, sizeof(record));
    readings = {};
    for (MixerReadings::Bank* bank : {&readings.out, &readings.in, &readings.monitor}) {
        bank->selection = true;
    }

    ControlWalk walk(device);
    if (const MixerLayout* layout = findMixerLayout(id); layout != nullptr && !isOtherModel(device, id)) {
        initMixerBank(walk, record.outBank, layout->out, readings.out);
        initMixerBank(walk, record.inBank, layout->in, readings.in);
        initMixerBank(walk, record.monitorBank, layout->monitor, readings.monitor);
    }
    initInputMonitoring(walk, id, record);
    // Both starts change the input bank, so they come after it has been built from the layout.
    if (id == kLineInputProduct) {
        selectLineInput(walk, record.inBank, readings.in);
    } else if (id == kSyncedInputProduct) {
        offerInputsAsClocks(record);
    }
}

bool applySelectors(ZkKernelDevice& device, DeviceId id, const SelectorsRecord& reference, SelectorsRecord& wanted,
                    bool& changed, bool& reconfigure, MixerReadings& readings) {
    ControlWalk walk(device);
    // The clock options belong to the driver. Taking them from the reference also gives the check
    // of the selection its proper limit.
    wanted.syncKind = reference.syncKind;
    wanted.syncOptionNames = reference.syncOptionNames;

    reconfigure = id == kSyncedInputProduct && wanted.inBank.selection != reference.inBank.selection;
    if (reconfigure) {
        // For this product a new input takes the clock with it and overrides a clock that the
        // client chose in the same call.
        wanted.SyncSelection = wanted.inBank.selection;
    }
    changed = reconfigure;
    // The results are joined with |= and not ||, so every step runs even after an earlier one has
    // found a change.
    changed |= applyInputMonitoring(walk, id, reference, wanted);
    changed |= applyRoutingAccess(walk, id, reference, wanted);
    changed |= applySelectorsBank(walk, reference.monitorBank, wanted.monitorBank, readings.monitor);
    changed |= applySelectorsBank(walk, reference.inBank, wanted.inBank, readings.in);
    changed |= applySelectorsBank(walk, reference.outBank, wanted.outBank, readings.out);
    // Nothing here sends the clock selection. The synced product takes it up through a new
    // configuration, and for other products it is only reported as changed.
    if (applySelectorsSync(reference, wanted)) {
        changed = true;
        reconfigure |= id == kSyncedInputProduct;
    }
    return changed;
}
