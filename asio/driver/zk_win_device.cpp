/*
 * Opens the two handles of a device, learns what the device is and passes requests to the driver.
 * attach leads the way: it opens the handles, reads names and description, maps the driver's
 * memory and then checks the interface version. Opening and closing the handles happen under the
 * named mutex. Most requests first test isOpen, so on a closed device they answer false or 0
 * instead of reaching the driver.
 */
#include "asio/driver/zk_win_device.h"

#include "asio/panel/zk_message_box.h"
#include "shared/io_control.h"
#include "shared/versions.h"

namespace {

constexpr uint32_t kInitialPeriodFrames = 256;
constexpr uint32_t kMaxNameSize = 255;
constexpr auto kStatusCancelled = static_cast<int32_t>(0xC0000120);

// One sign of a mixer is enough. readSelectors zeroes the record beforehand, so fields that the
// driver leaves alone count as absent.
bool hasMixer(const SelectorsRecord& record) {
    return record.outBank.stripCount > 0 || record.inBank.stripCount > 0 || record.syncKind > 0 ||
           record.monitorBank.stripCount > 0 || record.hasInputMonitoring != 0;
}

}  // namespace

bool runsUnderWow64() {
    // Looked up at run time, so the DLL still loads where kernel32 lacks the function. Such a
    // system is taken to have no WOW64.
    void* address = reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32"), "IsWow64Process"));
    if (address == nullptr) {
        return false;
    }

    // Events work in any process, so they are the safe answer to a failure.
    BOOL isWow64 = FALSE;
    return reinterpret_cast<decltype(&IsWow64Process)>(address)(GetCurrentProcess(), &isWow64) == FALSE ||
           isWow64 != FALSE;
}

ZkWinDevice::ZkWinDevice(HWND managerWindow, const char* interfacePath, uint32_t instance)
    : ZkDeviceProxy(instance), mManagerWindow(managerWindow), mInterfacePath(interfacePath) {
    ZkString mutexName;
    // The instance number is part of the name, so clients of the same instance in different
    // processes share one mutex.
    mutexName.format("ZkDeviceMutex_%d", instance);
    mMutex.create(mutexName.cStr(), false, false);
    resetClientSM(kInitialPeriodFrames);
}

// Opens just what is missing, so it may be called again. After a close that kept the device
// handle, it reopens the \IO handle and leaves the notify thread running.
bool ZkWinDevice::open() {
    const MutexLock lock(mMutex);
    if (!mDeviceHandle.isOpen() && mDeviceHandle.open(mInterfacePath.cStr())) {
        startNotifyThread();
    }
    if (!mIoHandle.isOpen()) {
        // Works on a copy, since the device handle needs the path without the suffix whenever it
        // is opened again.
        ZkString path(mInterfacePath);
        path.append("\\IO");
        mIoHandle.open(path.cStr());
    }
    // The process id serves as the group, which lets the driver count the other clients of this
    // process for groupPeerCount.
    uint32_t group = GetCurrentProcessId();
    mIoHandle.request(ZKIOCTL_SET_FILE_GROUP, group);
    return isOpen();
}

void ZkWinDevice::close(Closing closing) {
    // Streaming must end before the handles it depends on are closed.
    setStreaming(nullptr, nullptr);

    const MutexLock lock(mMutex);
    mIoHandle.close();
    if (closing == Closing::Everything) {
        // The thread stops while its handle is still open, and the pointer is cleared before
        // closing the handle takes the memory away.
        stopNotifyThread();
        mDriverMemory = nullptr;
        mDeviceHandle.close();
    }
}

bool ZkWinDevice::hasLeft() const {
    // An open handle that answers version 0 is taken as dead. A device that was closed on purpose
    // has not left.
    return mDeviceHandle.isOpen() && mDeviceHandle.readWord(ZKIOCTL_GET_INTERFACE_VERSION) == 0;
}

bool ZkWinDevice::attach() {
    if (!open()) {
        // A device on too slow a port refuses streaming handles, but still says what it is and how fast its port is.
        if (mDeviceHandle.isOpen()) {
            mDeviceHandle.request(ZKIOCTL_GET_DESCRIPTION_TABLE, mDescriptionTable);
            mHighSpeed = mDeviceHandle.readWord(ZKIOCTL_GET_HIGH_SPEED) != 0;
        }
        return false;
    }
    readName(ZKIOCTL_GET_VENDOR_NAME, mVendorName);
    readName(ZKIOCTL_GET_PRODUCT_NAME, mProductName);
    mDeviceHandle.request(ZKIOCTL_GET_DESCRIPTION_TABLE, mDescriptionTable);
    // Needs the names and the description table from the requests above.
    applyDisplayNames();
    if (!mapSharedMemory()) {
        close(Closing::Everything);
        return false;
    }
    mDriverVersion = mDeviceHandle.readWord(ZKIOCTL_GET_DRIVER_VERSION);
    checkInterfaceVersion();
    mHighSpeed = mDeviceHandle.readWord(ZKIOCTL_GET_HIGH_SPEED) != 0;
    return true;
}

