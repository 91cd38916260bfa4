// Converters between internal samples (24 bits, left-justified in 32) and the PCM of isochronous packets. The WDM
// adapter uses the plain 16- and 24-bit ones for the sound stack's PCM.
//
// They keep no state, run at any IRQL and need no alignment. A null job gives 0; a null source or destination converts
// nothing and gives the usual result.
#pragma once

#include <cstdint>

struct IsoConvJob {
    void* destination = nullptr;
    const void* source = nullptr;
    uint32_t count = 0;  // Samples for an encoder, bytes for a decoder.
};

using IsoConverter = uint32_t (*)(const IsoConvJob* job);

// Encoders truncate, and return the bytes that the samples take on the wire.
uint32_t encodeIsoc16(const IsoConvJob* job);
uint32_t encodeIsoc24(const IsoConvJob* job);
uint32_t encodeIsoc32(const IsoConvJob* job);
uint32_t encodeIsoc24BigEndian(const IsoConvJob* job);
uint32_t encodeIsoc24MsbLsbMid(const IsoConvJob* job);

// Four stereo frames travel as their four left samples, then their four right ones. Frames left over become silence.
uint32_t encodeIsoc16Grouped(const IsoConvJob* job);

// Whole frames of four channels; the name lists the source channel of each wire channel.
uint32_t encodeIsoc24Route1212(const IsoConvJob* job);
uint32_t encodeIsoc24Route3412(const IsoConvJob* job);
uint32_t encodeIsoc24Route3434(const IsoConvJob* job);

// Decoders ignore a trailing part of a sample, and return the samples that they made.
uint32_t decodeIsoc16(const IsoConvJob* job);
uint32_t decodeIsoc16MonoToStereo(const IsoConvJob* job);
uint32_t decodeIsoc24(const IsoConvJob* job);
uint32_t decodeIsoc32(const IsoConvJob* job);
uint32_t decodeIsoc24BigEndian(const IsoConvJob* job);
uint32_t decodeIsoc24MsbLsbMid(const IsoConvJob* job);

// The 24-bit converters take SSSE3 where the processor has it, and SSE2 elsewhere; tests can hold them to SSE2.
enum class IsocInstructions { Fastest, Sse2 };
void selectIsocInstructions(IsocInstructions instructions);
