// The settings of the one product whose codec is programmed through the MIDI port's control byte.
#include "shared/unaligned.h"
#include "usbdriver/engine/usb_midi_port.h"
#include "usbdriver/engine/zk_device.h"
#include "usbdriver/kernel/registry.h"

namespace {

constexpr DeviceId kSerialCodecProduct{0x1346, 0x100A};

constexpr WCHAR kOemKey[] =
    L"\\REGISTRY\\Machine\\System\\CurrentControlSet\\SERVICES\\YR_TZ3_USB_USB\\ParametersZentaro\\";

struct StoredField {
    const WCHAR* name;
    uint32_t OemPortSettings::* field;
};

constexpr StoredField kStoredFields[] = {{L"Port", &OemPortSettings::Port},
                                         {L"MuteLIn", &OemPortSettings::MuteLIn},
                                         {L"MuteRIn", &OemPortSettings::MuteRIn},
                                         {L"VolumeLIn", &OemPortSettings::VolumeLIn},
                                         {L"VolumeRIn", &OemPortSettings::VolumeRIn},
                                         {L"MuteLOut", &OemPortSettings::MuteLOut},
                                         {L"MuteROut", &OemPortSettings::MuteROut},
                                         {L"VolumeLOut", &OemPortSettings::VolumeLOut},
                                         {L"VolumeROut", &OemPortSettings::VolumeROut}};

constexpr uint32_t kLeft = 0;
constexpr uint32_t kRight = 1;

}  // namespace

void USBMidiPort::loadOemPortSettings() {
    if (mOemPortSettings || mDevice->deviceId() != kSerialCodecProduct) {
        return;
    }
    OemPortSettings& settings = mOemPortSettings.emplace(OemPortSettings());
    for (const auto& [name, field] : kStoredFields) {
        settings.*field = registryGetLong(kOemKey, name, static_cast<int32_t>(settings.*field));
    }
}

void USBMidiPort::saveOemPortSettings() const {
    if (!mOemPortSettings) {
        return;
    }
    for (const auto& [name, field] : kStoredFields) {
        registrySetLong(kOemKey, name, static_cast<int32_t>(*mOemPortSettings.*field));
    }
}

void USBMidiPort::sendOemPortSettings() {
    if (!mOemPortSettings) {
        return;
    }
    // The codec cannot be read, so every value is sent whether it has changed or not.
    constexpr bool kForce = true;
    const OemPortSettings& settings = *mOemPortSettings;
    SerialCodecWriter writer(/*batch=*/true);
    writer.setOutputMute(kLeft, settings.MuteLOut != 0, kForce);
    writer.setOutputMute(kRight, settings.MuteROut != 0, kForce);
    writer.setInputMute(kLeft, settings.MuteLIn != 0, kForce);
    writer.setInputMute(kRight, settings.MuteRIn != 0, kForce);
    writer.setOutputLevel(kLeft, settings.VolumeLOut, kForce);
    writer.setOutputLevel(kRight, settings.VolumeROut, kForce);
    writer.setInputLevel(kLeft, settings.VolumeLIn, kForce);
    writer.setInputLevel(kRight, settings.VolumeRIn, kForce);
    writer.setPort(settings.Port, kForce);

    writer.setOutput(
        [](void* port, const uint8_t* bytes, uint32_t count) {
            return NT_SUCCESS(static_cast<USBMidiPort*>(port)->writeControlBytes(bytes, count));
        },
        this);
    writer.flush();
}

NTSTATUS USBMidiPort::getOemPortSettings(std::span<uint8_t> destination) const {
    if (!mOemPortSettings) {
        return STATUS_INVALID_DEVICE_STATE;
    }
    if (destination.size() != sizeof(OemPortSettings)) {
        return STATUS_INVALID_PARAMETER;
    }
    storeUnaligned(destination.data(), *mOemPortSettings);
    return STATUS_SUCCESS;
}

NTSTATUS USBMidiPort::setOemPortSettings(std::span<const uint8_t> source) {
    if (!mOemPortSettings) {
        return STATUS_INVALID_DEVICE_STATE;
    }
    if (source.size() != sizeof(OemPortSettings)) {
        return STATUS_INVALID_PARAMETER;
    }
    const auto settings = loadUnaligned<OemPortSettings>(source.data());
    if (settings.size != sizeof(OemPortSettings) || settings.version != OemPortSettings::kVersion) {
        return STATUS_INVALID_PARAMETER;
    }
    mOemPortSettings = settings;
    return STATUS_SUCCESS;
}
