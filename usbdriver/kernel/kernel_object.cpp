#include "usbdriver/kernel/kernel_object.h"

#include <algorithm>

bool KernelObjectArray::push(KernelObject* object) {
    if (object == nullptr || mCount == kCapacity) {
        return false;
    }
    mEntries[mCount++] = object->addRef();
    return true;
}

KernelObject* KernelObjectArray::get(int32_t index) const {
    return index >= 0 && index < mCount ? mEntries[index] : nullptr;
}

bool KernelObjectArray::contains(const KernelObject* object) const {
    return std::ranges::find(entries(), object) != entries().end();
}

KernelObject* KernelObjectArray::remove(KernelObject* object) {
    KernelObject** const end = mEntries.data() + mCount;
    KernelObject** const entry = std::find(mEntries.data(), end, object);
    if (entry == end) {
        return nullptr;
    }
    object->release();
    std::copy(entry + 1, end, entry);
    mEntries[--mCount] = nullptr;
    return object;
}

void KernelObjectArray::removeAndRelease(KernelObject* object) {
    if (remove(object) != nullptr && object->isUnreferenced()) {
        delete object;
    }
}

void KernelObjectArray::releaseAll() {
    while (mCount > 0) {
        removeAndRelease(mEntries.front());
    }
}

void KernelObjectArray::dropAll() {
    while (mCount > 0) {
        remove(mEntries.front());
    }
}
