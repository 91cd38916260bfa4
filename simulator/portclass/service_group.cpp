/*
 * Keeps sinks in the order they were added and calls them from one timer, which a request merely
 * sets.
 */
#include "simulator/portclass/service_group.h"

#include "simulator/kernel/machine.h"

namespace sim {

NTSTATUS ServiceGroup::AddMember(IServiceSink* member) {
    mMembers.push_back(member);
    return STATUS_SUCCESS;
}

void ServiceGroup::RemoveMember(IServiceSink* member) {
    // Takes out every entry of the sink, and does nothing for one that was not added.
    std::erase(mMembers, member);
}

void ServiceGroup::RequestDelayedService(ULONGLONG delayTicks) {
    mDeferredCall.setAt(machine().now() + Ticks(delayTicks));
}

void ServiceGroup::serveMembers() const {
    const Uninterrupted membersStay;
    for (IServiceSink* member : mMembers) {
        member->RequestService();
    }
}

}  // namespace sim
