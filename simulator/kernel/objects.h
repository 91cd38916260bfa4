// The object manager: what drivers can hold references and handles to.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "simulator/kernel/machine.h"
#include "simulator/kernel/process.h"

namespace sim {

enum class ObjectKind { Device, Driver, Event, File, Key, Process, Thread };

struct HandleTable {
    std::map<HANDLE, void*> objects;
    uintptr_t lastHandle = 0;
};

struct ProcessObject {
    HANDLE id() { return this; }

    HandleTable handles;
    Token token;
    std::vector<std::shared_ptr<Thread>> threads;
    bool exiting = false;
    // The calls in progress.
    int exitBlockers = 0;
    bool exited = false;
    // For a real process: answers a referenced stand-in for the object behind one of its own handles, or null.
    std::function<void*(HANDLE)> standInFor;
};

struct EventObject {
    KEVENT event = {};
    // For the stand-in of an event that lives outside the machine, which has `Signalling` set in its header.
    std::function<void()> onSet;
};

class Objects {
public:
    Objects();

    struct Hooks {
        std::function<void()> onLastHandle = {};
        std::function<void()> onLastReference = {};
    };

    // The object starts with one reference, and is let go of with its last.
    void insert(ObjectKind kind, std::shared_ptr<void> object, Hooks hooks);
    void insert(ObjectKind kind, std::shared_ptr<void> object) { insert(kind, std::move(object), Hooks()); }
    std::optional<ObjectKind> kindOf(const void* object) const;
    int reference(const void* object);
    int dereference(const void* object);
    // False, and nothing done, for the last reference.
    bool dereferenceUnlessLast(const void* object);

    // A handle holds a reference of its own. Without a process it is a kernel handle.
    HANDLE openHandle(void* object, ProcessObject* process);
    // Null for a handle that the process cannot use in that mode.
    void* lookUp(HANDLE handle, ProcessObject& process, KPROCESSOR_MODE mode);
    bool closeHandle(HANDLE handle, ProcessObject& process, KPROCESSOR_MODE mode);
    // For the Zw calls: a kernel handle if the attributes ask for one, else one of the current process.
    HANDLE openHandle(void* object, const OBJECT_ATTRIBUTES* attributes);

    ProcessObject& systemProcess() { return *mSystemProcess; }
    std::vector<std::shared_ptr<ProcessObject>> userProcesses() const;

    // The drivers that want to hear of the end of each process.
    struct ProcessListeners {
        std::vector<PCREATE_PROCESS_NOTIFY_ROUTINE> routines;
        int callsInProgress = 0;
    };
    ProcessListeners& processListeners() { return mProcessListeners; }

    // One line for each object that is still referenced although the machine itself has no use for it.
    std::string describeLeftovers() const;

private:
    struct Record {
        ObjectKind kind;
        std::shared_ptr<void> storage;
        Hooks hooks;
        uint64_t serial = 0;
        int references = 1;
        int handles = 0;
    };

    Record& recordOf(const void* object);
    HandleTable* tableOf(HANDLE handle, ProcessObject& process, KPROCESSOR_MODE mode);

    std::unordered_map<const void*, Record> mRecords;
    uint64_t mLastSerial = 0;
    HandleTable mKernelHandles;
    std::shared_ptr<ProcessObject> mSystemProcess;
    ProcessListeners mProcessListeners;
};

inline Objects& objects() {
    return machine().objects();
}

// Whether it looks like a handle of a simulated process, and not like one of the real process under Wine.
bool isUserHandle(const void* handle);

// Ends a user process: its threads, then the drivers hear of it, then its handles and its address space go.
void exitProcess(ProcessObject& process);

}  // namespace sim
