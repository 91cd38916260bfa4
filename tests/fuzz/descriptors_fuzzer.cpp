// Starts a device whose device, string and configuration descriptors have been tampered with, and sets a client, system
// sound and MIDI to work on it if it comes up. The input picks a product and then edits its descriptors, so that it
// gets past the headers and into that product's repairs.
#include <algorithm>
#include <vector>

#include "tests/fuzz/fuzzing.h"
#include "tests/support/studio.h"

namespace test {
namespace {

using namespace std::chrono_literals;

constexpr size_t kLongestPiece = 64;
constexpr size_t kMostRepeats = 100;
constexpr size_t kLongestSet = 0xFFFF;

// A few edits leave a device that streams, and many one that tries the parser.
constexpr int kEditCounts[] = {1, 1, 2, 2, 3, 5, 8, 30};
constexpr uint8_t kEdgeBytes[] = {0, 1, 2, 3, 4, 5, 8, 16, 24, 32, 33, 0x7F, 0x80, 0x81, 0xFF};

struct Piece {
    ptrdiff_t begin;
    ptrdiff_t end;
};

// Mostly a run of whole descriptors, since the parser reads nothing behind one that has been cut.
Piece anyPiece(const sim::Bytes& bytes, FuzzedDataProvider& input) {
    const bool anywhere = input.PickValueInArray({false, false, false, false, false, false, false, true});
    std::vector<ptrdiff_t> bounds;
    for (size_t at = 0; at < bytes.size(); at += anywhere ? 1 : std::max<size_t>(bytes[at], 1)) {
        bounds.push_back(static_cast<ptrdiff_t>(at));
    }
    bounds.push_back(std::ssize(bytes));
    const auto first = input.ConsumeIntegralInRange<size_t>(0, bounds.size() - 1);
    const size_t last = std::min(first + input.PickValueInArray<size_t>({1, 1, 1, 2, 6}), bounds.size() - 1);
    return {bounds[first], bounds[last]};
}

sim::Bytes copyOf(const sim::Bytes& bytes, Piece piece) {
    return {bytes.begin() + piece.begin, bytes.begin() + piece.end};
}

// What takes the place of a piece.
sim::Bytes edited(sim::Bytes piece, FuzzedDataProvider& input) {
    enum class Edit : uint8_t {
        SetByte,
        SetEdgeByte,
        FlipBit,
        Resize,
        Erase,
        Repeat,
        Invent,
        Borrow,
        kMaxValue = Borrow
    };
    if (piece.empty()) {
        piece.push_back(0);
    }
    switch (input.ConsumeEnum<Edit>()) {
    case Edit::SetByte:
        pick(input, piece) = input.ConsumeIntegral<uint8_t>();
        break;
    case Edit::SetEdgeByte:
        pick(input, piece) = pick(input, kEdgeBytes);
        break;
    case Edit::FlipBit:
        pick(input, piece) ^= 1U << input.ConsumeIntegralInRange(0, 7);
        break;
    case Edit::Resize:
        piece.resize(input.ConsumeIntegralInRange<size_t>(1, std::min<size_t>(2 * piece.size(), UINT8_MAX)));
        piece[0] = static_cast<uint8_t>(piece.size());
        break;
    case Edit::Erase:
        return {};
    case Edit::Repeat: {
        // The copies may count up in one place, as interfaces and settings do.
        sim::Bytes copies;
        uint8_t& counter = piece[input.ConsumeIntegralInRange<size_t>(2, 3) % piece.size()];
        const bool counts = input.ConsumeBool();
        for (auto count = input.ConsumeIntegralInRange<size_t>(2, kMostRepeats); count > 0; --count) {
            copies.insert(copies.end(), piece.begin(), piece.end());
            counter += counts ? 1 : 0;
        }
        return copies;
    }
    case Edit::Invent: {
        // An interface, an endpoint, a HID descriptor, or a class descriptor of one of the first subtypes.
        sim::Bytes invented = {0, input.PickValueInArray<uint8_t>({0x04, 0x05, 0x21, 0x24, 0x24, 0x25}),
                               input.ConsumeIntegralInRange<uint8_t>(0, 9)};
        std::ranges::copy(input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(0, kLongestPiece)),
                          std::back_inserter(invented));
        invented[0] = static_cast<uint8_t>(invented.size());
        std::ranges::copy(invented, std::back_inserter(piece));
        break;
    }
    case Edit::Borrow: {
        const sim::Product& other = anyProductOfAnyFamily(input);
        const sim::Bytes set = sim::descriptorsOf(other, other.bestSpeed()).configurations.front();
        std::ranges::copy(copyOf(set, anyPiece(set, input)), std::back_inserter(piece));
        break;
    }
    }
    return piece;
}

void edit(sim::Bytes& bytes, FuzzedDataProvider& input) {
    const Piece piece = anyPiece(bytes, input);
    const sim::Bytes replacement = edited(copyOf(bytes, piece), input);
    const auto at = bytes.erase(bytes.begin() + piece.begin, bytes.begin() + piece.end);
    bytes.insert(at, replacement.begin(), replacement.end());
    bytes.resize(std::min(bytes.size(), kLongestSet));
}

void tamperWith(sim::Descriptors& descriptors, FuzzedDataProvider& input) {
    // Most of what there is to parse is in the first configuration.
    std::vector<sim::Bytes*> targets(12, &descriptors.configurations.front());
    targets.insert(targets.end(), {&descriptors.configurations.back(), &descriptors.device});
    for (sim::Bytes& text : descriptors.strings) {
        targets.push_back(&text);
    }

    const bool honestTotal = input.PickValueInArray({true, true, true, false});
    for (int edits = pick(input, kEditCounts); edits > 0 && input.remaining_bytes() > 0; --edits) {
        edit(*pick(input, targets), input);
    }
    for (sim::Bytes& set : descriptors.configurations) {
        if (honestTotal && set.size() >= 4) {
            set[2] = static_cast<uint8_t>(set.size());
            set[3] = static_cast<uint8_t>(set.size() >> 8);
        }
    }
}

void runScenario(FuzzedDataProvider& input) {
    Bench bench;
    const sim::Product& product = input.ConsumeBool() ? pick(input, sim::allProducts()) : anyProductOfAnyFamily(input);
    BenchDevice& device = addInAnyFormat(bench, product, input);
    sim::Descriptors descriptors = device.descriptors();
    tamperWith(descriptors, input);
    device.replaceDescriptors(descriptors);

    Studio studio(bench, device);
    device.plug();
    if (device.isStarted()) {
        studio.start();
        bench.sleep(50ms);
    }
}

}  // namespace
}  // namespace test

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    test::runScenario(input);
    return 0;
}
