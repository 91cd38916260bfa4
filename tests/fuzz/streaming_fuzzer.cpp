// A device spoils what it sends while a client, system sound and MIDI are at work: the lengths, handshakes and contents
// of its audio packets and blocks, its feedback, its MIDI and button packets, and its answers to control requests.
//
// Beside the sanitizers and the machine's rules, this is the judge: once the device behaves again, a new client is
// either turned away or served.
#include <algorithm>
#include <functional>
#include <map>
#include <vector>

#include "tests/fuzz/fuzzing.h"
#include "tests/support/studio.h"

namespace test {
namespace {

using namespace std::chrono_literals;
using sim::Handshake;

constexpr int kMostSteps = 24;
constexpr uint8_t kControlEndpoint = 0;

constexpr uint8_t kInEndpoints[] = {sim::kCaptureEndpoint, sim::kCaptureEndpoint, sim::kFeedbackEndpoint,
                                    sim::kMidiInEndpoint, sim::kButtonsEndpoint};
constexpr uint8_t kOutEndpoints[] = {sim::kPlaybackEndpoint, sim::kMidiOutEndpoint};
constexpr Handshake kFailures[] = {Handshake::Nak, Handshake::Stall, Handshake::Corrupt, Handshake::Silent};

// Around the numbers of bad packets, and of retries, at which the driver gives up.
constexpr uint32_t kPacketCounts[] = {1, 2, 9, 21, 41, 100, 321, 2000};
constexpr uint32_t kMostControlLies = 7;

constexpr size_t kLengths[] = {0, 1, 2, 3, 4, 8, 9, 10, 64, 511, 512, 513, 1023, 1024, 3072};
constexpr uint32_t kRates[] = {0, 1, 999, 32000, 44100, 48000, 88200, 96000, 176400, 192000, 0xFFFFFF};

// What the driver looks for at the end of a bulk block to tell that it has not arrived yet.
const sim::Bytes kFillMarks = {0xEF, 0xBE, 0xAD, 0xDE, 0x0D, 0xF0, 0xAD, 0xBA};

using Spoiler = std::function<void(Handshake& handshake, sim::Bytes& data)>;

Spoiler anySpoiler(FuzzedDataProvider& input) {
    enum class Kind : uint8_t { Fail, SetLength, ChangeLength, ChangeByte, Fill, kMaxValue = Fill };
    switch (input.ConsumeEnum<Kind>()) {
    case Kind::Fail:
        return [failure = pick(input, kFailures)](Handshake& handshake, sim::Bytes&) { handshake = failure; };
    case Kind::SetLength:
        // This also makes packets where the device had none to send.
        return [length = pick(input, kLengths), filler = input.ConsumeIntegral<uint8_t>()](Handshake& handshake,
                                                                                           sim::Bytes& data) {
            handshake = Handshake::Ack;
            data.resize(length, filler);
        };
    case Kind::ChangeLength:
        return [change = input.ConsumeIntegralInRange(-24, 24)](Handshake&, sim::Bytes& data) {
            data.resize(std::max<ptrdiff_t>(std::ssize(data) + change, 0));
        };
    case Kind::ChangeByte:
        return [at = input.ConsumeIntegralInRange<size_t>(0, 4),
                change = input.ConsumeBool() ? input.ConsumeIntegralInRange(-6, 6) : input.ConsumeIntegral<int8_t>()](
                   Handshake&, sim::Bytes& data) {
            if (!data.empty()) {
                data[at % data.size()] += change;
            }
        };
    case Kind::Fill:
        break;
    }
    sim::Bytes piece =
        input.ConsumeBool() ? kFillMarks : input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange(1, 4));
    return [piece](Handshake&, sim::Bytes& data) {
        for (size_t at = 0; at < data.size() && !piece.empty(); ++at) {
            data[at] = piece[at % piece.size()];
        }
    };
}

// Spoils `count` of an endpoint's transactions, and lets `gap` pass before each.
struct Lie {
    uint32_t count = 0;
    uint32_t gap = 0;
    Spoiler spoil;
    uint32_t passed = 0;

    void tell(Handshake& handshake, sim::Bytes& data) {
        if (count != 0 && passed++ == gap) {
            --count;
            passed = 0;
            spoil(handshake, data);
        }
    }
};

// The driver believes what a device says of its inputs and of its digital input's rate.
bool canStream(const BenchDevice& device, const StreamFormat& format) {
    constexpr uint32_t kLowestRate = 8000;
    const std::vector<sim::Format> inputs = device.product().formatsAt(device.speed()).capture;
    const bool hasSuchInputs =
        inputs.empty() || std::ranges::count(inputs, format.inChannels, &sim::Format::channels) != 0;
    return format.rate >= kLowestRate && hasSuchInputs;
}

bool isServedOrTold(StreamingClient& client) {
    StcNotification news;
    const NTSTATUS status = client.device().request(ZKIOCTL_GET_NOTIFICATION, &news, sizeof(news)).status;
    return client.switches() > 2 || !NT_SUCCESS(status) || (news.what & STC_STREAM_BROKEN) != 0;
}

class Scenario {
public:
    explicit Scenario(FuzzedDataProvider& input)
        : mInput(input),
          mBench(anyMachine(input)),
          mDevice(addInAnyFormat(mBench, anyProductOfAnyFamily(input), input)) {
        mDevice.faults().tamperWithPacket = [this](uint8_t endpoint, Handshake& handshake, sim::Bytes& packet) {
            mLies[endpoint].tell(handshake, packet);
        };
        // Descriptors have a fuzzer of their own, and would keep most devices from starting.
        mDevice.faults().tamperWithControl = [this](const sim::SetupPacket& setup, Handshake& handshake,
                                                    sim::Bytes& answer) {
            if (setup.type != sim::RequestType::Standard || mStudio.client) {
                mLies[kControlEndpoint].tell(handshake, answer);
            }
        };
    }

