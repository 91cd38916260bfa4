// The messages of the child controls as plain functions. A control that could not be made is null, and harmless here.
#pragma once

#include <cstdint>

#include "platform/win32.h"

class ZkControl;
class ZkTabPane;

void enableControl(HWND control, bool enabled);
void enableControlObject(const ZkControl* object, bool enabled);
bool isControlEnabled(HWND control);
// Also tells the window's object, if it has one.
void showControl(HWND control, bool shown);
bool isControlVisible(HWND control);
void setControlText(HWND control, const char* text);
void getControlText(HWND control, char* buffer, int size);
void destroyControl(HWND control);

void setCheck(HWND button, bool checked);
bool getCheck(HWND button);

constexpr int32_t kNoSelection = -1;

int32_t comboGetSelection(HWND combo);
void comboSetSelection(HWND combo, int32_t index);
intptr_t comboGetItemData(HWND combo, int32_t index);
void comboSetItemData(HWND combo, int32_t index, intptr_t value);
int32_t comboAddString(HWND combo, const char* text);
int32_t comboCount(HWND combo);
void comboReset(HWND combo);
// Leaves the selection alone if no item has the value.
void comboSelectByData(HWND combo, intptr_t value);

// A bar holds its values negated, which puts the largest at the top.
void trackBarSetRange(HWND bar, int16_t minimum, int16_t maximum);
void trackBarSetPos(HWND bar, int16_t value);
int16_t trackBarGetPos(HWND bar);
void trackBarSetTicFreq(HWND bar, uint16_t frequency);

int32_t tabCount(HWND tabs);
ZkTabPane* tabItemObject(HWND tabs, int32_t index);
ZkTabPane* tabSelectedObject(HWND tabs);
void showSelectedPage(HWND tabs, bool shown);
void tabSelect(HWND tabs, int32_t index);
// The page's window stays until the tab control goes.
void tabRemove(HWND tabs, const ZkTabPane* page);
