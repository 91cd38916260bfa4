#include "asio/driver/wake_thread.h"

#include <atomic>

namespace {

constexpr DWORD kStopTimeoutMs = 1000;

}  // namespace

// What one thread works with. The thread shares the ownership, so that this outlives a stop that gave up on it.
struct WakeThread::Run {
    Routine main = nullptr;
    void* context = nullptr;
    bool eventMode = false;
    UniqueHandle startEvent;
    UniqueHandle wakeEvent;
    std::atomic<bool> stopped = false;
};

thread_local WakeThread::Run* WakeThread::tOwnRun = nullptr;

bool WakeThread::start(Routine main, void* context, uint32_t timeoutMs) {
    stop();
    auto run = std::make_shared<Run>();
    run->main = main;
    run->context = context;
    run->eventMode = mEventMode;
    run->startEvent.reset(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    run->wakeEvent.reset(CreateEventA(nullptr, mEventMode ? FALSE : TRUE, FALSE, nullptr));
    if (!run->startEvent || !run->wakeEvent) {
        return false;
    }

    auto* threadsShare = new std::shared_ptr<Run>(run);
    UniqueHandle thread(CreateThread(nullptr, 0, threadEntry, threadsShare, 0, nullptr));
    if (!thread) {
        delete threadsShare;
        return false;
    }
    WaitForSingleObject(run->startEvent.get(), timeoutMs);
    mRun = std::move(run);
    mThread = std::move(thread);
    return true;
}

void WakeThread::stop() {
    if (!mRun) {
        return;
    }
    mRun->stopped = true;
    SetEvent(mRun->wakeEvent.get());
    if (mRun.get() == tOwnRun) {
        return;
    }
    WaitForSingleObject(mThread.get(), kStopTimeoutMs);
    mThread.reset();
    mRun.reset();
}

ApcRegistration WakeThread::registration(Routine apcRoutine) const {
    const auto thread = reinterpret_cast<uint64_t>(mThread.get());
    if (mEventMode) {
        return {.threadHandle = thread, .routineOrEvent = reinterpret_cast<uint64_t>(mRun->wakeEvent.get())};
    }
    return {.context = reinterpret_cast<uint64_t>(mRun->context),
            .threadHandle = thread,
            .routineOrEvent = reinterpret_cast<uint64_t>(apcRoutine)};
}

void WakeThread::serveWakes(Routine onEvent) {
    const Run& run = *tOwnRun;
    SetEvent(run.startEvent.get());
    while (true) {
        const DWORD reason = WaitForSingleObjectEx(run.wakeEvent.get(), INFINITE, TRUE);
        if (reason == WAIT_IO_COMPLETION) {
            continue;
        }
        if (reason != WAIT_OBJECT_0 || run.stopped || !run.eventMode) {
            return;
        }
        onEvent(run.context);
    }
}

bool WakeThread::isRetired() {
    return tOwnRun != nullptr && tOwnRun->stopped;
}

DWORD WakeThread::threadEntry(void* parameter) {
    // A retired thread may still be in a callback when the host unloads the DLL, and needs this code to return to.
    HMODULE module = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<const char*>(threadEntry), &module);
    {
        const std::unique_ptr<std::shared_ptr<Run>> run(static_cast<std::shared_ptr<Run>*>(parameter));
        tOwnRun = run->get();
        tOwnRun->main(tOwnRun->context);
        tOwnRun = nullptr;
    }
    FreeLibraryAndExitThread(module, 0);
}
