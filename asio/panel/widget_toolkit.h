// What the panel's widgets share: the module, two window classes, one font, and the routing of control notifications to
// the objects that own the windows.
//
// The toolkit is set up once and lasts until the DLL is unloaded. It is used by the one thread that shows the panel, so
// nothing in it is locked.
#pragma once

#include <array>

#include "platform/win32.h"

struct WidgetToolkit {
    HINSTANCE module = nullptr;
    std::array<char, 256> dialogClass{};
    std::array<char, 256> pageClass{};
    HFONT font = nullptr;
};

// Only the first call does anything; it fails if the common controls cannot be had.
bool initWidgetToolkit(HINSTANCE module);

const WidgetToolkit& widgetToolkit();
