// A pipe to one endpoint with the transfers that wait on it, and how their data moves in one frame.
//
// Data moves in the frame in which it travels, and at the worst moment for a driver that works on requests in flight:
// it is read from the buffer as the frame begins, or as far ahead of that as the controller reads, and written to the
// buffer as the frame ends. Nothing here calls the kernel, so no other thread runs in between.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

#include "platform/kernel.h"
#include "simulator/usb/usb_device.h"

namespace sim {

struct Transfer {
    IRP* irp = nullptr;
    URB* urb = nullptr;
    std::span<uint8_t> buffer;
    SetupPacket setup;

    uint32_t firstFrame = 0;  // The first in which it may use the bus.
    uint32_t endFrame = 0;    // The one after an isochronous transfer's last.
    size_t bytesMoved = 0;
    // What became of an isochronous transfer's packets so far. Its URB learns of that when the transfer ends.
    std::vector<USBD_ISO_PACKET_DESCRIPTOR> packetsDone = {};
    bool describesPacketsEarly = false;
    // What the controller has read of an isochronous OUT transfer's packets ahead of their frames.
    std::vector<Bytes> packetsRead = {};
    size_t overstatedBytes = 0;
    bool hangs = false;
    std::optional<USBD_STATUS> result = std::nullopt;  // Once it has ended.
};

struct Pipe {
    USBD_PIPE_HANDLE handle = nullptr;
    uint8_t endpoint = 0;
    TransferType type = TransferType::Control;
    uint32_t packetSize = 0;       // Of all transactions in a microframe together.
    uint32_t packetsPerFrame = 1;  // At most. 0 for an interval that the stack does not support.
    bool halted = false;
    std::deque<Transfer> transfers;

    bool isIn() const { return (endpoint & kDirectionIn) != 0; }
};

Pipe pipeFor(const USB_ENDPOINT_DESCRIPTOR& endpoint, Speed speed);

// The stack takes a packet's size from the offsets, and never from its length field.
ULONG packetRoom(const _URB_ISOCH_TRANSFER& request, ULONG packet);

// Queues a transfer during the given frame, and answers how many of its packets are too late. An isochronous OUT
// packet is too late also for the frames whose data the controller has read already.
ULONG enqueue(Pipe& pipe, Transfer transfer, uint32_t frame, uint32_t readAheadFrames);

// Reads the isochronous OUT packets of a frame from their buffer, ahead of the frame in which they travel.
void readAhead(Pipe& pipe, uint32_t frame);

// Moves the pipe's data of one frame. The scratch buffer is only there to save allocations.
void moveData(Pipe& pipe, UsbDevice& device, uint32_t frame, Bytes& scratch);

// Gives their result to the isochronous transfers whose last frame this was.
void closeFrame(Pipe& pipe, uint32_t frame);

// Writes the outcome of a transfer into its URB.
void reportResult(const Pipe& pipe, Transfer& transfer, USBD_STATUS status);

USBD_STATUS toUsbdStatus(Handshake handshake);
NTSTATUS toNtStatus(USBD_STATUS status);

}  // namespace sim
