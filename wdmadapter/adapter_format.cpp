// Keeping the adapter's format and the device's in step.
#include "wdmadapter/mme_adapter.h"
#include "wdmadapter/mme_wave.h"

// What the record points to goes away with the device, which the USB driver announces by releasing the adapter.
const StreamState* MMEAdapter::driverState() const {
    return mCommands.isReleased() ? nullptr : mRecord.streamState;
}

const DeviceDescriptionTable* MMEAdapter::getDescriptionTable() const {
    return mCommands.isReleased() ? nullptr : mRecord.descriptionTable;
}

bool MMEAdapter::readDriverFormat(StreamFormat& format) const {
    const StreamState* state = driverState();
    format = state != nullptr ? state->format : StreamFormat{};
    return state != nullptr;
}

uint32_t MMEAdapter::getDriverRate() const {
    const StreamState* state = driverState();
    return state != nullptr ? state->format.rate : 0;
}

uint32_t MMEAdapter::getDigitalLockedRate() const {
    const StreamState* state = driverState();
    return state != nullptr ? state->digital.measuredRate : 0;
}

bool MMEAdapter::setStreamFormat(StreamFormat format, bool negotiate) {
    mRecord.format = format;
    if (!negotiate) {
        return true;
    }
    StreamFormat driverFormat;
    if (!readDriverFormat(driverFormat)) {
        return false;
    }
    if (driverFormat == format) {
        return true;
    }
    const bool accepted = sendCommand(MME_SET_FORMAT);
    refreshFormat();
    updateWaveRate();
    return accepted;
}

void MMEAdapter::renegotiateFormat() {
    setStreamFormat(mRecord.format, /*negotiate=*/true);
}

void MMEAdapter::updateWaveRate() {
    // The driver's rate is also 0 for a moment while it changes, and positions are divided by ours.
    const uint32_t rate = getDriverRate();
    if (const UsageGate::Use wave(mWaveGate); wave && rate != 0) {
        mWave->setHardwareRate(rate);
    }
}

void MMEAdapter::checkNewConfig() {
    DbgPrint("MMEAdapter::checkNewConfig()\n");
    updateWaveRate();
}
