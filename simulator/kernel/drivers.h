// The drivers that are installed on the machine. As on Windows, one is loaded when a device needs it and is unloaded
// when its last device object has gone; but its image stays until the last reference to its driver object goes, and a
// call into an image that has gone is a violation.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/kernel.h"

namespace sim {

class Image;

struct DriverPackage {
    std::string service;
    // The devices that it serves. An ID that ends in '*' stands for all that begin so.
    std::vector<std::string> hardwareIds = {};
    // "yrtz3usb" is the yrtz3usb.sys beside the simulator under Wine, and yrtz3usb.so natively.
    std::string image = {};
    // For a driver that has no image.
    std::function<NTSTATUS(DRIVER_OBJECT*, UNICODE_STRING*)> entry = {};
};

// The two drivers that we ship.
DriverPackage usbDriverPackage();
DriverPackage adapterPackage();

// A driver that is a part of the simulator or of a test. It installs itself, and must outlive the machine's shutdown:
// let Machine::add or Machine::extension own it.
class BuiltInDriver {
public:
    explicit BuiltInDriver(std::string service, std::vector<std::string> hardwareIds = {});
    BuiltInDriver(const BuiltInDriver&) = delete;
    BuiltInDriver& operator=(const BuiltInDriver&) = delete;
    virtual ~BuiltInDriver() = default;

    virtual NTSTATUS addDevice(DEVICE_OBJECT* /*physicalDevice*/) { return STATUS_NOT_SUPPORTED; }
    // Takes the requests of every major function.
    virtual NTSTATUS dispatch(DEVICE_OBJECT* device, IRP* irp) = 0;

    // Loads the driver if need be.
    DRIVER_OBJECT* driverObject();

private:
    std::string mService;
};

class Drivers {
public:
    Drivers();
    ~Drivers();

    // Also creates the service's registry key. Of two packages that serve a device, the later one gets it.
    void install(DriverPackage package);
    // Null if the driver's entry point failed.
    DRIVER_OBJECT* load(const std::string& service);
    bool isLoaded(const std::string& service) const;
    // For a driver that no device has used. It is a violation if a thread or a timer of the driver remains.
    void unload(const std::string& service);

    // --- For the kernel ---

    // Empty if no driver serves the device. None serves its own children, whose IDs may look like its own.
    std::string serviceFor(const std::vector<std::string>& hardwareIds, const std::string& parentService) const;
    DRIVER_OBJECT* loadForDevice(const std::string& service);
    void unloadUnused();
    void unloadAll();
    bool isInImage(const void* address) const;
    bool isInUnloadedImage(const void* address) const;

private:
    struct Driver;
    struct Range {
        uintptr_t base;
        size_t size;
    };

    Driver& find(const std::string& service) const;
    static NTSTATUS enter(Driver& driver);
    void unload(Driver& driver);
    void removeImage(Driver& driver);

    std::vector<std::unique_ptr<Driver>> mDrivers;
    std::vector<Range> mUnloadedImages;
};

}  // namespace sim
