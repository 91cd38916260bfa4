#include "platform/guarded.h"

#undef __try

NTSTATUS callGuarded(void (*body)(void*), void* context) {
    // The compiler guards calls and nothing else, so the body must never be inlined here.
    void (*volatile opaqueBody)(void*) = body;
    // Wine has lost the code by the time that the handler runs; the filter still sees it.
    volatile NTSTATUS status = STATUS_SUCCESS;
    __try {
        opaqueBody(context);
    } __except (status = static_cast<NTSTATUS>(_exception_code()), EXCEPTION_EXECUTE_HANDLER) {
    }
    return status;
}
