// WAV files of 24-bit PCM. In memory a sample is left-justified in 32 bits, and frame follows frame. Whatever goes
// wrong is thrown as a Failure.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <span>
#include <vector>

namespace sim {

struct Sound {
    size_t frames() const { return samples.size() / channels; }

    uint32_t rate = 0;
    uint32_t channels = 0;
    std::vector<int32_t> samples;
};

Sound readWav(const std::filesystem::path& path);

class WavWriter {
public:
    WavWriter(std::filesystem::path path, uint32_t rate, uint32_t channels);

    // The file is whole after each call, so that a run that is interrupted leaves what it has recorded.
    void append(std::span<const int32_t> samples);

private:
    void writeHeader();

    std::filesystem::path mPath;
    std::ofstream mFile;
    uint32_t mRate = 0;
    uint32_t mChannels = 0;
    uint64_t mDataBytes = 0;
};

}  // namespace sim
