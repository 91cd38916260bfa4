/*
 * Counts the references and handles of each simulated object and keeps it alive until the last
 * reference goes. A record per address holds the object's storage, its counts and its hooks;
 * handle tables, one per process and one for the kernel, map handles to those addresses. A handle
 * counts as a reference too, so closing one ends in the same dereference that a driver's own call
 * reaches. The exported kernel functions at the end work on these records through the current
 * machine's Objects.
 */
#include <algorithm>
#include <array>

#include "simulator/kernel/objects.h"
#include "simulator/kernel/scheduler.h"

namespace sim {
namespace {

// Handles of the two kinds differ in their high bits: the first one of a process is 0x10000004,
// the first of the kernel 0xFFFFFFFF80000004.
constexpr uintptr_t kKernelHandleBits = 0xFFFFFFFF80000000;
constexpr uintptr_t kUserHandleBits = 0x10000000;
constexpr uintptr_t kHandleStep = 4;

// In the order of ObjectKind, whose value is the index.
constexpr std::array kKindNames = {"device", "driver", "event", "file", "registry key", "process", "thread"};

bool isKernelHandle(HANDLE handle) {
    return (reinterpret_cast<uintptr_t>(handle) & kKernelHandleBits) == kKernelHandleBits;
}

// To a driver, an object type is a pointer that it only hands back.
ObjectKind threadKind = ObjectKind::Thread;
ObjectKind eventKind = ObjectKind::Event;
// ObReferenceObjectByHandle reads an ObjectKind through the type it is given, so a type must be
// one of these two addresses or null.
POBJECT_TYPE threadType = reinterpret_cast<POBJECT_TYPE>(&threadKind);
POBJECT_TYPE eventType = reinterpret_cast<POBJECT_TYPE>(&eventKind);

}  // namespace

// True from 0x10000000 up to 0x1FFFFFFF, whether or not such a handle is open.
bool isUserHandle(const void* handle) {
    return reinterpret_cast<uintptr_t>(handle) / kUserHandleBits == 1;
}

Objects::Objects() : mSystemProcess(std::make_shared<ProcessObject>()) {
    mSystemProcess->token = Token::system();
    insert(ObjectKind::Process, mSystemProcess);
}

void Objects::insert(ObjectKind kind, std::shared_ptr<void> object, Hooks hooks) {
    // Read before the move empties the pointer.
    const void* address = object.get();
    mRecords.emplace(address, Record{kind, std::move(object), std::move(hooks), ++mLastSerial});
}

std::optional<ObjectKind> Objects::kindOf(const void* object) const {
    const auto found = mRecords.find(object);
    return found != mRecords.end() ? std::optional(found->second.kind) : std::nullopt;
}

Objects::Record& Objects::recordOf(const void* object) {
    const auto found = mRecords.find(object);
    require(found != mRecords.end(), "a reference is taken or dropped on something that is no object, or no longer");
    return found->second;
}

int Objects::reference(const void* object) {
    return ++recordOf(object).references;
}

int Objects::dereference(const void* object) {
    Record& record = recordOf(object);
    // References that belong to handles are not the caller's to drop: with 2 references and 1
    // handle, one dereference passes and the next one fails this check.
    require(record.references > record.handles, "an object is dereferenced more often than it was referenced");
    if (--record.references > 0) {
        return record.references;
    }
    if (record.hooks.onLastReference) {
        record.hooks.onLastReference();
    }
    // The record outlives the hook, which can thus still look the object up; erasing it releases
    // the machine's hold on the storage.
    mRecords.erase(object);
    return 0;
}

bool Objects::dereferenceUnlessLast(const void* object) {
    Record& record = recordOf(object);
    if (record.references == 1) {
        return false;
    }
    dereference(object);
    return true;
}

HANDLE Objects::openHandle(void* object, ProcessObject* process) {
    Record& record = recordOf(object);
    ++record.references;
    ++record.handles;
    HandleTable& table = process != nullptr ? process->handles : mKernelHandles;
    // The counter only grows, so closing a handle does not free its value for the next object.
    table.lastHandle += kHandleStep;
    auto* const handle =
        reinterpret_cast<HANDLE>(table.lastHandle | (process != nullptr ? kUserHandleBits : kKernelHandleBits));
    table.objects[handle] = object;
    return handle;
}

HANDLE Objects::openHandle(void* object, const OBJECT_ATTRIBUTES* attributes) {
    ProcessObject* const process = scheduler().current().process;
    const bool forKernel = attributes != nullptr && (attributes->Attributes & OBJ_KERNEL_HANDLE) != 0;
    // In the system process the flag may be missing: the handle then goes into that process's own
    // table.
    require(forKernel || process == mSystemProcess.get(), "a driver opens a handle that a user process can reach");
    return openHandle(object, forKernel ? nullptr : process);
}

HandleTable* Objects::tableOf(HANDLE handle, ProcessObject& process, KPROCESSOR_MODE mode) {
    // A kernel handle that comes with UserMode is sought in the process's own table, where
    // openHandle puts no such value, so it is not found.
    HandleTable& table = isKernelHandle(handle) && mode == KernelMode ? mKernelHandles : process.handles;
    return table.objects.contains(handle) ? &table : nullptr;
}

void* Objects::lookUp(HANDLE handle, ProcessObject& process, KPROCESSOR_MODE mode) {
    HandleTable* const table = tableOf(handle, process, mode);
    return table != nullptr ? table->objects[handle] : nullptr;
}

bool Objects::closeHandle(HANDLE handle, ProcessObject& process, KPROCESSOR_MODE mode) {
    HandleTable* const table = tableOf(handle, process, mode);
    if (table == nullptr) {
        return false;
    }
    // The handle leaves the table first, so the hook no longer finds it open.
    void* const object = table->objects.extract(handle).mapped();
    Record& record = recordOf(object);
    // Handles go down before references, or dereference would refuse: for a sole handle with the
    // sole reference the counts are 1 and 1, and only 0 handles against 1 reference passes its
    // check.
    if (--record.handles == 0 && record.hooks.onLastHandle) {
        record.hooks.onLastHandle();
    }
    dereference(object);
    return true;
}

std::vector<std::shared_ptr<ProcessObject>> Objects::userProcesses() const {
    // In the order of their making, since addresses differ from run to run.
    std::map<uint64_t, std::shared_ptr<ProcessObject>> bySerial;
    for (const auto& [object, record] : mRecords) {
        if (record.kind == ObjectKind::Process && object != mSystemProcess.get()) {
            bySerial[record.serial] = std::static_pointer_cast<ProcessObject>(record.storage);
        }
    }
    std::vector<std::shared_ptr<ProcessObject>> processes;
    processes.reserve(bySerial.size());
    for (const auto& [serial, process] : bySerial) {
        processes.push_back(process);
    }
    return processes;
}

std::string Objects::describeLeftovers() const {
    std::string text;
    for (const auto& [object, record] : mRecords) {
        const auto* thread = record.kind == ObjectKind::Thread ? static_cast<const Thread*>(object) : nullptr;
        // What the machine itself uses accounts for one reference each: the system process, and
        // live threads that have a fiber but no start routine.
        const bool isResident =
            object == mSystemProcess.get() ||
            (thread != nullptr && thread->fiber != nullptr && !thread->hasEnded() && thread->startRoutine == nullptr);
        const int expected = isResident ? 1 : 0;
        if (record.references > expected) {
            text += std::string("  a ") + kKindNames[static_cast<size_t>(record.kind)] + " object with " +
                    std::to_string(record.references - expected) + " reference(s), " + std::to_string(record.handles) +
                    " of them handles\n";
        }
    }
    return text;
}

}  // namespace sim

