// Reference counting for the adapter's COM-style objects. References may be taken and dropped at up to DISPATCH_LEVEL;
// the thread that drops the last one destroys the object.
#pragma once

#include <utility>

#include "platform/port_class.h"
#include "shared/kernel/interlocked_counter.h"

// A new object has no reference until its creator takes the first.
class RefBase {
public:
    RefBase() = default;
    RefBase(const RefBase&) = delete;
    RefBase& operator=(const RefBase&) = delete;
    virtual ~RefBase() = default;

protected:
    ULONG addReference() { return mReferences.increment(); }

    ULONG dropReference() {
        const ULONG left = mReferences.decrement();
        if (left == 0) {
            delete this;
        }
        return left;
    }

private:
    InterlockedCounter mReferences;
};

// An object with one interface, which answers to IUnknown's identifier and to the given ones.
template <typename Interface, const GUID&... kInterfaceIds>
class ComObject : public Interface, public RefBase {
public:
    NTSTATUS QueryInterface(REFIID interfaceId, void** object) override {
        if (interfaceId != kIidUnknown && ((interfaceId != kInterfaceIds) && ...)) {
            *object = nullptr;
            return STATUS_INVALID_PARAMETER;
        }
        addReference();
        *object = static_cast<Interface*>(this);
        return STATUS_SUCCESS;
    }

    ULONG AddRef() override { return addReference(); }
    ULONG Release() override { return dropReference(); }
};

// Holds one reference, to an object of ours or of port class.
template <typename Object>
class Ref {
public:
    Ref() = default;
    explicit Ref(Object* object) : mObject(object) {
        if (mObject != nullptr) {
            mObject->AddRef();
        }
    }
    Ref(Ref&& other) noexcept : mObject(std::exchange(other.mObject, nullptr)) {}
    Ref& operator=(Ref other) noexcept {
        std::swap(mObject, other.mObject);
        return *this;
    }
    ~Ref() { reset(); }

    Object* get() const { return mObject; }
    Object* operator->() const { return mObject; }
    Object& operator*() const { return *mObject; }
    explicit operator bool() const { return mObject != nullptr; }

    void reset() {
        if (Object* object = std::exchange(mObject, nullptr)) {
            object->Release();
        }
    }

    // For a call that hands out a reference.
    Object** receive() {
        reset();
        return &mObject;
    }

    NTSTATUS queryFrom(IUnknown& source, REFIID interfaceId) {
        return source.QueryInterface(interfaceId, reinterpret_cast<void**>(receive()));
    }

    // A further reference, which the receiver drops.
    Object* handOut() const {
        mObject->AddRef();
        return mObject;
    }

private:
    Object* mObject = nullptr;
};

// Empty when the pool is exhausted.
template <typename Object, typename... Arguments>
Ref<Object> makeRef(Arguments&&... arguments) {
    return Ref<Object>(new Object(std::forward<Arguments>(arguments)...));
}
