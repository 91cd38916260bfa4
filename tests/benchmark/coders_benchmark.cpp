// Each coder and converter against a copy of the larger of its input and its output, a block or a packet at a time, as
// the driver calls them, within as much memory on each side as the coder's.
#include <vector>

#include "shared/isoc_converters.h"
#include "tests/benchmark/figures.h"
#include "tests/usbdriver/coders/random_data.h"
#include "usbdriver/coders/coder_table.h"

namespace test {
namespace {

// A figure is the work's best time divided by the best copy's. Above 20 it fails a full run, while
// a brief run only remarks on it.
constexpr double kLimit = 20;
// Below 0.8 of a copy's time the measurement itself is held implausible, and that fails a brief
// run too.
constexpr double kFloor = 0.8;

// One bulk request's worth of blocks, and as many packets as the converters need to move about as much.
constexpr size_t kBlocks = 256;
// The wire side of each bulk coder: what a decoder reads and an encoder writes in one call.
constexpr size_t kBlockBytes = 512;
constexpr uint32_t kPacketSamples = 192;
constexpr uint32_t kStereo = 2;
constexpr uint32_t kRoutedChannels = 4;
constexpr uint32_t kPairCopyChannels = 8;
constexpr uint32_t kStaggeredChannels = 10;

// Measures `code(source, destination)` over consecutive pieces, each of which holds `samples` samples.
void addCoding(const std::string& name, size_t sourceBytes, size_t destinationBytes, size_t samples, uint32_t channels,
               auto code) {
    // Captures by value, because the benchmark runs from main long after this function has
    // returned.
    const auto run = [=](benchmark::State& state) {
        // The fixed seed gives each repetition the same bytes to code.
        std::mt19937 random(1);
        const std::vector<uint8_t> source = randomBytes(kBlocks * sourceBytes, random);
        std::vector<uint8_t> destination(kBlocks * destinationBytes);
        for ([[maybe_unused]] auto iteration : state) {
            // One iteration codes all 256 pieces, as many as the yardstick copies in one of its
            // own, so the two times compare directly.
            for (size_t piece = 0; piece < kBlocks; ++piece) {
                code(&source[piece * sourceBytes], &destination[piece * destinationBytes]);
            }
        }
    };
    // The copy walks no more memory on either side than the work: a coder that widens its samples reads a smaller
    // buffer than it writes, which stays in a nearer cache.
    const size_t pieceBytes = std::max(sourceBytes, destinationBytes);
    // With 576 bytes in and 768 out, the copy moves 256 pieces of 768 bytes. Its source is then a
    // ring of 256 * 576 = 147,456 bytes, which starts over after 192 pieces, while its destination
    // has the full 196,608.
    Pieces pieces{.bytes = pieceBytes, .count = kBlocks, .inRound = kBlocks};
    if (sourceBytes != destinationBytes) {
        pieces.ring = sourceBytes < destinationBytes ? Pieces::Ring::Source : Pieces::Ring::Destination;
        pieces.ringBytes = kBlocks * std::min(sourceBytes, destinationBytes);
    }
    // This text becomes part of the copy's name, and a name is scheduled only once, so codings
    // with the same text share one measured copy.
    const std::string what = std::to_string(kBlocks) + " pieces of " + std::to_string(pieceBytes) + " bytes" +
                             (pieces.ringBytes != 0 ? " within " + std::to_string(pieces.ringBytes) : "");
    // The frames are those of one iteration: stereo packets of 192 samples make 256 * 192 / 2 =
    // 24,576, by which the report divides the time.
    addFigure(name, {name, run},
              {.yardsticks = copiesOf(what, [=] { return std::vector<Pieces>{pieces}; }),
               .limit = kLimit,
               .floor = kFloor,
               .frames = static_cast<double>(kBlocks * samples) / channels});
}

auto blockCoding(DmaCoder coder) {
    return [coder](const void* source, void* destination) {
        // Each block starts from a zero carry, so no state passes from one to the next.
        uint32_t carry = 0;
        const DmaCoderJob job{source, destination, &carry};
        coder(&job);
    };
}

// The count is in the converter's own unit: samples for an encoder, wire bytes for a decoder.
auto packetCoding(IsoConverter converter, uint32_t count) {
    return [=](const void* source, void* destination) {
        const IsoConvJob job{destination, source, count};
        converter(&job);
    };
}

void addDecoder(const std::string& name, DmaCoder decoder, uint32_t channels) {
    // Called without a job, a decoder answers how many samples a block yields; an encoder answers
    // the bytes that it reads.
    const uint32_t samples = decoder(nullptr);
    addCoding(name, kBlockBytes, samples * sizeof(int32_t), samples, channels, blockCoding(decoder));
}

void addEncoder(const std::string& name, DmaCoder encoder, uint32_t channels) {
    const uint32_t sourceBytes = encoder(nullptr);
    addCoding(name, sourceBytes, kBlockBytes, sourceBytes / sizeof(int32_t), channels, blockCoding(encoder));
}

void addEncoder(const std::string& name, IsoConverter encoder, uint32_t channels = kStereo) {
    // A job without buffers only asks for the size of the packet that these samples fill.
    const IsoConvJob packet{.count = kPacketSamples};
    addCoding(name, kPacketSamples * sizeof(int32_t), encoder(&packet), kPacketSamples, channels,
              packetCoding(encoder, kPacketSamples));
}

// A decoder's channels are those that it makes.
void addDecoder(const std::string& name, IsoConverter decoder, uint32_t wireBytes, uint32_t channels = kStereo) {
    // Three wire bytes a sample make a packet of 576 bytes. The decoder itself tells how many
    // samples come out, which need not be as many as went in.
    const IsoConvJob packet{.count = kPacketSamples * wireBytes};
    const uint32_t samples = decoder(&packet);
    addCoding(name, packet.count, samples * sizeof(int32_t), samples, channels, packetCoding(decoder, packet.count));
}

void addBulkCoders(const DmaCoderTable& table) {
    using std::to_string;
    for (size_t i = 0; i < table.blockedPcmDecoders.size(); ++i) {
        // Channels double with each entry: 8, 16, 32. The encoders are indexed along with the
        // decoders, so their table must be at least as long.
        const uint32_t channels = 8U << i;
        addDecoder("decodeBlockedPcm" + to_string(channels), table.blockedPcmDecoders[i], channels);
        addEncoder("encodeBlockedPcm" + to_string(channels), table.blockedPcmEncoders[i], channels);
    }
    for (size_t i = 0; i < table.bitSlicedDecoders.size(); ++i) {
        // Entries go up by a pair of channels: 2, 4, 6.
        const auto channels = static_cast<uint32_t>(2 * i + 2);
        addDecoder("decodeBitSliced" + to_string(channels), table.bitSlicedDecoders[i], channels);
    }
    for (size_t i = 0; i < table.bitSlicedEncoders.size(); ++i) {
        const auto channels = static_cast<uint32_t>(2 * i + 2);
        addEncoder("encodeBitSliced" + to_string(channels), table.bitSlicedEncoders[i], channels);
    }
    for (size_t i = 0; i < table.pairCopyEncoders.size(); ++i) {
        // The number in this name is the entry's index, not a channel count.
        addEncoder("encodeBitSliced8CopyPair" + to_string(i), table.pairCopyEncoders[i], kPairCopyChannels);
    }
    addEncoder("encodeBitSliced10Staggered", table.staggeredEncoder, kStaggeredChannels);
}

void addConverters() {
    addEncoder("encodeIsoc16", encodeIsoc16);
    addEncoder("encodeIsoc16Grouped", encodeIsoc16Grouped);
    addEncoder("encodeIsoc24", encodeIsoc24);
    addEncoder("encodeIsoc24BigEndian", encodeIsoc24BigEndian);
    addEncoder("encodeIsoc24MsbLsbMid", encodeIsoc24MsbLsbMid);
    addEncoder("encodeIsoc24Route1212", encodeIsoc24Route1212, kRoutedChannels);
    addEncoder("encodeIsoc24Route3412", encodeIsoc24Route3412, kRoutedChannels);
    addEncoder("encodeIsoc24Route3434", encodeIsoc24Route3434, kRoutedChannels);
    addEncoder("encodeIsoc32", encodeIsoc32);
    addDecoder("decodeIsoc16", decodeIsoc16, 2);
    addDecoder("decodeIsoc16MonoToStereo", decodeIsoc16MonoToStereo, 2);
    addDecoder("decodeIsoc24", decodeIsoc24, 3);
    addDecoder("decodeIsoc24BigEndian", decodeIsoc24BigEndian, 3);
    addDecoder("decodeIsoc24MsbLsbMid", decodeIsoc24MsbLsbMid, 3);
    addDecoder("decodeIsoc32", decodeIsoc32, 4);
}

}  // namespace

void addCoderFigures() {
    // Must come before the table is read: the coders' pointers are copied into the measurements at
    // once, so a later selection would not reach them.
    selectDmaCoders(kCpuLevelBest);
    addBulkCoders(gDmaCoderTable);
    addConverters();
}

}  // namespace test
