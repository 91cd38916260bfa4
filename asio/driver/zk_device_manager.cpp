#include "asio/driver/zk_device_manager.h"

#include <algorithm>
#include <memory>

#include "asio/driver/setting_names.h"
#include "asio/driver/zk_asio_driver.h"
#include "shared/performance_modes.h"
#include "shared/product_lists.h"

namespace {

constexpr char kVendorIdValue[] = "CURRENT_DEV_VID";
constexpr char kProductIdValue[] = "CURRENT_DEV_PID";
constexpr char kProductNameValue[] = "CURRENT_DEV_NAME";
constexpr char kInstanceValue[] = "CURRENT_DEV_DEVINST";

constexpr char kServiceParametersPath[] = "System\\CurrentControlSet\\SERVICES\\YR_TZ3_USB_USB\\Parameters\\";

constexpr DWORD kResetPauseMs = 200;

// Like the vendor-request products, these stream on after a reset without the host's help.
constexpr DeviceId kSelfRestartingProducts[] = {{0x0A4A, 0x6A02}, {0x0A4A, 0xF1A0}};

}  // namespace

ZkDeviceManager::ZkDeviceManager(ZkAsioDriver& driver) : mDriver(driver) {
    ZkString address;
    address.format("0x%p", this);
    ZkString mutexName;
    mutexName.format("ZkDeviceManagerMutex_%s", address.cStr());
    mMutex.create(mutexName.cStr(), false, false);
    createWindow(address.cStr());
}

ZkDeviceManager::~ZkDeviceManager() {
    mCurrent = nullptr;
    mDevices.removeAll();
    destroyWindow();
}

template <typename Predicate>
ZkWinDevice* ZkDeviceManager::findDevice(Predicate predicate) const {
    for (int32_t index = 0; index < deviceCount(); ++index) {
        if (predicate(*deviceAt(index))) {
            return deviceAt(index);
        }
    }
    return nullptr;
}

ZkWinDevice* ZkDeviceManager::deviceByInstance(uint32_t instance) const {
    return findDevice([instance](const ZkWinDevice& device) { return device.deviceInstance() == instance; });
}

void ZkDeviceManager::enumerate(uint32_t instance, bool removeMissing) {
    const std::vector<DeviceInterface> present = listPresentDeviceInterfaces();
    std::erase_if(mTooSlowPorts, [&](uint32_t slow) {
        return (instance == kAllDevices || instance == slow) &&
               std::ranges::count(present, slow, &DeviceInterface::deviceInstance) == 0;
    });
    for (const DeviceInterface& found : present) {
        if (instance == kAllDevices || instance == found.deviceInstance) {
            addDevice(found);
        }
    }
    while (ZkWinDevice* missing = removeMissing ? findMissingDevice() : nullptr) {
        removeDevice(missing);
    }
    selectInitialDevice();
}

// Asks Windows each time, since a removal may show a message box, behind which devices arrive.
ZkWinDevice* ZkDeviceManager::findMissingDevice() const {
    const std::vector<DeviceInterface> present = listPresentDeviceInterfaces();
    return findDevice([&](const ZkWinDevice& device) {
        return std::ranges::count(present, device.deviceInstance(), &DeviceInterface::deviceInstance) == 0;
    });
}

void ZkDeviceManager::addDevice(const DeviceInterface& found) {
    // A device that returns to its port keeps its instance number, and may be back before we hear that it was away.
    if (ZkWinDevice* listed = deviceByInstance(found.deviceInstance)) {
        if (!listed->hasLeft()) {
            return;
        }
        removeDevice(listed);
    }
    auto device = std::make_unique<ZkWinDevice>(mWindow, found.path.c_str(), found.deviceInstance);

    // Attaching may show a message box, whose message loop may have listed the device by the time it closes.
    const bool attached = device->attach();
    if (!attached && device->lacksHighSpeed() && std::ranges::count(mTooSlowPorts, found.deviceInstance) == 0) {
        mTooSlowPorts.push_back(found.deviceInstance);
    }
    if (attached && deviceByInstance(found.deviceInstance) == nullptr && mDevices.add(device.get())) {
        std::ignore = device.release();
        mDriver.onDeviceListChanged();
    }
}

void ZkDeviceManager::removeDevice(ZkWinDevice* device) {
    const MutexLock lock(mMutex);
    if (!mDevices.contains(device)) {
        return;
    }
    device->close(ZkWinDevice::Closing::Everything);
    if (mCurrent == device) {
        mCurrent = nullptr;
    }
    {
        // The panel may still point to the device until it has been told.
        const ZkReference reference(*device);
        mDevices.remove(device);
        mDriver.onDeviceListChanged();
    }
    selectInitialDevice();
}

bool ZkDeviceManager::queryRemove(uint32_t instance) const {
    const ZkWinDevice* device = deviceByInstance(instance);
    return device == nullptr || !device->isOpen();
}

