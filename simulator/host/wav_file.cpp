/*
 * Reads and writes WAV files by copying packed records to and from their bytes. readWav loads the
 * whole file, finds the format and data chunks by walking the list, refuses what is not 24-bit
 * PCM, and widens each 3-byte sample to 32 bits. WavWriter does the reverse piece by piece, and
 * rewrites the header after each piece so that the sizes match the data. Both rely on a
 * little-endian machine, whose integers have the byte order of the file.
 */
#include "simulator/host/wav_file.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "simulator/host/failure.h"

namespace sim {
namespace {

constexpr uint16_t kPcm = 1;
constexpr uint16_t kFloat = 3;
constexpr uint16_t kExtensible = 0xFFFE;
constexpr uint16_t kBits = 24;
constexpr size_t kSampleBytes = 3;
constexpr size_t kIdSize = 4;

// Where an extensible format names its real one.
constexpr size_t kSubFormatOffset = 24;

// The size counts the content alone, without these 8 bytes or the byte that pads an odd chunk.
struct ChunkHeader {
    char id[kIdSize]{};
    uint32_t size = 0;
};

struct PcmFormat {
    uint16_t tag = 0;
    uint16_t channels = 0;
    uint32_t rate = 0;
    uint32_t bytesPerSecond = 0;
    uint16_t bytesPerFrame = 0;
    uint16_t bits = 0;
};

// The layout that WavWriter produces. Files to be read may have other chunks in between, so
// findChunk uses it just for the place of the first chunk.
struct PlainHeader {
    ChunkHeader riff;
    char form[kIdSize]{};
    ChunkHeader formatChunk;
    PcmFormat format;
    ChunkHeader dataChunk;
};

// The parts are 8 + 4 + 8 + 16 + 8 bytes. Padding between them would shift every later field in
// the file.
static_assert(sizeof(PlainHeader) == 44);

// What lies beyond the end reads as zeros.
template <typename Record>
Record recordAt(std::string_view bytes, size_t offset) {
    Record record{};
    // The offset is clamped because substr throws beyond the end, and copy takes no more than what
    // is left. Copying also avoids a misaligned read.
    bytes.substr(std::min(offset, bytes.size())).copy(reinterpret_cast<char*>(&record), sizeof(record));
    return record;
}

bool isWav(std::string_view file) {
    return file.size() >= sizeof(PlainHeader) && file.starts_with("RIFF") &&
           file.substr(offsetof(PlainHeader, form)).starts_with("WAVE");
}

// Empty if there is no such chunk. One that claims more than the file holds is cut, as programs that write to a pipe
// cannot know the size.
std::string_view findChunk(std::string_view file, std::string_view id) {
    for (size_t offset = offsetof(PlainHeader, formatChunk); offset + sizeof(ChunkHeader) <= file.size();) {
        const size_t size = recordAt<ChunkHeader>(file, offset).size;
        if (file.substr(offset).starts_with(id)) {
            return file.substr(offset + sizeof(ChunkHeader), size);
        }
        // Chunks start at even offsets: one with 5 bytes of content moves the walk on by 8 + 5 + 1
        // = 14.
        offset += sizeof(ChunkHeader) + size + size % 2;
    }
    return {};
}

std::string contentOf(const std::filesystem::path& path) {
    const std::string cannot = "cannot read " + path.string() + ": ";
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(path, error);
    if (!std::filesystem::exists(status)) {
        throw Failure(cannot + "there is no such file");
    }
    if (std::filesystem::is_directory(status)) {
        throw Failure(cannot + "it is a folder");
    }
    // Cleared so that an older EACCES is not taken for the reason why this file does not open.
    errno = 0;
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        throw Failure(cannot + (errno == EACCES ? "permission denied" : "it does not open"));
    }
    const uintmax_t size = std::filesystem::file_size(path, error);
    // On an error the size is the largest uintmax_t, which must not be allocated.
    std::string content(error ? 0 : size, '\0');
    if (error || !file.read(content.data(), std::ssize(content))) {
        throw Failure(cannot + "reading it failed");
    }
    return content;
}

// Says what the file is, when it is not what --play takes.
void requirePlayable(const std::filesystem::path& path, std::string_view file, uint16_t tag, const PcmFormat& format) {
    const std::string takes = "; --play takes WAV files of 24-bit PCM only";
    // This comes first, as the tag and the format mean nothing in a file of another kind.
    if (!isWav(file)) {
        throw Failure(path.string() + " is not a WAV file" + takes);
    }
    if (tag == kFloat) {
        throw Failure(path.string() + " holds " + std::to_string(format.bits) + "-bit floating-point samples" + takes);
    }
    if (tag != kPcm) {
        throw Failure(path.string() + " holds samples of format " + std::to_string(tag) + ", not PCM" + takes);
    }
    if (format.bits != kBits) {
        throw Failure(path.string() + " holds " + std::to_string(format.bits) + "-bit PCM" + takes);
    }
    // Stereo must have 2 * 3 = 6 bytes to a frame. Passing this check also means that readWav can
    // divide by the frame size.
    if (format.channels == 0 || format.bytesPerFrame != format.channels * kSampleBytes) {
        throw Failure(path.string() + " is damaged: its header gives " + std::to_string(format.bytesPerFrame) +
                      " bytes to a frame of " + std::to_string(format.channels) + " channels of 24 bits");
    }
}

std::string whyNotWritable(const std::filesystem::path& path, int error) {
    std::error_code unused;
    if (std::filesystem::is_directory(path, unused)) {
        return "it is a folder";
    }
    const std::filesystem::path folder = path.parent_path();
    // An empty parent is the current folder, which needs no check.
    if (!folder.empty() && !std::filesystem::is_directory(folder, unused)) {
        return "there is no folder " + folder.string();
    }
    return error == EACCES ? "permission denied" : "writing it failed";
}

}  // namespace

