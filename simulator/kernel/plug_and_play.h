// The Plug and Play manager and the power manager. They work through their jobs in order on a thread of their own.
// Plugging, unplugging and invalidating only queue a job, and may be done up to DISPATCH_LEVEL; settle() waits for it.
#pragma once

#include <deque>
#include <functional>
#include <list>
#include <string>
#include <vector>

#include "platform/kernel.h"

namespace sim {

enum class DeviceState {
    New,
    NoDriver,
    Started,
    Stopped,
    // Its driver's entry point, AddDevice or start failed, and the stack has been taken down again.
    Failed,
    // Waits for its handles to be closed.
    SurpriseRemoved,
    Removed,
};

// A device in the tree. A node lasts as long as the machine, so a test can ask what became of it.
struct DeviceNode {
    // Null once the device has left the tree.
    DEVICE_OBJECT* physicalDevice = nullptr;
    DeviceNode* parent = nullptr;
    std::vector<DeviceNode*> children;
    std::vector<std::string> hardwareIds;
    std::string instancePath;
    // The same for a device that comes back under the same path.
    uint32_t instanceNumber = 0;
    std::string description;
    DEVICE_CAPABILITIES capabilities = {};
    std::string service;
    DeviceState state = DeviceState::New;
    // What the last AddDevice or start answered.
    NTSTATUS startStatus = STATUS_PENDING;
    // What a driver of the stack has last told the power manager.
    DEVICE_POWER_STATE powerState = PowerDeviceUnspecified;
    bool present = true;
    int openHandles = 0;
    std::function<void()> onGone;
};

// A device that a built-in bus driver has found. Children of other drivers are found through their bus relations.
struct RootDevice {
    DEVICE_OBJECT* physicalDevice = nullptr;
    std::vector<std::string> hardwareIds;
    // Tells it from other devices with the same first hardware ID.
    std::string instanceId;
    // Runs at PASSIVE_LEVEL after the last IRP_MN_REMOVE_DEVICE: the time to delete the physical device object.
    std::function<void()> onGone = {};
};

struct DeviceInterface {
    GUID interfaceClass = {};
    DeviceNode* node = nullptr;
    // As CreateFile takes it.
    std::string path;
    bool enabled = false;
};

enum class DeviceEvent { Started, QueryRemove, SurpriseRemoved, Removed };

class PlugAndPlay {
public:
    // Finds the device's driver, starts it and then its children.
    DeviceNode& plug(RootDevice device);
    // Surprise removal, children first. The removal proper follows when the last handle has been closed.
    void unplug(DeviceNode& node);
    void invalidateRelations(DeviceNode& node);
    void settle();

    // Orderly removal. A driver may refuse it, and it is refused with STATUS_PLUGPLAY_QUERY_VETOED while a handle is
    // open. The device stays present until it is unplugged.
    NTSTATUS remove(DeviceNode& node);
    // Builds and starts the stack of a device that is Stopped, Failed or Removed but still present.
    NTSTATUS start(DeviceNode& node);
    // Stops the device and its children, unless a driver refuses. Windows always asks first; `ask` lets a test skip it.
    NTSTATUS stop(DeviceNode& node, bool ask = true);

    // Takes the whole system to S3 and back to S0.
    NTSTATUS sleep();
    NTSTATUS wake();

    // Sends the request that `request` describes to the top of the device's stack, from the calling thread, and waits.
    IO_STATUS_BLOCK send(DeviceNode& node, const IO_STACK_LOCATION& request);

    // The enabled interfaces of started devices, in the order of their arrival.
    std::vector<DeviceInterface> interfaces(const GUID& interfaceClass) const;
    // The node of any device object in its stack, or null.
    DeviceNode* nodeOf(const DEVICE_OBJECT* device);
    // The listener runs on the manager's thread. QueryRemove comes before the drivers are asked, so that an application
    // can close its handles; the other events come after the drivers have been told.
    void listen(std::function<void(DeviceEvent, DeviceNode&)> listener);

    // An open handle holds up a removal. The I/O manager counts its own.
    void handleOpened(DeviceNode& node);
    void handleClosed(DeviceNode& node);

    // --- For the kernel ---

    void startThread();
    void queue(std::function<void()> job);
    void removeAll();
    std::string registerInterface(DeviceNode& node, const GUID& interfaceClass);
    // The interface with which the path begins, or null. The latest device under a path is the one that counts.
    DeviceInterface* findInterface(const std::string& path);

private:
    void work();
    NTSTATUS call(const std::function<NTSTATUS()>& job);
    void announce(DeviceEvent event, DeviceNode& node);
    DeviceNode& addNode(DEVICE_OBJECT* physicalDevice, DeviceNode* parent);
    void name(DeviceNode& node, const std::string& instancePath);
    IO_STATUS_BLOCK sendPnp(DeviceNode& node, UCHAR minor, IO_STACK_LOCATION request = {});
    void identify(DeviceNode& child);
    void queryCapabilities(DeviceNode& node);
    NTSTATUS addDevice(DeviceNode& node);
    NTSTATUS bringUp(DeviceNode& node);
    void fail(DeviceNode& node);
    void enumerate(DeviceNode& node);
    NTSTATUS askAll(const std::vector<DeviceNode*>& nodes, UCHAR query, UCHAR cancel);
    NTSTATUS removeInOrder(DeviceNode& node);
    void surpriseRemove(DeviceNode& node);
    void finishRemovals();
    void takeDown(DeviceNode& node);
    void forget(DeviceNode& node);
    NTSTATUS sendSystemPower(UCHAR minor, SYSTEM_POWER_STATE state);

    // Parents come before their children.
    std::list<DeviceNode> mNodes;
    std::deque<DeviceInterface> mInterfaces;
    std::vector<std::function<void(DeviceEvent, DeviceNode&)>> mListeners;
    // The job that is running stays at the front until it is done.
    std::deque<std::function<void()>> mJobs;
};

}  // namespace sim
