/*
 * Carries one simulated process's requests to the driver and turns refusals into exceptions where
 * a typed answer is expected. Typed reads and the mapping of the shared memory pass through
 * getInto(), which checks status and length, while request() and exchange() hand the driver's
 * result back unjudged. A handle has meaning only in its own process, so the two are kept
 * together.
 */
#include "tests/support/device_handle.h"

#include <bit>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace test {
namespace {

std::string hex(uint32_t number) {
    std::ostringstream text;
    text << "0x" << std::hex << std::uppercase << number;
    return text.str();
}

}  // namespace

void requireSuccess(NTSTATUS status, const std::string& what) {
    if (!NT_SUCCESS(status)) {
        throw std::runtime_error(what + " failed with " + hex(status));
    }
}

DeviceHandle::DeviceHandle(sim::Process& process, const std::string& path)
    : mProcess(&process), mOpenStatus(process.open(path, mHandle)) {
    if (!NT_SUCCESS(mOpenStatus)) {
        mHandle = nullptr;
    }
}

void DeviceHandle::close() {
    // The member is cleared as the handle is given up, so a second close does nothing.
    if (isOpen()) {
        mProcess->close(std::exchange(mHandle, nullptr));
    }
}

DeviceHandle DeviceHandle::duplicateInto(sim::Process& other) const {
    DeviceHandle copy = *this;
    // The copy keeps the status of the original open. It has to be closed by itself, in the other
    // process.
    copy.mProcess = &other;
    copy.mHandle = mProcess->duplicate(mHandle, other);
    return copy;
}

sim::IoResult DeviceHandle::request(uint32_t code, void* output, size_t length) const {
    return mProcess->deviceIoControl(mHandle, code, nullptr, 0, output, length);
}

sim::IoResult DeviceHandle::exchange(uint32_t code, void* buffer, size_t length) const {
    return mProcess->deviceIoControl(mHandle, code, buffer, length, buffer, length);
}

const ZkDriverSMShared* DeviceHandle::mapSharedMemory() const {
    WyIOCTL record = {
        .request = WYIOCTL_MAP_TO_USER, .mParam1 = ZkDriverSMShared::kMemoryType, .mParam2 = ZkDriverSMShared::cSize};
    // The record travels as the output buffer alone, so the request and its parameters go out in
    // the same memory in which the result comes back.
    getInto(ZKIOCTL_GENERIC_REQUEST, &record, sizeof(record));
    return std::bit_cast<const ZkDriverSMShared*>(record.result);
}

void DeviceHandle::getInto(uint32_t code, void* record, size_t size) const {
    const sim::IoResult result = request(code, record, size);
    requireSuccess(result.status, "request " + hex(code));
    // A shorter answer would leave the rest of the record as it was initialised, which a test
    // could mistake for data.
    if (result.length != size) {
        throw std::runtime_error("request " + hex(code) + " answered " + std::to_string(result.length) + " bytes");
    }
}

}  // namespace test
