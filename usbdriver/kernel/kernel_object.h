// The reference-counted base of the driver's objects, and the fixed-size list that holds references to them. Nothing
// here is interlocked and nothing allocates: whoever shares an object or a list guards it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

class KernelObject {
public:
    KernelObject() = default;
    KernelObject(const KernelObject&) = delete;
    KernelObject& operator=(const KernelObject&) = delete;
    virtual ~KernelObject() = default;

    virtual bool isUnreferenced() const { return mReferenceCount <= 0; }

    KernelObject* addRef() {
        ++mReferenceCount;
        return this;
    }

    // Never deletes: the holder asks isUnreferenced() and decides.
    void release() { --mReferenceCount; }

private:
    int32_t mReferenceCount = 0;
};

// Keeps its entries in the order in which they came, and one reference to each.
class KernelObjectArray : public KernelObject {
public:
    static constexpr int32_t kCapacity = 64;

    ~KernelObjectArray() override { releaseAll(); }

    int32_t count() const { return mCount; }

    // False, and no reference is taken, for null or when the list is full.
    bool push(KernelObject* object);
    // Null outside the list.
    KernelObject* get(int32_t index) const;
    bool contains(const KernelObject* object) const;

    // Takes the object's first entry out and drops that reference. Answers the object, or null when it is not listed.
    KernelObject* remove(KernelObject* object);
    // As remove(), and deletes the object when that was its last reference.
    void removeAndRelease(KernelObject* object);
    // Empties the list and deletes the objects that nobody else refers to.
    void releaseAll();
    // Empties the list and deletes nothing.
    void dropAll();

protected:
    std::span<KernelObject* const> entries() const { return {mEntries.data(), static_cast<size_t>(mCount)}; }

private:
    int32_t mCount = 0;
    std::array<KernelObject*, kCapacity> mEntries{};
};

// A KernelObjectArray whose entries are all of one class: `for (UsbEndpointRecord* endpoint : endpoints)`. A change to
// the list ends the validity of a walk over it.
template <typename T>
class KernelObjectList : public KernelObjectArray {
public:
    class Iterator {
    public:
        explicit Iterator(KernelObject* const* entry) : mEntry(entry) {}

        T* operator*() const { return static_cast<T*>(*mEntry); }
        Iterator& operator++() {
            ++mEntry;
            return *this;
        }
        bool operator==(const Iterator&) const = default;

    private:
        KernelObject* const* mEntry;
    };

    bool push(T* object) { return KernelObjectArray::push(object); }
    // Makes the list the object's owner. Null, and the object is gone, when the list is full.
    T* adopt(std::unique_ptr<T> object) { return push(object.get()) ? object.release() : nullptr; }
    T* get(int32_t index) const { return static_cast<T*>(KernelObjectArray::get(index)); }

    // The first entry for which `matches(const T&)` holds, or null.
    template <typename Predicate>
    T* findFirst(Predicate matches) const {
        for (T* entry : *this) {
            if (std::invoke(matches, *entry)) {
                return entry;
            }
        }
        return nullptr;
    }

    Iterator begin() const { return Iterator(entries().data()); }
    Iterator end() const { return Iterator(entries().data() + count()); }
};
