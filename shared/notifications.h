// The status changes that the USB driver tells its clients about.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

constexpr uint32_t STC_STREAM_STARTED = 1;  // The value is the sample rate.
constexpr uint32_t STC_STREAM_BROKEN = 2;
constexpr uint32_t STC_SETTINGS_CHANGED = 4;          // Only the WDM adapter gets this one.
constexpr uint32_t STC_PERFORMANCE_MODE_CHANGED = 8;  // The value is the new mode.
constexpr uint32_t STC_SELECTORS_CHANGED = 16;

// What has happened since a handle last asked.
struct alignas(8) StcNotification {
    uint32_t what = 0;   // The STC_ bits of all notifications.
    uint32_t value = 0;  // That of the last one.

    // The form in which WYIOCTL_FETCH_NOTIFICATION answers.
    constexpr uint64_t toWord() const { return std::bit_cast<uint64_t>(*this); }
    static constexpr StcNotification fromWord(uint64_t word) { return std::bit_cast<StcNotification>(word); }

    bool operator==(const StcNotification&) const = default;
};

static_assert(sizeof(StcNotification) == 8 && offsetof(StcNotification, value) == 4);
