/*
 * Keeps a kind, a text and a caption, and shows them in a Win32 message box.
 */
#include "asio/panel/zk_message_box.h"

#include "platform/win32.h"

namespace {

// By kind.
constexpr UINT kIcons[] = {MB_ICONINFORMATION, MB_ICONWARNING, MB_ICONERROR};

}  // namespace

void ZkMessageBox::show(Kind kind, const char* text, const char* caption) {
    mKind = kind;
    mText.assign(text);
    mCaption.assign(caption);
    display();
}

void ZkMessageBox::display() const {
    MessageBoxA(nullptr, mText.cStr(), mCaption.cStr(), MB_OK | kIcons[static_cast<size_t>(mKind)]);
}
