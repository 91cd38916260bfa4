#include "usbdriver/kernel/caller_rights.h"

namespace {

// The caller's token, for as long as the scope lasts.
class CallerToken {
public:
    CallerToken() { SeCaptureSubjectContext(&mSubject); }
    CallerToken(const CallerToken&) = delete;
    CallerToken& operator=(const CallerToken&) = delete;
    ~CallerToken() { SeReleaseSubjectContext(&mSubject); }

    bool isAdministrator() { return SeTokenIsAdmin(SeQuerySubjectContextToken(&mSubject)) != FALSE; }

private:
    SECURITY_SUBJECT_CONTEXT mSubject = {};
};

}  // namespace

bool callerIsAdministrator(const IRP* irp) {
    if (irp->RequestorMode == KernelMode ||
        SeSinglePrivilegeCheck(RtlConvertLongToLuid(SE_LOAD_DRIVER_PRIVILEGE), irp->RequestorMode) != FALSE) {
        return true;
    }
    return CallerToken().isAdministrator();
}
