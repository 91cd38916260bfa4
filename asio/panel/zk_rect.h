// Where a control goes, in pixels.
#pragma once

#include <cstdint>

struct ZkRect {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;

    void applyOrigin();
};

// Shifts every control that is made while it lives, so that a page can be laid out in its dialog's coordinates.
class ZkLayoutOrigin {
public:
    ZkLayoutOrigin(int32_t dx, int32_t dy);
    ZkLayoutOrigin(const ZkLayoutOrigin&) = delete;
    ZkLayoutOrigin& operator=(const ZkLayoutOrigin&) = delete;
    ~ZkLayoutOrigin();

private:
    const int32_t mDx;
    const int32_t mDy;
};
