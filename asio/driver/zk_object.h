// The reference-counted root of the DLL's class library. A new object holds no reference: the first ZkCollection that
// takes it becomes its owner. The count is not interlocked, so one thread at a time may change it.
#pragma once

#include <cstdint>

class ZkObject {
public:
    ZkObject() = default;
    ZkObject(const ZkObject&) = delete;
    ZkObject& operator=(const ZkObject&) = delete;

    // Negative, 0 or positive as this object sorts before, with or behind the other.
    virtual int32_t compare(const ZkObject& /*other*/) const { return 0; }
    virtual void reserved(int32_t /*first*/, int32_t /*second*/) {}
    virtual ~ZkObject() = default;
    virtual bool matches(const void* /*key*/) const { return true; }

    ZkObject* retain() {
        ++mReferences;
        return this;
    }

    void release() {
        if (mReferences-- == 1) {
            delete this;
        }
    }

private:
    int32_t mReferences = 0;
};

// Keeps an object that some collection owns alive for a scope.
class ZkReference {
public:
    explicit ZkReference(ZkObject& object) : mObject(object.retain()) {}
    ZkReference(const ZkReference&) = delete;
    ZkReference& operator=(const ZkReference&) = delete;
    ~ZkReference() { mObject->release(); }

private:
    ZkObject* mObject = nullptr;
};
