// One process's handle on the USB driver, with its requests in typed form. What answers a value throws when the driver
// refuses; what answers a status leaves the judgement to the test.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "shared/device_properties.h"
#include "shared/driver_shared_memory.h"
#include "shared/io_control.h"
#include "shared/notifications.h"
#include "shared/stream_state.h"
#include "simulator/kernel/process.h"

namespace test {

// What follows the interface's path for each kind of handle.
inline const std::string kIoFile = "\\IO";
inline const std::string kControlFile = "\\CONTROL";

// Throws unless the status is a success.
void requireSuccess(NTSTATUS status, const std::string& what);

class DeviceHandle {
public:
    // A refused open leaves the handle closed. One that is not closed by hand goes when its process exits.
    DeviceHandle(sim::Process& process, const std::string& path);

    NTSTATUS openStatus() const { return mOpenStatus; }
    bool isOpen() const { return mHandle != nullptr; }
    HANDLE handle() const { return mHandle; }
    void close();
    // The same open file, held by another process too.
    DeviceHandle duplicateInto(sim::Process& other) const;

    // --- Requests ---

    // Sends no input buffer.
    sim::IoResult request(uint32_t code, void* output = nullptr, size_t length = 0) const;
    // Sends the buffer as input and as output.
    sim::IoResult exchange(uint32_t code, void* buffer, size_t length) const;

    template <typename Record>
    Record get(uint32_t code) const {
        Record record{};
        getInto(code, &record, sizeof(record));
        return record;
    }

    // For a record that is too large for a simulated thread's stack.
    template <typename Record>
    std::unique_ptr<Record> getLarge(uint32_t code) const {
        auto record = std::make_unique<Record>();
        getInto(code, record.get(), sizeof(Record));
        return record;
    }

    template <typename Record>
    NTSTATUS set(uint32_t code, Record record) const {
        return request(code, &record, sizeof(record)).status;
    }

    // --- Properties ---

    struct PropertyAnswer {
        NTSTATUS status;
        DevicePropertyRequest record;
    };

    template <typename Argument = uint32_t>
    PropertyAnswer tryProperty(uint32_t code, Argument argument = {},
                               uint32_t requestCode = ZKIOCTL_PROPERTY_REQUEST) const {
        DevicePropertyRequest record{.code = code};
        record.set(argument);
        const NTSTATUS status = exchange(requestCode, &record, sizeof(record)).status;
        return {status, record};
    }

    template <typename Answer = uint32_t, typename Argument = uint32_t>
    Answer property(uint32_t code, Argument argument = {}, uint32_t requestCode = ZKIOCTL_PROPERTY_REQUEST) const {
        const PropertyAnswer answer = tryProperty(code, argument, requestCode);
        requireSuccess(answer.status, "property " + std::to_string(code));
        return answer.record.get<Answer>();
    }

    // --- What nearly every client does ---

    StreamState streamState() const { return get<StreamState>(ZKIOCTL_GET_STREAM_STATE); }
    NTSTATUS setFormat(const StreamFormat& format) const { return set(ZKIOCTL_SET_CHANNELS, format); }
    void setPerformanceMode(uint32_t mode) const { property(ZKPROP_SET_PERFORMANCE_MODE, mode); }
    StcNotification takeNotification() const { return get<StcNotification>(ZKIOCTL_GET_NOTIFICATION); }
    // Null when the driver could make no view.
    const ZkDriverSMShared* mapSharedMemory() const;

private:
    void getInto(uint32_t code, void* record, size_t size) const;

    sim::Process* mProcess;
    HANDLE mHandle = nullptr;
    NTSTATUS mOpenStatus;
};

}  // namespace test
