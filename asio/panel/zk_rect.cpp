/*
 * Sums the shifts of all live origins, so that nested ones add up, and moves rectangles by the
 * total.
 */
#include "asio/panel/zk_rect.h"

namespace {

int32_t gOriginX = 0;
int32_t gOriginY = 0;

}  // namespace

void ZkRect::applyOrigin() {
    x += gOriginX;
    y += gOriginY;
}

ZkLayoutOrigin::ZkLayoutOrigin(int32_t dx, int32_t dy) : mDx(dx), mDy(dy) {
    gOriginX += mDx;
    gOriginY += mDy;
}

ZkLayoutOrigin::~ZkLayoutOrigin() {
    gOriginX -= mDx;
    gOriginY -= mDy;
}
