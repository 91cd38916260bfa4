// From a device's configuration descriptors to its description table, with the repairs that some products need on the
// way.
#include <algorithm>
#include <cstring>
#include <memory>
#include <span>
#include <utility>

#include "usbdriver/descriptors/descriptor_quirks.h"
#include "usbdriver/engine/zk_device.h"
#include "usbdriver/kernel/control_request.h"

namespace {

// Interfaces that call themselves vendor-specific, by the offset of their class in the descriptor set. They are patched
// before the parse, which keeps class-specific descriptors by the subclass.
struct ClassPatch {
    DeviceId id;
    size_t offset;
    uint8_t subclass;
};

// Offset 14 is the 9 bytes of the configuration descriptor plus 5, the place of bInterfaceClass in
// the interface descriptor after it. 23 and 32 lie one and two 9-byte descriptors further on.
constexpr ClassPatch kClassPatches[] = {{{0x0DBA, 0x1000}, 14, kAudioControlSubclass},
                                        {{0x0DBA, 0x1000}, 23, kAudioStreamingSubclass},
                                        {{0x0DBA, 0x1000}, 32, kAudioStreamingSubclass},
                                        {{0x1604, 0x8006}, 14, kAudioStreamingSubclass}};

constexpr DeviceId kStereoOnlyProducts[] = {{0x0644, 0x800E}, {0x0644, 0x8021}};
constexpr DeviceId kEightChannelProduct{0x03EB, 0x4308};
constexpr DeviceId kHighResolutionProduct{0x0CCD, 0x0014};
constexpr DeviceId kStereoWithoutMidiProduct{0x041E, 0x3000};
constexpr DeviceId kTwoRateProduct{0x1654, 0x0104};
constexpr DeviceId kHandshakeProduct{0x0926, 0x0100};

// Writes into the caller's buffer. The class and the subclass are neighbours, so both must lie
// within the set, and a patch that would reach beyond a short set is skipped.
void patchInterfaceClasses(std::span<uint8_t> set, DeviceId id) {
    for (const ClassPatch& patch : kClassPatches) {
        if (patch.id == id && patch.offset + 1 < set.size()) {
            set[patch.offset] = kAudioClass;
            set[patch.offset + 1] = patch.subclass;
        }
    }
}

// Visits the streaming records in every alternate setting of the interfaces that carry audio in or
// out, in all configurations. Other interfaces are passed over.
template <typename Action>
void forEachFormat(const KernelObjectList<UsbConfigurationRecord>& configurations, Action action) {
    for (const UsbConfigurationRecord* configuration : configurations) {
        for (const UsbInterfaceRecord* top : configuration->interfaces) {
            if (!top->isAudioInput() && !top->isAudioOutput()) {
                continue;
            }
            for (const UsbInterfaceRecord* setting : top->alternates) {
                for (UsbAudioStreamingDescriptorRecord* record : setting->asDescriptors) {
                    action(*record);
                }
            }
        }
    }
}

// Unwanted records are cleared in place and not taken out of their lists here, so the walk can go
// on while it removes.
template <typename Predicate>
void removeFormats(const KernelObjectList<UsbConfigurationRecord>& configurations, Predicate unwanted) {
    forEachFormat(configurations, [&](UsbAudioStreamingDescriptorRecord& format) {
        if (unwanted(format)) {
            format.clear();
        }
    });
}

void widenToEightChannels(const UsbConfigurationRecord& configuration) {
    // The format follows the setting's general descriptor.
    constexpr int32_t kFormatPosition = 1;
    // A setting or a descriptor that is not there is passed over, so a device with only one of the
    // two interfaces still gets that one widened.
    for (const uint8_t number : {1, 2}) {
        const UsbInterfaceRecord* setting = configuration.findSetting(number, 1);
        if (auto* format = setting != nullptr ? setting->getStreamingDescriptor(kFormatPosition) : nullptr) {
            format->setChannels(8);
        }
    }
}

void hideMidiInterfaces(const KernelObjectList<UsbConfigurationRecord>& configurations) {
    for (const UsbConfigurationRecord* configuration : configurations) {
        // Each round looks for the first MIDI interface again. The loop ends only because a zeroed
        // class and subclass no longer match, so those assignments must stay.
        while (UsbInterfaceRecord* midi = configuration->findMidiStreamingInterface()) {
            midi->bNumEndpoints = 0;
            midi->bInterfaceClass = 0;
            midi->bInterfaceSubClass = 0;
            midi->bInterfaceProtocol = 0;
        }
    }
}

// An asynchronous output plays right only as fast as the device takes its samples, which its feedback endpoint tells.
// The streams read that endpoint in every frame or microframe in which the bus polls it, and so one polled less often
// than once a frame would never be read: its setting is left out, as one whose audio endpoint's interval does not fit.
void leaveOutUnfollowedOutputs(const UsbConfigurationRecord& configuration, bool highSpeed) {
    for (const UsbInterfaceRecord* top : configuration.interfaces) {
        for (UsbInterfaceRecord* setting : top->alternates) {
            const UsbEndpointRecord* output = setting->endpoints.findFirst(
                [](const UsbEndpointRecord& endpoint) { return endpoint.classFeedbackEndpoint() != nullptr; });
            const UsbEndpointRecord* feedback = output != nullptr ? output->classFeedbackEndpoint() : nullptr;
            if (feedback == nullptr || isocPacketsPerBusFrame(feedback->bInterval, highSpeed) != 0 ||
                setting->asDescriptors.findFirst(&UsbAudioStreamingDescriptorRecord::isFormatTypeI) == nullptr) {
                continue;
            }
            DbgPrint(
                "Interface %u setting %u left out: its output's feedback endpoint %02X has bInterval %u, and "
                "feedback is read here in every frame or microframe only\n",
                setting->bInterfaceNumber, setting->bAlternateSetting, feedback->bEndpointAddress, feedback->bInterval);
            // Leaving a setting out means clearing its formats; the interface record itself
            // remains in the configuration.
            for (UsbAudioStreamingDescriptorRecord* format : setting->asDescriptors) {
                format->clear();
            }
        }
    }
}

// Gives a direction without channels the channel count and resolution of the other. With 2
// channels of 24 bits in and none out, the output becomes 2 channels of 24 bits. If both are
// empty, both stay so.
void useBothDirections(StreamFormat& format) {
    if (format.inChannels == 0) {
        format.inChannels = format.outChannels;
        format.inResolution = format.outResolution;
    }
    if (format.outChannels == 0) {
        format.outChannels = format.inChannels;
        format.outResolution = format.inResolution;
    }
}

}  // namespace

