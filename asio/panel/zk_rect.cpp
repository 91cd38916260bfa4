#include "asio/panel/zk_rect.h"

namespace {

int32_t originX = 0;
int32_t originY = 0;

}  // namespace

void ZkRect::applyOrigin() {
    x += originX;
    y += originY;
}

ZkLayoutOrigin::ZkLayoutOrigin(int32_t dx, int32_t dy) : mDx(dx), mDy(dy) {
    originX += mDx;
    originY += mDy;
}

ZkLayoutOrigin::~ZkLayoutOrigin() {
    originX -= mDx;
    originY -= mDy;
}
