// One parsed configuration descriptor set, the root of the descriptor model. ZkDevice owns one for each configuration
// of the device. Built and repaired while the device starts, under the dispatch lock, and only read afterwards.
#pragma once

#include <cstdint>

#include "platform/kernel.h"
#include "shared/device_description_table.h"
#include "shared/device_id.h"
#include "usbdriver/descriptors/descriptor_bytes.h"
#include "usbdriver/descriptors/usb_interface_record.h"

class UsbConfigurationRecord : public KernelObject {
public:
    // Only a bad configuration descriptor fails. The model ends at the first descriptor that has no place in it.
    bool parse(ByteReader& reader, DeviceId id);
    void reset();

    // Each answers the first such top record, or null.
    UsbInterfaceRecord* getInterface(int32_t index) const { return interfaces.get(index); }
    UsbInterfaceRecord* findInterface(uint8_t number) const;
    UsbInterfaceRecord* findAudioControlInterface() const;
    UsbInterfaceRecord* findAudioInputInterface() const;
    UsbInterfaceRecord* findAudioOutputInterface() const;
    UsbInterfaceRecord* findHidInterface() const;
    UsbInterfaceRecord* findVendorSpecificInterface() const;
    UsbInterfaceRecord* findMidiStreamingInterface() const;

    // One alternate setting of one interface, or null.
    UsbInterfaceRecord* findSetting(uint8_t interfaceNumber, uint8_t alternateSetting) const;

    // Fills a zeroed summary.
    void summarize(ConfigurationSummary& summary, DeviceId id) const;

    // Drops the streaming settings that this driver would misread, and logs each: those of a later edition of the USB
    // Audio class, and those whose samples are not PCM. Their interfaces stay, to be selected at setting 0.
    void leaveOutUnreadableSettings();

    // The top records, in descriptor order.
    KernelObjectList<UsbInterfaceRecord> interfaces;

    // The USB stack's, once the configuration is selected.
    USBD_CONFIGURATION_HANDLE configurationHandle = nullptr;

    uint8_t bNumInterfaces = 0;
    uint8_t bConfigurationValue = 0;
    uint8_t iConfiguration = 0;
    uint8_t bmAttributes = 0;
    uint8_t bMaxPower = 0;

    // The set for the USB stack to parse. It ends with a whole descriptor, and its total length is its size.
    DescriptorCopy raw;
};
