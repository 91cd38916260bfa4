// The privileges of the process's token. Windows gives an elevated administrator some privileges disabled, and a check
// in the kernel counts only those that are enabled.
#pragma once

// Enables the privilege if the token holds it, and changes nothing if it does not. It stays enabled: another device of
// the process may be registering its thread at the same moment, and the user holds the privilege anyway.
void enablePrivilege(const char* name);
