// Port class's device object for one adapter: its subdevices, the wires between them and its open pins.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "simulator/kernel/function_device.h"
#include "simulator/kernel/plug_and_play.h"
#include "simulator/portclass/ports.h"

namespace sim {

class WavePin;

class SoundCard final : public FunctionDevice {
public:
    struct Wire {
        std::string from;
        ULONG fromPin = 0;
        std::string to;
        ULONG toPin = 0;

        bool operator==(const Wire&) const = default;
    };

    // Port class lets one call at a time into an adapter's miniports, and holds this meanwhile.
    class ControlLock {
    public:
        explicit ControlLock(SoundCard& card);
        ControlLock(const ControlLock&) = delete;
        ControlLock& operator=(const ControlLock&) = delete;
        ~ControlLock() noexcept(false);

    private:
        KMUTEX& mMutex;
    };

    SoundCard(PCPFNSTARTDEVICE startRoutine, ULONG maxSubdevices);

    // The started card on one of the device's children, or null.
    static SoundCard* below(const DeviceNode& device);

    DeviceNode& node() const;
    // It is a violation if the adapter has registered no such subdevice.
    Subdevice& subdevice(const std::string& name) const;
    WavePort& wavePort() const;
    const std::vector<Wire>& wires() const { return mWires; }

    // --- For the adapter ---

    NTSTATUS registerSubdevice(const std::string& name, IUnknown* port);
    void registerWire(IUnknown* from, ULONG fromPin, IUnknown* to, ULONG toPin);

    // --- For the pins ---

    void pinOpened(WavePin& pin);
    void pinClosed(WavePin& pin);

private:
    NTSTATUS start(IRP* irp) override;
    void stop() override;
    void powerDown() override;
    void powerUp() override;

    std::string nameOfBridge(IUnknown* port, ULONG pin, KSPIN_DATAFLOW flow) const;

    PCPFNSTARTDEVICE mStartRoutine;
    ULONG mMaxSubdevices;
    KMUTEX mControlMutex = {};
    std::map<std::string, Subdevice*> mSubdevices;
    std::vector<Wire> mWires;
    std::vector<WavePin*> mPins;
};

}  // namespace sim
