/*
 * Runs the life of simulated devices, from arrival to removal, as a tree of nodes to whose drivers
 * it sends Plug and Play requests. The work is queued as jobs for one manager thread, which runs
 * them one after another; callers either queue and go on, or wait in settle until the queue is
 * empty. Bringing a node up leads to enumerating its children, which brings them up in turn.
 * Removal goes from the children up, and a device that vanished is taken down only when no handle
 * in its subtree is open. Nodes stay in the list even then.
 */
#include "simulator/kernel/plug_and_play.h"

#include <algorithm>

#include "simulator/kernel/io_manager.h"
#include "simulator/kernel/objects.h"
#include "simulator/kernel/scheduler.h"
#include "simulator/kernel/text.h"

namespace sim {
namespace {

// The node and all below it, children before their parents.
std::vector<DeviceNode*> subtreeOf(DeviceNode& node) {
    std::vector<DeviceNode*> nodes;
    for (DeviceNode* child : node.children) {
        std::ranges::copy(subtreeOf(*child), std::back_inserter(nodes));
    }
    nodes.push_back(&node);
    return nodes;
}

bool hasDriver(const DeviceNode& node) {
    return node.state == DeviceState::Started || node.state == DeviceState::Stopped;
}

std::vector<DeviceNode*> drivenNodesOf(DeviceNode& node) {
    std::vector<DeviceNode*> nodes = subtreeOf(node);
    std::erase_if(nodes, [](const DeviceNode* other) { return !hasDriver(*other); });
    return nodes;
}

bool hasOpenHandles(DeviceNode& node) {
    return std::ranges::any_of(subtreeOf(node), [](const DeviceNode* other) { return other->openHandles != 0; });
}

void* answerOf(const IO_STATUS_BLOCK& answer) {
    // Information counts only in a successful answer; after a failure it is not read as a pointer.
    return NT_SUCCESS(answer.Status) ? reinterpret_cast<void*>(answer.Information) : nullptr;
}

// Takes over the pool in which a driver has answered with a string, or with a list that an empty string ends.
std::vector<std::string> takeStrings(const IO_STATUS_BLOCK& answer, bool isList) {
    std::vector<std::string> strings;
    auto* const buffer = static_cast<WCHAR*>(answerOf(answer));
    if (buffer == nullptr) {
        return strings;
    }
    // A list of A and BC is stored as A, 0, B, C, 0, 0: the steps are 2 and 3 characters, and the
    // loop ends on the last 0. This needs narrow to give one char for each WCHAR.
    for (const WCHAR* next = buffer; *next != 0; next += strings.back().size() + 1) {
        strings.push_back(narrow(charactersOf(next)));
        // A single string has no second terminator, so reading on would leave the text.
        if (!isList) {
            break;
        }
    }
    ExFreePool(buffer);
    return strings;
}

std::string takeString(const IO_STATUS_BLOCK& answer) {
    const std::vector<std::string> strings = takeStrings(answer, false);
    return strings.empty() ? "" : strings.front();
}

// Windows needs this answer whenever somebody registers for a device's notifications.
void takeTargetDevice(const IO_STATUS_BLOCK& answer, const DEVICE_OBJECT* physicalDevice) {
    if (answer.Status == STATUS_INSUFFICIENT_RESOURCES) {
        return;
    }
    auto* const relations = static_cast<DEVICE_RELATIONS*>(answerOf(answer));
    require(relations != nullptr && relations->Count == 1 && relations->Objects[0] == physicalDevice,
            "a bus driver does not name its physical device object as the target device");
    // The driver referenced the device for this answer; the node's own reference from addNode
    // remains.
    objects().dereference(physicalDevice);
    ExFreePool(relations);
}

// The verifier sends this to see that a driver leaves alone what it does not know.
constexpr UCHAR kUnknownMinor = 0xFF;

// These tell a driver what has happened. They do not ask.
constexpr UCHAR kAnnouncements[] = {IRP_MN_CANCEL_REMOVE_DEVICE, IRP_MN_CANCEL_STOP_DEVICE, IRP_MN_REMOVE_DEVICE,
                                    IRP_MN_STOP_DEVICE, IRP_MN_SURPRISE_REMOVAL};

// Windows halts on an ID that it cannot use as a registry key's name.
void requireLegalIds(const std::vector<std::string>& ids) {
    constexpr size_t kLongestId = 199;
    const auto isLegal = [](char character) { return character > ' ' && character != ','; };
    for (const std::string& id : ids) {
        require(id.size() <= kLongestId && std::ranges::all_of(id, isLegal), "a device is given an illegal ID");
    }
}

}  // namespace

// --- The manager's thread ---

void PlugAndPlay::startThread() {
    scheduler().start("Plug and Play", objects().systemProcess(), [this] { work(); });
}

void PlugAndPlay::work() {
    for (;;) {
        while (mJobs.empty()) {
            // The queue has run dry, which is what settle waits for.
            scheduler().wakeAllOn(this);
            scheduler().blockOn(&mJobs);
        }
        mJobs.front()();
        finishRemovals();
        machine().drivers().unloadUnused();
        // The job stays in the queue until its aftermath is done, so that settle does not see an
        // empty queue too early.
        mJobs.pop_front();
    }
}

void PlugAndPlay::queue(std::function<void()> job) {
    mJobs.push_back(std::move(job));
    scheduler().wakeAllOn(&mJobs);
}

void PlugAndPlay::settle() {
    scheduler().rethrowViolation();
    while (!mJobs.empty() && !machine().isHalted()) {
        scheduler().blockOn(this);
    }
}

// The job writes its result into this frame, hence the wait. This must not be called from within a
// job: the queue cannot run empty while that job is still in it, so settle would go on waiting.
// STATUS_UNSUCCESSFUL is what remains if the machine halts before the job has run.
NTSTATUS PlugAndPlay::call(const std::function<NTSTATUS()>& job) {
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    queue([&] { status = job(); });
    settle();
    return status;
}

void PlugAndPlay::listen(std::function<void(DeviceEvent, DeviceNode&)> listener) {
    mListeners.push_back(std::move(listener));
}

void PlugAndPlay::announce(DeviceEvent event, DeviceNode& node) {
    // A listener may wait, and another may be added meanwhile.
    for (const auto& listener : std::vector(mListeners)) {
        listener(event, node);
    }
}

// --- Requests ---

IO_STATUS_BLOCK PlugAndPlay::send(DeviceNode& node, const IO_STACK_LOCATION& request) {
    // A request that the drivers leave alone comes back with this status, which bringUp relies on
    // for its unknown request.
    return io().send(node.physicalDevice, request, [](IRP& irp) { irp.IoStatus.Status = STATUS_NOT_SUPPORTED; });
}

IO_STATUS_BLOCK PlugAndPlay::sendPnp(DeviceNode& node, UCHAR minor, IO_STACK_LOCATION request) {
    request.MajorFunction = IRP_MJ_PNP;
    request.MinorFunction = minor;
    const IO_STATUS_BLOCK answer = send(node, request);
    require(NT_SUCCESS(answer.Status) || std::ranges::count(kAnnouncements, minor) == 0,
            "a driver fails a Plug and Play request that cannot be refused");
    return answer;
}

// --- Arrival ---

DeviceNode& PlugAndPlay::addNode(DEVICE_OBJECT* physicalDevice, DeviceNode* parent) {
    require((physicalDevice->Flags & DO_DEVICE_INITIALIZING) == 0,
            "a physical device object is reported with DO_DEVICE_INITIALIZING still set");
    // The node's own reference, which forget gives back.
    objects().reference(physicalDevice);
    physicalDevice->Flags |= DO_BUS_ENUMERATED_DEVICE;
    // Parents, children and queued jobs hold the node's address, so mNodes must not move its
    // elements.
    DeviceNode& node = mNodes.emplace_back();
    node.physicalDevice = physicalDevice;
    node.parent = parent;
    if (parent != nullptr) {
        parent->children.push_back(&node);
    }
    return node;
}

void PlugAndPlay::name(DeviceNode& node, const std::string& instancePath) {
    // The search comes before the new path is set, or the node could find itself. A path seen
    // before brings its number back, so a device that is plugged in again gives its children the
    // same paths. Otherwise the number is the count of nodes, this one included: 3 when there are
    // three.
    const auto earlier = std::ranges::find(mNodes, instancePath, &DeviceNode::instancePath);
    node.instanceNumber = earlier != mNodes.end() ? earlier->instanceNumber : static_cast<uint32_t>(mNodes.size());
    node.instancePath = instancePath;
}

DeviceNode& PlugAndPlay::plug(RootDevice device) {
    DeviceNode& node = addNode(device.physicalDevice, nullptr);
    // This reads the hardware IDs before the next line moves them away; at() throws if there are
    // none.
    name(node, device.hardwareIds.at(0) + '\\' + device.instanceId);
    node.hardwareIds = std::move(device.hardwareIds);
    node.onGone = std::move(device.onGone);
    // The device is not up yet when this returns; settle waits for that.
    queue([this, &node] { bringUp(node); });
    return node;
}

void PlugAndPlay::identify(DeviceNode& child) {
    const auto queryId = [&](BUS_QUERY_ID_TYPE type) {
        IO_STACK_LOCATION request = {};
        request.Parameters.QueryId.IdType = type;
        return sendPnp(child, IRP_MN_QUERY_ID, request);
    };
    const std::string deviceId = takeString(queryId(BusQueryDeviceID));
    queryCapabilities(child);
    IO_STACK_LOCATION textRequest = {};
    textRequest.Parameters.QueryDeviceText.DeviceTextType = DeviceTextDescription;
    child.description = takeString(sendPnp(child, IRP_MN_QUERY_DEVICE_TEXT, textRequest));
    const std::string instanceId = takeString(queryId(BusQueryInstanceID));
    // With parent number 3 and instance ID 7 the path ends in 3&7, which keeps equal instance IDs
    // apart under parents with different numbers.
    name(child, deviceId + '\\' + std::to_string(child.parent->instanceNumber) + '&' + instanceId);
    child.hardwareIds = takeStrings(queryId(BusQueryHardwareIDs), true);
    requireLegalIds({child.instancePath});
    requireLegalIds(child.hardwareIds);
    requireLegalIds(takeStrings(queryId(BusQueryCompatibleIDs), true));

    IO_STACK_LOCATION targetRequest = {};
    targetRequest.Parameters.QueryDeviceRelations.Type = TargetDeviceRelation;
    takeTargetDevice(sendPnp(child, IRP_MN_QUERY_DEVICE_RELATIONS, targetRequest), child.physicalDevice);
}

void PlugAndPlay::queryCapabilities(DeviceNode& node) {
    node.capabilities = {};
    node.capabilities.Size = sizeof(DEVICE_CAPABILITIES);
    node.capabilities.Version = 1;
    IO_STACK_LOCATION request = {};
    request.Parameters.DeviceCapabilities.Capabilities = &node.capabilities;
    sendPnp(node, IRP_MN_QUERY_CAPABILITIES, request);
}

NTSTATUS PlugAndPlay::addDevice(DeviceNode& node) {
    DRIVER_OBJECT* const driver = machine().drivers().loadForDevice(node.service);
    if (driver == nullptr || driver->DriverExtension->AddDevice == nullptr) {
        return STATUS_DRIVER_UNABLE_TO_LOAD;
    }
    const PDRIVER_ADD_DEVICE routine = driver->DriverExtension->AddDevice;
    NTSTATUS status = STATUS_SUCCESS;
    {
        const DriverCall call(routine);
        status = routine(driver, node.physicalDevice);
    }
    const DEVICE_OBJECT* const top = io().topOf(node.physicalDevice);
    require(!NT_SUCCESS(status) || top != node.physicalDevice, "AddDevice succeeds without attaching a device");
    require((top->Flags & DO_DEVICE_INITIALIZING) == 0, "AddDevice leaves DO_DEVICE_INITIALIZING set");
    // Fails only if the flag is on the physical device and missing on the top one; the other three
    // combinations pass.
    require((node.physicalDevice->Flags & ~top->Flags & DO_POWER_PAGABLE) == 0,
            "a device without DO_POWER_PAGABLE is attached to one that has it");
    return status;
}

NTSTATUS PlugAndPlay::bringUp(DeviceNode& node) {
    // A stopped device still has its driver attached, so it skips AddDevice. Its startStatus is
    // that of the earlier start, which succeeded, and so lets it through to the new one.
    if (node.state != DeviceState::Stopped) {
        node.service =
            machine().drivers().serviceFor(node.hardwareIds, node.parent != nullptr ? node.parent->service : "");
        if (node.service.empty()) {
            node.state = DeviceState::NoDriver;
            return STATUS_NOT_FOUND;
        }
        node.startStatus = addDevice(node);
    }
    if (NT_SUCCESS(node.startStatus)) {
        sendPnp(node, IRP_MN_FILTER_RESOURCE_REQUIREMENTS);
        node.startStatus = sendPnp(node, IRP_MN_START_DEVICE).Status;
    }
    if (!NT_SUCCESS(node.startStatus)) {
        fail(node);
        return node.startStatus;
    }
    node.state = DeviceState::Started;
    queryCapabilities(node);
    sendPnp(node, IRP_MN_QUERY_PNP_DEVICE_STATE);
    // The status was preset by send, so a different one was put there on the way.
    require(sendPnp(node, kUnknownMinor).Status == STATUS_NOT_SUPPORTED,
            "a driver changes the status of a Plug and Play request that it cannot know");
    // This comes before enumerate, so listeners hear of a parent's start before those of its
    // children.
    announce(DeviceEvent::Started, node);
    enumerate(node);
    return node.startStatus;
}

// A device that was running before may have open handles, so Windows treats its failure like its disappearance.
void PlugAndPlay::fail(DeviceNode& node) {
    // The final removal is left to finishRemovals, which waits for the handles to close.
    if (node.state == DeviceState::Stopped) {
        surpriseRemove(node);
        return;
    }
    takeDown(node);
    // Replaces the Removed that takeDown has set. The node is still present, so start can try
    // again, AddDevice included.
    node.state = DeviceState::Failed;
}

NTSTATUS PlugAndPlay::start(DeviceNode& node) {
    return call([&] {
        return node.present && node.state != DeviceState::Started ? bringUp(node) : STATUS_INVALID_DEVICE_STATE;
    });
}

void PlugAndPlay::invalidateRelations(DeviceNode& node) {
    queue([this, &node] {
        // Checked when the job runs, since the device may have stopped or gone after the request
        // was queued.
        if (node.state == DeviceState::Started) {
            enumerate(node);
        }
    });
}

void PlugAndPlay::enumerate(DeviceNode& node) {
    IO_STACK_LOCATION request = {};
    request.Parameters.QueryDeviceRelations.Type = BusRelations;
    auto* const relations =
        static_cast<DEVICE_RELATIONS*>(answerOf(sendPnp(node, IRP_MN_QUERY_DEVICE_RELATIONS, request)));
    // Without a list the children stay as they are; none is taken as missing.
    if (relations != nullptr) {
        const std::span<DEVICE_OBJECT*> reported(relations->Objects, relations->Count);
        for (DeviceNode* child : node.children) {
            if (child->present && std::ranges::count(reported, child->physicalDevice) == 0) {
                surpriseRemove(*child);
            }
        }
        for (DEVICE_OBJECT* device : reported) {
            // Each reported device comes with a reference. It is dropped after addNode has taken
            // the node's own, so a new device is not left without one in between.
            if (nodeOf(device) == nullptr) {
                identify(addNode(device, &node));
            }
            objects().dereference(device);
        }
        ExFreePool(relations);
    }
    for (DeviceNode* child : std::vector(node.children)) {
        // Stopped children turn up here because stop covers the whole subtree while start names
        // only its top. Those that failed or found no driver are not tried again.
        if (child->present && (child->state == DeviceState::New || child->state == DeviceState::Stopped)) {
            bringUp(*child);
        }
    }
}

// --- Stopping and removal ---

// After a refusal everyone who was asked hears that the matter is off, the one who refused included.
NTSTATUS PlugAndPlay::askAll(const std::vector<DeviceNode*>& nodes, UCHAR query, UCHAR cancel) {
    NTSTATUS status = STATUS_SUCCESS;
    size_t asked = 0;
    // If the second of three refuses, asked is 2 and the cancels go to the second and then the
    // first; the third hears neither.
    while (asked < nodes.size() && NT_SUCCESS(status)) {
        status = sendPnp(*nodes[asked++], query).Status;
    }
    // The last node is the top of the subtree, so this covers every device below it, driverless
    // ones included. It comes after the drivers have agreed, and a veto here cancels for all of
    // them.
    if (NT_SUCCESS(status) && query == IRP_MN_QUERY_REMOVE_DEVICE && !nodes.empty() && hasOpenHandles(*nodes.back())) {
        status = STATUS_PLUGPLAY_QUERY_VETOED;
    }
    while (!NT_SUCCESS(status) && asked > 0) {
        sendPnp(*nodes[--asked], cancel);
    }
    return status;
}

NTSTATUS PlugAndPlay::stop(DeviceNode& node, bool ask) {
    return call([&] {
        const std::vector<DeviceNode*> nodes = drivenNodesOf(node);
        const NTSTATUS status =
            ask ? askAll(nodes, IRP_MN_QUERY_STOP_DEVICE, IRP_MN_CANCEL_STOP_DEVICE) : STATUS_SUCCESS;
        if (NT_SUCCESS(status)) {
            for (DeviceNode* stopping : nodes) {
                sendPnp(*stopping, IRP_MN_STOP_DEVICE);
                stopping->state = DeviceState::Stopped;
            }
        }
        return status;
    });
}

NTSTATUS PlugAndPlay::remove(DeviceNode& node) {
    return call([&] { return removeInOrder(node); });
}

NTSTATUS PlugAndPlay::removeInOrder(DeviceNode& node) {
    // Past this check the node itself is the last in the list, which askAll's look at open handles
    // needs.
    if (!hasDriver(node)) {
        return STATUS_INVALID_DEVICE_STATE;
    }
    const std::vector<DeviceNode*> nodes = drivenNodesOf(node);
    // Listeners come first: a handle that one of them closes now no longer vetoes the removal in
    // askAll.
    for (DeviceNode* leaving : nodes) {
        announce(DeviceEvent::QueryRemove, *leaving);
    }
    const NTSTATUS status = askAll(nodes, IRP_MN_QUERY_REMOVE_DEVICE, IRP_MN_CANCEL_REMOVE_DEVICE);
    if (NT_SUCCESS(status)) {
        // The node stays present and keeps its physical device, so it can be started again; only
        // what is below it is forgotten.
        takeDown(node);
    }
    return status;
}

void PlugAndPlay::unplug(DeviceNode& node) {
    queue([this, &node] { surpriseRemove(node); });
}

void PlugAndPlay::surpriseRemove(DeviceNode& node) {
    const std::vector<DeviceNode*> driven = drivenNodesOf(node);
    // Marked before any request goes out, so that a last handle closed while the drivers answer
    // makes handleClosed queue a job. IRP_MN_REMOVE_DEVICE follows in finishRemovals.
    for (DeviceNode* leaving : subtreeOf(node)) {
        leaving->present = false;
    }
    for (DeviceNode* leaving : driven) {
        sendPnp(*leaving, IRP_MN_SURPRISE_REMOVAL);
        leaving->state = DeviceState::SurpriseRemoved;
        announce(DeviceEvent::SurpriseRemoved, *leaving);
    }
}

void PlugAndPlay::handleOpened(DeviceNode& node) {
    ++node.openHandles;
}

void PlugAndPlay::handleClosed(DeviceNode& node) {
    if (--node.openHandles == 0 && !node.present) {
        // Every job ends with a look for removals that can go ahead.
        queue([] {});
    }
}

void PlugAndPlay::finishRemovals() {
    for (DeviceNode& node : mNodes) {
        // When a parent and its child are both gone, only the parent is handled here: takeDown
        // covers its subtree and forgets the child. An open handle to the child therefore holds up
        // the parent too.
        const bool leadsTheWay = node.parent == nullptr || node.parent->present;
        if (!node.present && node.physicalDevice != nullptr && leadsTheWay && !hasOpenHandles(node)) {
            // Read first, since takeDown overwrites the state.
            const bool hadFailed = node.state == DeviceState::Failed;
            takeDown(node);
            node.state = hadFailed ? DeviceState::Failed : DeviceState::Removed;
            forget(node);
        }
    }
}

// A bus driver deletes its children when its own device is removed.
void PlugAndPlay::takeDown(DeviceNode& node) {
    const std::vector<DeviceNode*> nodes = subtreeOf(node);
    for (DeviceNode* leaving : nodes) {
        leaving->state = DeviceState::Removed;
    }
    for (DeviceNode* leaving : nodes) {
        sendPnp(*leaving, IRP_MN_REMOVE_DEVICE);
        require(leaving->physicalDevice->AttachedDevice == nullptr,
                "a driver stays attached after IRP_MN_REMOVE_DEVICE");
        // Children are forgotten only after the parent has handled its own removal. The loop needs
        // a copy, because forget takes the child out of this list.
        for (DeviceNode* child : std::vector(leaving->children)) {
            forget(*child);
        }
        for (const DeviceInterface& known : mInterfaces) {
            require(known.node != leaving || !known.enabled, "a device interface is still enabled after the removal");
        }
        announce(DeviceEvent::Removed, *leaving);
    }
}

void PlugAndPlay::forget(DeviceNode& node) {
    node.present = false;
    if (node.parent != nullptr) {
        std::erase(node.parent->children, &node);
    }
    // Null from here on tells finishRemovals that the node is done with, and it is set before the
    // dereference, which may run hooks. The node stays in mNodes, where name can still find its
    // number.
    objects().dereference(std::exchange(node.physicalDevice, nullptr));
    if (node.onGone) {
        node.onGone();
    }
}

void PlugAndPlay::removeAll() {
    // A device that cycles its port as it goes comes back as a new node at the end of the list.
    for (DeviceNode& node : mNodes) {
        if (node.parent == nullptr && node.present) {
            // An orderly removal may be refused; unplug then takes the device away regardless.
            // After a success it lets finishRemovals forget the node, which is still present.
            remove(node);
            unplug(node);
        }
        settle();
    }
    for (const DeviceNode& node : mNodes) {
        require(node.physicalDevice == nullptr, "a device cannot be removed, because a handle to it is still open");
    }
}

DeviceNode* PlugAndPlay::nodeOf(const DEVICE_OBJECT* device) {
    const auto found = std::ranges::find(mNodes, io().bottomOf(device), &DeviceNode::physicalDevice);
    // Forgotten nodes have a null physicalDevice, so a null device must not count as found.
    return device != nullptr && found != mNodes.end() ? &*found : nullptr;
}

}  // namespace sim

void IoInvalidateDeviceRelations(PDEVICE_OBJECT device, DEVICE_RELATION_TYPE type) {
    const sim::KernelCall call(DISPATCH_LEVEL);
    sim::DeviceNode* const node = sim::machine().plugAndPlay().nodeOf(device);
    sim::require(node != nullptr && node->physicalDevice == device, "relations are invalidated on what is no PDO");
    // Other relation types are accepted and ignored. The query itself is left to the manager's
    // thread.
    if (type == BusRelations) {
        sim::machine().plugAndPlay().invalidateRelations(*node);
    }
}
