// The device profile: the facts about a product that the drivers ask instead of testing its IDs again. Plain data,
// owned by ZkDevice or by the ASIO driver object, and written only while the device starts.
#pragma once

#include <array>
#include <cstdint>

#include "shared/device_id.h"

struct DeviceSpecific {
    // Forgets everything, then fills in what the IDs alone tell.
    void initDevSpec(uint16_t vendor, uint16_t product);
    void clear() { *this = {}; }

    void setHighSpeed();

    // Takes the counts that the firmware reports, limited to what the coders and the connection can carry.
    void setChannelCounts(int32_t inChannels, int32_t outChannels);
    int32_t getInChannels() const { return mInChannels; }
    int32_t getOutChannels() const { return mOutChannels; }

    DeviceId deviceId() const { return {idVendor, idProduct}; }
    bool isBulkProtocolProduct() const;
    bool isIsocProtocolProduct() const;
    bool isVendorRequestProduct() const;

    uint16_t idVendor = 0;
    uint16_t idProduct = 0;
    bool mbHighSpeed = false;

    // Handed to clients as they are; the package itself gives them no meaning.
    std::array<uint8_t, 3> mCapabilities{};

    // A measured digital input of 192 kHz is real. Other products report that rate when the measurement failed.
    bool mbDigitalIn192k = false;

    // System sound is attached again after a broken stream without configuring the device anew.
    bool mbKeepConfigurationOnResume = false;

    bool mbNeedsHighSpeed = false;
    bool mbInternalClockOnly = false;

    // The one input channel is offered to clients as two.
    bool mbMonoInput = false;

    // The time that the device needs to settle after its first configuration, and after every one.
    uint32_t mMilliSecsWaitAfterConfigInitial = 0;
    uint32_t mMilliSecsWaitAfterConfig = 0;

    int32_t mWM8776CodecCount = 0;

    // The USB Audio 2.0 clock source that takes the sampling rate, or 0 when the endpoint takes it.
    uint32_t mClockSourceId = 0;

    // As the firmware reports them; 0 when it does not.
    int32_t mInChannels = 0;
    int32_t mOutChannels = 0;
};
