// The registers of the WM8776 codecs. The chips cannot be read, so the driver keeps a shadow of what it has written,
// and a copy in the registry from which it programs them after every configuration.
#include <algorithm>

#include "usbdriver/engine/stream_pause.h"
#include "usbdriver/engine/vendor_requests.h"
#include "usbdriver/engine/zk_device.h"
#include "usbdriver/kernel/kernel_string.h"
#include "usbdriver/kernel/registry.h"

namespace {

// In a request's 16-bit value the register's number stands above these bits, which leaves 7 bits
// for it.
constexpr int kValueBits = 9;
constexpr int32_t kCodecRetries = 2;
// Cannot be mistaken for a register's content, which lies between 0 and 511.
constexpr int32_t kNotStored = -1;

struct Codec {
    uint16_t index;
    const WCHAR* key;
};

constexpr Codec kCodecs[WM8776Shadow::kMaxCodecs] = {
    {0x0102, L"\\REGISTRY\\Machine\\System\\CurrentControlSet\\SERVICES\\YR_TZ3_USB_USB\\WM8776_1"},
    {0x0106, L"\\REGISTRY\\Machine\\System\\CurrentControlSet\\SERVICES\\YR_TZ3_USB_USB\\WM8776_2"}};

struct RegisterDefault {
    DeviceId id;
    WM8776Access access;
};

// What a register gets while no value is stored for it. Register 21 chooses the input and register 22 the output.
constexpr RegisterDefault kRegisterDefaults[] = {{{0x0A4A, 0x5B01}, {0, 7, 144}}, {{0x0A4A, 0x5B01}, {0, 21, 1}},
                                                 {{0x0A4A, 0x5B01}, {0, 22, 1}},  {{0x0A4A, 0x5B01}, {1, 7, 144}},
                                                 {{0x0A4A, 0x5B01}, {1, 21, 4}},  {{0x0A4A, 0x5B01}, {1, 22, 1}}};

// The registry value of a register is named by its number.
class RegisterName {
public:
    // Meant to live as a temporary: the text belongs to this object, so use it within the
    // expression that creates it.
    explicit RegisterName(uint32_t reg) { mText.setDecimal(reg); }
    const WCHAR* text() const { return mText.buffer(); }

private:
    FixedUnicodeString<2> mText;
};

// Accepts 0 to 511. A negative number from the registry arrives here as a huge unsigned one, and
// is refused as well.
bool isRegisterValue(const char* caller, uint32_t value) {
    if (value >> kValueBits != 0) {
        DbgPrint("ZkDevice::%s value out of range %08X", caller, value);
        return false;
    }
    return true;
}

}  // namespace

// Clears the shadows first, so that the loaded flags tell which registers this run has written.
// Stored values go first and defaults fill the gaps. A stored value out of range leaves its
// register unloaded, and a default can still take its place.
void ZkDevice::loadWM8776Registers() {
    mWM8776Shadows = {};
    for (uint32_t codec = 0; codec < codecCount(); ++codec) {
        for (uint32_t reg = 0; reg < WM8776Shadow::kRegisterCount; ++reg) {
            const int32_t stored = registryGetLong(kCodecs[codec].key, RegisterName(reg).text(), kNotStored);
            if (stored != kNotStored) {
                WM8776Write(codec, reg, stored, /*redoPostProcessing=*/false);
            }
        }
    }
    for (const auto& [id, access] : kRegisterDefaults) {
        if (id == deviceId()) {
            WM8776SetDefault(access.codec, access.reg, access.value);
        }
    }
}

void ZkDevice::WM8776SetDefault(uint32_t codec, uint32_t reg, uint32_t value) {
    // The range check has to come first, since the codec and the register index the shadow next.
    if (hasCodecRegister("WM8776SetDefault", codec, reg) && !mWM8776Shadows[codec].loaded[reg] &&
        isRegisterValue("WM8776SetDefault", value)) {
        WM8776Write(codec, reg, value, /*redoPostProcessing=*/false);
    }
}

// Shadow, registry and device get the value in that order. The answer tells only that the
// arguments were in range: the outcome of the request is not looked at, so true does not prove
// that the chip has the value.
bool ZkDevice::WM8776Write(uint32_t codec, uint32_t reg, uint32_t value, bool redoPostProcessing) {
    if (!hasCodecRegister("WM8776Write", codec, reg) || !isRegisterValue("WM8776Write", value)) {
        return false;
    }
    mWM8776Shadows[codec].values[reg] = value;
    mWM8776Shadows[codec].loaded[reg] = true;
    registrySetLong(kCodecs[codec].key, RegisterName(reg).text(), static_cast<int32_t>(value));

    // The pause covers the filters too, so that no sample of the new input meets the equaliser of the old one.
    const StreamPause pause(*this);
    // Register 21 with value 4 on the second codec goes out as 21 << 9 | 4, which is 0x2A04, with
    // index 0x0106.
    sendVendorOrClassRequest(kernelDevice(), {.request = kChipRequest,
                                              .value = static_cast<uint16_t>(reg << kValueBits | value),
                                              .index = kCodecs[codec].index,
                                              .retries = kCodecRetries});
    // Still within the pause, which lasts until the function returns. Loading skips this step for
    // each register it writes.
    if (redoPostProcessing) {
        setupInputPostProcessing();
    }
    return true;
}

// Answers from the shadow without a request to the device. On failure the caller's value stays as
// it was.
NTSTATUS ZkDevice::WM8776Get(WM8776Access& access) const {
    if (!isCodecRegisterLoaded("WM8776Get", access)) {
        return STATUS_INVALID_PARAMETER;
    }
    access.value = mWM8776Shadows[access.codec].values[access.reg];
    return STATUS_SUCCESS;
}

// Changes only a register that is loaded already, by a stored value, a default or an earlier
// write. Any other is refused before the write, with the same status as a value out of range.
NTSTATUS ZkDevice::WM8776Set(const WM8776Access& access) {
    const bool written = isCodecRegisterLoaded("WM8776Set", access) &&
                         WM8776Write(access.codec, access.reg, access.value, /*redoPostProcessing=*/true);
    return written ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
}

// Bounds every index into kCodecs and the shadows: a negative count becomes 0, and one beyond the
// table becomes the table's size.
uint32_t ZkDevice::codecCount() const {
    return std::clamp<int32_t>(mDeviceSpecific.mWM8776CodecCount, 0, std::size(kCodecs));
}

// Both numbers are unsigned, so one comparison each is enough: a negative number from a caller
// turns into a large one and fails.
bool ZkDevice::hasCodecRegister(const char* caller, uint32_t codec, uint32_t reg) const {
    if (codec >= codecCount()) {
        DbgPrint("ZkDevice::%s codec out of range %d", caller, codec);
        return false;
    }
    if (reg >= WM8776Shadow::kRegisterCount) {
        DbgPrint("ZkDevice::%s register out of range %d", caller, reg);
        return false;
    }
    return true;
}

bool ZkDevice::isCodecRegisterLoaded(const char* caller, const WM8776Access& access) const {
    if (!hasCodecRegister(caller, access.codec, access.reg)) {
        return false;
    }
    // Reached only with both indices in range, as the check above returns first.
    if (!mWM8776Shadows[access.codec].loaded[access.reg]) {
        DbgPrint("ZkDevice::%s %d,%d - not loaded", caller, access.codec, access.reg);
        return false;
    }
    return true;
}