void ZkDevice::discardConfigurations() {
    clearConfiguration();
    mConfigurations.releaseAll();
}

// Takes one configuration through a fixed order: patch the raw bytes, parse them, leave out
// settings that cannot be used, add the record to the list, and then repair the formats. It
// returns false if the set is empty, or if the record cannot be created, parsed or added.
bool ZkDevice::fixupConfiguration(ByteReader& descriptorSet) {
    if (descriptorSet.remaining() == 0) {
        return false;
    }
    patchInterfaceClasses(descriptorSet.unread(), deviceId());
    if (deviceId().isOneOf(kStereoOnlyProducts)) {
        // Set before the parse, so these counts stand even if the parse fails.
        mStreamState.format.inChannels = 2;
        mStreamState.format.outChannels = 2;
    }

    auto configuration = std::make_unique<UsbConfigurationRecord>();
    if (configuration == nullptr || !configuration->parse(descriptorSet, deviceId())) {
        return false;
    }
    // These checks come before applyDescriptorQuirks. A device whose quirks rewrite its
    // descriptors is exempt, since it would be judged by what is about to be replaced.
    if (!rewritesDescriptors(mDeviceSpecific)) {
        configuration->leaveOutUnreadableSettings();
        leaveOutUnfollowedOutputs(*configuration, mHighSpeed);
    }
    if (mConfigurations.adopt(std::move(configuration)) == nullptr) {
        return false;
    }

    // The repairs work on the whole list, so they come after the record was added. With a second
    // configuration they run over the first one again, and any new repair must therefore bear
    // being repeated.
    repairProductFormats();
    applyDescriptorQuirks(mConfigurations, mDeviceSpecific);
    if (mDeviceSpecific.mbMonoInput) {
        promoteMonoFormats();
    }
    return true;
}

void ZkDevice::repairProductFormats() {
    const DeviceId id = deviceId();
    if (id == kEightChannelProduct) {
        // Configuration 0 exists here, because fixupConfiguration has just added one.
        widenToEightChannels(*mConfigurations.get(0));
    } else if (id == kHighResolutionProduct) {
        preferHighResolutionFormats();
        useBothDirections(mStreamState.format);
    } else if (id == kStereoWithoutMidiProduct) {
        hideMidiInterfaces(mConfigurations);
        removeFormats(mConfigurations, [](const auto& format) { return format.channels() > 2; });
    } else if (id == kTwoRateProduct) {
        for (const uint32_t rate : {32000, 88200, 96000}) {
            removeSampleRate(rate);
        }
        // This happens before fixupConfiguration promotes mono formats, which would turn them into
        // stereo ones that this test no longer finds.
        removeFormatsWithChannels(1);
    }
}

