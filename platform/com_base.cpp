/*
 * Provides reference counting, aggregation and class factories for COM objects. getClassObject
 * finds the entry of a class and wraps it in a factory, whose CreateInstance calls the entry's
 * create function. An object has two sets of IUnknown methods: the NonDelegating ones work on its
 * own count, while the owner ones go to the outer object if there is one. Construction and
 * destruction also move a count for the whole server, which isServerInUse reads.
 */
#include "platform/com_base.h"

#include <algorithm>
#include <new>

namespace {

// Live objects, factories among them, and locks on the server.
std::atomic<int32_t> gServerUses = 0;

// Holds a reference during the lookup, so that a new object which lacks the interface is destroyed again.
HRESULT queryNewObject(CUnknown& object, REFIID id, void** result) {
    // On success the count goes up by two and down by one, which leaves the caller's reference.
    object.NonDelegatingAddRef();
    const HRESULT status = object.NonDelegatingQueryInterface(id, result);
    object.NonDelegatingRelease();
    return status;
}

class CClassFactory final : public IClassFactory, public CUnknown {
public:
    explicit CClassFactory(const FactoryEntry& entry) : CUnknown(nullptr), mEntry(entry) {}

    HRESULT QueryInterface(REFIID id, void** result) noexcept override { return ownerQueryInterface(id, result); }
    ULONG AddRef() noexcept override { return ownerAddRef(); }
    ULONG Release() noexcept override { return ownerRelease(); }

    HRESULT NonDelegatingQueryInterface(REFIID id, void** result) override {
        // The base deals with a null result, IUnknown and unknown interfaces.
        if (result == nullptr || id != IID_IClassFactory) {
            return CUnknown::NonDelegatingQueryInterface(id, result);
        }
        *result = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
    }

    HRESULT CreateInstance(IUnknown* outer, REFIID id, void** result) noexcept override {
        if (result == nullptr) {
            return E_POINTER;
        }
        *result = nullptr;

        // Only through the inner IUnknown can an aggregating object ever release this one.
        if (outer != nullptr && id != IID_IUnknown) {
            return CLASS_E_NOAGGREGATION;
        }
        HRESULT status = S_OK;
        CUnknown* object = mEntry.create(outer, status);
        if (object == nullptr) {
            // The status counts only when no object came back; if it claims success even so, the
            // answer is E_OUTOFMEMORY.
            return FAILED(status) ? status : E_OUTOFMEMORY;
        }
        return queryNewObject(*object, id, result);
    }

    HRESULT LockServer(BOOL lock) noexcept override {
        // Locks share the count with the objects, so each lock must be matched by one unlock.
        gServerUses += lock != FALSE ? 1 : -1;
        return S_OK;
    }

private:
    // Refers to the caller's table, which must outlive the factory.
    const FactoryEntry& mEntry;
};

}  // namespace

// No reference is taken on the outer object: it holds this one, and a counted link back would keep
// both alive.
CUnknown::CUnknown(IUnknown* outer) : mOuter(outer) {
    ++gServerUses;
}

CUnknown::~CUnknown() {
    --gServerUses;
}

HRESULT CUnknown::NonDelegatingQueryInterface(REFIID id, void** result) {
    if (result == nullptr) {
        return E_POINTER;
    }
    if (id != IID_IUnknown) {
        *result = nullptr;
        return E_NOINTERFACE;
    }
    *result = static_cast<INonDelegatingUnknown*>(this);
    // Counts on this object even when it is aggregated, because the pointer handed out is its
    // inner IUnknown.
    NonDelegatingAddRef();
    return S_OK;
}

ULONG CUnknown::NonDelegatingAddRef() {
    return ++mReferences;
}

ULONG CUnknown::NonDelegatingRelease() {
    // Kept in a local, since the member is gone after the delete.
    const ULONG left = --mReferences;
    if (left == 0) {
        // A reference that is taken and given back during the destruction must not start a second one.
        mReferences = 1;
        delete this;
    }
    return left;
}

HRESULT CUnknown::ownerQueryInterface(REFIID id, void** result) {
    // An aggregated object must look like part of the outer one, so interface queries go there
    // first.
    return mOuter != nullptr ? mOuter->QueryInterface(id, result) : NonDelegatingQueryInterface(id, result);
}

ULONG CUnknown::ownerAddRef() {
    return mOuter != nullptr ? mOuter->AddRef() : NonDelegatingAddRef();
}

ULONG CUnknown::ownerRelease() {
    return mOuter != nullptr ? mOuter->Release() : NonDelegatingRelease();
}

HRESULT getClassObject(std::span<const FactoryEntry> entries, REFCLSID classId, REFIID id, void** result) {
    if (result == nullptr) {
        return E_POINTER;
    }
    *result = nullptr;
    // Class ids are compared by value, not by address.
    const auto entry = std::ranges::find_if(entries, [&](const FactoryEntry& row) { return *row.classId == classId; });
    if (entry == entries.end()) {
        return CLASS_E_CLASSNOTAVAILABLE;
    }
    // Without nothrow, a lack of memory would throw instead of reaching the E_OUTOFMEMORY below.
    auto* factory = new (std::nothrow) CClassFactory(*entry);
    return factory != nullptr ? queryNewObject(*factory, id, result) : E_OUTOFMEMORY;
}

bool isServerInUse() {
    return gServerUses > 0;
}
