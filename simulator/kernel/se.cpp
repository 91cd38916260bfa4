// The security reference monitor, as far as drivers ask it who their caller is. A token is its process's Token, and a
// thread has no impersonation token of its own.
#include "simulator/kernel/objects.h"
#include "simulator/kernel/scheduler.h"

using namespace sim;

namespace {

const Token& tokenOf(PACCESS_TOKEN token) {
    require(token != nullptr, "a driver asks about a token that it has not captured");
    return *static_cast<const Token*>(token);
}

}  // namespace

void SeCaptureSubjectContext(PSECURITY_SUBJECT_CONTEXT context) {
    const KernelCall call(PASSIVE_LEVEL);
    *context = {};
    context->PrimaryToken = &scheduler().current().process->token;
}

void SeReleaseSubjectContext(PSECURITY_SUBJECT_CONTEXT context) {
    const KernelCall call(PASSIVE_LEVEL);
    require(context->PrimaryToken != nullptr, "a subject context is released that was never captured");
    context->PrimaryToken = nullptr;
}

BOOLEAN SeTokenIsAdmin(PACCESS_TOKEN token) {
    const KernelCall call(PASSIVE_LEVEL);
    return tokenOf(token).isAdministrator ? TRUE : FALSE;
}

// As on Windows, a request from kernel mode holds every privilege, and a user's counts only while it is enabled.
BOOLEAN SeSinglePrivilegeCheck(LUID privilege, KPROCESSOR_MODE mode) {
    const KernelCall call(PASSIVE_LEVEL);
    const Token& token = scheduler().current().process->token;
    const bool enabled = privilege.HighPart == 0 && token.hasEnabled(static_cast<LONG>(privilege.LowPart));
    return mode == KernelMode || enabled ? TRUE : FALSE;
}
