/*
 * Answers questions about one device from its ids, its description table and its selectors record,
 * and keeps the format it streams in. Product tables searched by id supply display names and model
 * classes. The current rate is held apart from the rest of the current format, and currentFormat
 * joins the two again. rememberFormat stores that result in a registry subkey named after the
 * rate, and rememberedFormat reads the same values back when a format is wanted for that rate.
 */
#include "asio/driver/zk_device_proxy.h"

#include <algorithm>

#include "asio/driver/format_text.h"
#include "shared/device_specific.h"
#include "shared/product_lists.h"

namespace {

struct DisplayNames {
    DeviceId id;
    const char* vendor = nullptr;
    const char* product = nullptr;
};

constexpr DisplayNames kDisplayNames[] = {
    {{0x0C45, 0x17EF}, "", "Corvid Deck"},
    {{0x0C45, 0x17FD}, "Fernhold", "Nilo 5.1 USB"},
    {{0x0C45, 0x167F}, "Brevant", "Brevant 5.1 USB"},
    {{0x0CCD, 0x0028}, "Skarvo", "Pellin 5.1"},
};

// Kind 0 is a listed class too, so a product missing from the table must be told apart by a null
// lookup, not by its kind.
struct ModelClass {
    DeviceId id;
    int32_t kind = 0;
};

constexpr ModelClass kModelClasses[] = {
    {{0x0A92, 0x0011}, 0}, {{0x0A92, 0x0061}, 1}, {{0x0948, 0x1105}, 2}, {{0x0C7D, 0x000A}, 2},
    {{0x0C7D, 0x000B}, 2}, {{0x0948, 0x1110}, 2}, {{0x0A92, 0x0021}, 3}, {{0x0A92, 0x0031}, 3},
    {{0x0A92, 0x0053}, 3}, {{0x0A92, 0x0051}, 3}, {{0x0A92, 0x0071}, 3}, {{0x0CCD, 0x0014}, 4},
};

// Its monitor byte is an attenuation, not a switch.
constexpr DeviceId kAttenuatedMonitorProduct = {0x0A4E, 0x4040};
constexpr uint8_t kMonitorFullyAttenuated = 0xC0;

// At 88.2 and 96 kHz these only play, unless another format is remembered.
constexpr DeviceId kPlaybackOnlyAtDoubleRateProducts[] = {{0x0A4E, 0x4040}, {0x0A4E, 0x2040}};

// Pairs a registry value with the field it holds, so that storing and loading walk one list and
// cannot drift apart. The rate is not in the list because it names the subkey.
struct RememberedValue {
    const char* name = nullptr;
    uint32_t StreamFormat::* field = nullptr;
};

constexpr RememberedValue kRememberedValues[] = {
    {"IN_CHA", &StreamFormat::inChannels},    {"IN_RES", &StreamFormat::inResolution},
    {"OUT_CHA", &StreamFormat::outChannels},  {"OUT_RES", &StreamFormat::outResolution},
    {"CONFIG", &StreamFormat::configuration},
};

// Each rate has a subkey of its own: 48000 leads to "Last_48000".
std::unique_ptr<AsioRegistry> openFormatMemory(const AsioRegistry& settings, uint32_t rate) {
    ZkString name;
    name.format("Last_%d", rate);
    return settings.openSubKey(name.cStr());
}

CapabilityMatrix::Formats listFormats(const DeviceDescriptionTable& table, uint32_t configuration, uint32_t rate) {
    CapabilityMatrix::Formats formats;
    for (uint32_t resolution = 0; resolution < kResolutions.size(); ++resolution) {
        for (uint32_t channels = 1; channels <= kMaxChannels; ++channels) {
            // A search that allows rate ranges finds the listed rates too.
            const auto isOffered = [&](bool output) {
                return findAltSetting(table, configuration, rate, kResolutions[resolution], channels, false, output)
                    .found;
            };
            // A count of n channels sits at index n - 1, so stereo is found at [resolution][1].
            formats[resolution][channels - 1] = {.output = isOffered(true), .input = isOffered(false)};
        }
    }
    return formats;
}

}  // namespace

bool ZkDeviceProxy::isBulkProtocolProduct() const {
    // The leading :: is needed, as the plain name would find this member instead of the free
    // function.
    return ::isBulkProtocolProduct(deviceId(), mHighSpeed);
}

bool ZkDeviceProxy::lacksHighSpeed() const {
    DeviceSpecific profile;
    profile.initDevSpec(deviceId().idVendor, deviceId().idProduct);
    return profile.mbNeedsHighSpeed && !mHighSpeed;
}

