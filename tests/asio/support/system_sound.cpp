/*
 * Plays silence through the sound card found below a plugged device, for as long as the object
 * lives. The stream is opened, played and destroyed inside Rig::run.
 */
#include "tests/asio/support/system_sound.h"

#include <gtest/gtest.h>

#include "simulator/kernel/drivers.h"
#include "simulator/kernel/machine.h"
#include "simulator/portclass/sound_stream.h"

namespace test {
namespace {

constexpr uint32_t kStereo = 2;
constexpr uint32_t kStreamBits = 24;

}  // namespace

void SystemSound::install(sim::Rig& rig) {
    rig.run([] { sim::machine().drivers().install(sim::adapterPackage()); });
}

SystemSound::SystemSound(sim::Rig& rig, sim::AudioDevice& device, uint32_t rate) : mRig(rig) {
    mRig.run([&] {
        sim::SoundCard* card = sim::SoundCard::below(mRig.nodeOf(device));
        // A failed assertion leaves only the lambda, so the constructor still completes and the
        // test goes on without a playing stream.
        ASSERT_NE(card, nullptr);
        mRender = std::make_unique<sim::SoundStream>(*card, sim::SoundStream::Render);
        ASSERT_TRUE(NT_SUCCESS(mRender->open(sim::SoundFormat{rate, kStereo, kStreamBits})));
        mRender->play([](uint64_t, uint32_t) { return 0; });
    });
}

SystemSound::~SystemSound() {
    mRig.run([this] { mRender.reset(); });
}

}  // namespace test
