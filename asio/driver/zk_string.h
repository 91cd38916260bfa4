// A NUL-terminated text on the heap. Its buffer always exists. Not thread-safe.
#pragma once

#include <cstdint>
#include <vector>

#include "asio/driver/zk_object.h"

class ZkString : public ZkObject {
public:
    ZkString() : ZkString(nullptr) {}

    // Here and below, a null text is the empty text.
    explicit ZkString(const char* text);
    ZkString(char character, int32_t count);
    ZkString(const ZkString& other) : ZkString(other.cStr()) {}

    const char* cStr() const { return mBuffer.data(); }
    int32_t length() const { return mLength; }
    bool isEmpty() const { return mLength == 0; }

    void clear();
    void assign(const char* text);
    void assign(const ZkString& other) { assign(other.cStr()); }
    void append(const char* text);
    void reserve(int32_t size);

    // Cuts the text, or pads it with blanks.
    void setLength(int32_t newLength);

    // Keeps the first 2,047 characters.
    [[gnu::format(printf, 2, 3)]] void format(const char* pattern, ...);

    int32_t compare(const ZkObject& other) const override;

private:
    int32_t capacity() const { return static_cast<int32_t>(mBuffer.size()); }

    std::vector<char> mBuffer;
    int32_t mLength = 0;
};