// Drops the 16-bit formats only if there is something better to use. Without memory for the table
// the formats stay as they are.
void ZkDevice::preferHighResolutionFormats() {
    const auto table = allocateZeroed<DeviceDescriptionTable>();
    if (table == nullptr) {
        return;
    }
    buildDescriptionTable(*table);
    const auto offers24Bits = [&](uint32_t rate, bool wantOutput) {
        return findAltSetting(*table, 0, rate, 24, 2, /*listedRatesOnly=*/true, wantOutput).found;
    };
    // One of the two is enough, and the removal then covers inputs and outputs alike.
    if (offers24Bits(96000, /*wantOutput=*/false) || offers24Bits(44100, /*wantOutput=*/true)) {
        removeFormatsWithBits(16);
    }
}

void ZkDevice::removeFormatsWithBits(uint8_t bits) {
    removeFormats(mConfigurations, [bits](const auto& format) { return format.bitResolution() == bits; });
}

void ZkDevice::removeFormatsWithChannels(uint8_t channels) {
    removeFormats(mConfigurations, [channels](const auto& format) { return format.channels() == channels; });
}

// A continuous range cannot have a hole, so a range that contains the rate is removed whole:
// taking 88200 out of 32000 to 96000 also loses 44100 there. Where rates are listed one by one,
// only the matching entry goes.
void ZkDevice::removeSampleRate(uint32_t rate) {
    removeFormats(mConfigurations, [rate](const auto& format) {
        return format.isContinuous() && format.minRate() <= rate && rate <= format.maxRate();
    });
    forEachFormat(mConfigurations, [rate](UsbAudioStreamingDescriptorRecord& format) {
        for (size_t index = 0; index < format.rateCount(); ++index) {
            if (format.rateAt(index) == rate) {
                format.clearRateAt(index);
                // Leaves the lambda for this format only, and the walk continues with the next.
                // One match is cleared per format.
                return;
            }
        }
    });
}

// Outputs are promoted as well as inputs, since forEachFormat visits both.
void ZkDevice::promoteMonoFormats() {
    forEachFormat(mConfigurations, [](UsbAudioStreamingDescriptorRecord& format) {
        if (format.channels() == 1) {
            format.setChannels(2);
        }
    });
}

UsbConfigurationRecord* ZkDevice::getConfiguration(uint32_t index) const {
    return mConfigurations.get(static_cast<int32_t>(index));
}

// The count returned is the one the device reports, up to the table's limit, and not the number of
// entries filled. A configuration that was never added keeps its zeroed entry and is still
// counted, so a reader of the table has to expect empty ones.
uint8_t ZkDevice::buildDescriptionTable(DeviceDescriptionTable& table) const {
    // Assigning an empty table would build one on the stack first.
    std::memset(static_cast<void*>(&table), 0, sizeof(table));
    table.idVendor = mDeviceDescriptor.idVendor;
    table.idProduct = mDeviceDescriptor.idProduct;
    table.configurationCount =
        std::min<uint8_t>(mDeviceDescriptor.bNumConfigurations, DeviceDescriptionTable::kMaxConfigurations);
    for (uint8_t index = 0; index < table.configurationCount; ++index) {
        if (const UsbConfigurationRecord* configuration = getConfiguration(index)) {
            configuration->summarize(table.configurations[index], deviceId());
        }
    }
    return table.configurationCount;
}

// Sends the message and then asks for an answer, up to five times. It waits 20 ms in each attempt,
// so it may be called only where the thread can sleep. For any other product it returns false
// without a request.
bool ZkDevice::vendorHandshake(uint8_t message) {
    constexpr int kTries = 5;
    constexpr int32_t kAnswerDelayMs = 20;
    constexpr ControlRequest kSend = {.request = 0x01, .value = 0x00F0, .index = 0x01F0};
    constexpr ControlRequest kFetch = {.direction = RequestDirection::In, .request = 0x81, .value = 0x00F0};

    if (deviceId() != kHandshakeProduct) {
        return false;
    }
    for (int attempt = 0; attempt < kTries; ++attempt) {
        // Set anew for each attempt, because the fetch below uses the same byte for the answer.
        uint8_t byte = message;
        const NTSTATUS sent = sendVendorOrClassRequest(kernelDevice(), kSend, &byte, sizeof(byte));
        sleepMs(kAnswerDelayMs);
        // A completed fetch counts as success, and the value of the answer is not looked at. If
        // the send failed, nothing is fetched and the wait has served as the pause before the next
        // attempt.
        if (NT_SUCCESS(sent) && NT_SUCCESS(sendVendorOrClassRequest(kernelDevice(), kFetch, &byte, sizeof(byte)))) {
            return true;
        }
    }
    return false;
}
