// Win32, for user-mode code.
#pragma once

#include <windows.h>
