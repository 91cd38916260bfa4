// Each coder and converter against a memcpy of the larger of its input and its output.
#include <vector>

#include "shared/isoc_converters.h"
#include "tests/benchmark/figures.h"
#include "tests/usbdriver/coders/random_data.h"
#include "usbdriver/coders/coder_table.h"

namespace test {
namespace {

constexpr double kLimit = 20;

// One bulk request's worth of blocks, and as many packets as the converters need to move about as much.
constexpr size_t kBlocks = 256;
constexpr size_t kBlockBytes = 512;
constexpr uint32_t kPacketSamples = 192;

// Measures `code(source, destination)` over consecutive pieces.
void addCoding(const std::string& name, size_t sourceBytes, size_t destinationBytes, auto code) {
    const auto run = [=](benchmark::State& state) {
        std::mt19937 random(1);
        const std::vector<uint8_t> source = randomBytes(kBlocks * sourceBytes, random);
        std::vector<uint8_t> destination(kBlocks * destinationBytes);
        for ([[maybe_unused]] auto iteration : state) {
            for (size_t piece = 0; piece < kBlocks; ++piece) {
                code(&source[piece * sourceBytes], &destination[piece * destinationBytes]);
            }
        }
    };
    addFigure(name, {name, run}, memcpyOf(kBlocks * std::max(sourceBytes, destinationBytes)), kLimit);
}

auto blockCoding(DmaCoder coder) {
    return [coder](const void* source, void* destination) {
        uint32_t carry = 0;
        const DmaCoderJob job{source, destination, &carry};
        coder(&job);
    };
}

auto packetCoding(IsoConverter converter, uint32_t count) {
    return [=](const void* source, void* destination) {
        const IsoConvJob job{destination, source, count};
        converter(&job);
    };
}

void addDecoder(const std::string& name, DmaCoder decoder) {
    addCoding(name, kBlockBytes, decoder(nullptr) * sizeof(int32_t), blockCoding(decoder));
}

void addEncoder(const std::string& name, DmaCoder encoder) {
    addCoding(name, encoder(nullptr), kBlockBytes, blockCoding(encoder));
}

void addEncoder(const std::string& name, IsoConverter encoder) {
    const IsoConvJob packet{.count = kPacketSamples};
    addCoding(name, kPacketSamples * sizeof(int32_t), encoder(&packet), packetCoding(encoder, kPacketSamples));
}

void addDecoder(const std::string& name, IsoConverter decoder, uint32_t wireBytes) {
    const IsoConvJob packet{.count = kPacketSamples * wireBytes};
    addCoding(name, packet.count, decoder(&packet) * sizeof(int32_t), packetCoding(decoder, packet.count));
}

void addBulkCoders(const DmaCoderTable& table) {
    using std::to_string;
    for (size_t i = 0; i < table.blockedPcmDecoders.size(); ++i) {
        addDecoder("decodeBlockedPcm" + to_string(8 << i), table.blockedPcmDecoders[i]);
        addEncoder("encodeBlockedPcm" + to_string(8 << i), table.blockedPcmEncoders[i]);
    }
    for (size_t i = 0; i < table.bitSlicedDecoders.size(); ++i) {
        addDecoder("decodeBitSliced" + to_string(2 * i + 2), table.bitSlicedDecoders[i]);
    }
    for (size_t i = 0; i < table.bitSlicedEncoders.size(); ++i) {
        addEncoder("encodeBitSliced" + to_string(2 * i + 2), table.bitSlicedEncoders[i]);
    }
    for (size_t i = 0; i < table.pairCopyEncoders.size(); ++i) {
        addEncoder("encodeBitSliced8CopyPair" + to_string(i), table.pairCopyEncoders[i]);
    }
    addEncoder("encodeBitSliced10Staggered", table.staggeredEncoder);
}

void addConverters() {
    addEncoder("encodeIsoc16", encodeIsoc16);
    addEncoder("encodeIsoc16Grouped", encodeIsoc16Grouped);
    addEncoder("encodeIsoc24", encodeIsoc24);
    addEncoder("encodeIsoc24BigEndian", encodeIsoc24BigEndian);
    addEncoder("encodeIsoc24MsbLsbMid", encodeIsoc24MsbLsbMid);
    addEncoder("encodeIsoc24Route1212", encodeIsoc24Route1212);
    addEncoder("encodeIsoc24Route3412", encodeIsoc24Route3412);
    addEncoder("encodeIsoc24Route3434", encodeIsoc24Route3434);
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
    selectDmaCoders(kCpuLevelBest);
    addBulkCoders(gDmaCoderTable);
    addConverters();
}

}  // namespace test
