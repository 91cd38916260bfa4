// Starts a device whose device, string and configuration descriptors have been tampered with, and streams from it if it
// comes up. The input picks a product and then edits its descriptors, so that even a short one gets past the headers
// and into that product's repairs.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <vector>

#include "shared/device_description_table.h"
#include "tests/support/bench.h"
#include "tests/support/streaming_client.h"

namespace {

using namespace std::chrono_literals;

constexpr size_t kLongestPiece = 64;
constexpr size_t kMostRepeats = 100;
constexpr size_t kLongestSet = 0xFFFF;

enum class Edit : uint8_t { Overwrite, Insert, Erase, Repeat, Truncate, kMaxValue = Truncate };

void edit(sim::Bytes& bytes, FuzzedDataProvider& input) {
    const auto at = bytes.begin() + input.ConsumeIntegralInRange<ptrdiff_t>(0, std::ssize(bytes));
    const auto length = input.ConsumeIntegralInRange<size_t>(1, kLongestPiece);
    const auto end = at + std::min<ptrdiff_t>(static_cast<ptrdiff_t>(length), bytes.end() - at);
    switch (input.ConsumeEnum<Edit>()) {
    case Edit::Overwrite:
        if (at != end) {
            *at = input.ConsumeIntegral<uint8_t>();
        }
        break;
    case Edit::Insert: {
        const sim::Bytes piece = input.ConsumeBytes<uint8_t>(length);
        bytes.insert(at, piece.begin(), piece.end());
        break;
    }
    case Edit::Erase:
        bytes.erase(at, end);
        break;
    case Edit::Repeat: {
        sim::Bytes copies;
        for (auto count = input.ConsumeIntegralInRange<size_t>(1, kMostRepeats); count > 0; --count) {
            copies.insert(copies.end(), at, end);
        }
        bytes.insert(at, copies.begin(), copies.end());
        bytes.resize(std::min(bytes.size(), kLongestSet));
        break;
    }
    case Edit::Truncate:
        bytes.erase(at, bytes.end());
        break;
    }
}

void tamperWith(sim::Descriptors& descriptors, FuzzedDataProvider& input) {
    // Most of what there is to parse is in the first configuration.
    std::vector<sim::Bytes*> targets(4, &descriptors.configurations.front());
    targets.insert(targets.end(), {&descriptors.configurations.back(), &descriptors.device});
    for (sim::Bytes& text : descriptors.strings) {
        targets.push_back(&text);
    }

    const bool honestTotal = input.ConsumeBool();
    while (input.remaining_bytes() > 0) {
        edit(*targets[input.ConsumeIntegralInRange<size_t>(0, targets.size() - 1)], input);
    }
    for (sim::Bytes& set : descriptors.configurations) {
        if (honestTotal && set.size() >= 4) {
            set[2] = static_cast<uint8_t>(set.size());
            set[3] = static_cast<uint8_t>(set.size() >> 8);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    const std::vector<sim::Product>& products = sim::allProducts();
    const sim::Product& product = products[input.ConsumeIntegralInRange<size_t>(0, products.size() - 1)];
    const bool fullSpeed = input.ConsumeBool() && product.runsAt(sim::Speed::Full);

    test::Bench bench;
    test::BenchDevice& device = bench.add(product, fullSpeed ? sim::Speed::Full : product.bestSpeed());
    sim::Descriptors descriptors = device.descriptors();
    tamperWith(descriptors, input);
    device.replaceDescriptors(descriptors);
    device.plug();

    // A device that has started may still have failed, and then takes no real-time client.
    sim::Process process;
    if (device.isStarted() && test::DeviceHandle(process, device.path() + test::kIoFile).isOpen()) {
        test::StreamingClient client(device.path());
        client.device().getLarge<DeviceDescriptionTable>(ZKIOCTL_GET_DESCRIPTION_TABLE);
        client.start();
        bench.sleep(30ms);
    }
    return 0;
}