void ZkWinDevice::readName(uint32_t code, ZkString& name) const {
    // One byte more than the driver may fill, and zeroed, so a name of 255 bytes still ends in a
    // NUL. If the request fails, the name stays as it was.
    char text[kMaxNameSize + 1]{};
    if (mDeviceHandle.request(code, text, kMaxNameSize)) {
        name.assign(text);
    }
}

bool ZkWinDevice::mapSharedMemory() {
    WyIOCTL record;
    record.init(WYIOCTL_MAP_TO_USER, ZkDriverSMShared::kMemoryType, ZkDriverSMShared::cSize);
    if (mDeviceHandle.request(ZKIOCTL_GENERIC_REQUEST, record)) {
        // The driver answers with the address of its memory in this process. If the request fails,
        // the pointer stays null and attach closes everything.
        mDriverMemory = reinterpret_cast<const ZkDriverSMShared*>(record.result);
    }
    return mDriverMemory != nullptr;
}

void ZkWinDevice::checkInterfaceVersion() {
    const uint32_t version = mDeviceHandle.readWord(ZKIOCTL_GET_INTERFACE_VERSION);
    if (version == ZK_INTERFACE_VERSION) {
        return;
    }
    // Closed before the message box appears, so the handles are not held while the user reads it.
    close(Closing::Everything);
    ZkMessageBox().showError(
        version < ZK_INTERFACE_VERSION
            ? "There is a old USB driver installed. Please install the corresponding new USB driver."
            : "There is a newer USB driver installed. Please install the corresponding new ASIO driver.");
}

bool ZkWinDevice::readSelectors(SelectorsRecord& record) const {
    record = {};
    return isOpen() && mIoHandle.request(ZKIOCTL_GET_SELECTORS, record) && hasMixer(record);
}

bool ZkWinDevice::writeSelectors(SelectorsRecord& record) {
    return isOpen() && mIoHandle.request(ZKIOCTL_SET_SELECTORS, record);
}

uint32_t ZkWinDevice::groupPeerCount() const {
    return isOpen() ? mIoHandle.readWord(ZKIOCTL_GET_GROUP_PEERS) : 0;
}

uint32_t ZkWinDevice::fileCount() const {
    return isOpen() ? mIoHandle.readWord(ZKIOCTL_GET_FILE_COUNT) : 0;
}

// Needs the device handle alone, not the \IO one. Apart from a null pointer, failures leave 0 in
// the value.
ASIOError ZkWinDevice::readInterruptByte(uint8_t* value) const {
    if (value == nullptr) {
        return ASE_InvalidParameter;
    }
    *value = 0;
    if (!mDeviceHandle.isOpen()) {
        return ASE_NotPresent;
    }
    InterruptByteRecord record;
    if (!mDeviceHandle.request(ZKIOCTL_READ_INTERRUPT, record)) {
        return ASE_HWMalfunction;
    }
    // The request can succeed although the read behind it did not, so the record carries a status
    // of its own. A cancelled read gets its own answer, to be told apart from a malfunction.
    if (record.status != 0) {
        return record.status == kStatusCancelled ? kInterruptReadCancelled : ASE_HWMalfunction;
    }
    *value = record.value;
    return ASE_OK;
}

bool ZkWinDevice::readStreamState(StreamState& state) const {
    state = {};
    // The request answers a byte count here, and a state of another size counts as a failure.
    return isOpen() && mDeviceHandle.request(ZKIOCTL_GET_STREAM_STATE, state) == sizeof(state);
}

bool ZkWinDevice::sendPropertyRequest(DevicePropertyRequest& request) const {
    return isOpen() && mDeviceHandle.exchange(ZKIOCTL_PROPERTY_REQUEST, request);
}

uint32_t ZkWinDevice::getPerformanceMode() const {
    return requestProperty(ZKPROP_GET_PERFORMANCE_MODE, 0);
}

uint32_t ZkWinDevice::setPerformanceMode(uint32_t mode) {
    return requestProperty(ZKPROP_SET_PERFORMANCE_MODE, mode);
}

// The driver's reply comes back in the same record. Callers cannot tell a failed request from a
// reply of 0.
uint32_t ZkWinDevice::requestProperty(uint32_t code, uint32_t value) const {
    DevicePropertyRequest request{.code = code};
    request.set(value);
    return sendPropertyRequest(request) ? request.get() : 0;
}
