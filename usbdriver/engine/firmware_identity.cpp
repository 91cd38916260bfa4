// What the firmware tells about itself. One request gives all of it, more the longer the answer that is asked for.
#include <algorithm>
#include <array>

#include "usbdriver/engine/zk_device.h"
#include "usbdriver/kernel/control_request.h"

namespace {

constexpr DeviceId kChannelCountProducts[] = {{0x15E4, 0x0070}, {0x13B2, 0x0030}, {0x15E4, 0x0079}, {0x15E4, 0x0071},
                                              {0x15E4, 0x0075}, {0x15E4, 0x0074}, {0x15E4, 0x0078}, {0x15E4, 0x0040}};

constexpr DeviceId kIdTextProducts[] = {{0x0644, 0x800E}, {0x0644, 0x8021}, {0x0644, 0x800F}, {0x0644, 0x8020},
                                        {0x0644, 0x8017}, {0x0644, 0x8030}, {0x0644, 0x8034}, {0x0644, 0x8035},
                                        {0x0644, 0x8025}, {0x0644, 0x801E}};

constexpr uint8_t kIdentifyRequest = 0x56;

struct VersionAnswer {
    uint8_t build = 0;
    uint8_t major = 0;
    // The minor version in its tens and the revision in its units.
    uint8_t minor = 0;
};

struct ChannelCountAnswer {
    VersionAnswer version;
    uint8_t outputPairs = 0;
    uint8_t inputPairs = 0;
};

struct IdAnswer {
    VersionAnswer version;
    uint8_t reserved = 0;
    // Terminated only when it is shorter.
    std::array<char, 11> text{};
};

static_assert(sizeof(VersionAnswer) == 3 && sizeof(ChannelCountAnswer) == 5 && sizeof(IdAnswer) == 15);

template <typename Answer>
bool askFirmware(ZkKernelDevice& device, Answer& answer) {
    constexpr ControlRequest kIdentify = {.direction = RequestDirection::In, .request = kIdentifyRequest};
    return NT_SUCCESS(sendVendorOrClassRequest(device, kIdentify, &answer, sizeof(answer)));
}

}  // namespace

void ZkDevice::readFirmwareVersion() {
    mFirmwareVersion = 0;
    mFirmwareId = {};
    if (!hasClockStatus()) {
        return;
    }
    if (VersionAnswer version; askFirmware(kernelDevice(), version)) {
        mFirmwareVersion =
            uint32_t{version.major} << 24 | version.minor / 10 << 16 | version.minor % 10 << 8 | version.build;
    }
    if (ChannelCountAnswer counts; deviceId().isOneOf(kChannelCountProducts) && askFirmware(kernelDevice(), counts)) {
        mDeviceSpecific.setChannelCounts(static_cast<uint8_t>(2 * counts.inputPairs),
                                         static_cast<uint8_t>(2 * counts.outputPairs));
    }
    if (IdAnswer id; deviceId().isOneOf(kIdTextProducts) && askFirmware(kernelDevice(), id)) {
        std::copy(id.text.begin(), std::ranges::find(id.text, '\0'), mFirmwareId.begin());
    }
}
