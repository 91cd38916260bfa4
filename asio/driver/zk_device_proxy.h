// The ASIO side's picture of one device: its names, its formats and what is known about the product. The device
// manager's list owns it, and host threads use it; only the current rate is also read by the notify thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "asio/driver/asio_registry.h"
#include "asio/driver/format_choice.h"
#include "asio/driver/zk_object.h"
#include "asio/driver/zk_string.h"
#include "platform/asio.h"
#include "shared/device_description_table.h"
#include "shared/device_id.h"
#include "shared/selectors_record.h"
#include "shared/stream_state.h"

// How the private requests describe a device.
struct ZkAsioDeviceRecord {
    uint32_t deviceInstance = 0;
    DeviceId id;
    char productName[256]{};
};

static_assert(sizeof(ZkAsioDeviceRecord) == 264 && offsetof(ZkAsioDeviceRecord, id) == 4 &&
              offsetof(ZkAsioDeviceRecord, productName) == 8);

class ZkDeviceProxy : public ZkObject {
public:
    // What readInterruptByte answers when no byte came in time.
    static constexpr ASIOError kInterruptReadCancelled = -2000;

    explicit ZkDeviceProxy(uint32_t instance) : mDeviceInstance(instance) {}

    // --- The road to the device ---

    virtual uint32_t extraOutputLatency(uint32_t /*frames*/, uint32_t /*direction*/) const { return 0; }

    // True only if the device has a mixer. The record is zeroed first.
    virtual bool readSelectors(SelectorsRecord& record) const = 0;

    // The driver's answer comes back in the record.
    virtual bool writeSelectors(SelectorsRecord& record) = 0;

    virtual bool attach() { return true; }
    virtual bool open() = 0;
    virtual bool isOpen() const = 0;
    virtual HANDLE deviceHandle() const = 0;

    // The device's other real-time clients in this process, and all of them in any process.
    virtual uint32_t groupPeerCount() const = 0;
    virtual uint32_t fileCount() const = 0;

    virtual ASIOError readInterruptByte(uint8_t* value) const = 0;
    virtual uint32_t reservedValue() const = 0;

    // --- Identity ---

    uint32_t deviceInstance() const { return mDeviceInstance; }
    const DeviceDescriptionTable& descriptionTable() const { return mDescriptionTable; }
    DeviceId deviceId() const { return {mDescriptionTable.idVendor, mDescriptionTable.idProduct}; }
    bool isHighSpeed() const { return mHighSpeed; }
    uint32_t driverVersion() const { return mDriverVersion; }
    const ZkString& vendorName() const { return mVendorName; }
    const ZkString& productName() const { return mProductName; }

    bool isDevice(uint16_t vendor, uint16_t product) const { return deviceId().equals(vendor, product); }
    bool isBulkProtocolProduct() const;
    // The product works only on a high-speed port and sits on a full-speed one, so the driver streams nothing.
    bool lacksHighSpeed() const;
    bool isModelClass(int32_t kind) const;
    void describe(ZkAsioDeviceRecord& record) const;

    // --- Input monitoring ---

    // Whether the device monitors its inputs and the user lets hosts switch that.
    bool hasInputMonitor() const;

    // The devices switch all channels together.
    void setInputMonitor(int32_t channel, bool on);

    // --- Formats ---

    void buildCapabilityMatrix(CapabilityMatrix& matrix) const;

    // The current format is the one last handed to the device for streaming.
    void setCurrentFormat(const StreamState& state);
    void setCurrentRate(uint32_t rate) { mCurrentRate = rate; }
    StreamFormat currentFormat() const;

    // Stores the current format, to be chosen again when a host comes back to its rate.
    void rememberFormat(const AsioRegistry& settings) const;

protected:
    std::optional<StreamFormat> rememberedFormat(uint32_t rate, const AsioRegistry& settings) const;

    // Some products are shown under other names than they report. Needs the description table.
    void applyDisplayNames();

    uint32_t currentRate() const { return mCurrentRate; }

    ZkString mVendorName;
    ZkString mProductName;
    DeviceDescriptionTable mDescriptionTable;
    bool mHighSpeed = false;
    uint32_t mDriverVersion = 0;

private:
    bool readMonitorableSelectors(SelectorsRecord& record) const;

    uint32_t mDeviceInstance = 0;

    // Its rate is kept apart, for the notify thread.
    StreamFormat mCurrentFormat;
    std::atomic<uint32_t> mCurrentRate = 0;
};
