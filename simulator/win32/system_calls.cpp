/*
 * Carries calls from real threads into the simulated kernel. A function that needs the machine
 * hands a job to the current gateway, and a job with an answer leaves it in locals captured by
 * reference. Those locals start with the answer for when no machine takes the job.
 */
#include "simulator/win32/system_calls.h"

#include "simulator/kernel/objects.h"
#include "simulator/win32/gateway.h"
#include "simulator/win32/real_process.h"

namespace sim {
namespace {

// The DLL names a mutex after the instance number, and all of Wine's processes share their mutexes.
constexpr int kProcessIdShift = 12;

// The shared pointer keeps the gateway alive through the call, even if the current one is cleared
// meanwhile. False means that the job has not run.
bool call(const std::function<void()>& job) {
    const std::shared_ptr<Gateway> gateway = currentGateway();
    return gateway && gateway->call(job);
}

Process& process() {
    return machine().extension<RealProcess>().process();
}

}  // namespace

std::vector<PresentInterface> listInterfaces(const GUID& interfaceClass) {
    std::vector<PresentInterface> present;
    call([&] {
        for (const DeviceInterface& found : machine().plugAndPlay().interfaces(interfaceClass)) {
            // The process id above the low 12 bits keeps two processes' numbers apart: id 300 and
            // instance 2 give 300 * 4096 + 2 = 1228802.
            present.push_back({found.path, (currentRealProcessId() << kProcessIdShift) + found.node->instanceNumber});
        }
    });
    return present;
}

int32_t openDevice(const std::string& path, void*& handle) {
    NTSTATUS status = STATUS_OBJECT_NAME_NOT_FOUND;
    call([&] { status = process().open(path, handle); });
    return status;
}

int32_t controlDevice(void* handle, uint32_t code, const void* input, size_t inputLength, void* output,
                      size_t outputLength, size_t& answered) {
    IoResult result = {STATUS_DELETE_PENDING};
    call([&] { result = process().deviceIoControl(handle, code, input, inputLength, output, outputLength); });
    answered = result.length;
    return result.status;
}

int32_t closeDevice(void* handle) {
    // Unlike the others, this starts with success: a handle closed after the machine has gone
    // counts as closed.
    NTSTATUS status = STATUS_SUCCESS;
    call([&] { status = process().close(handle); });
    return status;
}

bool isDeviceHandle(const void* handle) {
    return isUserHandle(handle);
}

bool sleepInVirtualTime(Duration duration) {
    return call([duration] { machine().sleep(duration); });
}

bool adjustPrivilege(int32_t privilege, bool enable) {
    bool held = false;
    call([&] { held = process().object().token.adjust(privilege, enable); });
    return held;
}

}  // namespace sim
