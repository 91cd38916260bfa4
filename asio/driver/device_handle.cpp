#include "asio/driver/device_handle.h"

bool DeviceHandle::open(const char* path) {
    close();
    mHandle = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, 0, nullptr);
    return isOpen();
}

void DeviceHandle::close() {
    if (HANDLE handle = mHandle.exchange(INVALID_HANDLE_VALUE); handle != INVALID_HANDLE_VALUE) {
        CloseHandle(handle);
    }
}

uint32_t DeviceHandle::readWord(uint32_t code) const {
    uint32_t value = 0;
    return request(code, value) ? value : 0;
}

std::optional<uint32_t> DeviceHandle::control(uint32_t code, void* record, uint32_t inputSize,
                                              uint32_t outputSize) const {
    HANDLE handle = get();
    void* input = inputSize != 0 ? record : nullptr;
    DWORD returned = 0;
    if (handle == INVALID_HANDLE_VALUE ||
        DeviceIoControl(handle, code, input, inputSize, record, outputSize, &returned, nullptr) == FALSE) {
        return std::nullopt;
    }
    return returned;
}
