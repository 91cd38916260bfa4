// One handle on the USB driver's device interface, and the requests sent through it. It is opened and closed under the
// device's mutex; any thread may send.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

#include "platform/win32.h"

class DeviceHandle {
public:
    ~DeviceHandle() { close(); }

    bool open(const char* path);
    void close();
    bool isOpen() const { return get() != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return mHandle; }

    // The record travels in the output buffer, whichever way it goes. Answers the bytes that came back, or nothing if
    // the request failed.
    std::optional<uint32_t> request(uint32_t code, void* record, uint32_t size) const {
        return control(code, record, 0, size);
    }

    template <typename Record>
    std::optional<uint32_t> request(uint32_t code, Record& record) const {
        return request(code, &record, sizeof(record));
    }

    // For the requests that want their record as input too.
    template <typename Record>
    std::optional<uint32_t> exchange(uint32_t code, Record& record) const {
        return control(code, &record, sizeof(record), sizeof(record));
    }

    // 0 if the request fails.
    uint32_t readWord(uint32_t code) const;

private:
    std::optional<uint32_t> control(uint32_t code, void* record, uint32_t inputSize, uint32_t outputSize) const;

    std::atomic<HANDLE> mHandle = INVALID_HANDLE_VALUE;
};
