/*
 * Brings the engine up and takes it down: destruction ends MIDI and saves the settings before it
 * lets go of clients, configurations and, last, the thread and its requests.
 */
#include "usbdriver/engine/zk_device.h"

#include "usbdriver/kernel/wait.h"

ZkDevice::ZkDevice(ZkDriverSM* driverSM, ZkKernelDevice* kernelDevice, bool driverSetupActive)
    : mKernelDevice(kernelDevice),
      mDriverSM(driverSM),
      mDriverSetupWasActive(driverSetupActive),
      mDescriptionTable(allocateZeroed<DeviceDescriptionTable>()),
      mMixBuffer(allocateArray<int32_t>(SampleFormat::kChunkSamples)),
      mpDMAAudioInBuffer(allocateArray<int32_t>(kInputBufferSamples)),
      mCpldByte(loadCPLDByte()) {
    mMidiPort.init(*this);
    // The result is dropped here: hasResources() asks the bank again, and a later
    // startThreadBank() retries while there is no thread.
    startThreadBank();
}

ZkDevice::~ZkDevice() {
    mMidiPort.term();
    saveSettings();
    mAttachedFiles.dropAll();
    mOpenFiles.releaseAll();
    mConfigurations.releaseAll();
    releaseResources();
}

void ZkDevice::releaseResources() {
    // The thread takes blocks from the pools to replace finished requests, so it has to stop
    // before they are freed.
    stopThreadBank();
    saveCPLDByte();
    freeBulkRequests();
    for (IsocStream* stream : isocStreams()) {
        stream->pool.freeAll();
    }
}

bool ZkDevice::hasResources() const {
    return mDriverSM != nullptr && mDescriptionTable != nullptr && mMixBuffer != nullptr &&
           mpDMAAudioInBuffer != nullptr && mThreadBank.hasThread();
}

bool ZkDevice::startThreadBank() {
    return mThreadBank.hasThread() || mThreadBank.init(this, true);
}

void ZkDevice::setHighSpeed() {
    mDeviceSpecific.setHighSpeed();
    mHighSpeed = true;
}

void ZkDevice::sleepMs(int32_t milliseconds) {
    sleepMilliseconds(milliseconds, WaitId::DeviceSleep);
}
