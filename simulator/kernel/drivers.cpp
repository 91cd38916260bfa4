/*
 * Installs, loads and unloads drivers, and remembers where their images lay. load() builds a
 * driver object, registers it as a counted object and calls the entry point; unload() calls the
 * driver's own routine, checks that nothing of the driver is left and drops the load's reference.
 * When the last reference goes, removeImage lets the image go and notes its range. A BuiltInDriver
 * takes the same path with a lambda for its entry point and no image.
 */
#include "simulator/kernel/drivers.h"

#include <algorithm>

#include "simulator/kernel/host.h"
#include "simulator/kernel/kernel_timers.h"
#include "simulator/kernel/objects.h"
#include "simulator/kernel/scheduler.h"
#include "simulator/kernel/text.h"

namespace sim {
namespace {

struct LoadedDriver {
    // Must stay the first member: a DRIVER_OBJECT pointer is cast to the whole LoadedDriver.
    DRIVER_OBJECT object = {};
    DRIVER_EXTENSION extension = {};
    BuiltInDriver* builtIn = nullptr;
};

BuiltInDriver& builtInOf(DRIVER_OBJECT* driver) {
    return *reinterpret_cast<LoadedDriver*>(driver)->builtIn;
}

// Fills the dispatch table before the entry point runs, so a request that the driver does not
// handle is completed with an error instead of jumping to null.
NTSTATUS refuseRequest(DEVICE_OBJECT* /*device*/, IRP* irp) {
    irp->IoStatus.Status = STATUS_INVALID_DEVICE_REQUEST;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_INVALID_DEVICE_REQUEST;
}

// Case is ignored either way: `USB\VID_*` serves `usb\vid_1234&pid_5678`, while a pattern without
// the star has to equal the whole ID.
bool serves(const std::string& pattern, const std::string& hardwareId) {
    return pattern.ends_with('*') ? startsWithInAnyCase(hardwareId, pattern.substr(0, pattern.size() - 1))
                                  : upperCase(pattern) == upperCase(hardwareId);
}

}  // namespace

DriverPackage usbDriverPackage() {
    return {.service = "YR_TZ3_USB_USB", .hardwareIds = {R"(USB\VID_*)"}, .image = "yrtz3usb"};
}

DriverPackage adapterPackage() {
    return {.service = "YR_TZ3_USB_WDM", .hardwareIds = {R"(MEDIA\YR_TZ3_USB_AUDIOADAPTER)"}, .image = "yrtz3wdm"};
}

BuiltInDriver::BuiltInDriver(std::string service, std::vector<std::string> hardwareIds) : mService(std::move(service)) {
    const auto entry = [this](DRIVER_OBJECT* driver, UNICODE_STRING* /*registryPath*/) {
        // AddDevice and the dispatch routines are plain function pointers and cannot capture
        // `this`, so they find their way back through this field.
        reinterpret_cast<LoadedDriver*>(driver)->builtIn = this;
        driver->DriverExtension->AddDevice = [](DRIVER_OBJECT* self, DEVICE_OBJECT* physicalDevice) {
            return builtInOf(self).addDevice(physicalDevice);
        };
        std::ranges::fill(driver->MajorFunction, [](DEVICE_OBJECT* device, IRP* irp) {
            return builtInOf(device->DriverObject).dispatch(device, irp);
        });
        return STATUS_SUCCESS;
    };
    machine().drivers().install({.service = mService, .hardwareIds = std::move(hardwareIds), .entry = entry});
}

DRIVER_OBJECT* BuiltInDriver::driverObject() {
    return machine().drivers().load(mService);
}

// A driver that is not loaded has a null `loaded`; it may still have a leavingImage while
// something references its old driver object. The entries are held by pointer because the
// onLastReference callback keeps a reference to one, which has to survive growth of mDrivers.
struct Drivers::Driver {
    DriverPackage package;
    std::unique_ptr<Image> image;
    std::shared_ptr<LoadedDriver> loaded;
    // The image of a driver that is unloaded while its driver object is still referenced.
    std::unique_ptr<Image> leavingImage;
    // Only a driver that was loaded for a device goes away with its devices.
    bool servesDevices = false;
};

Drivers::Drivers() = default;
Drivers::~Drivers() = default;

void Drivers::install(DriverPackage package) {
    machine().registry().createKey(serviceKey(package.service));
    mDrivers.push_back(std::make_unique<Driver>());
    mDrivers.back()->package = std::move(package);
}

// Searches from the latest, so a package hides an earlier one with the same service name.
Drivers::Driver& Drivers::find(const std::string& service) const {
    for (auto driver = mDrivers.rbegin(); driver != mDrivers.rend(); ++driver) {
        if ((*driver)->package.service == service) {
            return **driver;
        }
    }
    violation("the service " + service + " is not installed");
}

bool Drivers::isLoaded(const std::string& service) const {
    return find(service).loaded != nullptr;
}

DRIVER_OBJECT* Drivers::load(const std::string& service) {
    Driver& driver = find(service);
    if (driver.loaded) {
        return &driver.loaded->object;
    }
    // There is room for one leaving image only: a second unload would overwrite it and drop an
    // image that is still in use.
    require(driver.leavingImage == nullptr, "a driver is loaded again while its old driver object is still referenced");
    if (!driver.package.entry) {
        driver.image = std::make_unique<Image>(driver.package.image);
        // Whatever is loaded where an image has gone may be called.
        const Range loaded = {reinterpret_cast<uintptr_t>(driver.image->base()), driver.image->size()};
        // Two half-open ranges overlap if each begins before the other ends: 0x1000-0x3000
        // overlaps 0x2000-0x5000, but not 0x3000-0x5000.
        std::erase_if(mUnloadedImages, [&](const Range& gone) {
            return gone.base < loaded.base + loaded.size && loaded.base < gone.base + gone.size;
        });
    }
    driver.loaded = std::make_shared<LoadedDriver>();
    DRIVER_OBJECT& object = driver.loaded->object;
    object.Type = IO_TYPE_DRIVER;
    object.Size = sizeof(object);
    object.DriverExtension = &driver.loaded->extension;
    if (driver.image) {
        object.DriverStart = driver.image->base();
        object.DriverSize = static_cast<ULONG>(driver.image->size());
    }
    object.DriverExtension->DriverObject = &object;
    std::ranges::fill(object.MajorFunction, refuseRequest);
    objects().insert(ObjectKind::Driver, driver.loaded, {.onLastReference = [this, &driver] { removeImage(driver); }});

    if (!NT_SUCCESS(enter(driver))) {
        // As on Windows, a driver whose entry point failed does not get its unload routine called.
        // The other checks of unload() still apply to what it left behind.
        object.DriverUnload = nullptr;
        unload(driver);
        return nullptr;
    }
    return &object;
}

NTSTATUS Drivers::enter(Driver& driver) {
    // As on Windows, the path has no terminator and lasts only as long as the call.
    std::vector<WCHAR> path = widen(R"(\REGISTRY\MACHINE\)" + serviceKey(driver.package.service));
    // Asks for a block that ends with the last character, so that a driver which reads on for a
    // terminator leaves the allocation.
    path.shrink_to_fit();
    // UNICODE_STRING counts bytes, not characters.
    const auto length = static_cast<USHORT>(path.size() * sizeof(WCHAR));
    UNICODE_STRING registryPath = {length, length, path.data()};
    if (!driver.image) {
        return driver.package.entry(&driver.loaded->object, &registryPath);
    }
    const auto entry = reinterpret_cast<PDRIVER_INITIALIZE>(driver.image->entryPoint());
    const DriverCall call(entry);
    return entry(&driver.loaded->object, &registryPath);
}

void Drivers::unload(const std::string& service) {
    Driver& driver = find(service);
    if (driver.loaded) {
        unload(driver);
    }
}

// The driver's routine runs before the checks, since it is the one that should delete the devices,
// end the threads and stop the timers.
void Drivers::unload(Driver& driver) {
    DRIVER_OBJECT& object = driver.loaded->object;
    if (object.DriverUnload != nullptr) {
        const DriverCall call(object.DriverUnload);
        object.DriverUnload(&object);
    }
    // A device that is deleted but still referenced stays in this list until
    // IoManager::freeDevice, so it is caught here too.
    if (object.DeviceObject != nullptr) {
        violation(driver.package.service +
                  " is unloaded, but a device object of it is not deleted or still referenced");
    }
    // Without an image this is false for every address, so the checks by address pass for a
    // built-in driver.
    const auto inImage = [&](const void* address) { return driver.image && driver.image->contains(address); };
    for (const auto& thread : scheduler().threads()) {
        require(!inImage(reinterpret_cast<void*>(thread->startRoutine)), "a driver is unloaded while its thread runs");
    }
    require(!kernelTimers().anyAt(inImage), "a driver is unloaded while its timer is set or its DPC runs");
    for (const PCREATE_PROCESS_NOTIFY_ROUTINE routine : objects().processListeners().routines) {
        require(!inImage(reinterpret_cast<void*>(routine)), "a driver is unloaded while its process routine is set");
    }
    // The image has to be moved before the dereference below, which may run removeImage at once.
    // If other references remain, the image stays in place and isInImage still finds it.
    driver.leavingImage = std::move(driver.image);
    driver.loaded.reset();
    driver.servesDevices = false;
    objects().dereference(&object);
}

void Drivers::removeImage(Driver& driver) {
    // The local owner destroys the image on return, after the checks and after its range has been
    // noted. It is null for a built-in driver.
    const std::unique_ptr<Image> image = std::move(driver.leavingImage);
    if (image == nullptr) {
        return;
    }
    for (const auto& thread : scheduler().threads()) {
        require(
            std::ranges::none_of(thread->driverRoutines, [&](const void* routine) { return image->contains(routine); }),
            "a driver's image goes away while one of its routines runs");
    }
    mUnloadedImages.push_back({reinterpret_cast<uintptr_t>(image->base()), image->size()});
}

DRIVER_OBJECT* Drivers::loadForDevice(const std::string& service) {
    DRIVER_OBJECT* const object = load(service);
    if (object != nullptr) {
        // A driver that load() had already brought in is marked as well, and from then on goes
        // away with its devices.
        find(service).servesDevices = true;
    }
    return object;
}

std::string Drivers::serviceFor(const std::vector<std::string>& hardwareIds, const std::string& parentService) const {
    // The latest package wins. Each of its patterns is compared with each ID of the device, so the
    // order of the IDs does not matter.
    for (auto driver = mDrivers.rbegin(); driver != mDrivers.rend(); ++driver) {
        const DriverPackage& package = (*driver)->package;
        if (package.service != parentService &&
            std::ranges::find_first_of(package.hardwareIds, hardwareIds, serves) != package.hardwareIds.end()) {
            return package.service;
        }
    }
    return "";
}

void Drivers::unloadUnused() {
    // Goes from the latest driver to the first. The decrement inside the condition lets an
    // unsigned index reach 0 without wrapping: 3 drivers give 2, 1, 0.
    for (size_t index = mDrivers.size(); index-- > 0;) {
        Driver& driver = *mDrivers[index];
        // `loaded` needs no null check: servesDevices is set only after a successful load, and
        // unload() clears both.
        if (driver.servesDevices && driver.loaded->object.DeviceObject == nullptr) {
            unload(driver);
        }
    }
}

void Drivers::unloadAll() {
    for (size_t index = mDrivers.size(); index-- > 0;) {
        if (mDrivers[index]->loaded) {
            unload(*mDrivers[index]);
        }
    }
}

bool Drivers::isInImage(const void* address) const {
    return std::ranges::any_of(mDrivers, [&](const auto& driver) {
        return (driver->image && driver->image->contains(address)) ||
               (driver->leavingImage && driver->leavingImage->contains(address));
    });
}

bool Drivers::isInUnloadedImage(const void* address) const {
    return std::ranges::any_of(mUnloadedImages, [&](const Range& range) {
        // One unsigned comparison tests both ends. With base 0x5000 and size 0x1000, 0x5800 gives
        // 0x800 and is inside; 0x4000 wraps to a huge number and is outside.
        return reinterpret_cast<uintptr_t>(address) - range.base < range.size;
    });
}

}  // namespace sim
