#include "tests/sweeps/scenario.h"

#include <stdexcept>
#include <utility>

namespace test {
namespace {

using namespace std::chrono_literals;

// The device starts at the first rate. System sound changes it to the second, and the host later to the third.
constexpr StoredFormat kStoredFormat = {44100, 8, 24, 8, 24};
constexpr uint32_t kSystemSoundRate = 48000;
constexpr uint32_t kHostRate = 88200;

// Longer than a round of all the requests of a stream, so that one which is missing leaves a hole in it.
constexpr sim::Duration kListeningTime = 60ms;
// Time for a transfer to time out, or for a recovery and system sound's resumption after it.
constexpr sim::Duration kLongestSilence = 3s;
// The driver waits twice as long for a reference that it has forgotten to give back.
constexpr sim::Duration kLongestRemoval = 10s;

struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Like the control panel, it asks for the format that it finds with nothing changed but the rate.
bool setRate(const DeviceHandle& handle, uint32_t rate) {
    StreamState state;
    if (!NT_SUCCESS(handle.request(ZKIOCTL_GET_STREAM_STATE, &state, sizeof state).status)) {
        return false;
    }
    state.format.rate = rate;
    return NT_SUCCESS(handle.setFormat(state.format));
}

}  // namespace

Scenario::Scenario(sim::UsbId id, const sim::MachineOptions& options)
    : mBench(options), mDevice(mBench.add(id)), mStudio(mBench, mDevice), mRate(kSystemSoundRate) {
    mBench.storeFormat(kStoredFormat);
}

std::string Scenario::run(const Harm& harm) {
    try {
        play(harm);
        return {};
    } catch (const Failure& failure) {
        harm.finish();
        return failure.what();
    } catch (const sim::Violation& violation) {
        return violation.what();
    }
}

void Scenario::play(const Harm& harm) {
    mDevice.port().plug();
    harm.begin(Step::Plug);
    machine().plugAndPlay().settle();

    harm.begin(Step::Start);
    startApplications();
    judge(harm);

    harm.begin(Step::ChangeFormat);
    changeFormat();
    judge(harm);

    harm.begin(Step::Unplug);
    mBench.sleep(1us * machine().random(2000));
    mDevice.port().unplug();
    mBench.sleep(1us * machine().random(20000));
    closeApplications();
    harm.finish();
    machine().shutDown();
}

void Scenario::killHost() {
    if (mStudio.client) {
        mHostWasKilled = true;
        mStudio.client->exit();
    }
}

void Scenario::changeRateFromAnotherProcess(uint32_t rate) {
    sim::Process panel;
    setRate(DeviceHandle(panel, mDevice.path()), rate);
}

void Scenario::startApplications() {
    mOpened = &mDevice.node();
    mHostWasKilled = false;
    mRefusal = mStudio.start(mRate) ? "" : "an application could not start";
}

void Scenario::closeApplications() {
    const sim::Time begin = machine().now();
    mStudio.close();
    machine().plugAndPlay().settle();
    if (machine().now() - begin > kLongestRemoval) {
        fail("the removal hung");
    }
}

// System sound and MIDI go on meanwhile.
void Scenario::changeFormat() {
    mRate = kHostRate;
    mStudio.client->stop();
    if (!setRate(mStudio.client->device(), mRate) || !mStudio.startClient()) {
        mRefusal = "the host could not change the format";
    }
}

// The user tries the gentler remedy first.
void Scenario::judge(const Harm& harm) {
    harm.finish();
    machine().plugAndPlay().settle();
    if (works()) {
        return;
    }

    closeApplications();
    if (!mDevice.port().isPlugged()) {
        mDevice.plug();
    }
    startApplications();
    if (works()) {
        return;
    }

    if (harm.mayDisableDevice) {
        mDevice.faults() = {};
        mDevice.unplug();
        closeApplications();
        mDevice.plug();
        startApplications();
        if (works()) {
            return;
        }
    }
    fail("the device does not come back");
}

// False if an error has been reported. Silence or wrong samples without one are a failure.
bool Scenario::works() {
    const sim::Time begin = machine().now();
    std::string wrong;
    while (machine().now() - begin < kLongestSilence) {
        lookAfterHost();
        if (const std::string error = reportedError(); !error.empty()) {
            mErrors += error + '\n';
            return false;
        }
        wrong = mStudio.listen(kListeningTime);
        if (wrong.empty()) {
            return true;
        }
    }
    fail("nobody was told of an error, but " + wrong);
}

// A host that has died is started again, and one that hears of another rate starts over with it. Neither is any concern
// of system sound or MIDI.
void Scenario::lookAfterHost() {
    if (!mRefusal.empty()) {
        return;
    }
    StreamState state;
    const bool rateHasChanged =
        NT_SUCCESS(mStudio.client->device().request(ZKIOCTL_GET_STREAM_STATE, &state, sizeof state).status) &&
        state.format.rate != mStudio.client->state().format.rate;
    if ((std::exchange(mHostWasKilled, false) || rateHasChanged) && !mStudio.startClient()) {
        mRefusal = "the host could not start again";
    }
}

std::string Scenario::reportedError() {
    if (!mRefusal.empty()) {
        return mRefusal;
    }
    if (mOpened->state != sim::DeviceState::Started) {
        return "the device has gone";
    }
    if (mStudio.lacksMidiDevice()) {
        return "the MIDI device has not started";
    }
    StcNotification news;
    if (!NT_SUCCESS(mStudio.client->device().request(ZKIOCTL_GET_NOTIFICATION, &news, sizeof news).status)) {
        return "the host's requests fail";
    }
    if ((news.what & STC_STREAM_BROKEN) != 0) {
        return "the stream broke";
    }
    return {};
}

void Scenario::fail(const std::string& what) {
    constexpr size_t kLines = 30;
    throw Failure(what + '\n' + mErrors + machine().debugLog().tail(kLines));
}

}  // namespace test
