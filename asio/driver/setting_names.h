// The values that the driver object keeps under its Settings key.
#pragma once

// What a host is offered while no device is there.
constexpr char kLastInputsValue[] = "LastInputs";
constexpr char kLastOutputsValue[] = "LastOutputs";

constexpr char kLastVendorValue[] = "LastVendor";
constexpr char kLastProductValue[] = "LastProduct";

// The USB driver keeps a value of the same name among its own parameters.
constexpr char kPerformanceModeValue[] = "PerformanceMode";
