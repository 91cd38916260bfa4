// The buffers of one device I/O control request, and the three ways in which a request carries its record. Used at
// PASSIVE_LEVEL in the caller's process, and only for METHOD_BUFFERED codes.
//
// The record always ends up in the system buffer, where the caller can no longer change it. That buffer is fresh pool
// memory beyond the caller's input, so each way clears or fills it before anything reads it or travels back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/kernel.h"

class IoControlRequest {
public:
    explicit IoControlRequest(IRP* irp);

    IRP* irp() const { return mIrp; }
    uint32_t code() const { return mCode; }
    // The caller's output length, which is the only one that counts.
    uint32_t length() const { return mLength; }

    // The system buffer, all zeros.
    std::span<uint8_t> clearedBuffer();
    // The system buffer: the caller's input, followed by zeros.
    std::span<uint8_t> inputBuffer();
    // Copies the caller's output buffer into the system buffer. An empty one is refused, and one that cannot be read
    // gives the exception's status.
    NTSTATUS captureOutput(std::span<uint8_t>& captured);

    // How many bytes of the system buffer go back if the request succeeds; none unless this is called.
    void setAnswerLength(size_t length) { mAnswerLength = length; }
    size_t answerLength() const { return mAnswerLength; }

    // The rest is for records of a fixed size, and refuses any other length.

    // Answers the record that `fill(Record&)` writes.
    template <typename Record, typename Fill>
    NTSTATUS answerWith(Fill fill, NTSTATUS refusal = STATUS_INVALID_PARAMETER) {
        if (mLength != sizeof(Record)) {
            return refusal;
        }
        fill(as<Record>(clearedBuffer()));
        setAnswerLength(sizeof(Record));
        return STATUS_SUCCESS;
    }

    template <typename Record>
    NTSTATUS answer(const Record& value, NTSTATUS refusal = STATUS_INVALID_PARAMETER) {
        return answerWith<Record>([&](Record& record) { record = value; }, refusal);
    }

    // Runs `NTSTATUS serve(Record&)` on the record in the caller's output buffer.
    template <typename Record, typename Serve>
    NTSTATUS take(Serve serve) {
        if (mLength != sizeof(Record)) {
            return STATUS_INVALID_PARAMETER;
        }
        std::span<uint8_t> captured;
        const NTSTATUS status = captureOutput(captured);
        return NT_SUCCESS(status) ? serve(as<Record>(captured)) : status;
    }

    // The same, and the record goes back as `serve` left it.
    template <typename Record, typename Serve>
    NTSTATUS takeAndAnswer(Serve serve) {
        setAnswerLength(sizeof(Record));
        return take<Record>(serve);
    }

    // As takeAndAnswer(), for a record that comes in the caller's input buffer.
    template <typename Record, typename Serve>
    NTSTATUS exchange(Serve serve) {
        setAnswerLength(sizeof(Record));
        return mLength == sizeof(Record) ? serve(as<Record>(inputBuffer())) : STATUS_INVALID_PARAMETER;
    }

private:
    template <typename Record>
    static Record& as(std::span<uint8_t> buffer) {
        return *reinterpret_cast<Record*>(buffer.data());
    }

    std::span<uint8_t> bufferClearedFrom(size_t offset);

    IRP* mIrp;
    uint8_t* mSystemBuffer;
    uint32_t mCode;
    uint32_t mInputLength;
    uint32_t mLength;
    size_t mAnswerLength = 0;
};