void ZkDeviceManager::selectInitialDevice() {
    if (mCurrent == nullptr) {
        ZkWinDevice* remembered = findRememberedDevice();
        setCurrent(remembered != nullptr ? remembered : deviceAt(0));
    }
}

// The very device of last time, or else the first of the same model: another port means another instance number.
ZkWinDevice* ZkDeviceManager::findRememberedDevice() const {
    const AsioRegistry& settings = mDriver.settings();
    uint32_t vendor = 0;
    uint32_t product = 0;
    uint32_t instance = 0;
    ZkString name;
    if (!settings.readDword(kVendorIdValue, vendor, 0) || !settings.readDword(kProductIdValue, product, 0) ||
        !settings.readString(kProductNameValue, name, "") || !settings.readDword(kInstanceValue, instance, 0)) {
        return nullptr;
    }
    const auto isSameModel = [&](const ZkWinDevice& device) {
        return device.isDevice(vendor, product) && device.productName().compare(name) == 0;
    };
    ZkWinDevice* sameInstance = deviceByInstance(instance);
    return sameInstance != nullptr && isSameModel(*sameInstance) ? sameInstance : findDevice(isSameModel);
}

void ZkDeviceManager::saveCurrentDevice() const {
    const ZkWinDevice* device = mCurrent;
    if (device == nullptr) {
        return;
    }
    const AsioRegistry& settings = mDriver.settings();
    settings.writeDword(kVendorIdValue, device->deviceId().idVendor);
    settings.writeDword(kProductIdValue, device->deviceId().idProduct);
    settings.writeString(kProductNameValue, device->productName());
    settings.writeDword(kInstanceValue, device->deviceInstance());
}

bool ZkDeviceManager::changeCurrent(ZkWinDevice* device) {
    if (mCurrent.exchange(device) == device) {
        return false;
    }
    saveCurrentDevice();
    mDriver.onCurrentDeviceChanged(false);
    return true;
}

void ZkDeviceManager::setCurrent(ZkWinDevice* device) {
    if (!changeCurrent(device)) {
        return;
    }
    if (mStreamingWanted) {
        startStreaming(mDriver.streamState());
    }
    mDriver.resumeOnDevice();
}

void ZkDeviceManager::setCurrentAndRestart(ZkWinDevice* device, bool startAgain) {
    if (changeCurrent(device) && startAgain) {
        mDriver.restartAfterDeviceReset();
    }
}

bool ZkDeviceManager::selectDevice(ZkWinDevice* device, bool quiet) {
    if (!mDevices.contains(device)) {
        return false;
    }
    const bool restart = device != mCurrent && mStreamingWanted;
    if (restart) {
        stopStreaming();
    }
    mCurrent = device;
    saveCurrentDevice();
    if (restart) {
        startStreaming(mDriver.streamState());
    }
    mDriver.onCurrentDeviceChanged(quiet);
    return true;
}

bool ZkDeviceManager::startStreaming(const StreamState& state) {
    mStreamingWanted = true;
    ZkWinDevice* device = mCurrent;
    if (device == nullptr) {
        return true;
    }
    device->setCurrentFormat(state);
    return device->setStreaming(&mDriver, &state);
}

void ZkDeviceManager::stopStreaming() {
    mStreamingWanted = false;
    if (ZkWinDevice* device = mCurrent) {
        device->setStreaming(nullptr, nullptr);
    }
}

void ZkDeviceManager::onDeviceReset(ZkWinDevice& device) {
    const bool wasStreaming = mStreamingWanted;
    device.setStreaming(nullptr, nullptr);
    Sleep(kResetPauseMs);
    if (&device != mCurrent) {
        return;
    }

    // Going through "no device" stops the driver object, and makes it read the device's state again.
    setCurrent(nullptr);
    if (isVendorRequestProduct(device.deviceId()) || device.deviceId().isOneOf(kSelfRestartingProducts)) {
        setCurrentAndRestart(&device, wasStreaming);
        return;
    }
    setCurrent(&device);
    if (wasStreaming) {
        mDriver.resumeAfterDeviceReset();
    }
}

uint32_t ZkDeviceManager::getPerformanceMode() const {
    uint32_t mode = 0;
    if (const ZkWinDevice* device = mCurrent) {
        mode = device->getPerformanceMode();
    } else if (!AsioRegistry(kServiceParametersPath).readDword(kPerformanceModeValue, mode, 0)) {
        return kDefaultPerformanceMode;
    }
    return isPerformanceMode(mode) ? mode : kDefaultPerformanceMode;
}

void ZkDeviceManager::setPerformanceMode(uint32_t mode) {
    if (ZkWinDevice* device = mCurrent) {
        device->setPerformanceMode(mode);
    } else {
        AsioRegistry(kServiceParametersPath).writeDword(kPerformanceModeValue, mode);
    }
}
