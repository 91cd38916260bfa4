// A user-mode process, as a test plays it. Any simulated thread may make its calls, and acts as one of the process's
// threads for as long as the call lasts. All of the test's memory counts as the process's own.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/kernel.h"
#include "simulator/kernel/clock.h"

namespace sim {

struct ProcessObject;
class Thread;

struct IoResult {
    NTSTATUS status = STATUS_SUCCESS;
    size_t length = 0;
};

// What a process's token tells a driver of its user. A process runs as an ordinary user, who is no administrator and
// holds none of the privileges that drivers ask about, unless it is given more. A privilege counts in a check only
// while it is enabled, and the process may enable or disable those that its token holds.
struct Token {
    // The privileges are Windows' own numbers, such as SE_LOAD_DRIVER_PRIVILEGE.
    struct Privilege {
        LONG number = 0;
        bool enabled = false;
    };

    // An elevated administrator, as the tools that install and update drivers run. As on Windows, the token holds the
    // privileges that such tools need, but disabled.
    static Token administrator();
    // The account that the system's own threads run as, with its privileges enabled.
    static Token system();
    // One enabled privilege.
    static Token holding(LONG privilege) { return {.privileges = {{privilege, true}}}; }

    bool holds(LONG privilege) const { return find(privilege) != nullptr; }
    bool hasEnabled(LONG privilege) const;
    // False, and nothing changes, if the token does not hold the privilege.
    bool adjust(LONG privilege, bool enable);

    bool isAdministrator = false;
    std::vector<Privilege> privileges = {};

private:
    const Privilege* find(LONG privilege) const;
};

class Process {
public:
    explicit Process(Token token = {});
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    ~Process();

    // --- Devices ---

    // The path is that of a device interface, perhaps followed by a file name.
    NTSTATUS open(const std::string& path, HANDLE& file);
    IoResult deviceIoControl(HANDLE file, ULONG code, const void* input, size_t inputLength, void* output,
                             size_t outputLength);

    // --- Handles ---

    NTSTATUS close(HANDLE handle);
    // Answers the handle by which the other process now holds the same object.
    HANDLE duplicate(HANDLE handle, Process& other);

    // --- Events and threads ---

    HANDLE createEvent(bool manualReset);
    void setEvent(HANDLE event);
    HANDLE createThread(std::function<void()> body);
    // A handle to the simulated thread that calls, be it the test's own.
    HANDLE openCurrentThread();
    Thread& thread(HANDLE handle);

    // Answer STATUS_SUCCESS, STATUS_TIMEOUT, or STATUS_USER_APC after an alertable wait has run the thread's APCs.
    NTSTATUS wait(HANDLE eventOrThread, Duration timeout = kForever, bool alertable = false);
    NTSTATUS sleep(Duration duration, bool alertable = false);

    // --- The token ---

    // As AdjustTokenPrivileges for one privilege.
    bool enablePrivilege(LONG privilege, bool enable = true);

    // --- Memory ---

    // Zeroed pages that last until the process is destroyed. A driver's system mapping of them is a second mapping,
    // which really goes away; that of any other memory has the address of the original.
    void* allocate(size_t size);
    // The views that drivers have mapped into the process.
    size_t viewCount() const;
    bool hasView(const void* address) const;
    bool isWritableView(const void* address) const;

    // Ends the threads at their next wait and closes the handles. It is a violation if pages of the process are still
    // locked then, or a driver's view is still mapped.
    void exit();

    ProcessObject& object() { return *mObject; }

private:
    HANDLE openHandle(void* object);

    std::shared_ptr<ProcessObject> mObject;
};

}  // namespace sim
