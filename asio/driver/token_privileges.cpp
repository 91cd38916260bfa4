#include "asio/driver/token_privileges.h"

#include "asio/driver/unique_handle.h"

// A token that lacks the privilege lets AdjustTokenPrivileges succeed all the same, and changes nothing.
void enablePrivilege(const char* name) {
    HANDLE opened = nullptr;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &opened) == FALSE) {
        return;
    }
    const UniqueHandle token(opened);
    TOKEN_PRIVILEGES wanted = {.PrivilegeCount = 1, .Privileges = {{.Luid = {}, .Attributes = SE_PRIVILEGE_ENABLED}}};
    if (LookupPrivilegeValueA(nullptr, name, &wanted.Privileges[0].Luid) != FALSE) {
        AdjustTokenPrivileges(token.get(), FALSE, &wanted, 0, nullptr, nullptr);
    }
}
