// System sound on a device beside the hosts of a test, as a desktop keeps it: a stereo stream of silence.
#pragma once

#include <cstdint>
#include <memory>

#include "simulator/host/rig.h"

namespace sim {
class SoundStream;
}  // namespace sim

namespace test {

class SystemSound {
public:
    // Before the device is plugged in, so that it gets its adapter.
    static void install(sim::Rig& rig);

    SystemSound(sim::Rig& rig, sim::AudioDevice& device, uint32_t rate);
    ~SystemSound();

private:
    sim::Rig& mRig;
    std::unique_ptr<sim::SoundStream> mRender;
};

}  // namespace test
