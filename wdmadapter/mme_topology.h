// The miniport behind the subdevice "Topology": a fixed picture of a speaker output and a line input, each behind a
// mute and a volume node that cannot be worked. Its port owns it and calls it at PASSIVE_LEVEL.
#pragma once

#include "platform/port_class.h"
#include "wdmadapter/identifiers.h"
#include "wdmadapter/ref_base.h"

class MMEAdapter;

enum TopologyPin : ULONG { kTopologyWaveOutPin, kTopologyWaveInPin, kTopologyLineInPin, kTopologySpeakerPin };

class MMETopology final : public ComObject<IMiniportTopology, kIidMiniport, kIidMiniportTopology> {
public:
    ~MMETopology() override;

    NTSTATUS GetDescription(PCFILTER_DESCRIPTOR** description) override;
    NTSTATUS DataRangeIntersection(ULONG pinId, KSDATARANGE* clientRange, KSDATARANGE* ownRange, ULONG outputLength,
                                   void* result, ULONG* resultLength) override;
    NTSTATUS Init(IUnknown* adapter, IResourceList* resources, IPortTopology* port) override;

private:
    Ref<IPortEvents> mPortEvents;
    Ref<MMEAdapter> mAdapter;
};
