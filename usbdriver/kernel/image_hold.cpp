#include "usbdriver/kernel/image_hold.h"

namespace {

DRIVER_OBJECT* gDriverObject = nullptr;

}  // namespace

void ImageHold::init(DRIVER_OBJECT* driverObject) {
    gDriverObject = driverObject;
}

void ImageHold::take() {
    if (gDriverObject != nullptr) {
        ObReferenceObject(gDriverObject);
    }
}

// A plain dereference could delete the driver object, and with it the image, while this routine still runs in it.
void ImageHold::release() {
    if (gDriverObject != nullptr) {
        ObDereferenceObjectDeferDelete(gDriverObject);
    }
}
