#include "shared/driver_name.h"

#include <algorithm>
#include <array>
#include <atomic>

namespace {

constexpr char kDefaultName[kDriverNameSize] = "TZ3 USB ASIO driver";
constexpr char kUnpatched = '-';

// A branding tool finds the markers in the binary and overwrites the dashes between them. Being one volatile array
// keeps the three together in initialised data, and keeps the compiler from assuming that the dashes are still there.
volatile char gNameArea[] =
    "#$WYASIONAMESTRT$#"
    "--------------------------------"
    "#$WYASIONAMESTOP$#";
constexpr size_t kMarkerLength = 18;
static_assert(sizeof(gNameArea) == kMarkerLength + kDriverNameSize + kMarkerLength + 1);

std::array<char, kDriverNameSize> gName;
std::array<wchar_t, kDriverNameSize> gWideName;
std::atomic<bool> gNameIsSet;

// Two threads that get here at once only ever store the same final characters.
void setUpName() {
    if (gNameIsSet) {
        return;
    }
    const volatile char* const area = gNameArea + kMarkerLength;
    const bool isPatched = std::any_of(area, area + kDriverNameSize - 1, [](char c) { return c != kUnpatched; });
    for (size_t i = 0; i < kDriverNameSize - 1; ++i) {
        gName[i] = isPatched ? area[i] : kDefaultName[i];
        gWideName[i] = static_cast<unsigned char>(gName[i]);
    }
    gNameIsSet = true;
}

}  // namespace

const char* getAsioDriverName() {
    setUpName();
    return gName.data();
}

const wchar_t* getAsioDriverNameWide() {
    setUpName();
    return gWideName.data();
}
