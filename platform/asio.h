// The ASIO interface, as hosts are compiled against it: records packed to 4 bytes, integers 32 bits wide.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/win32.h"

using ASIOBool = int32_t;
constexpr ASIOBool ASIOFalse = 0;
constexpr ASIOBool ASIOTrue = 1;

using ASIOError = int32_t;
constexpr ASIOError ASE_OK = 0;
// What `future` answers in place of ASE_OK.
constexpr ASIOError ASE_SUCCESS = 0x3F4847A0;
// Failures are negative while both success codes are not, 0x3F4847A0 being positive in 32 bits.
// Code that may see the answer of `future` should therefore test for a negative value, not for a
// difference from ASE_OK.
constexpr ASIOError ASE_NotPresent = -1000;
constexpr ASIOError ASE_HWMalfunction = -999;
constexpr ASIOError ASE_InvalidParameter = -998;
constexpr ASIOError ASE_InvalidMode = -997;
constexpr ASIOError ASE_NoClock = -995;
constexpr ASIOError ASE_NoMemory = -994;

using ASIOSampleRate = double;

using ASIOSampleType = int32_t;
// Signed 32-bit samples, low byte first, 4 bytes each.
constexpr ASIOSampleType ASIOSTInt32LSB = 18;

// Selectors of the host's `asioMessage`.
constexpr int32_t kAsioSelectorSupported = 1;
// These numbers are separate from the selectors of `future`: 3 is a reset request here and
// kAsioSetInputMonitor there.
constexpr int32_t kAsioResetRequest = 3;
constexpr int32_t kAsioLatenciesChanged = 6;
constexpr int32_t kAsioSupportsTimeInfo = 7;

// Selectors of the driver's `future`.
constexpr int32_t kAsioEnableTimeCodeRead = 1;
constexpr int32_t kAsioDisableTimeCodeRead = 2;
constexpr int32_t kAsioSetInputMonitor = 3;
constexpr int32_t kAsioCanInputMonitor = 9;
constexpr int32_t kAsioCanTimeInfo = 10;
constexpr int32_t kAsioCanTimeCode = 11;

// Flags of AsioTimeInfo.
constexpr uint32_t kSystemTimeValid = 0x01;
// The flags are bits to be combined: 0x07 says that time, position and rate are all valid. 0x08
// has no name here, so the next one is 0x10.
constexpr uint32_t kSamplePositionValid = 0x02;
constexpr uint32_t kSampleRateValid = 0x04;
constexpr uint32_t kSampleRateChanged = 0x10;

// The sizes of the texts that a host provides room for, with their NUL.
constexpr size_t kAsioNameSize = 32;
// With the NUL counted, a name has at most 31 characters and an error message 123.
constexpr size_t kAsioErrorMessageSize = 124;

#pragma pack(push, 4)

// A 64-bit number, high half first.
struct AsioInt64 {
    // 0x100000005 becomes hi 1 and lo 5; the second cast keeps just the low 32 bits.
    static constexpr AsioInt64 from(uint64_t value) {
        return {static_cast<uint32_t>(value >> 32), static_cast<uint32_t>(value)};
    }
    // hi is widened before the shift, since shifting a 32-bit number by 32 is undefined.
    constexpr uint64_t value() const { return uint64_t{hi} << 32 | lo; }

    // On a little-endian machine this order differs from that of a native 64-bit integer, so the
    // record must be converted with from and value, never copied as raw bytes.
    uint32_t hi = 0;
    uint32_t lo = 0;
};

using ASIOSamples = AsioInt64;

// In nanoseconds.
using ASIOTimeStamp = AsioInt64;

struct AsioTimeInfo {
    double speed = 0;
    ASIOTimeStamp systemTime;
    ASIOSamples samplePosition;
    ASIOSampleRate sampleRate = 0;
    uint32_t flags = 0;
    char reserved[12]{};
};

struct ASIOTimeCode {
    double speed = 0;
    ASIOSamples samples;
    uint32_t flags = 0;
    char reserved[64]{};
};

struct ASIOTime {
    char reserved[16]{};
    AsioTimeInfo timeInfo;
    ASIOTimeCode timeCode;
};

struct ASIOBufferInfo {
    ASIOBool isInput = ASIOFalse;
    int32_t channelNum = 0;
    // One address for each half of the double buffer; the `half` given to the buffer switch
    // callbacks is the index.
    void* buffers[2]{};
};

struct ASIOChannelInfo {
    // The host fills in channel and isInput to say which channel it asks about; the driver answers
    // in the remaining fields.
    int32_t channel = 0;
    ASIOBool isInput = ASIOFalse;
    ASIOBool isActive = ASIOFalse;
    int32_t channelGroup = 0;
    ASIOSampleType type = 0;
    char name[kAsioNameSize]{};
};

