// A message box without an owner window and with one OK button. It blocks its thread, and dispatches that thread's
// messages, until the user closes it.
#pragma once

#include <cstdint>

#include "asio/driver/zk_string.h"

class ZkMessageBox {
public:
    enum class Kind : int32_t { Information = 0, Warning = 1, Error = 2 };

    virtual ~ZkMessageBox() = default;

    void show(Kind kind, const char* text, const char* caption);
    void showError(const char* text) { show(Kind::Error, text, "Error"); }
    void display() const;

private:
    ZkString mText{"ZkMessageBox"};
    ZkString mCaption{"Message"};
    Kind mKind = Kind::Information;
};
