/*
 * Vets the description that a miniport gives of its filter and answers the extra interfaces that a
 * port offers. Port::Init calls takeDescription last, once the miniport is set up, and pins() and
 * description() read the pointer kept there. A table that breaks a rule goes to require, while a
 * failed GetDescription just returns its status, on which Init lets the miniport go.
 */
#include "simulator/portclass/ports.h"

#include "simulator/kernel/machine.h"

namespace sim {
namespace {

class PortEvents final : public Unknown<IPortEvents> {
public:
    // No client ever asks for an event.
    void AddEventToEventList(KSEVENT_ENTRY* /*entry*/) override {}
    void GenerateEventList(GUID*, ULONG, BOOL, ULONG, BOOL, ULONG) override {}
};

// An instance limit of zero marks a bridge pin, which has no communication. The two fields must
// agree, since the card and its streams later tell the kinds of pin apart by the limit alone.
void checkPin(const PCPIN_DESCRIPTOR& pin) {
    const KSPIN_DESCRIPTOR& described = pin.KsPinDescriptor;
    require(described.DataFlow == KSPIN_DATAFLOW_IN || described.DataFlow == KSPIN_DATAFLOW_OUT,
            "a pin has no direction");
    require((pin.MaxGlobalInstanceCount == 0) == (described.Communication == KSPIN_COMMUNICATION_NONE),
            "a pin's instances and its communication disagree");
    for (const KSDATARANGE* range : std::span(described.DataRanges, described.DataRangesCount)) {
        require(range != nullptr && range->FormatSize >= sizeof(KSDATARANGE), "a pin has a bad data range");
    }
}

void checkEnd(const PCFILTER_DESCRIPTOR& filter, ULONG node, ULONG pin, KSPIN_DATAFLOW flowOfFilterPin) {
    if (node != PCFILTER_NODE) {
        require(node < filter.NodeCount, "a connection names a node that the filter lacks");
        return;
    }
    require(pin < filter.PinCount && filter.Pins[pin].KsPinDescriptor.DataFlow == flowOfFilterPin,
            "a connection names a pin that the filter lacks, or runs against its flow");
}

}  // namespace

Subdevice* Subdevice::of(IUnknown* unknown) {
    void* subdevice = nullptr;
    // The status is not needed, as Unknown writes null for an identifier that it does not know. A
    // port adds no reference for this one, so the caller has none to give back.
    unknown->QueryInterface(kInterfaceId, &subdevice);
    return static_cast<Subdevice*>(subdevice);
}

NTSTATUS Subdevice::takeDescription(IMiniport& miniport) {
    const NTSTATUS status = miniport.GetDescription(&mDescription);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    const PCFILTER_DESCRIPTOR& filter = *mDescription;
    require(filter.PinSize == sizeof(PCPIN_DESCRIPTOR) && filter.NodeSize == sizeof(PCNODE_DESCRIPTOR),
            "a filter gives the wrong size for its pins or nodes");
    for (const PCPIN_DESCRIPTOR& pin : pins()) {
        checkPin(pin);
    }
    for (const PCCONNECTION_DESCRIPTOR& connection : std::span(filter.Connections, filter.ConnectionCount)) {
        // Seen from inside the filter, data starts at an IN pin and ends at an OUT pin.
        checkEnd(filter, connection.FromNode, connection.FromNodePin, KSPIN_DATAFLOW_IN);
        checkEnd(filter, connection.ToNode, connection.ToNodePin, KSPIN_DATAFLOW_OUT);
    }
    return status;
}

NTSTATUS TopologyPort::QueryInterface(REFIID interfaceId, void** object) {
    if (interfaceId != guid::kPortEvents) {
        return Port::QueryInterface(interfaceId, object);
    }
    *object = static_cast<IPortEvents*>(new PortEvents);
    return STATUS_SUCCESS;
}

void WavePort::Notify(IServiceGroup* group) {
    const KernelCall call;
    group->RequestService();
}

}  // namespace sim
