/*
 * Plays the user-mode side of the simulation: a process with its token, handles, threads, waits
 * and memory, whose file calls become requests to a device's stack. An open resolves a path to a
 * device interface, builds a file object and sends a create request; later calls find that object
 * again through the handle. Calls that reach drivers run under a guard which lends the current
 * thread to the process and holds up its exit. Exit ends the threads first, waits for those
 * guards, tells the listeners, closes the remaining handles and only then checks that memory was
 * released. Objects are reference counted, so code that may block takes its own reference first.
 */
#include "simulator/kernel/process.h"

#include <algorithm>
#include <cstring>

#include "simulator/kernel/apcs.h"
#include "simulator/kernel/io_manager.h"
#include "simulator/kernel/memory.h"
#include "simulator/kernel/objects.h"
#include "simulator/kernel/scheduler.h"
#include "simulator/kernel/text.h"

namespace sim {
namespace {

// The current thread acts for the process, which does not finish its exit meanwhile.
class SystemCall {
public:
    explicit SystemCall(ProcessObject& process) : mProcess(process), mThread(scheduler().current()) {
        require(mThread.irql == PASSIVE_LEVEL, "user mode runs above PASSIVE_LEVEL");
        // The former process is kept because the calling thread may belong to another process, or
        // already be inside such a call.
        mBefore = std::exchange(mThread.process, &process);
        ++process.exitBlockers;
    }
    SystemCall(const SystemCall&) = delete;
    SystemCall& operator=(const SystemCall&) = delete;
    ~SystemCall() {
        mThread.process = mBefore;
        --mProcess.exitBlockers;
        // exitProcess blocks on this counter, so it has to be woken after the decrement to see the
        // new value.
        scheduler().wakeAllOn(&mProcess.exitBlockers);
    }

private:
    ProcessObject& mProcess;
    Thread& mThread;
    ProcessObject* mBefore = nullptr;
};

// The object table owns it through the shared pointer given in makeFile. object.FileName points
// into `name`, which therefore must not be resized afterwards.
struct File {
    FILE_OBJECT object = {};
    std::vector<WCHAR> name;
    DeviceNode* node = nullptr;
    // Set once a driver has accepted the create request. Without it closeFile sends no
    // IRP_MJ_CLOSE, since the driver never had the file open.
    bool isOpen = false;
};

IO_STATUS_BLOCK sendTo(File& file, UCHAR major, IO_STACK_LOCATION request = {}, void* systemBuffer = nullptr,
                       void* userBuffer = nullptr) {
    request.MajorFunction = major;
    request.FileObject = &file.object;
    return io().send(file.object.DeviceObject, request, [&](IRP& irp) {
        // A close request comes from the kernel, as the last reference may go long after the
        // user's call; the other requests here count as coming from user mode.
        irp.RequestorMode = major == IRP_MJ_CLOSE ? KernelMode : UserMode;
        irp.AssociatedIrp.SystemBuffer = systemBuffer;
        irp.UserBuffer = userBuffer;
        irp.Tail.Overlay.OriginalFileObject = &file.object;
        irp.Tail.Overlay.Thread = reinterpret_cast<PETHREAD>(&scheduler().current());
    });
}

// Undoes makeFile: the device object's reference and the open count are given back after the
// driver has seen the close, so a removal is held up until then.
void closeFile(File& file) {
    if (file.isOpen) {
        sendTo(file, IRP_MJ_CLOSE);
    }
    objects().dereference(file.object.DeviceObject);
    machine().plugAndPlay().handleClosed(*file.node);
}

File& makeFile(DeviceNode& node, const std::string& name) {
    const auto made = std::make_shared<File>();
    File& file = *made;
    file.node = &node;
    file.name = widen(name);
    file.name.shrink_to_fit();
    // Lengths in a UNICODE_STRING are in bytes: 3 characters give 6. The data pointer is taken
    // only after shrink_to_fit, which may move the buffer.
    const auto length = static_cast<USHORT>(file.name.size() * sizeof(WCHAR));
    file.object.Type = IO_TYPE_FILE;
    file.object.DeviceObject = node.physicalDevice;
    file.object.FileName = {length, length, file.name.data()};
    objects().reference(node.physicalDevice);
    machine().plugAndPlay().handleOpened(node);
    // The callbacks capture a plain reference. Capturing `made` would let the file own itself and
    // never be destroyed.
    objects().insert(ObjectKind::File, made, {[&file] { sendTo(file, IRP_MJ_CLEANUP); }, [&file] { closeFile(file); }});
    return file;
}

// Null if the handle is not one of the process, or is of another kind.
template <typename T>
T* objectOf(ProcessObject& process, HANDLE handle, ObjectKind kind) {
    void* const object = objects().lookUp(handle, process, UserMode);
    return objects().kindOf(object) == kind ? static_cast<T*>(object) : nullptr;
}

// A null object waits for nothing but the timeout, which is how Process::sleep uses it.
NTSTATUS waitInUserMode(DISPATCHER_HEADER* object, Duration timeout, bool alertable) {
    scheduler().offerSwitch();
    return scheduler().wait(object, timeout, {.alertable = alertable, .endsOnExit = true});
}

// Runs the queued user APCs on the waiting thread once an alertable wait was broken off for them.
// The status stays STATUS_USER_APC, so the caller learns why the wait ended. An exit request is
// honoured before the first routine and after each one.
NTSTATUS returnFromWait(NTSTATUS status) {
    scheduler().exitIfRequested();
    while (status == STATUS_USER_APC && !machine().isHalted()) {
        const std::optional<UserApc> apc = takeUserApc(scheduler().current());
        if (!apc) {
            break;
        }
        if (apc->routine != nullptr) {
            apc->routine(apc->context, apc->argument1, apc->argument2);
        }
        scheduler().exitIfRequested();
    }
    return status;
}

void endThreads(ProcessObject& process) {
    Scheduler& threads = scheduler();
    // A thread may create another before it ends.
    for (size_t index = 0; index < process.threads.size(); ++index) {
        // Repeated in every round to reach threads created since the last one. If thread 1 starts
        // a third while it is waited for, the size becomes 3 and the next round asks that one too.
        // Going by index survives the vector's growth.
        for (const auto& thread : process.threads) {
            threads.requestExit(*thread);
        }
        // The current thread can't wait for its own end.
        if (process.threads[index].get() != &threads.current()) {
            threads.wait(&process.threads[index]->header);
        }
    }
}

void announceExit(ProcessObject& process) {
    Objects::ProcessListeners& listeners = objects().processListeners();
    ++listeners.callsInProgress;
    // Works on a copy, so the loop stays valid if the list of routines changes during a call.
    // FALSE tells the routine that the process is ending, not starting.
    for (const PCREATE_PROCESS_NOTIFY_ROUTINE routine : std::vector(listeners.routines)) {
        const DriverCall call(routine);
        routine(nullptr, process.id(), FALSE);
    }
    --listeners.callsInProgress;
    // Wakes whoever waits on the listeners until no call is in progress.
    scheduler().wakeAllOn(&listeners);
}

}  // namespace

void exitProcess(ProcessObject& process) {
    if (machine().isHalted() || process.exited) {
        return;
    }
    endThreads(process);
    // Several threads may get here together. The first finds false and carries out the exit; the
    // others wait until it is complete.
    if (std::exchange(process.exiting, true)) {
        while (!process.exited) {
            scheduler().blockOn(&process.exited);
        }
        return;
    }
    // Lets system calls of other threads finish. The loop rechecks the count because a wake-up
    // only says that one of them has ended.
    while (process.exitBlockers > 0) {
        scheduler().blockOn(&process.exitBlockers);
    }
    {
        // Opened after the wait above, otherwise the exit would wait for its own guard. Listeners
        // and the drivers' cleanup routines thus run in the context of the dying process.
        const SystemCall call(process);
        announceExit(process);
        // Starts again from the first handle each time, since closing one removes its entry and
        // may block, which would make a kept iterator unusable.
        while (!process.handles.objects.empty()) {
            objects().closeHandle(process.handles.objects.begin()->first, process, UserMode);
        }
    }
    // Must follow the closing of the handles: cleanup and close requests are a driver's chance to
    // release what it mapped into the process.
    memory().requireReleased(process);
    process.exited = true;
    scheduler().wakeAllOn(&process.exited);
    // Comes last, because it may drop the final reference unless the caller holds one, as
    // Process::exit does.
    objects().dereference(&process);
}

// Both privileges are held but switched off, so hasEnabled answers false until adjust turns them
// on.
Token Token::administrator() {
    return {.isAdministrator = true,
            .privileges = {{SE_LOAD_DRIVER_PRIVILEGE, false}, {SE_INC_BASE_PRIORITY_PRIVILEGE, false}}};
}

Token Token::system() {
    return {.isAdministrator = true,
            .privileges = {{SE_LOAD_DRIVER_PRIVILEGE, true}, {SE_INC_BASE_PRIORITY_PRIVILEGE, true}}};
}

bool Token::hasEnabled(LONG privilege) const {
    const Privilege* const held = find(privilege);
    return held != nullptr && held->enabled;
}

// Switches a privilege the token already holds. One it doesn't hold is not added, and the answer
// is false.
bool Token::adjust(LONG privilege, bool enable) {
    const auto held = std::ranges::find(privileges, privilege, &Privilege::number);
    if (held == privileges.end()) {
        return false;
    }
    held->enabled = enable;
    return true;
}

const Token::Privilege* Token::find(LONG privilege) const {
    const auto found = std::ranges::find(privileges, privilege, &Privilege::number);
    return found != privileges.end() ? &*found : nullptr;
}

Process::Process(Token token) : mObject(std::make_shared<ProcessObject>()) {
    mObject->token = std::move(token);
    objects().insert(ObjectKind::Process, mObject);
}

Process::~Process() {
    if (!hasMachine()) {
        return;
    }
    // A Violation must not leave the destructor, which is noexcept and would terminate the
    // program.
    try {
        exit();
    } catch (const Violation& found) {
        report(found);
    }
    memory().freeUserMemory(*mObject);
}

// Another thread may finish the exit and destroy this object meanwhile.
void Process::exit() {
    const std::shared_ptr<ProcessObject> object = mObject;
    exitProcess(*object);
}

bool Process::enablePrivilege(LONG privilege, bool enable) {
    return mObject->token.adjust(privilege, enable);
}

// --- Devices ---

NTSTATUS Process::open(const std::string& path, HANDLE& file) {
    file = nullptr;
    if (machine().isHalted() || mObject->exiting) {
        return STATUS_PROCESS_IS_TERMINATING;
    }
    const SystemCall call(*mObject);
    scheduler().offerSwitch();
    const DeviceInterface* const link = machine().plugAndPlay().findInterface(path);
    if (link == nullptr || !link->enabled) {
        return STATUS_OBJECT_NAME_NOT_FOUND;
    }
    // A stopped device can still be opened; the request goes to its stack as usual.
    if (link->node->state != DeviceState::Started && link->node->state != DeviceState::Stopped) {
        return STATUS_NO_SUCH_DEVICE;
    }
    // Whatever follows the interface's path becomes the file name: a link of 40 characters opened
    // with 44 passes on the last 4.
    File& opened = makeFile(*link->node, path.substr(link->path.size()));
    const NTSTATUS status = sendTo(opened, IRP_MJ_CREATE).Status;
    opened.isOpen = NT_SUCCESS(status);
    if (opened.isOpen) {
        file = objects().openHandle(&opened, mObject.get());
    }
    // Gives up the reference from creation. After success the handle keeps the file alive; after a
    // failure nothing does, and it is closed without a close request.
    objects().dereference(&opened);
    return status;
}

IoResult Process::deviceIoControl(HANDLE file, ULONG code, const void* input, size_t inputLength, void* output,
                                  size_t outputLength) {
    if (machine().isHalted() || mObject->exiting) {
        return {STATUS_PROCESS_IS_TERMINATING};
    }
    const SystemCall call(*mObject);
    scheduler().offerSwitch();
    File* const target = objectOf<File>(*mObject, file, ObjectKind::File);
    if (target == nullptr) {
        return {STATUS_INVALID_HANDLE};
    }
    // A null buffer counts as empty whatever length the caller gave.
    inputLength = input != nullptr ? inputLength : 0;
    outputLength = output != nullptr ? outputLength : 0;
    IO_STACK_LOCATION request = {};
    request.Parameters.DeviceIoControl.IoControlCode = code;
    request.Parameters.DeviceIoControl.InputBufferLength = inputLength;
    request.Parameters.DeviceIoControl.OutputBufferLength = outputLength;

    // Our drivers know buffered requests only, and must refuse the others without a look at any buffer.
    const size_t size = METHOD_FROM_CTL_CODE(code) == METHOD_BUFFERED ? std::max(inputLength, outputLength) : 0;
    // One buffer serves both directions: 8 bytes in and 32 out allocate 32. With both lengths zero
    // the driver gets null.
    void* const buffer = size != 0 ? memory().allocate(BlockKind::SystemBuffer, size) : nullptr;
    if (buffer != nullptr && inputLength != 0) {
        std::memcpy(buffer, input, inputLength);
    }
    // Another thread may close the handle while the driver holds the request.
    objects().reference(target);
    const IO_STATUS_BLOCK result = sendTo(*target, IRP_MJ_DEVICE_CONTROL, request, buffer, output);
    // Only error statuses discard the data. A warning such as STATUS_BUFFER_OVERFLOW still
    // delivers its bytes.
    const size_t answered = NT_ERROR(result.Status) ? 0 : result.Information;
    // Checked before the copy, which would otherwise write past the end of the caller's buffer.
    require(answered <= outputLength, "a request is answered with more bytes than its output buffer holds");
    if (buffer != nullptr) {
        std::copy_n(static_cast<const uint8_t*>(buffer), answered, static_cast<uint8_t*>(output));
        memory().free(buffer, BlockKind::SystemBuffer);
    }
    objects().dereference(target);
    return {result.Status, answered};
}

// --- Handles ---

NTSTATUS Process::close(HANDLE handle) {
    if (machine().isHalted() || mObject->exiting) {
        return STATUS_PROCESS_IS_TERMINATING;
    }
    const SystemCall call(*mObject);
    scheduler().offerSwitch();
    return objects().closeHandle(handle, *mObject, UserMode) ? STATUS_SUCCESS : STATUS_INVALID_HANDLE;
}

HANDLE Process::duplicate(HANDLE handle, Process& other) {
    void* const object = objects().lookUp(handle, *mObject, UserMode);
    // The new handle refers to the same object. Null comes back for an unknown handle or if the
    // other process is exiting.
    return object != nullptr ? other.openHandle(object) : nullptr;
}

HANDLE Process::openHandle(void* object) {
    return mObject->exiting ? nullptr : objects().openHandle(object, mObject.get());
}

// --- Events and threads ---

HANDLE Process::createEvent(bool manualReset) {
    const auto event = std::make_shared<EventObject>();
    initializeHeader(event->event.Header, manualReset ? Waitable::NotificationEvent : Waitable::SynchronizationEvent,
                     0);
    objects().insert(ObjectKind::Event, event);
    HANDLE handle = openHandle(event.get());
    // The handle now keeps the event alive. If the process is exiting there is no handle, and the
    // event goes away here.
    objects().dereference(event.get());
    return handle;
}

void Process::setEvent(HANDLE event) {
    if (auto* const object = objectOf<EventObject>(*mObject, event, ObjectKind::Event)) {
        // Another thread may close the handle meanwhile, or end the process.
        objects().reference(object);
        KeSetEvent(&object->event, IO_NO_INCREMENT, FALSE);
        objects().dereference(object);
    }
}

HANDLE Process::createThread(std::function<void()> body) {
    if (mObject->exiting) {
        return nullptr;
    }
    // The process keeps the thread in its list even after the handle is closed, so that endThreads
    // can find it.
    mObject->threads.push_back(scheduler().start("a process's", *mObject, std::move(body)));
    return openHandle(mObject->threads.back().get());
}

HANDLE Process::openCurrentThread() {
    return openHandle(&scheduler().current());
}

Thread& Process::thread(HANDLE handle) {
    auto* const found = objectOf<Thread>(*mObject, handle, ObjectKind::Thread);
    require(found != nullptr, "the test asks for a thread by a handle that is none");
    return *found;
}

NTSTATUS Process::wait(HANDLE eventOrThread, Duration timeout, bool alertable) {
    void* const object = objects().lookUp(eventOrThread, *mObject, UserMode);
    if (objects().kindOf(object) != ObjectKind::Event && objects().kindOf(object) != ObjectKind::Thread) {
        scheduler().exitIfRequested();
        return STATUS_INVALID_HANDLE;
    }
    objects().reference(object);
    // The cast from void* relies on events and threads both beginning with their dispatcher
    // header.
    const NTSTATUS status = waitInUserMode(static_cast<DISPATCHER_HEADER*>(object), timeout, alertable);
    // Given back before returnFromWait, where APC routines run and the thread may end.
    objects().dereference(object);
    return returnFromWait(status);
}

NTSTATUS Process::sleep(Duration duration, bool alertable) {
    const NTSTATUS status = returnFromWait(waitInUserMode(nullptr, duration, alertable));
    // Running out of time is the normal end of a sleep. A sleep broken off by an APC reports
    // STATUS_USER_APC.
    return status == STATUS_TIMEOUT ? STATUS_SUCCESS : status;
}

// --- Memory ---

void* Process::allocate(size_t size) {
    return memory().allocateUserMemory(*mObject, size);
}

size_t Process::viewCount() const {
    return memory().viewsIn(*mObject).size();
}

bool Process::hasView(const void* address) const {
    // Matches only the start address of a view; an address further inside it gives false.
    return std::ranges::count(memory().viewsIn(*mObject), address, &Memory::Mapping::address) != 0;
}

bool Process::isWritableView(const void* address) const {
    return std::ranges::any_of(memory().viewsIn(*mObject),
                               [&](const Memory::Mapping& view) { return view.address == address && view.writable; });
}

}  // namespace sim
