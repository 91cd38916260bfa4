/*
 * Keeps a text in a vector whose size is the capacity, with the length held separately. The length
 * stays below the capacity, because the NUL needs a byte as well. Changes can replace the buffer,
 * so a pointer from cStr should not be kept across them.
 */
#include "asio/driver/zk_string.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>

#include "asio/driver/format_text.h"

namespace {

// Room for the NUL and for some growth.
constexpr int32_t kSpareBytes = 33;
constexpr size_t kFormatBufferSize = 2048;

int32_t lengthOf(const char* text) {
    return text != nullptr ? static_cast<int32_t>(std::strlen(text)) : 0;
}

}  // namespace

ZkString::ZkString(const char* text) {
    assign(text);
}

ZkString::ZkString(char character, int32_t count) : mBuffer(std::max(count, 0) + kSpareBytes) {
    std::fill_n(mBuffer.begin(), count, character);
    // The new buffer is zeroed, which supplies the NUL. Measuring the text also gives length 0 for
    // a negative count.
    mLength = lengthOf(cStr());
}

void ZkString::clear() {
    mBuffer = std::vector<char>(kSpareBytes);
    mLength = 0;
}

void ZkString::assign(const char* text) {
    const int32_t newLength = lengthOf(text);
    // An empty string has 33 bytes and takes 32 characters in place; 33 characters get a new
    // buffer of 66.
    if (capacity() <= newLength) {
        mBuffer = std::vector<char>(newLength + kSpareBytes);
    }
    std::copy_n(text, newLength, mBuffer.begin());
    mBuffer[newLength] = '\0';
    mLength = newLength;
}

void ZkString::append(const char* text) {
    // The text may lie in the buffer that is about to move.
    const ZkString tail(text);
    if (mLength + tail.mLength >= capacity()) {
        // With 30 characters in 33 bytes, appending 10 asks for 42 and gets 43.
        reserve(mLength + tail.mLength + 2);
    }
    std::copy_n(tail.cStr(), tail.mLength + 1, mBuffer.begin() + mLength);
    mLength += tail.mLength;
}

void ZkString::reserve(int32_t size) {
    if (capacity() < size) {
        mBuffer.resize(size + 1);
    }
}

void ZkString::setLength(int32_t newLength) {
    if (newLength > mLength) {
        append(ZkString(' ', newLength - mLength).cStr());
        return;
    }
    mLength = std::max(newLength, 0);
    mBuffer[mLength] = '\0';
}

void ZkString::format(const char* pattern, ...) {
    char text[kFormatBufferSize];
    va_list arguments;
    va_start(arguments, pattern);
    formatTextList(text, sizeof(text), pattern, arguments);
    // The text is complete before assign touches the buffer, so an argument may point into this
    // string.
    va_end(arguments);
    assign(text);
}

int32_t ZkString::compare(const ZkObject& other) const {
    const auto* otherString = dynamic_cast<const ZkString*>(&other);
    // An object of another class counts as equal.
    return otherString != nullptr ? std::clamp(std::strcmp(cStr(), otherString->cStr()), -1, 1) : 0;
}
