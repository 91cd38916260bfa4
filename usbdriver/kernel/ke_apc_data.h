// A user APC that is queued again and again, never twice at a time. KeAPC_Info owns it, creates and destroys it at
// PASSIVE_LEVEL and queues it at up to DISPATCH_LEVEL.
//
// The APC's normal context doubles as the hand-over between the driver and the target thread: it holds the idle mark
// exactly while the system has no claim on the object, and the abandoned mark while the system has it and the driver
// has let go. Whichever of the two is the last to let go frees the object.
#pragma once

#include <atomic>

#include "platform/kernel.h"

class KeAPCData {
public:
    // Any context but the two marks.
    static bool canCarry(const void* context) { return context != idleMark() && context != abandonedMark(); }

    static bool create(KeAPCData*& apc, PKTHREAD thread, PKNORMAL_ROUTINE routine);
    // False when the previous one is still undelivered or the thread has ended.
    static bool queue(KeAPCData* apc, void* context);
    // Withdraws a queued APC at once: its thread may never wait alertably, and the lock under which the registration
    // ends is the whole device's. One that cannot be withdrawn is left to the system, which frees it as it delivers it
    // or as the thread ends, without calling the client.
    static void destroy(KeAPCData*& apc);

private:
    static void* idleMark();
    static void* abandonedMark();

    static void NTAPI onDelivery(KAPC* apc, PKNORMAL_ROUTINE* routine, void** context, void** argument1,
                                 void** argument2);
    static void NTAPI onRundown(KAPC* apc);
    // The system is done with the APC. True if the driver had let go of it, which is then gone.
    static bool finish(KAPC* apc);
    void abandon();

    bool isIdle() { return std::atomic_ref(mApc.NormalContext) == idleMark(); }
    // After true, the system is done with the object.
    bool withdraw();

    KAPC mApc{};
};
