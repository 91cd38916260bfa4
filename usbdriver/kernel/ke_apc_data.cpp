#include "usbdriver/kernel/ke_apc_data.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "usbdriver/kernel/image_hold.h"

namespace {

// The client's routine gets these after its context.
constexpr uintptr_t kSystemArgument1 = 1;
constexpr uintptr_t kSystemArgument2 = 2;

using RemoveQueueApc = BOOLEAN(NTAPI*)(KAPC* apc);

// The kernel does not promise this routine. As an import, its absence would keep the whole driver from loading.
RemoveQueueApc findRemoveQueueApc() {
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, L"KeRemoveQueueApc");
    return reinterpret_cast<RemoveQueueApc>(MmGetSystemRoutineAddress(&name));
}

}  // namespace

bool KeAPCData::create(KeAPCData*& apc, PKTHREAD thread, PKNORMAL_ROUTINE routine) {
    if (apc != nullptr) {
        DbgPrint("KeAPCData::create - already created\n");
        return false;
    }
    if (thread == nullptr || routine == nullptr) {
        DbgPrint("KeAPCData::create - !Thread || !pFunction\n");
        return false;
    }
    apc = new KeAPCData;
    if (apc == nullptr) {
        DbgPrint("KeAPCData::create - out of memory\n");
        return false;
    }
    // Without a rundown routine the system would free the object behind our back when the thread ends with it queued.
    KeInitializeApc(&apc->mApc, thread, OriginalApcEnvironment, onDelivery, onRundown, routine, UserMode, idleMark());
    DbgPrint("KeAPCData::create - success\n");
    return true;
}

bool KeAPCData::queue(KeAPCData* apc, void* context) {
    void* expected = idleMark();
    if (apc == nullptr || !std::atomic_ref(apc->mApc.NormalContext).compare_exchange_strong(expected, context)) {
        return false;
    }
    if (!KeInsertQueueApc(&apc->mApc, std::bit_cast<void*>(kSystemArgument1), std::bit_cast<void*>(kSystemArgument2),
                          IO_NO_INCREMENT)) {
        std::atomic_ref(apc->mApc.NormalContext) = idleMark();
        return false;
    }
    return true;
}

void KeAPCData::destroy(KeAPCData*& apc) {
    KeAPCData* const doomed = std::exchange(apc, nullptr);
    if (doomed == nullptr) {
        return;
    }
    if (doomed->isIdle() || doomed->withdraw()) {
        delete doomed;
    } else {
        doomed->abandon();
    }
}

// The system may still deliver the APC or run it down, into this driver, after the driver has been unloaded; so the
// image stays until then. Registration has been closed to triggers, so nothing queues the APC meanwhile.
void KeAPCData::abandon() {
    ImageHold::take();
    void* queued = std::atomic_ref(mApc.NormalContext).load();
    while (queued != idleMark()) {
        if (std::atomic_ref(mApc.NormalContext).compare_exchange_weak(queued, abandonedMark())) {
            return;
        }
    }
    // Delivered at the last moment.
    ImageHold::release();
    delete this;
}

// Left in the queue, the APC could call into this driver after it has been unloaded. One that is no longer there to be
// removed is being delivered at this moment, and is abandoned like one that the system cannot take back.
bool KeAPCData::withdraw() {
    const RemoveQueueApc remove = findRemoveQueueApc();
    return remove != nullptr && remove(&mApc) != FALSE;
}

void* KeAPCData::idleMark() {
    return std::bit_cast<void*>(intptr_t{-1});
}

void* KeAPCData::abandonedMark() {
    return std::bit_cast<void*>(intptr_t{-2});
}

// The system has already taken its copies of the arguments for the client's routine. A client that has ended its
// registration may have unloaded the routine, so an abandoned APC does not call it.
void KeAPCData::onDelivery(KAPC* apc, PKNORMAL_ROUTINE* routine, void** /*context*/, void** /*argument1*/,
                           void** /*argument2*/) {
    if (finish(apc)) {
        *routine = nullptr;
    }
}

void KeAPCData::onRundown(KAPC* apc) {
    finish(apc);
}

// The exchange is the last touch of an APC that the driver still owns, since the driver may free it right after.
bool KeAPCData::finish(KAPC* apc) {
    if (std::atomic_ref(apc->NormalContext).exchange(idleMark()) != abandonedMark()) {
        return false;
    }
    static_assert(offsetof(KeAPCData, mApc) == 0);
    delete reinterpret_cast<KeAPCData*>(apc);
    ImageHold::release();
    return true;
}