bool ZkDeviceProxy::isModelClass(int32_t kind) const {
    const ModelClass* model = findProduct(kModelClasses, deviceId());
    return model != nullptr && model->kind == kind;
}

void ZkDeviceProxy::describe(ZkAsioDeviceRecord& record) const {
    record = {.deviceInstance = mDeviceInstance, .id = deviceId()};
    // The name goes in as an argument, so a percent sign in it is not taken for a format.
    formatText(record.productName, sizeof(record.productName), "%s", mProductName.cStr());
}

// Must run after the reported names are read, or they would overwrite these. A product without an
// entry keeps its reported names.
void ZkDeviceProxy::applyDisplayNames() {
    if (const DisplayNames* names = findProduct(kDisplayNames, deviceId())) {
        mVendorName.assign(names->vendor);
        mProductName.assign(names->product);
    }
}

bool ZkDeviceProxy::hasInputMonitor() const {
    SelectorsRecord record;
    return readMonitorableSelectors(record);
}

// Changes one field of the record just read and writes the whole record back, so the other
// selectors keep their values. Does nothing if the device has no switchable monitor.
void ZkDeviceProxy::setInputMonitor(int32_t /*channel*/, bool on) {
    SelectorsRecord record;
    if (!readMonitorableSelectors(record)) {
        return;
    }
    if (deviceId() == kAttenuatedMonitorProduct) {
        // The sense is reversed here: on is 0, no attenuation, and off is 0xC0.
        record.InputMonitoringOn = on ? 0 : kMonitorFullyAttenuated;
    } else {
        record.InputMonitoringOn = on ? 1 : 0;
    }
    writeSelectors(record);
}

bool ZkDeviceProxy::readMonitorableSelectors(SelectorsRecord& record) const {
    // The read comes first because it fills the two fields tested after it.
    return readSelectors(record) && record.hasInputMonitoring != 0 && record.InputMonitoringASIOControlled != 0;
}

void ZkDeviceProxy::buildCapabilityMatrix(CapabilityMatrix& matrix) const {
    matrix = {};
    // Configurations beyond the size of the matrix are left out, which keeps the index below in
    // range. Unused entries stay as the reset above made them.
    matrix.configurationCount = std::min<uint32_t>(mDescriptionTable.configurationCount, matrix.formats.size());
    for (uint32_t configuration = 0; configuration < matrix.configurationCount; ++configuration) {
        for (uint32_t rate = 0; rate < kSampleRates.size(); ++rate) {
            matrix.formats[configuration][rate] = listFormats(mDescriptionTable, configuration, rateFromIndex(rate));
        }
    }
}

void ZkDeviceProxy::setCurrentFormat(const StreamState& state) {
    mCurrentFormat = state.format;
    mCurrentRate = state.format.rate;
}

StreamFormat ZkDeviceProxy::currentFormat() const {
    // The stored format's own rate may be out of date, since setCurrentRate changes just the
    // atomic. After a format at 48000 and setCurrentRate(44100), this answers 44100 with the
    // channels and resolutions of the earlier format.
    StreamFormat format = mCurrentFormat;
    format.rate = mCurrentRate;
    return format;
}

void ZkDeviceProxy::rememberFormat(const AsioRegistry& settings) const {
    const StreamFormat format = currentFormat();

    // No format has been in use yet.
    if (format.rate == 0) {
        return;
    }
    const auto memory = openFormatMemory(settings, format.rate);
    for (const auto& [name, field] : kRememberedValues) {
        memory->writeDword(name, format.*field);
    }
}

std::optional<StreamFormat> ZkDeviceProxy::rememberedFormat(uint32_t rate, const AsioRegistry& settings) const {
    const auto memory = openFormatMemory(settings, rate);
    StreamFormat format{.rate = rate};
    // Stops at the first value that cannot be read. A partly stored format is thus never returned,
    // and the search goes on as if nothing were remembered.
    if (std::ranges::all_of(kRememberedValues, [&](const RememberedValue& value) {
            return memory->readDword(value.name, format.*value.field, 0);
        })) {
        return format;
    }
    if ((rate == 88200 || rate == 96000) && deviceId().isOneOf(kPlaybackOnlyAtDoubleRateProducts)) {
        // The input channel count and the configuration are not named here, so they keep the
        // defaults of StreamFormat.
        return StreamFormat{.rate = rate, .inResolution = 24, .outChannels = 2, .outResolution = 24};
    }
    return std::nullopt;
}
