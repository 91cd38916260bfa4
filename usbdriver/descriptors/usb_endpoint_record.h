// An endpoint with its class-specific descriptor. Its interface record owns it. Once the configuration is selected it
// is one of the device's pipes, which the real-time path reads without a lock.
#pragma once

#include <cstdint>

#include "platform/kernel.h"
#include "shared/device_description_table.h"
#include "usbdriver/descriptors/descriptor_bytes.h"
#include "usbdriver/kernel/kernel_object.h"

class UsbInterfaceRecord;

enum class EndpointSyncType : uint32_t { None, Asynchronous, Adaptive, Synchronous };

class UsbEndpointRecord : public KernelObject {
public:
    explicit UsbEndpointRecord(UsbInterfaceRecord* owner = nullptr) : setting(owner) {}

    // On a USB Audio class device, the isochronous endpoints of an AudioStreaming setting carry audio whatever their
    // size, except its feedback endpoint. The maker's own products tell their keep-alive and feedback endpoints by
    // their small packets instead.
    bool isIsocAudioIn() const;
    bool isIsocAudioOut() const;
    bool followsClassRules() const;

    // An isochronous IN endpoint that says how fast an asynchronous output runs: by its usage bits, or because the
    // output names it.
    bool isFeedback() const;
    // Of an asynchronous class output: the endpoint that tells how fast the device takes its samples, or null.
    UsbEndpointRecord* classFeedbackEndpoint() const;
    bool isAsynchronous() const { return syncType == EndpointSyncType::Asynchronous; }
    bool hasSamplingFrequencyControl() const { return (controls & kSamplingFrequencyControl) != 0; }

    static constexpr uint32_t kSamplingFrequencyControl = 0x01;

    bool isIsocOutWithPacketSize(uint32_t minimum, uint32_t maximum) const;
    bool isInterruptIn() const;
    bool isInterruptOut() const;
    bool isBulkIn() const;
    bool isBulkOut() const;

    void summarize(EndpointSummary& summary) const;

    // Ends the pipe's requests and clears its stall. Without a pipe there is nothing to do. PASSIVE_LEVEL.
    //
    // Windows may complete the abort before the requests that it ends, and a pipe with requests on it cannot be reset.
    // So the reset waits, for a while, until the caller says that all of its requests on the pipe are back.
    template <typename AllReturned>
    NTSTATUS abortAndResetPipe(PDEVICE_OBJECT lowerDevice, AllReturned allReturned) const {
        if (lowerDevice == nullptr || pipeHandle == nullptr) {
            return STATUS_SUCCESS;
        }
        abortPipe(lowerDevice);
        for (int32_t waited = 0; !allReturned() && waited < kAbortedRequestsWaitMs; waited += kAbortedRequestsPollMs) {
            pauseForAbortedRequests();
        }
        return resetPipe(lowerDevice);
    }

    uint8_t bEndpointAddress = 0;
    uint8_t endpointNumber = 0;
    uint8_t bmAttributes = 0;

    // The field as read, and its two halves.
    uint16_t wMaxPacketSize = 0;
    uint16_t transactionsPerMicroframe = 0;
    uint16_t maxPacketSize = 0;

    // What the stream's rate needs of maxPacketSize; 0 while the interface is switched off.
    uint32_t currentPacketSize = 0;

    uint8_t bInterval = 0;
    uint8_t bRefresh = 0;
    uint8_t bSynchAddress = 0;
    EndpointSyncType syncType = EndpointSyncType::None;

    // From the class-specific descriptor. Of the controls, bit 0 is the sampling frequency and bit 1 the pitch.
    uint32_t controls = 0;
    bool maxPacketsOnly = false;
    uint8_t bLockDelayUnits = 0;
    uint16_t wLockDelay = 0;

    // The interface record that owns the endpoint.
    UsbInterfaceRecord* setting;

    // The USB stack's, once the configuration is selected.
    USBD_PIPE_HANDLE pipeHandle = nullptr;

private:
    static constexpr int32_t kAbortedRequestsWaitMs = 1000;
    static constexpr int32_t kAbortedRequestsPollMs = 1;

    void abortPipe(PDEVICE_OBJECT lowerDevice) const;
    static void pauseForAbortedRequests();
    NTSTATUS resetPipe(PDEVICE_OBJECT lowerDevice) const;
};

// Fills a fresh record. An endpoint that the driver cannot serve is refused, and the reader moves past it all the same.
bool parseUsbEndpoint(UsbEndpointRecord& endpoint, ByteReader& reader);
