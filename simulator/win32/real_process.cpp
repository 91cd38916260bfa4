#include "simulator/win32/real_process.h"

#include "simulator/kernel/objects.h"
#include "simulator/kernel/scheduler.h"
#include "simulator/win32/gateway.h"

namespace sim {

RealProcess::RealProcess() {
    mProcess.object().standInFor = [this](HANDLE handle) { return standInFor(handle); };
}

void* RealProcess::standInFor(HANDLE handle) {
    std::shared_ptr<RealObject> object = RealObject::duplicate(handle);
    if (!object) {
        return nullptr;
    }
    if (const uint32_t id = object->threadId(); id != 0) {
        return standInForThread(id);
    }
    return object->isEvent() ? standInForEvent(std::move(object), handle) : nullptr;
}

void* RealProcess::standInForThread(uint32_t id) {
    if (const auto known = mThreads.find(id); known != mThreads.end()) {
        objects().reference(known->second);
        return known->second;
    }
    const auto thread = std::make_shared<Thread>("a real thread's stand-in");
    thread->onApcQueued = [id] { currentGateway()->wakeByApc(id, deliverApc); };
    thread->setPriority(priorityOf(id));
    objects().insert(ObjectKind::Thread, thread, {.onLastReference = [this, id] { forgetThread(id); }});
    return mThreads[id] = thread.get();
}

void RealProcess::forgetThread(uint32_t id) {
    // Has to come before the erase, which loses the only way to the thread.
    mPriorities[id] = mThreads.at(id)->priority();
    mThreads.erase(id);
}

KPRIORITY RealProcess::priorityOf(uint32_t threadId) const {
    constexpr KPRIORITY kNormalThreadPriority = 8;
    if (const auto standIn = mThreads.find(threadId); standIn != mThreads.end()) {
        return standIn->second->priority();
    }
    const auto remembered = mPriorities.find(threadId);
    return remembered != mPriorities.end() ? remembered->second : kNormalThreadPriority;
}

void* RealProcess::standInForEvent(std::shared_ptr<RealObject> event, HANDLE handle) {
    const auto standIn = std::make_shared<EventObject>();
    initializeHeader(standIn->event.Header, Waitable::SynchronizationEvent, 0);
    standIn->event.Header.Signalling = TRUE;
    // The duplicate keeps the real event open even if the process closes its handle. The handle's
    // value serves only to find the clients that wait for it.
    standIn->onSet = [event = std::move(event), handle] { currentGateway()->wakeByEvent(*event, handle); };
    objects().insert(ObjectKind::Event, standIn);
    return standIn.get();
}

// Runs on the real thread. The driver may have taken its APC back meanwhile, but a real one cannot be.
void RealProcess::deliverApc(uintptr_t /*unused*/) {
    const std::shared_ptr<Gateway> gateway = currentGateway();
    if (!gateway) {
        return;
    }
    std::optional<UserApc> apc;
    // The map belongs to the simulated threads, so the lookup runs there as a job. If the gateway
    // turns the call away, there is no APC to run.
    gateway->call([&, id = currentRealThreadId()] {
        const auto& threads = machine().extension<RealProcess>().mThreads;
        if (const auto found = threads.find(id); found != threads.end()) {
            apc = takeUserApc(*found->second);
        }
    });
    if (apc && apc->routine != nullptr) {
        apc->routine(apc->context, apc->argument1, apc->argument2);
    }
    // Needed even when no APC was found, because wakeByApc has counted this delivery. Without it
    // the client would hold the clock until its time ran out.
    gateway->leaveApc();
}

}  // namespace sim
