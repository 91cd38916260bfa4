// The reference counting of port class's own objects, and the identifiers as Windows has them. The adapter keeps a
// list of its own, so that a wrong number in either one shows.
#pragma once

#include <cstddef>

#include "platform/port_class.h"

namespace sim {

namespace guid {

constexpr GUID ofPort(uint32_t first) {
    return {first, 0x5791, 0x11D0, {0x86, 0xF9, 0x00, 0xA0, 0xC9, 0x11, 0xB5, 0x44}};
}

inline constexpr GUID kUnknown = {0, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr GUID kWaveMiniport = ofPort(0xB4C90A27);
inline constexpr GUID kWavePortClass = ofPort(0xB4C90A2A);
inline constexpr GUID kTopologyMiniport = ofPort(0xB4C90A31);
inline constexpr GUID kTopologyPortClass = ofPort(0xB4C90A32);
inline constexpr GUID kPortEvents = {0xA80F29C4, 0x5498, 0x11D2, {0x95, 0xD9, 0x00, 0xC0, 0x4F, 0xB9, 0x25, 0xD3}};

inline constexpr GUID kAudio = {0x73647561, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
inline constexpr GUID kPcm = {0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
inline constexpr GUID kWaveFormat = {0x05589F81, 0xC356, 0x11CE, {0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A}};

}  // namespace guid

// An object that the adapter can hold. None may be left when the adapter's driver unloads.
class Counted {
public:
    Counted();
    Counted(const Counted&) = delete;
    Counted& operator=(const Counted&) = delete;
    virtual ~Counted();

    static size_t living();

protected:
    ULONG addReference() { return ++mReferences; }
    ULONG dropReference();

private:
    // The creator's.
    ULONG mReferences = 1;
};

template <typename Interface>
class Unknown : public Interface, public Counted {
public:
    NTSTATUS QueryInterface(REFIID interfaceId, void** object) override {
        *object = interfaceId == guid::kUnknown ? static_cast<Interface*>(this) : nullptr;
        if (*object == nullptr) {
            return STATUS_INVALID_PARAMETER;
        }
        addReference();
        return STATUS_SUCCESS;
    }

    ULONG AddRef() override { return addReference(); }
    ULONG Release() override { return dropReference(); }
};

template <typename Object>
void release(Object*& object) {
    if (Object* held = object) {
        object = nullptr;
        held->Release();
    }
}

}  // namespace sim