Sound readWav(const std::filesystem::path& path) {
    const std::string content = contentOf(path);
    const std::string_view file = content;
    const std::string_view formatChunk = findChunk(file, "fmt ");
    const auto format = recordAt<PcmFormat>(formatChunk, 0);
    // The sub-format begins with the plain tag. If the chunk is too short to have one, the tag
    // reads as 0 and is refused as not PCM.
    const uint16_t tag = format.tag == kExtensible ? recordAt<uint16_t>(formatChunk, kSubFormatOffset) : format.tag;
    requirePlayable(path, file, tag, format);

    const std::string_view data = findChunk(file, "data");
    // The division drops an incomplete last frame: 13 bytes of stereo make 2 frames and thus 4
    // samples.
    Sound sound{format.rate, format.channels,
                std::vector<int32_t>(data.size() / format.bytesPerFrame * format.channels)};
    // A file without a data chunk ends here too, because findChunk then gives an empty view.
    if (sound.samples.empty()) {
        throw Failure(path.string() + " holds no samples");
    }
    for (size_t index = 0; index < sound.samples.size(); ++index) {
        // The lowest byte stays zero and the three from the file go above it: 01 02 03 becomes
        // 0x03020100.
        std::memcpy(reinterpret_cast<char*>(&sound.samples[index]) + 1, &data[index * kSampleBytes], kSampleBytes);
    }
    return sound;
}

// Writes a header for zero samples at once, so that a path which cannot be written fails here and
// not at the first append.
WavWriter::WavWriter(std::filesystem::path path, uint32_t rate, uint32_t channels)
    : mPath(std::move(path)), mRate(rate), mChannels(channels) {
    errno = 0;
    mFile.open(mPath, std::ios::binary);
    if (!mFile) {
        throw Failure("cannot write " + mPath.string() + ": " + whyNotWritable(mPath, errno));
    }
    writeHeader();
}

void WavWriter::append(std::span<const int32_t> samples) {
    std::string bytes;
    for (const int32_t& sample : samples) {
        // Leaves out the lowest byte, the reverse of readWav: 0x03020100 is written as 01 02 03.
        bytes.append(reinterpret_cast<const char*>(&sample) + 1, kSampleBytes);
    }
    mDataBytes += bytes.size();
    // Both sizes in the header have 32 bits, and the outer one must also hold the rest of the
    // header and the padding.
    if (mDataBytes > UINT32_MAX - sizeof(PlainHeader)) {
        throw Failure("the recording is too long for a WAV file");
    }
    // The next samples replace the byte that pads the chunk to an even size.
    mFile.seekp(static_cast<std::streamoff>(sizeof(PlainHeader) + mDataBytes - bytes.size())) << bytes;
    // The padding is not part of mDataBytes, so the next append starts on top of it.
    if (mDataBytes % 2 != 0) {
        mFile.put('\0');
    }
    writeHeader();
}

void WavWriter::writeHeader() {
    const auto dataBytes = static_cast<uint32_t>(mDataBytes);
    const auto bytesPerFrame = static_cast<uint16_t>(mChannels * kSampleBytes);
    // With 9 bytes of data this is 44 - 8 + 9 + 1 = 46, padding included, while the data chunk
    // itself states 9.
    const uint32_t riffBytes = sizeof(PlainHeader) - sizeof(ChunkHeader) + dataBytes + dataBytes % 2;
    const PlainHeader header = {
        .riff = {{'R', 'I', 'F', 'F'}, riffBytes},
        .form = {'W', 'A', 'V', 'E'},
        .formatChunk = {{'f', 'm', 't', ' '}, sizeof(PcmFormat)},
        .format = {kPcm, static_cast<uint16_t>(mChannels), mRate, mRate * bytesPerFrame, bytesPerFrame, kBits},
        .dataChunk = {{'d', 'a', 't', 'a'}, dataBytes},
    };
    mFile.seekp(0).write(reinterpret_cast<const char*>(&header), sizeof(header)).flush();
    // A stream that has failed stays failed, so this also catches the writes that append made just
    // before.
    if (!mFile) {
        throw Failure("cannot write " + mPath.string() + ": " + whyNotWritable(mPath, errno));
    }
}

}  // namespace sim
