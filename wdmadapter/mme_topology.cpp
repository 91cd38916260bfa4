/*
 * Describes the topology filter to port class and ties its miniport to the adapter. The filter has
 * two separate paths, each through a mute and then a volume node: wave output to speaker, and line
 * input to wave input. Init makes the miniport known to the adapter, and the destructor withdraws
 * it.
 */
#include "wdmadapter/mme_topology.h"

#include "wdmadapter/filter_parts.h"
#include "wdmadapter/mme_adapter.h"

namespace {

// The values are indexes into kNodes, so both must keep the same order.
enum Node : ULONG { kWaveMuteNode, kWaveVolumeNode, kLineMuteNode, kLineVolumeNode };

// The kTopology pin numbers in kConnections index this array, so its order matters.
constexpr PCPIN_DESCRIPTOR kPins[] = {
    bridgePin(KSPIN_DATAFLOW_IN, kNodeTypeLegacyAudioConnector, nullptr),
    bridgePin(KSPIN_DATAFLOW_OUT, kCategoryAudio, nullptr),
    bridgePin(KSPIN_DATAFLOW_IN, kNodeTypeLineConnector, &kNameLineIn),
    bridgePin(KSPIN_DATAFLOW_OUT, kNodeTypeSpeaker, &kNameVolumeControl),
};

constexpr PCNODE_DESCRIPTOR kNodes[] = {
    plainNode(kNodeTypeMute, &kNameWaveMute),
    plainNode(kNodeTypeVolume, &kNameWaveVolume),
    plainNode(kNodeTypeMute, &kNameLineMute),
    plainNode(kNodeTypeVolume, &kNameLineVolume),
};

// Each entry runs from source to destination. Beside PCFILTER_NODE the number is a pin of the
// filter itself.
constexpr PCCONNECTION_DESCRIPTOR kConnections[] = {
    {PCFILTER_NODE, kTopologyWaveOutPin, kWaveMuteNode, kNodeInput},
    {kWaveMuteNode, kNodeOutput, kWaveVolumeNode, kNodeInput},
    {kWaveVolumeNode, kNodeOutput, PCFILTER_NODE, kTopologySpeakerPin},
    {PCFILTER_NODE, kTopologyLineInPin, kLineMuteNode, kNodeInput},
    {kLineMuteNode, kNodeOutput, kLineVolumeNode, kNodeInput},
    {kLineVolumeNode, kNodeOutput, PCFILTER_NODE, kTopologyWaveInPin},
};

constinit PCFILTER_DESCRIPTOR gFilter = plainFilter(kPins, kNodes, kConnections);

}  // namespace

MMETopology::~MMETopology() {
    // Empty when Init never ran or failed.
    if (mAdapter) {
        mAdapter->setTopologyMiniport(nullptr);
    }
}

// Hands out the shared static descriptor, not a copy.
NTSTATUS MMETopology::GetDescription(PCFILTER_DESCRIPTOR** description) {
    *description = &gFilter;
    return STATUS_SUCCESS;
}

// Port class then intersects the bridge ranges itself.
NTSTATUS MMETopology::DataRangeIntersection(ULONG /*pinId*/, KSDATARANGE* /*clientRange*/, KSDATARANGE* /*ownRange*/,
                                            ULONG /*outputLength*/, void* /*result*/, ULONG* /*resultLength*/) {
    return STATUS_NOT_IMPLEMENTED;
}

NTSTATUS MMETopology::Init(IUnknown* adapter, IResourceList* /*resources*/, IPortTopology* port) {
    const NTSTATUS status = mAdapter.queryFrom(*adapter, IID_MMEAdapter);
    if (!NT_SUCCESS(status)) {
        mAdapter.reset();
        return status;
    }
    // The result is ignored, so Init succeeds even if the port has no such interface.
    mPortEvents.queryFrom(*port, kIidPortEvents);
    mAdapter->setTopologyMiniport(this);
    return status;
}
