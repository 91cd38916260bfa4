#include "tests/fuzz/fuzzing.h"

#include <algorithm>
#include <random>
#include <span>
#include <vector>

#include "shared/performance_modes.h"

namespace test {

sim::MachineOptions anyMachine(FuzzedDataProvider& input) {
    using namespace std::chrono_literals;
    return {.seed = input.ConsumeIntegral<uint8_t>() + 1U, .jitter = input.ConsumeBool() ? 200us : 0us};
}

const sim::Product& anyProductOfAnyFamily(FuzzedDataProvider& input) {
    using enum sim::Family;
    const sim::Family family = input.PickValueInArray({AudioClass, VendorDuplex, IsocProtocol, BulkProtocol});
    std::vector<const sim::Product*> members;
    for (const sim::Product& product : sim::allProducts()) {
        // The class devices that differ only in their mixer would crowd out the others.
        const bool standsOut = family != AudioClass || product.traits != 0 || product.speeds != sim::Speeds::FullOnly;
        if (product.family == family && standsOut) {
            members.push_back(&product);
        }
    }
    return *pick(input, members);
}

BenchDevice& addInAnyFormat(Bench& bench, const sim::Product& product, FuzzedDataProvider& input) {
    const bool slowPort = input.PickValueInArray({false, false, false, true}) && product.runsAt(sim::Speed::Full);
    const sim::Speed speed = slowPort ? sim::Speed::Full : product.bestSpeed();
    const sim::Formats formats = product.formatsAt(speed);
    const sim::Format in = formats.capture.empty() ? sim::Format{} : pick(input, formats.capture);
    const sim::Format out = formats.playback.empty() ? sim::Format{} : pick(input, formats.playback);
    const uint32_t rate = pick(input, in.rates.empty() ? out.rates : in.rates);
    bench.storeFormat({rate, in.channels, in.bits, out.channels, out.bits});
    bench.storeParameter("PerformanceMode", input.ConsumeIntegralInRange<uint32_t>(1, kPerformanceModeCount));
    return bench.add(product, speed);
}

}  // namespace test

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t mostSize);

// libFuzzer's small steps would take hours to grow a long scenario, or to hit the few bytes that choose the device. So
// now and then an input is made anew, or keeps its steps and gets another device. The first choices are at its end.
extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t mostSize, unsigned seed) {
    constexpr size_t kDeviceBytes = 10;
    constexpr size_t kLongestNewInput = 200;
    constexpr uint32_t kOdds = 8;

    std::mt19937 random(seed);
    const uint32_t draw = random() % kOdds;
    if (draw == 0 || size < kDeviceBytes) {
        size = std::min(kDeviceBytes + random() % kLongestNewInput, mostSize);
        std::ranges::generate(std::span(data, size), std::ref(random));
    } else if (draw == 1) {
        std::ranges::generate(std::span(data, size).last(kDeviceBytes), std::ref(random));
    } else {
        size = LLVMFuzzerMutate(data, size, mostSize);
    }
    return size;
}