    void run() {
        using Step = void (Scenario::*)();
        static constexpr Step kSteps[] = {&Scenario::spoilPackets,  &Scenario::spoilPackets, &Scenario::spoilPackets,
                                          &Scenario::refusePackets, &Scenario::spoilAnswers, &Scenario::changeClocks,
                                          &Scenario::changeSetting, &Scenario::readButtons,  &Scenario::restart};
        // Some answers are asked for only when the device starts.
        if (mInput.PickValueInArray({false, false, false, true})) {
            spoilAnswers();
        }
        mDevice.plug();
        restart();
        for (int step = 0; step < kMostSteps && mInput.remaining_bytes() != 0; ++step) {
            (this->*pick(mInput, kSteps))();
            mBench.sleep(mInput.PickValueInArray({0ms, 1ms, 3ms, 10ms, 25ms, 60ms, 150ms}));
        }
        behave();
        requireServiceOrRefusal();
        // This also ends a MIDI write that waits on a halted pipe.
        mDevice.unplug();
    }

private:
    void spoilPackets() {
        const uint8_t endpoint = pick(mInput, kInEndpoints);
        mLies[endpoint] = {pick(mInput, kPacketCounts), mInput.PickValueInArray({0U, 0U, 1U, 7U}), anySpoiler(mInput)};
    }

    void refusePackets() {
        const uint8_t endpoint = pick(mInput, kOutEndpoints);
        const Handshake failure = pick(mInput, kFailures);
        mDevice.faults().failPackets(endpoint, failure, pick(mInput, kPacketCounts));
    }

    void spoilAnswers() {
        mLies[kControlEndpoint] = {mInput.ConsumeIntegralInRange(1U, kMostControlLies),
                                   mInput.PickValueInArray({0U, 0U, 1U, 2U, 3U}), anySpoiler(mInput)};
    }

    void changeClocks() {
        mDevice.registers().digitalInputRate = pick(mInput, kRates);
        mDevice.audio().setDrift(mInput.PickValueInArray({0, 500, -500, 50'000, -50'000}));
    }

    // Each of these has the driver ask the device something, or start the stream anew.
    void changeSetting() {
        const uint32_t code = mInput.PickValueInArray(
            {ZKPROP_SET_CLOCK_SOURCE, ZKPROP_SET_CLOCK_SOURCE, ZKPROP_SET_USB1_MODE, ZKPROP_SET_DIGITAL_OUT_MODE,
             ZKPROP_SET_DIGITAL_OUT_SELECTOR, ZKPROP_SET_PERFORMANCE_MODE, ZKPROP_RECONFIGURE});
        if (mStudio.client) {
            mStudio.client->device().tryProperty(code, mInput.ConsumeIntegralInRange(0U, 2U));
        }
    }

    void readButtons() {
        if (mStudio.client) {
            mDevice.pressButtons({1});
            mStudio.client->device().tryProperty(ZKPROP_READ_INTERRUPT_PACKET);
        }
    }

    // A device that has dropped off the bus comes back only when its handles are closed.
    void restart() {
        mStudio.close();
        mBench.machine().plugAndPlay().settle();
        if (mDevice.isStarted()) {
            mStudio.start();
        }
    }

    void behave() {
        mLies.clear();
        for (const uint8_t endpoint : kOutEndpoints) {
            mDevice.faults().failPackets(endpoint, Handshake::Nak, 0);
        }
        mDevice.audio().setDrift(0);
    }

    void requireServiceOrRefusal() {
        mStudio.close();
        mBench.sleep(100ms);
        restart();
        if (mStudio.client && canStream(mDevice, mStudio.client->state().format)) {
            const auto hasAnswer = [this] { return isServedOrTold(*mStudio.client); };
            sim::require(mBench.machine().sleepUntil(hasAnswer, 1s, 20ms), "a client has attached and hears nothing");
        }
    }

    FuzzedDataProvider& mInput;
    std::map<uint8_t, Lie> mLies;
    Bench mBench;
    BenchDevice& mDevice;
    Studio mStudio{mBench, mDevice};
};

}  // namespace
}  // namespace test

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    test::Scenario(input).run();
    return 0;
}
