// An ordered, growable list of objects that retains every item it holds. Not thread-safe.
#pragma once

#include <cstdint>
#include <vector>

#include "asio/driver/zk_object.h"

class ZkCollection : public ZkObject {
public:
    static constexpr int32_t kNotFound = -1;

    ZkCollection() { grow(0); }
    ~ZkCollection() override { ZkCollection::removeAll(); }

    virtual int32_t count() const { return static_cast<int32_t>(mItems.size()); }

    // Refuses a null object, and any object at the size limit; the caller then still owns it.
    virtual bool add(ZkObject* object);

    // Empties the first slot that holds the object.
    virtual void remove(ZkObject* object);
    virtual void removeAll();

    virtual int32_t indexOfMatch(const void* key) const;
    virtual ZkObject* findMatch(const void* key) const { return at(indexOfMatch(key)); }

    // These compare addresses only, so the object need not exist any more.
    virtual bool contains(const ZkObject* object) const { return indexOf(object) != kNotFound; }
    virtual int32_t indexOf(const ZkObject* object) const;

    // Null outside the list.
    ZkObject* at(int32_t index) const { return index >= 0 && index < count() ? mItems[index] : nullptr; }

    // Makes room for that many items, or for a few more than now if that is no gain.
    void grow(int32_t slots);

private:
    int32_t mCapacity = 0;
    std::vector<ZkObject*> mItems;
};