using namespace sim;

POBJECT_TYPE* PsThreadType = &threadType;
POBJECT_TYPE* ExEventObjectType = &eventType;

LONG_PTR ObfReferenceObject(PVOID object) {
    const KernelCall call(DISPATCH_LEVEL);
    return objects().reference(object);
}

LONG_PTR ObfDereferenceObject(PVOID object) {
    const KernelCall call(DISPATCH_LEVEL);
    return objects().dereference(object);
}

// The last reference goes on a worker thread, so that a routine can drop the reference that keeps its own image.
void ObDereferenceObjectDeferDelete(PVOID object) {
    const KernelCall call(DISPATCH_LEVEL);
    if (objects().dereferenceUnlessLast(object)) {
        return;
    }
    machine().spawn("the object manager's", [object] {
        const KernelCall deletion(PASSIVE_LEVEL);
        objects().dereference(object);
    });
}

NTSTATUS ObReferenceObjectByHandle(HANDLE handle, ACCESS_MASK /*access*/, POBJECT_TYPE type, KPROCESSOR_MODE mode,
                                   PVOID* result, POBJECT_HANDLE_INFORMATION /*information*/) {
    const KernelCall call(PASSIVE_LEVEL);
    ProcessObject& process = *scheduler().current().process;
    require(mode == UserMode || isKernelHandle(handle) || &process == &objects().systemProcess(),
            "a user process's handle is trusted as if it came from the kernel");
    *result = nullptr;
    void* object = objects().lookUp(handle, process, mode);
    if (object != nullptr) {
        objects().reference(object);
    } else if (process.standInFor) {
        object = process.standInFor(handle);
    }
    if (object == nullptr) {
        return STATUS_INVALID_HANDLE;
    }
    if (type != nullptr && objects().kindOf(object) != *reinterpret_cast<ObjectKind*>(type)) {
        objects().dereference(object);
        return STATUS_OBJECT_TYPE_MISMATCH;
    }
    *result = object;
    return STATUS_SUCCESS;
}

NTSTATUS ZwClose(HANDLE handle) {
    const KernelCall call(PASSIVE_LEVEL);
    require(objects().closeHandle(handle, *scheduler().current().process, KernelMode),
            "ZwClose is given a handle that is not open");
    return STATUS_SUCCESS;
}
