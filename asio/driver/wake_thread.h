// A thread that sleeps until the USB driver wakes it: with a user APC, or in event mode by setting an event. A device
// has two, and starts and stops them under its mutex.
//
// A thread can outlive its stop, because it stopped itself from inside a host's callback or because that callback
// blocks. It is then retired: its device may be gone or may be streaming on a new thread, so it must touch nothing on
// its way out.
#pragma once

#include <cstdint>
#include <memory>

#include "asio/driver/unique_handle.h"
#include "shared/io_control.h"

class WakeThread {
public:
    using Routine = void (*)(void* context);

    explicit WakeThread(bool eventMode) : mEventMode(eventMode) {}
    ~WakeThread() { stop(); }

    // Runs `main`, which is to call serveWakes, and waits that long for it to do so.
    bool start(Routine main, void* context, uint32_t timeoutMs);

    // Waits a second at most, and not at all for the calling thread itself, which is left to the next stop.
    void stop();

    // What the driver needs to wake the running thread.
    ApcRegistration registration(Routine apcRoutine) const;

    // On the thread: takes APCs, or in event mode calls `onEvent` for each wake, until it is stopped.
    static void serveWakes(Routine onEvent);

    // Whether the calling thread is one of these and has been stopped.
    static bool isRetired();

private:
    struct Run;

    static DWORD WINAPI threadEntry(void* parameter);

    static thread_local Run* tOwnRun;

    bool mEventMode = false;
    std::shared_ptr<Run> mRun;
    UniqueHandle mThread;
};
