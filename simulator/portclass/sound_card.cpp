/*
 * Keeps what the adapter's start routine registers, and passes stops and power changes on to it.
 * Subdevices must be registered before the wires that join them, because a wire is stored by the
 * names found in the subdevice map. Stopping and power changes run under the control lock, which
 * the pins also take for their own calls into the miniports.
 */
#include "simulator/portclass/sound_card.h"

#include <utility>

#include "simulator/kernel/machine.h"
#include "simulator/portclass/wave_pin.h"

namespace sim {

SoundCard::ControlLock::ControlLock(SoundCard& card) : mMutex(card.mControlMutex) {
    KeWaitForSingleObject(&mMutex, Executive, KernelMode, FALSE, nullptr);
}

SoundCard::ControlLock::~ControlLock() noexcept(false) {
    // On a halted machine the mutex stays held.
    if (!machine().isHalted()) {
        KeReleaseMutex(&mMutex, FALSE);
    }
}

SoundCard::SoundCard(PCPFNSTARTDEVICE startRoutine, ULONG maxSubdevices)
    : mStartRoutine(startRoutine), mMaxSubdevices(maxSubdevices) {
    KeInitializeMutex(&mControlMutex, 0);
}

SoundCard* SoundCard::below(const DeviceNode& device) {
    for (const DeviceNode* child : device.children) {
        if (child->state == DeviceState::Started && child->service == adapterPackage().service) {
            // The matching service name is what justifies the cast to SoundCard.
            return &static_cast<SoundCard&>(of(child->physicalDevice->AttachedDevice));
        }
    }
    return nullptr;
}

DeviceNode& SoundCard::node() const {
    return *machine().plugAndPlay().nodeOf(physicalDevice());
}

Subdevice& SoundCard::subdevice(const std::string& name) const {
    if (!mSubdevices.contains(name)) {
        violation("the adapter has no subdevice " + name);
    }
    return *mSubdevices.at(name);
}

WavePort& SoundCard::wavePort() const {
    // Throws std::bad_cast if the port registered as "Wave" is of another kind.
    return dynamic_cast<WavePort&>(subdevice("Wave"));
}

NTSTATUS SoundCard::registerSubdevice(const std::string& name, IUnknown* port) {
    Subdevice* subdevice = Subdevice::of(port);
    require(subdevice != nullptr && !mSubdevices.contains(name), "a subdevice is no port, or its name is taken");
    // Refused before AddRef, so the card holds no reference to a port that it did not take.
    if (mSubdevices.size() == mMaxSubdevices) {
        return STATUS_ALLOTTED_SPACE_EXCEEDED;
    }
    port->AddRef();
    mSubdevices[name] = subdevice;
    return STATUS_SUCCESS;
}

void SoundCard::registerWire(IUnknown* from, ULONG fromPin, IUnknown* to, ULONG toPin) {
    mWires.push_back(
        {nameOfBridge(from, fromPin, KSPIN_DATAFLOW_OUT), fromPin, nameOfBridge(to, toPin, KSPIN_DATAFLOW_IN), toPin});
}

std::string SoundCard::nameOfBridge(IUnknown* port, ULONG pin, KSPIN_DATAFLOW flow) const {
    for (const auto& [name, subdevice] : mSubdevices) {
        const auto pins = subdevice->pins();
        // The size test must precede the indexing. A wire leaves through an OUT bridge pin and
        // enters through an IN one.
        if (subdevice == Subdevice::of(port) && pin < pins.size() && pins[pin].MaxGlobalInstanceCount == 0 &&
            pins[pin].KsPinDescriptor.DataFlow == flow) {
            return name;
        }
    }
    violation("a physical connection does not run from one subdevice's bridge pin into another's");
}

void SoundCard::pinOpened(WavePin& pin) {
    mPins.push_back(&pin);
}

void SoundCard::pinClosed(WavePin& pin) {
    std::erase(mPins, &pin);
}

NTSTATUS SoundCard::start(IRP* irp) {
    const DriverCall call(mStartRoutine);
    return mStartRoutine(deviceObject(), irp, nullptr);
}

void SoundCard::stop() {
    const ControlLock lock(*this);
    mWires.clear();
    // The map is emptied first, so nothing called from the loop finds a subdevice that is half
    // gone. Port and miniport hold each other, so the miniport must be released to break the
    // circle; the second release gives back the reference from registerSubdevice.
    for (const auto& [name, subdevice] : std::exchange(mSubdevices, {})) {
        subdevice->releaseMiniport();
        subdevice->unknown().Release();
    }
}

void SoundCard::powerDown() {
    const ControlLock lock(*this);
    // setPowered takes no lock of its own and relies on the one held here.
    for (WavePin* pin : mPins) {
        pin->setPowered(false);
    }
}

void SoundCard::powerUp() {
    const ControlLock lock(*this);
    for (WavePin* pin : mPins) {
        pin->setPowered(true);
    }
}

}  // namespace sim
