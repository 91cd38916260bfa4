/*
 * Plays the host's part for one pipe, frame by frame. enqueue places a transfer. For each frame,
 * readAhead must have copied the outgoing isochronous data before moveData exchanges packets with
 * the device, and closeFrame then gives isochronous transfers their result; the other types get
 * theirs as the data moves. Ended transfers stay queued, and the caller must take them off before
 * the next frame, since bulk, interrupt and control work starts at the front without looking at
 * the result. reportResult writes the outcome into the URB.
 */
#include "simulator/usb/pipe.h"

#include <algorithm>

namespace sim {
namespace {

// Frame numbers wrap.
bool isBefore(uint32_t frame, uint32_t other) {
    // The signed difference survives the wrap: 0xFFFFFFFE less 1 is -3, so that frame comes before
    // frame 1. This holds for frames less than 2^31 apart.
    return static_cast<int32_t>(frame - other) < 0;
}

std::span<USBD_ISO_PACKET_DESCRIPTOR> packetsOf(const Transfer& transfer) {
    auto& request = transfer.urb->UrbIsochronousTransfer;
    return {static_cast<USBD_ISO_PACKET_DESCRIPTOR*>(request.IsoPacket), request.NumberOfPackets};
}

// The length field is the stack's to write only for data that comes in.
void finishPacket(const Pipe& pipe, Transfer& transfer, USBD_STATUS status, size_t length) {
    // The number of finished packets is also the index of the next one, so packets must be
    // finished in order, and only while one is left.
    USBD_ISO_PACKET_DESCRIPTOR& inUrb = packetsOf(transfer)[transfer.packetsDone.size()];
    USBD_ISO_PACKET_DESCRIPTOR& packet = transfer.packetsDone.emplace_back(inUrb);
    packet.Status = status;
    if (pipe.isIn()) {
        packet.Length = static_cast<ULONG>(length);
    }
    if (transfer.describesPacketsEarly) {
        inUrb = packet;
    }
    transfer.bytesMoved += length;
}

void moveIsochronousPacket(const Pipe& pipe, Transfer& transfer, UsbDevice& device, uint32_t microframe, Bytes& data) {
    const auto packet = static_cast<ULONG>(transfer.packetsDone.size());
    if (!pipe.isIn()) {
        // The host never learns what became of such a packet.
        const Bytes& read = transfer.packetsRead.at(packet);
        device.write(pipe.endpoint, read);
        finishPacket(pipe, transfer, USBD_STATUS_SUCCESS, read.size());
        return;
    }
    const std::span<uint8_t> room = transfer.buffer.subspan(packetsOf(transfer)[packet].Offset,
                                                            packetRoom(transfer.urb->UrbIsochronousTransfer, packet));
    const Handshake handshake = device.read(pipe.endpoint, microframe, data);
    if (handshake != Handshake::Ack) {
        // A device that has nothing to send is no error here: the packet succeeds with length 0.
        finishPacket(pipe, transfer, handshake == Handshake::Nak ? USBD_STATUS_SUCCESS : toUsbdStatus(handshake), 0);
    } else if (data.size() > room.size()) {
        // Too much data is dropped whole: 120 bytes for a room of 100 leave the buffer untouched.
        finishPacket(pipe, transfer, USBD_STATUS_BABBLE_DETECTED, 0);
    } else {
        std::ranges::copy(data, room.begin());
        finishPacket(pipe, transfer, USBD_STATUS_SUCCESS, data.size());
    }
}

// The transfer whose packets travel in the frame, if any.
Transfer* isochronousTransferIn(Pipe& pipe, uint32_t frame) {
    // endFrame is exclusive: a transfer from 100 to 110 covers the frames 100 to 109. The second
    // test below catches a frame that comes before the found transfer starts.
    const auto due = std::ranges::find_if(
        pipe.transfers, [frame](const Transfer& transfer) { return isBefore(frame, transfer.endFrame); });
    return due == pipe.transfers.end() || isBefore(frame, due->firstFrame) ? nullptr : &*due;
}

void moveIsochronous(Pipe& pipe, UsbDevice& device, uint32_t frame, Bytes& scratch) {
    Transfer* const due = isochronousTransferIn(pipe, frame);
    if (due == nullptr) {
        return;
    }
    for (uint32_t packet = 0; packet < pipe.packetsPerFrame; ++packet) {
        // Spreads the packets evenly: with eight microframes, two packets travel in microframes 0
        // and 4.
        moveIsochronousPacket(pipe, *due, device, packet * kMicroframesPerFrame / pipe.packetsPerFrame, scratch);
    }
}

// Takes the next part of a transfer in. A part that is shorter than a whole packet ends it.
void receive(Transfer& transfer, const Bytes& data, size_t wholePacket) {
    const std::span<uint8_t> room = transfer.buffer.subspan(transfer.bytesMoved);
    // With 64-byte packets and room for 128, a first 64 bytes leave the transfer open, and 10 more
    // end it at 74. An empty packet ends it too.
    if (data.size() > std::min(room.size(), wholePacket)) {
        transfer.result = USBD_STATUS_BABBLE_DETECTED;
        return;
    }
    std::ranges::copy(data, room.begin());
    transfer.bytesMoved += data.size();
    if (data.size() < wholePacket || data.size() == room.size()) {
        transfer.result = USBD_STATUS_SUCCESS;
    }
}

// False if the device is not ready.
bool moveBulkPacket(const Pipe& pipe, Transfer& transfer, UsbDevice& device, Bytes& data) {
    const std::span<uint8_t> rest = transfer.buffer.subspan(transfer.bytesMoved);
    const std::span<uint8_t> packet = rest.first(std::min<size_t>(rest.size(), pipe.packetSize));
    const Handshake handshake = pipe.isIn() ? device.read(pipe.endpoint, 0, data) : device.write(pipe.endpoint, packet);
    if (handshake == Handshake::Nak) {
        return false;
    }
    if (handshake != Handshake::Ack) {
        transfer.result = toUsbdStatus(handshake);
    } else if (pipe.isIn()) {
        receive(transfer, data, pipe.packetSize);
    } else {
        transfer.bytesMoved += packet.size();
        // 150 bytes at 64 a packet go out as 64, 64 and 22. An empty buffer sends one empty
        // packet, but none follows a last packet that is full.
        if (packet.size() == rest.size()) {
            transfer.result = USBD_STATUS_SUCCESS;
        }
    }
    return true;
}

void moveBulkOrInterrupt(Pipe& pipe, UsbDevice& device, uint32_t frame, Bytes& scratch) {
    auto transfer = pipe.transfers.begin();
    // The packets are counted per frame and not per transfer: when one transfer ends well, the
    // next goes on with what is left. A failure halts the pipe, and the transfers behind it stay
    // where they are.
    for (uint32_t packet = 0; packet < pipe.packetsPerFrame && !pipe.halted; ++packet) {
        if (transfer == pipe.transfers.end() || isBefore(frame, transfer->firstFrame) ||
            !moveBulkPacket(pipe, *transfer, device, scratch)) {
            return;
        }
        if (transfer->result) {
            pipe.halted = *transfer->result != USBD_STATUS_SUCCESS;
            ++transfer;
        }
    }
}

void moveControl(Pipe& pipe, UsbDevice& device, Bytes& data) {
    if (pipe.transfers.empty() || pipe.transfers.front().hangs) {
        return;
    }
    Transfer& transfer = pipe.transfers.front();
    // An IN request starts without data, an OUT request with the whole buffer. The entire request
    // is settled in this one call.
    data.assign(transfer.buffer.begin(), transfer.setup.in ? transfer.buffer.begin() : transfer.buffer.end());
    const Handshake handshake = device.control(transfer.setup, data);
    if (handshake == Handshake::Nak) {
        // A hanging transfer blocks those behind it until it is taken off the queue.
        transfer.hangs = true;
    } else if (handshake != Handshake::Ack) {
        transfer.result = toUsbdStatus(handshake);
    } else if (transfer.setup.in) {
        // No packet size applies here, so any data that fits the buffer ends the transfer at once.
        receive(transfer, data, SIZE_MAX);
    } else {
        transfer.bytesMoved = transfer.buffer.size();
        transfer.result = USBD_STATUS_SUCCESS;
    }
}

uint32_t packetsPerFrameOf(TransferType type, uint8_t interval, Speed speed) {
    // A little under half of what the bus can carry, so that both directions fit.
    constexpr uint32_t kHighSpeedBulkPackets = 48;
    constexpr uint32_t kFullSpeedBulkPackets = 8;
    constexpr uint8_t kLongestIsochronousInterval = 4;
    if (type == TransferType::Bulk) {
        return speed == Speed::High ? kHighSpeedBulkPackets : kFullSpeedBulkPackets;
    }
    if (type != TransferType::Isochronous || speed == Speed::Full) {
        return 1;
    }
    // Each step of the interval doubles the distance between packets: with eight microframes, 1,
    // 2, 3 and 4 give 8, 4, 2 and 1 packets.
    return interval >= 1 && interval <= kLongestIsochronousInterval ? kMicroframesPerFrame >> (interval - 1U) : 0;
}

}  // namespace

Pipe pipeFor(const USB_ENDPOINT_DESCRIPTOR& endpoint, Speed speed) {
    constexpr uint32_t kSizeBits = 11;
    constexpr uint32_t kMostTransactions = 3;
    Pipe pipe;
    pipe.endpoint = endpoint.bEndpointAddress;
    pipe.type = static_cast<TransferType>(endpoint.bmAttributes & USB_ENDPOINT_TYPE_MASK);
    // The bits above the low 11 count extra transactions in a microframe: 0x1400 gives 2 + 1 = 3
    // transactions of 1024 bytes, together 3072.
    const uint32_t transactions = std::min((uint32_t{endpoint.wMaxPacketSize} >> kSizeBits) + 1, kMostTransactions);
    pipe.packetSize = endpoint.wMaxPacketSize % (1U << kSizeBits) * transactions;
    pipe.packetsPerFrame = packetsPerFrameOf(pipe.type, endpoint.bInterval, speed);
    return pipe;
}

ULONG packetRoom(const _URB_ISOCH_TRANSFER& request, ULONG packet) {
    const USBD_ISO_PACKET_DESCRIPTOR* const packets = request.IsoPacket;
    // A packet reaches to the offset of the next, and the last one to the end of the buffer:
    // offsets 0, 100 and 200 in 250 bytes give 100, 100 and 50. Offsets must not descend, as the
    // subtraction is unsigned.
    const ULONG end = packet + 1 < request.NumberOfPackets ? packets[packet + 1].Offset : request.TransferBufferLength;
    return end - packets[packet].Offset;
}

// The frame that is on the bus has been laid out already, and so have those of the pipe's earlier transfers.
ULONG enqueue(Pipe& pipe, Transfer transfer, uint32_t frame, uint32_t readAheadFrames) {
    transfer.firstFrame = frame + 1;
    if (pipe.type == TransferType::Isochronous) {
        const auto& request = transfer.urb->UrbIsochronousTransfer;
        if (!pipe.isIn()) {
            transfer.firstFrame += readAheadFrames;
            transfer.packetsRead.resize(request.NumberOfPackets);
        }
        for (const Transfer& earlier : pipe.transfers) {
            transfer.firstFrame = std::max(transfer.firstFrame, earlier.endFrame, isBefore);
        }
        transfer.firstFrame = std::max<uint32_t>(transfer.firstFrame, request.StartFrame, isBefore);
        // Counted from the requested start, so late packets are lost and not postponed. On an IN
        // pipe with 8 packets a frame, 24 packets for frame 99 that are queued in frame 100 get
        // firstFrame 101 and endFrame 102: 16 are late and 8 travel. packetsPerFrame must not be 0
        // here.
        transfer.endFrame = request.StartFrame + request.NumberOfPackets / pipe.packetsPerFrame;
        const ULONG late =
            std::min((transfer.firstFrame - request.StartFrame) * pipe.packetsPerFrame, request.NumberOfPackets);
        transfer.packetsDone.reserve(request.NumberOfPackets);
        // Finishing the late packets now keeps the count in step with the frames, as the next
        // packet to travel is taken from it.
        while (transfer.packetsDone.size() < late) {
            finishPacket(pipe, transfer, USBD_STATUS_ISO_NOT_ACCESSED_LATE, 0);
        }
    }
    return static_cast<ULONG>(pipe.transfers.emplace_back(std::move(transfer)).packetsDone.size());
}

void readAhead(Pipe& pipe, uint32_t frame) {
    Transfer* const transfer =
        pipe.type == TransferType::Isochronous && !pipe.isIn() ? isochronousTransferIn(pipe, frame) : nullptr;
    if (transfer == nullptr) {
        return;
    }
    const auto& request = transfer->urb->UrbIsochronousTransfer;
    // The index comes from the frame, because packetsDone lags behind when reading ahead: with
    // start 100 and 8 packets a frame, frame 102 has packets 16 to 23.
    const ULONG first = (frame - request.StartFrame) * pipe.packetsPerFrame;
    for (ULONG packet = first; packet < first + pipe.packetsPerFrame && packet < request.NumberOfPackets; ++packet) {
        const std::span<const uint8_t> room =
            transfer->buffer.subspan(packetsOf(*transfer)[packet].Offset, packetRoom(request, packet));
        // This is a copy, so later changes to the buffer do not reach the device. A packet not
        // read by the time it travels goes out empty.
        transfer->packetsRead[packet].assign(room.begin(), room.end());
    }
}

void moveData(Pipe& pipe, UsbDevice& device, uint32_t frame, Bytes& scratch) {
    switch (pipe.type) {
    case TransferType::Control:
        moveControl(pipe, device, scratch);
        break;
    case TransferType::Isochronous:
        moveIsochronous(pipe, device, frame, scratch);
        break;
    case TransferType::Bulk:
    case TransferType::Interrupt:
        moveBulkOrInterrupt(pipe, device, frame, scratch);
        break;
    }
}

// An isochronous transfer has failed only if all of its packets have.
void closeFrame(Pipe& pipe, uint32_t frame) {
    for (Transfer& transfer : pipe.transfers) {
        // The first transfer that is not over ends the search, so results are given in queue
        // order. After frame 109, a transfer with endFrame 110 is closed.
        if (pipe.type != TransferType::Isochronous || isBefore(frame + 1, transfer.endFrame)) {
            return;
        }
        const bool anyGood = std::ranges::any_of(transfer.packetsDone, [](const USBD_ISO_PACKET_DESCRIPTOR& packet) {
            return packet.Status == USBD_STATUS_SUCCESS;
        });
        transfer.result = anyGood ? USBD_STATUS_SUCCESS : USBD_STATUS_ISOCH_REQUEST_FAILED;
    }
}

void reportResult(const Pipe& pipe, Transfer& transfer, USBD_STATUS status) {
    if (pipe.type == TransferType::Isochronous) {
        // Packets whose frame never came still need a status, since the copy below covers the
        // whole array.
        while (transfer.packetsDone.size() < packetsOf(transfer).size()) {
            finishPacket(pipe, transfer, USBD_STATUS_ISO_NOT_ACCESSED_BY_HW, 0);
        }
        std::ranges::copy(transfer.packetsDone, packetsOf(transfer).begin());
        transfer.urb->UrbIsochronousTransfer.ErrorCount =
            static_cast<ULONG>(std::ranges::count_if(packetsOf(transfer), [](const USBD_ISO_PACKET_DESCRIPTOR& packet) {
                return packet.Status != USBD_STATUS_SUCCESS;
            }));
    }
    const size_t reported = transfer.bytesMoved + (status == USBD_STATUS_SUCCESS ? transfer.overstatedBytes : 0);
    // The length field lies at the same place in the URBs of the other transfer types, so this one
    // view serves them all.
    transfer.urb->UrbBulkOrInterruptTransfer.TransferBufferLength = static_cast<ULONG>(reported);
    transfer.urb->UrbHeader.Status = status;
}

USBD_STATUS toUsbdStatus(Handshake handshake) {
    switch (handshake) {
    case Handshake::Ack:
        return USBD_STATUS_SUCCESS;
    case Handshake::Nak:
        return USBD_STATUS_TIMEOUT;
    case Handshake::Stall:
        return USBD_STATUS_STALL_PID;
    case Handshake::Corrupt:
        return USBD_STATUS_XACT_ERROR;
    case Handshake::Silent:
        break;
    }
    return USBD_STATUS_DEV_NOT_RESPONDING;
}

NTSTATUS toNtStatus(USBD_STATUS status) {
    switch (status) {
    case USBD_STATUS_SUCCESS:
        return STATUS_SUCCESS;
    case USBD_STATUS_CANCELED:
        return STATUS_CANCELLED;
    case USBD_STATUS_DEVICE_GONE:
        return STATUS_DEVICE_NOT_CONNECTED;
    case USBD_STATUS_INVALID_URB_FUNCTION:
    case USBD_STATUS_INVALID_PARAMETER:
    case USBD_STATUS_INVALID_PIPE_HANDLE:
    case USBD_STATUS_BAD_START_FRAME:
        return STATUS_INVALID_PARAMETER;
    // Stalls, babble and other bus errors look alike from here on. The exact cause remains in the
    // status that reportResult puts in the URB header.
    default:
        return STATUS_UNSUCCESSFUL;
    }
}

}  // namespace sim
