// The two kinds of port that the adapter uses. A port binds a miniport, checks its description as Windows would, and
// is then one of the device's subdevices. Port and miniport hold each other until the device is stopped.
#pragma once

#include <span>

#include "simulator/portclass/unknown.h"

namespace sim {

class Subdevice {
public:
    virtual ~Subdevice() = default;

    // Null for an object that is no port.
    static Subdevice* of(IUnknown* unknown);

    virtual IUnknown& unknown() = 0;
    virtual void releaseMiniport() = 0;

    const PCFILTER_DESCRIPTOR& description() const { return *mDescription; }
    std::span<const PCPIN_DESCRIPTOR> pins() const { return {mDescription->Pins, mDescription->PinCount}; }

protected:
    // Only Subdevice::of asks a port for this.
    static constexpr GUID kInterfaceId = guid::ofPort(0);

    NTSTATUS takeDescription(IMiniport& miniport);

private:
    PCFILTER_DESCRIPTOR* mDescription = nullptr;
};

template <typename Interface, typename Miniport, const GUID& kMiniportId>
class Port : public Unknown<Interface>, public Subdevice {
public:
    NTSTATUS QueryInterface(REFIID interfaceId, void** object) override {
        if (interfaceId != kInterfaceId) {
            return Unknown<Interface>::QueryInterface(interfaceId, object);
        }
        *object = static_cast<Subdevice*>(this);
        return STATUS_SUCCESS;
    }

    NTSTATUS Init(DEVICE_OBJECT* /*device*/, IRP* /*irp*/, IUnknown* miniport, IUnknown* adapter,
                  IResourceList* resources) override {
        NTSTATUS status = miniport->QueryInterface(kMiniportId, reinterpret_cast<void**>(&mMiniport));
        if (NT_SUCCESS(status)) {
            status = mMiniport->Init(adapter, resources, this);
        }
        if (NT_SUCCESS(status)) {
            status = takeDescription(*mMiniport);
        }
        if (!NT_SUCCESS(status)) {
            releaseMiniport();
        }
        return status;
    }

    NTSTATUS GetDeviceProperty(DEVICE_REGISTRY_PROPERTY, ULONG, void*, ULONG*) override {
        return STATUS_NOT_IMPLEMENTED;
    }
    NTSTATUS NewRegistryKey(IRegistryKey**, IUnknown*, ULONG, ACCESS_MASK, OBJECT_ATTRIBUTES*, ULONG, ULONG*) override {
        return STATUS_NOT_IMPLEMENTED;
    }

    IUnknown& unknown() override { return *this; }
    void releaseMiniport() override { release(mMiniport); }
    Miniport& miniport() const { return *mMiniport; }

private:
    Miniport* mMiniport = nullptr;
};

class TopologyPort final : public Port<IPortTopology, IMiniportTopology, guid::kTopologyMiniport> {
public:
    NTSTATUS QueryInterface(REFIID interfaceId, void** object) override;
};

class WavePort final : public Port<IPortWaveCyclic, IMiniportWaveCyclic, guid::kWaveMiniport> {
public:
    void Notify(IServiceGroup* group) override;

    // These are for adapters with real DMA hardware.
    NTSTATUS NewSlaveDmaChannel(IDmaChannelSlave**, IUnknown*, IResourceList*, ULONG, ULONG, BOOLEAN,
                                DMA_SPEED) override {
        return STATUS_NOT_IMPLEMENTED;
    }
    NTSTATUS NewMasterDmaChannel(IDmaChannel**, IUnknown*, IResourceList*, ULONG, BOOLEAN, BOOLEAN, DMA_WIDTH,
                                 DMA_SPEED) override {
        return STATUS_NOT_IMPLEMENTED;
    }
};

}  // namespace sim
