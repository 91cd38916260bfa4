#include "usbdriver/kernel/ke_apc_info.h"

#include <bit>
#include <utility>

#include "usbdriver/kernel/ke_apc_data.h"

namespace {

// The rights that user mode itself would need to queue an APC to a thread and to change its priority.
constexpr ACCESS_MASK kThreadSetContext = 0x0010;
constexpr ACCESS_MASK kThreadSetInformation = 0x0020;

// The highest that a process may set its threads to without the privilege to raise scheduling priority. A thread in
// the real-time range that never waits keeps its processor from the rest of the system.
constexpr KPRIORITY kHighestPriorityWithoutPrivilege = LOW_REALTIME_PRIORITY - 1;

// Registration comes from user mode only, on the caller's own thread.
KPRIORITY bufferSwitchPriority() {
    const bool mayRaise = SeSinglePrivilegeCheck(RtlConvertLongToLuid(SE_INC_BASE_PRIORITY_PRIVILEGE), UserMode);
    return mayRaise ? HIGH_PRIORITY : kHighestPriorityWithoutPrivilege;
}

template <typename Object>
NTSTATUS referenceUserHandle(uint64_t handle, POBJECT_TYPE type, ACCESS_MASK access, Object*& object) {
    void* referenced = nullptr;
    const NTSTATUS status =
        ObReferenceObjectByHandle(std::bit_cast<HANDLE>(handle), access, type, UserMode, &referenced, nullptr);
    object = NT_SUCCESS(status) ? static_cast<Object*>(referenced) : nullptr;
    return status;
}

}  // namespace

NTSTATUS KeAPC_Info::registerAPC(const ApcRegistration* record, bool raisePriority) {
    if (record == nullptr || record->threadHandle == 0 || record->routineOrEvent == 0) {
        unregister();
        return STATUS_SUCCESS;
    }
    void* const context = std::bit_cast<void*>(record->context);
    if (!KeAPCData::canCarry(context)) {
        return STATUS_INVALID_PARAMETER;
    }
    if (context == nullptr) {
        DbgPrint("KeAPC_Info::registerAPC -use threaded method\n");
    }
    DbgPrint("KeAPC_Info::registerAPC init\n");
    if (mThread != nullptr) {
        DbgPrint("KeAPC_Info::registerAPC already registered - exit\n");
        return STATUS_SUCCESS;
    }

    NTSTATUS status = referenceThread(record->threadHandle, raisePriority);
    if (NT_SUCCESS(status)) {
        status = context == nullptr ? referenceEvent(record->routineOrEvent) : createApc(record->routineOrEvent);
    }
    if (!NT_SUCCESS(status)) {
        unregister();
        return status;
    }

    if (raisePriority) {
        mPriorityBefore = KeSetPriorityThread(mThread, bufferSwitchPriority());
        mRaisedPriority = true;
    }
    mContext = context;
    mTriggerGate.open();
    return STATUS_SUCCESS;
}

void KeAPC_Info::unregister() {
    mTriggerGate.close();
    mContext = nullptr;
    KeAPCData::destroy(mAPC);
    if (mWow64Event != nullptr) {
        ObDereferenceObject(std::exchange(mWow64Event, nullptr));
    }
    if (std::exchange(mRaisedPriority, false)) {
        KeSetPriorityThread(mThread, mPriorityBefore);
    }
    if (mThread != nullptr) {
        ObDereferenceObject(std::exchange(mThread, nullptr));
    }
}

void KeAPC_Info::trigger(bool verbose) {
    if (verbose) {
        DbgPrint("KeAPC_Info::trigger\n");
    }
    const UsageGate::Use registration(mTriggerGate);
    if (!registration) {
        if (verbose) {
            DbgPrint("KeAPC_Info::trigger - NO NOTIFY ACTION DONE\n");
        }
        return;
    }
    if (mWow64Event != nullptr) {
        KeSetEvent(mWow64Event, IO_NO_INCREMENT, FALSE);
    } else {
        KeAPCData::queue(mAPC, mContext);
    }
}

NTSTATUS KeAPC_Info::referenceThread(uint64_t handle, bool raisePriority) {
    const ACCESS_MASK access = kThreadSetContext | (raisePriority ? kThreadSetInformation : 0);
    const NTSTATUS status = referenceUserHandle(handle, *PsThreadType, access, mThread);
    DbgPrint("ntStatus:%08X mThread:%p\n", status, mThread);
    return status;
}

NTSTATUS KeAPC_Info::referenceEvent(uint64_t handle) {
    const NTSTATUS status = referenceUserHandle(handle, *ExEventObjectType, EVENT_MODIFY_STATE, mWow64Event);
    DbgPrint("mWow64Event : %p\n", mWow64Event);
    return status;
}

NTSTATUS KeAPC_Info::createApc(uint64_t routine) {
    if (!KeAPCData::create(mAPC, mThread, std::bit_cast<PKNORMAL_ROUTINE>(routine))) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    DbgPrint("mAPC.create success APC:%p\n", std::bit_cast<void*>(routine));
    return STATUS_SUCCESS;
}
