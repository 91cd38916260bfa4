// The system's sound stack, with a 24-bit stream of every channel in each direction that the device has. It knows the
// adapter only through port class.
#pragma once

#include <memory>

#include "simulator/host/options.h"
#include "simulator/host/rig.h"
#include "simulator/host/road.h"

namespace sim {

class SoundStream;

class WdmRoad final : public Road {
public:
    // Before the device is plugged in. System sound never changes the device's resolution, so this stores the format
    // that a user would choose in the control panel, and installs the adapter. Answers the rate to open the road with.
    static uint32_t prepare(Rig& rig, const Options& options);

    WdmRoad(Rig& rig, AudioDevice& device, uint32_t rate);
    ~WdmRoad() override;

    RoadFormat format() const override { return mFormat; }
    void start(const Programme& programme) override;
    std::vector<int32_t> collectInput() override;

private:
    void openStreams(const DeviceNode& node, StreamShape shape);
    void closeStreams();

    Rig& mRig;
    RoadFormat mFormat;

    // These belong to the simulated machine's threads. A direction that the device lacks has no stream.
    std::unique_ptr<SoundStream> mRender;
    std::unique_ptr<SoundStream> mCapture;
    std::vector<int32_t> mInput;
};

}  // namespace sim