struct ASIOClockSource {
    int32_t index = 0;
    int32_t associatedChannel = 0;
    int32_t associatedGroup = 0;
    ASIOBool isCurrentSource = ASIOFalse;
    char name[kAsioNameSize]{};
};

struct ASIOInputMonitor {
    int32_t input = 0;
    int32_t output = 0;
    int32_t gain = 0;
    ASIOBool state = ASIOFalse;
    int32_t pan = 0;
};

struct ASIOCallbacks {
    // The host supplies these functions and the driver calls them.
    void (*bufferSwitch)(int32_t half, ASIOBool directProcess) = nullptr;
    void (*sampleRateDidChange)(ASIOSampleRate rate) = nullptr;
    int32_t (*asioMessage)(int32_t selector, int32_t value, void* message, double* option) = nullptr;
    ASIOTime* (*bufferSwitchTimeInfo)(ASIOTime* time, int32_t half, ASIOBool directProcess) = nullptr;
};

#pragma pack(pop)

static_assert(sizeof(AsioInt64) == 8 && offsetof(AsioInt64, lo) == 4);
static_assert(sizeof(AsioTimeInfo) == 48 && offsetof(AsioTimeInfo, systemTime) == 8 &&
              offsetof(AsioTimeInfo, samplePosition) == 16 && offsetof(AsioTimeInfo, sampleRate) == 24 &&
              offsetof(AsioTimeInfo, flags) == 32);
// Here the packing shows: 8 + 8 + 4 + 64 is 84, which the alignment of the double would otherwise
// round up to 88. ASIOTime, at 16 + 48 + 84 = 148, depends on it too.
static_assert(sizeof(ASIOTimeCode) == 84 && offsetof(ASIOTimeCode, flags) == 16);
static_assert(sizeof(ASIOTime) == 148 && offsetof(ASIOTime, timeInfo) == 16 && offsetof(ASIOTime, timeCode) == 64);
// Two integers and two 8-byte pointers make 24, so a 32-bit build stops here.
static_assert(sizeof(ASIOBufferInfo) == 24 && offsetof(ASIOBufferInfo, buffers) == 8);
static_assert(sizeof(ASIOChannelInfo) == 52 && offsetof(ASIOChannelInfo, name) == 20);
static_assert(sizeof(ASIOClockSource) == 48 && offsetof(ASIOClockSource, name) == 16);
static_assert(sizeof(ASIOInputMonitor) == 20 && offsetof(ASIOInputMonitor, state) == 12);
static_assert(sizeof(ASIOCallbacks) == 32 && offsetof(ASIOCallbacks, bufferSwitchTimeInfo) == 24);

// It has no interface ID of its own: a host asks for it under the driver's class ID.
struct IASIO : IUnknown {
    // Hosts call by position in the virtual table, after the three methods of IUnknown, so these
    // methods must not be reordered, removed or added to in between. Success here is ASIOTrue,
    // which is 1, whereas the methods that return ASIOError report it as 0.
    virtual ASIOBool init(void* systemHandle) = 0;
    virtual void getDriverName(char* name) = 0;
    virtual int32_t getDriverVersion() = 0;
    // No size is passed; the text must fit kAsioErrorMessageSize.
    virtual void getErrorMessage(char* text) = 0;
    virtual ASIOError start() = 0;
    virtual ASIOError stop() = 0;
    virtual ASIOError getChannels(int32_t* inputs, int32_t* outputs) = 0;
    virtual ASIOError getLatencies(int32_t* input, int32_t* output) = 0;
    virtual ASIOError getBufferSize(int32_t* minimum, int32_t* maximum, int32_t* preferred, int32_t* granularity) = 0;
    virtual ASIOError canSampleRate(ASIOSampleRate rate) = 0;
    virtual ASIOError getSampleRate(ASIOSampleRate* rate) = 0;
    virtual ASIOError setSampleRate(ASIOSampleRate rate) = 0;
    // On entry count is the room in the array, on return the number of entries filled in.
    virtual ASIOError getClockSources(ASIOClockSource* clocks, int32_t* count) = 0;
    virtual ASIOError setClockSource(int32_t reference) = 0;
    virtual ASIOError getSamplePosition(ASIOSamples* position, ASIOTimeStamp* timeStamp) = 0;
    virtual ASIOError getChannelInfo(ASIOChannelInfo* info) = 0;
    // The host names a channel in each record, and the driver writes the two buffer addresses into
    // it.
    virtual ASIOError createBuffers(ASIOBufferInfo* infos, int32_t count, int32_t bufferSize,
                                    ASIOCallbacks* callbacks) = 0;
    virtual ASIOError disposeBuffers() = 0;
    virtual ASIOError controlPanel() = 0;
    // The selector decides what parameter points to, for example an ASIOInputMonitor for
    // kAsioSetInputMonitor.
    virtual ASIOError future(int32_t selector, void* parameter) = 0;
    virtual ASIOError outputReady() = 0;
};
