/*
 * Runs a routine on a system thread and holds a reference to the thread object, which join() waits
 * on and then drops. The new thread reads the routine and context from this object, so start()
 * stores them first and the object must stay in place until the thread has read them.
 */
#include "usbdriver/kernel/system_thread.h"

#include "usbdriver/kernel/wait.h"

bool SystemThread::start(Routine routine, void* context) {
    mRoutine = routine;
    mContext = context;

    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, nullptr, OBJ_KERNEL_HANDLE, nullptr, nullptr);
    HANDLE handle = nullptr;
    if (!NT_SUCCESS(PsCreateSystemThread(&handle, THREAD_ALL_ACCESS, &attributes, nullptr, nullptr, run, this))) {
        return false;
    }
    // This cannot fail for a kernel handle that we hold.
    ObReferenceObjectByHandle(handle, THREAD_ALL_ACCESS, nullptr, KernelMode, &mThread, nullptr);
    // The reference taken above keeps the thread object waitable, even after the thread has ended.
    ZwClose(handle);
    return true;
}

void SystemThread::join() {
    if (!exists()) {
        return;
    }
    KeWaitForEvent(mThread, kWaitForever, WaitId::ThreadEnd);
    ObDereferenceObject(mThread);
    mThread = nullptr;
}

void NTAPI SystemThread::run(void* self) {
    const auto* thread = static_cast<const SystemThread*>(self);
    thread->mRoutine(thread->mContext);
    PsTerminateSystemThread(STATUS_SUCCESS);
}
