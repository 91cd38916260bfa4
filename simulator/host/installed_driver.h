// Finds and creates an ASIO driver as any host does: by its entry in the registry, through COM.
#pragma once

#include <memory>

#include "platform/asio.h"

namespace sim {

// COM on the calling thread, for a scope.
class ComApartment {
public:
    ComApartment() { CoInitialize(nullptr); }
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;
    ~ComApartment() { CoUninitialize(); }
};

struct ComReleaser {
    void operator()(IUnknown* object) const { object->Release(); }
};

using AsioDriver = std::unique_ptr<IASIO, ComReleaser>;

// The first one that is listed. Throws a Failure if there is none or it cannot be created.
AsioDriver createInstalledDriver();

// Dispatches the messages that wait for the calling thread.
void dispatchMessages();

}  // namespace sim
