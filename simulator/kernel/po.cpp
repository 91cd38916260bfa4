// The power manager.
#include <algorithm>

#include "simulator/kernel/io_manager.h"
#include "simulator/kernel/objects.h"
#include "simulator/kernel/scheduler.h"

namespace sim {

// Children go to sleep before their parents, and wake after them.
NTSTATUS PlugAndPlay::sendSystemPower(UCHAR minor, SYSTEM_POWER_STATE state) {
    // The pointers stay valid while requests are waited for, since growing a std::list doesn't
    // move its nodes. Devices in states other than Started get no power request.
    std::vector<DeviceNode*> nodes;
    for (DeviceNode& node : mNodes) {
        if (node.state == DeviceState::Started) {
            nodes.push_back(&node);
        }
    }
    if (state != PowerSystemWorking) {
        // mNodes holds parents first, so reversing gives the order for going to sleep: hub then
        // mouse becomes mouse then hub. Waking keeps the list order.
        std::reverse(nodes.begin(), nodes.end());
    }
    IO_STACK_LOCATION request = {};
    request.MajorFunction = IRP_MJ_POWER;
    request.MinorFunction = minor;
    request.Parameters.Power.Type = SystemPowerState;
    request.Parameters.Power.State.SystemState = state;
    request.Parameters.Power.ShutdownType = PowerActionSleep;
    NTSTATUS firstFailure = STATUS_SUCCESS;
    for (DeviceNode* node : nodes) {
        const NTSTATUS status = send(*node, request).Status;
        // A failure doesn't end the loop, so later devices still get the request. With answers
        // success, A, B the result is A.
        firstFailure = NT_SUCCESS(firstFailure) ? status : firstFailure;
    }
    return firstFailure;
}

NTSTATUS PlugAndPlay::sleep() {
    return call([this] {
        const NTSTATUS answer = sendSystemPower(IRP_MN_QUERY_POWER, PowerSystemSleeping3);
        // One refused query is enough to hold back the set request from the whole system, and the
        // caller gets the first refusal.
        return NT_SUCCESS(answer) ? sendSystemPower(IRP_MN_SET_POWER, PowerSystemSleeping3) : answer;
    });
}

NTSTATUS PlugAndPlay::wake() {
    return call([this] { return sendSystemPower(IRP_MN_SET_POWER, PowerSystemWorking); });
}

}  // namespace sim

using namespace sim;

NTSTATUS PoRequestPowerIrp(PDEVICE_OBJECT device, UCHAR minor, POWER_STATE state, PREQUEST_POWER_COMPLETE completion,
                           PVOID context, PIRP* result) {
    const KernelCall call(DISPATCH_LEVEL);
    if (!machine().mayAllocate()) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    DEVICE_OBJECT* const top = io().topOf(device);
    // Keeps the top device object alive until the thread below has handed over the request.
    objects().reference(top);
    // The completion routine gets the device the caller named, which need not be the top of the
    // stack, and the final status from the finished request.
    IRP* const irp = io().allocateIrp(top->StackSize, [=](IRP& finished) {
        if (completion != nullptr) {
            const DriverCall driverCall(completion);
            completion(device, minor, state, context, &finished.IoStatus);
        }
    });
    // The answer that remains if no driver of the stack sets another.
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    IO_STACK_LOCATION& request = *IoGetNextIrpStackLocation(irp);
    request.MajorFunction = IRP_MJ_POWER;
    request.MinorFunction = minor;
    request.Parameters.Power.Type = DevicePowerState;
    request.Parameters.Power.State = state;
    // Written before the thread is started, so the caller's pointer is filled in before the
    // completion routine can run.
    if (result != nullptr) {
        *result = irp;
    }
    // As a job it would wait behind the system's request, which in turn waits for it.
    scheduler().start("power", objects().systemProcess(), [top, irp] {
        io().callDriver(top, irp);
        objects().dereference(top);
    });
    return STATUS_PENDING;
}

NTSTATUS PoCallDriver(PDEVICE_OBJECT device, PIRP irp) {
    return IoCallDriver(device, irp);
}

// Since Windows Vista this does nothing.
void PoStartNextPowerIrp(PIRP /*irp*/) {
    const KernelCall call(DISPATCH_LEVEL);
}

POWER_STATE PoSetPowerState(PDEVICE_OBJECT device, POWER_STATE_TYPE /*type*/, POWER_STATE state) {
    const KernelCall call(state.DeviceState == PowerDeviceD0 ? DISPATCH_LEVEL : APC_LEVEL);
    DeviceNode* const node = machine().plugAndPlay().nodeOf(device);
    // Returns the state reported before this call. A node's first report gets
    // PowerDeviceUnspecified; D0 followed by D3 gets D0.
    return {.DeviceState =
                node != nullptr ? std::exchange(node->powerState, state.DeviceState) : PowerDeviceUnspecified};
}
