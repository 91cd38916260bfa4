// The USB device that the MIDI class driver believes it has: the real device's MIDI interface alone, behind handles
// that stay the same however often the real device is configured. A member of ZkKernelDevice.
//
// It is bound and unbound at PASSIVE_LEVEL under the dispatch lock. The class driver's requests take no lock and come
// at up to DISPATCH_LEVEL, so they work through a View, which keeps the descriptor model and the pipes in place.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "platform/kernel.h"
#include "shared/kernel/usage_gate.h"
#include "usbdriver/kernel/irp_pool.h"

class UsbConfigurationRecord;
class UsbInterfaceRecord;

class VirtualMidiInterface {
public:
    void bind(UsbConfigurationRecord* configuration, UsbInterfaceRecord* midiInterface);
    // Waits for the views that exist.
    void unbind();

    class View {
    public:
        explicit View(VirtualMidiInterface& owner) : mOwner(owner), mBound(owner.mGate) {}

        // Both are null while the device is unconfigured.
        UsbConfigurationRecord* configuration() const { return mBound ? mOwner.mConfiguration : nullptr; }
        UsbInterfaceRecord* midiInterface() const { return mBound ? mOwner.mMidiInterface : nullptr; }

        // The status of a URB that is answered here; none for one that has to go to the device.
        std::optional<NTSTATUS> answer(URB& urb) const;

        // For a URB that goes to the device; none when its virtual handle stands for nothing at present.
        std::optional<HandleSubstitution> substitutionFor(URB& urb) const;

    private:
        NTSTATUS selectConfiguration(_URB_SELECT_CONFIGURATION& urb) const;
        std::optional<NTSTATUS> selectInterface(_URB_SELECT_INTERFACE& urb) const;
        std::optional<NTSTATUS> getDescriptor(_URB_CONTROL_DESCRIPTOR_REQUEST& urb) const;

        const VirtualMidiInterface& mOwner;
        const UsageGate::Use mBound;
    };

private:
    static constexpr size_t kHandleCount = 32;

    UsbInterfaceRecord* streamingInterface() const;

    UsageGate mGate;
    UsbConfigurationRecord* mConfiguration = nullptr;
    UsbInterfaceRecord* mMidiInterface = nullptr;
    // The USB stack's handle for each virtual one.
    std::array<void*, kHandleCount> mHandles{};
};
