// One alternate setting of an interface. The record of setting 0, the top record, belongs to the configuration and owns
// the other settings; each setting owns its endpoints and its class-specific descriptors. Built and repaired while the
// device starts, under the dispatch lock, and only read afterwards.
#pragma once

#include <cstdint>
#include <span>

#include "platform/kernel.h"
#include "shared/device_description_table.h"
#include "shared/device_id.h"
#include "usbdriver/descriptors/descriptor_bytes.h"
#include "usbdriver/descriptors/usb_class_descriptors.h"
#include "usbdriver/descriptors/usb_endpoint_record.h"
#include "usbdriver/kernel/kernel_object.h"

class UsbConfigurationRecord;

class UsbInterfaceRecord : public KernelObject {
public:
    explicit UsbInterfaceRecord(UsbConfigurationRecord* owner = nullptr, UsbInterfaceRecord* top = nullptr)
        : configuration(owner), parent(top) {}

    // Empties the record, which keeps its place in the model.
    void reset();

    // --- Lookups; each answers null when there is no such thing ---

    UsbInterfaceRecord* getAltSetting(uint8_t number);
    UsbInterfaceRecord* getAlternate(int32_t index) const { return alternates.get(index); }
    UsbEndpointRecord* getEndpoint(int32_t index) const { return endpoints.get(index); }
    UsbEndpointRecord* findEndpoint(uint8_t address) const;
    UsbAudioStreamingDescriptorRecord* getStreamingDescriptor(int32_t index) const { return asDescriptors.get(index); }

    // These search this setting alone, not its alternates.
    UsbEndpointRecord* findIsocInEndpoint() const;
    UsbEndpointRecord* findIsocOutEndpoint() const;
    UsbEndpointRecord* findIsocOutEndpointBySize(uint32_t minimum, uint32_t maximum) const;
    UsbEndpointRecord* findInterruptInEndpoint() const;
    UsbEndpointRecord* findInterruptOutEndpoint() const;
    UsbEndpointRecord* findBulkInEndpoint() const;
    UsbEndpointRecord* findBulkOutEndpoint() const;

    // The first setting of an AudioStreaming interface that offers the format.
    UsbInterfaceRecord* findFormatAltSetting(uint32_t rate, uint32_t channels, uint32_t bits, DeviceId id);
    bool offersFormat(uint32_t rate, uint32_t channels, uint32_t bits, DeviceId id) const;
    // Whether a setting of an AudioStreaming interface offers the rate, in any format.
    bool offersRate(uint32_t rate, DeviceId id) const;

    // --- Kinds ---

    bool isAudioControl() const;
    bool isAudioStreaming() const;
    bool isAudioOutput() const;
    bool isAudioInput() const;
    bool isHid() const;
    bool isMidiStreaming() const;
    bool isVendorSpecific() const;
    // The edition of the USB Audio class that an audio interface names in its protocol, as bcdADC. 0 where it names
    // none, as the first edition's do.
    uint16_t namedClassEdition() const;

    // --- Summaries ---

    void summarize(InterfaceSummary& summary, DeviceId id) const;

    // Takes the first Type I format at or after a position. Answers that format's position, or -1.
    int32_t summarizeAltSetting(AltSettingSummary& summary, DeviceId id, int32_t startPosition = 0) const;

    // --- Repairs; a record that cannot be allocated is null ---

    void makeAudioStreaming();
    UsbAudioStreamingDescriptorRecord* firstStreamingDescriptor();
    UsbAudioStreamingDescriptorRecord* addStreamingDescriptor();

    UsbConfigurationRecord* configuration;

    // The top record; null in the top record itself.
    UsbInterfaceRecord* parent;

    KernelObjectList<UsbAudioControlDescriptorRecord> acDescriptors;
    KernelObjectList<UsbAudioStreamingDescriptorRecord> asDescriptors;
    KernelObjectList<UsbInterfaceRecord> alternates;
    KernelObjectList<UsbEndpointRecord> endpoints;
    KernelObjectList<UsbHidDescriptorRecord> hidDescriptors;

    // The interface descriptor and all that belongs to it; in a top record that includes the other settings.
    DescriptorCopy raw;

    // The USB stack's, once the configuration is selected.
    USBD_INTERFACE_HANDLE interfaceHandle = nullptr;

    uint8_t bInterfaceNumber = 0;
    uint8_t bAlternateSetting = 0;
    uint8_t bNumEndpoints = 0;
    uint8_t bInterfaceClass = 0;
    uint8_t bInterfaceSubClass = 0;
    uint8_t bInterfaceProtocol = 0;
    uint8_t iInterface = 0;

    // Selected only to complete the configuration: it must not become one of the device's audio interfaces.
    bool passive = false;

    DeviceId device;
};

// Reads an interface descriptor and all that belongs to it. Only a bad interface descriptor fails; whatever else cannot
// be parsed or allocated is left out.
bool parseUsbInterface(UsbInterfaceRecord& setting, ByteReader& reader, DeviceId id);

// Parses the next setting into a new record of a list, and answers it. Null when the setting was passed over.
UsbInterfaceRecord* appendUsbInterface(KernelObjectList<UsbInterfaceRecord>& list,
                                       UsbConfigurationRecord* configuration, UsbInterfaceRecord* parent,
                                       ByteReader& reader, DeviceId id);
