// What an in-process COM server is made of: the base of its objects, and a class factory over a table of its classes.
// Any thread may use them.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>

#include "platform/win32.h"

// An object's own IUnknown, under other names so that it can stand beside interfaces whose IUnknown belongs to an
// aggregating object. The slots are IUnknown's, and COM uses it as one.
struct INonDelegatingUnknown {
    virtual HRESULT NonDelegatingQueryInterface(REFIID id, void** result) = 0;
    virtual ULONG NonDelegatingAddRef() = 0;
    virtual ULONG NonDelegatingRelease() = 0;
};

// Counts an object's references, from 0, and keeps the DLL loaded while the object lives.
class CUnknown : public INonDelegatingUnknown {
public:
    CUnknown(const CUnknown&) = delete;
    CUnknown& operator=(const CUnknown&) = delete;

    // Knows only IUnknown.
    HRESULT NonDelegatingQueryInterface(REFIID id, void** result) override;
    ULONG NonDelegatingAddRef() override;
    ULONG NonDelegatingRelease() override;

protected:
    // Without an outer IUnknown the object is its own owner.
    explicit CUnknown(IUnknown* outer);
    virtual ~CUnknown();

    // Where the IUnknown methods of the object's interfaces go.
    HRESULT ownerQueryInterface(REFIID id, void** result);
    ULONG ownerAddRef();
    ULONG ownerRelease();

private:
    IUnknown* mOuter = nullptr;
    std::atomic<ULONG> mReferences = 0;
};

// Keeps an object alive for a scope.
class ComReference {
public:
    explicit ComReference(IUnknown& object) : mObject(object) { mObject.AddRef(); }
    ComReference(const ComReference&) = delete;
    ComReference& operator=(const ComReference&) = delete;
    ~ComReference() { mObject.Release(); }

private:
    IUnknown& mObject;
};

// One class of the server.
struct FactoryEntry {
    const wchar_t* name = nullptr;
    const CLSID* classId = nullptr;

    // Answers null when out of memory.
    CUnknown* (*create)(IUnknown* outer, HRESULT& result) = nullptr;
};

// The work of DllGetClassObject and DllCanUnloadNow.
HRESULT getClassObject(std::span<const FactoryEntry> entries, REFCLSID classId, REFIID id, void** result);
bool isServerInUse();
