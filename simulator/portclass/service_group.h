// Turns a miniport's notification, at any IRQL, into a call of each member at DISPATCH_LEVEL.
#pragma once

#include <vector>

#include "simulator/kernel/timer.h"
#include "simulator/portclass/unknown.h"

namespace sim {

class ServiceGroup final : public Unknown<IServiceGroup> {
public:
    void RequestService() override { RequestDelayedService(0); }
    NTSTATUS AddMember(IServiceSink* member) override;
    void RemoveMember(IServiceSink* member) override;
    void SupportDelayedService() override {}
    void RequestDelayedService(ULONGLONG delayTicks) override;
    void CancelDelayedService() override { mDeferredCall.cancel(); }

private:
    void serveMembers() const;

    std::vector<IServiceSink*> mMembers;
    Timer mDeferredCall{[this] { serveMembers(); }};
};

}  // namespace sim
