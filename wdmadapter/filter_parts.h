// What the wave filter and the topology filter are both described with.
#pragma once

#include <span>

#include "platform/port_class.h"
#include "wdmadapter/identifiers.h"

// In a connection, a node's input is its pin 1 and its output its pin 0.
inline constexpr ULONG kNodeInput = 1;
inline constexpr ULONG kNodeOutput = 0;

constexpr KSDATAFORMAT audioFormatHeader(ULONG size, const GUID& subtype, const GUID& specifier) {
    return {{.FormatSize = size,
             .Flags = 0,
             .SampleSize = 0,
             .Reserved = 0,
             .MajorFormat = kFormatTypeAudio,
             .SubFormat = subtype,
             .Specifier = specifier}};
}

// Port class only reads the range, but its declarations do not say so.
inline constinit KSDATARANGE gAnalogBridgeRange =
    audioFormatHeader(sizeof(KSDATARANGE), kFormatSubtypeAnalog, kFormatSpecifierNone);
inline constexpr KSDATARANGE* kAnalogBridgeRanges[] = {&gAnalogBridgeRange};

// A pin that stands for a wire, and on which no stream can be opened.
constexpr PCPIN_DESCRIPTOR bridgePin(KSPIN_DATAFLOW flow, const GUID& category, const GUID* name) {
    PCPIN_DESCRIPTOR pin{};
    pin.KsPinDescriptor.DataRangesCount = 1;
    pin.KsPinDescriptor.DataRanges = kAnalogBridgeRanges;
    pin.KsPinDescriptor.DataFlow = flow;
    pin.KsPinDescriptor.Communication = KSPIN_COMMUNICATION_NONE;
    pin.KsPinDescriptor.Category = &category;
    pin.KsPinDescriptor.Name = name;
    return pin;
}

// Without an automation table, so it has no properties.
constexpr PCNODE_DESCRIPTOR plainNode(const GUID& type, const GUID* name) {
    return {.Flags = 0, .AutomationTable = nullptr, .Type = &type, .Name = name};
}

constexpr PCFILTER_DESCRIPTOR plainFilter(std::span<const PCPIN_DESCRIPTOR> pins,
                                          std::span<const PCNODE_DESCRIPTOR> nodes,
                                          std::span<const PCCONNECTION_DESCRIPTOR> connections) {
    PCFILTER_DESCRIPTOR filter{};
    filter.PinSize = sizeof(PCPIN_DESCRIPTOR);
    filter.PinCount = static_cast<ULONG>(pins.size());
    filter.Pins = pins.data();
    filter.NodeSize = sizeof(PCNODE_DESCRIPTOR);
    filter.NodeCount = static_cast<ULONG>(nodes.size());
    filter.Nodes = nodes.data();
    filter.ConnectionCount = static_cast<ULONG>(connections.size());
    filter.Connections = connections.data();
    return filter;
}

static_assert(sizeof(KSDATARANGE) == 64 && sizeof(KSDATARANGE_AUDIO) == 88 && sizeof(PCPIN_DESCRIPTOR) == 112 &&
              sizeof(PCNODE_DESCRIPTOR) == 32 && sizeof(PCFILTER_DESCRIPTOR) == 80);
