#include "asio/driver/zk_collection.h"

#include <algorithm>

namespace {

constexpr int32_t kGrowthStep = 5;
constexpr int32_t kLargestCapacityThatGrows = 32766;

}  // namespace

bool ZkCollection::add(ZkObject* object) {
    if (object == nullptr) {
        return false;
    }
    if (count() == mCapacity) {
        if (mCapacity > kLargestCapacityThatGrows) {
            return false;
        }
        grow(2 * mCapacity);
    }
    mItems.push_back(object->retain());
    return true;
}

void ZkCollection::remove(ZkObject* object) {
    const int32_t index = indexOf(object);
    if (index == kNotFound) {
        return;
    }
    mItems.erase(mItems.begin() + index);
    object->release();
}

void ZkCollection::removeAll() {
    for (ZkObject* item : mItems) {
        item->release();
    }
    mItems.clear();
}

int32_t ZkCollection::indexOfMatch(const void* key) const {
    if (key == nullptr) {
        return kNotFound;
    }
    const auto item = std::ranges::find_if(mItems, [key](const ZkObject* held) { return held->matches(key); });
    return item != mItems.end() ? static_cast<int32_t>(item - mItems.begin()) : kNotFound;
}

int32_t ZkCollection::indexOf(const ZkObject* object) const {
    const auto item = std::ranges::find(mItems, object);
    return item != mItems.end() ? static_cast<int32_t>(item - mItems.begin()) : kNotFound;
}

void ZkCollection::grow(int32_t slots) {
    const int32_t capacity = slots > mCapacity ? slots : mCapacity + kGrowthStep;
    mItems.reserve(capacity);
    mCapacity = capacity;
}
