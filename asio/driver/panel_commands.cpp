// The driver object's dealings with the control panel, which runs on the thread of the host that opened it.
#include "asio/driver/exception_barrier.h"
#include "asio/driver/module.h"
#include "asio/driver/setting_names.h"
#include "asio/driver/zk_asio_driver.h"
#include "asio/panel/control_panel.h"
#include "asio/panel/pane_controls.h"
#include "asio/panel/pane_devices.h"
#include "asio/panel/widget_toolkit.h"

namespace {

// The resolution of a direction that the device does not use makes no difference.
bool differs(const StreamFormat& chosen, const StreamFormat& current) {
    return chosen.rate != current.rate || chosen.configuration != current.configuration ||
           chosen.inChannels != current.inChannels || chosen.outChannels != current.outChannels ||
           (current.inChannels != 0 && chosen.inResolution != current.inResolution) ||
           (current.outChannels != 0 && chosen.outResolution != current.outResolution);
}

}  // namespace

ASIOError ZkAsioDriver::controlPanel() {
    // The panel's loop serves the host's windows too, so the host may ask again while it runs.
    if (mPanelWindow != nullptr) {
        return ASE_OK;
    }
    const ComReference self(*this);
    return catchingAll(ASE_NoMemory, [this] {
        initWidgetToolkit(moduleHandle());
        return runControlPanel();
    });
}

ASIOError ZkAsioDriver::runControlPanel() {
    if (!mManager) {
        return ASE_InvalidMode;
    }
    if (mRestartNeeded) {
        showRestartMessage();
        return ASE_NotPresent;
    }

    ControlPanel panel(static_cast<HWND>(mSystemHandle), *mManager, *this);
    mPanelWindow = panel.window();
    const int32_t endCode = panel.runModal();
    mPanelWindow = nullptr;

    if (endCode == ZkModalDialog::kClosed) {
        mRestartNeeded = true;
    }
    if (panel.window() != nullptr) {
        applyPanelChoices(panel);
    }
    if (mRestartNeeded) {
        askHostForReset(false);
    }
    return ASE_OK;
}

void ZkAsioDriver::applyPanelChoices(const ControlPanel& panel) {
    const std::optional<StreamFormat> format =
        panel.usbTab() != nullptr ? panel.usbTab()->chosenFormat() : std::nullopt;
    ZkWinDevice* device = currentDevice();
    StreamState state;
    if (format && device != nullptr && device->readStreamState(state) && differs(*format, state.format)) {
        restartWithFormat(*device, *format);
    }

    if (panel.controlsTab() != nullptr && panel.controlsTab()->restartNeeded()) {
        stopForRestart();
    }

    const uint32_t mode = panel.selectedPerformanceMode();
    if (mode != mManager->getPerformanceMode()) {
        mManager->setPerformanceMode(mode);
        mSettings.writeDword(kPerformanceModeValue, mode);
        mRestartNeeded = true;
    }
}

void ZkAsioDriver::stopForRestart() {
    mRestartNeeded = true;
    stop();
}

// Our own copy of the state stays as the host knows it, until the host makes a new driver object.
void ZkAsioDriver::restartWithFormat(ZkWinDevice& device, const StreamFormat& format) {
    stopForRestart();
    StreamState state;
    device.writeStreamFormat(format, mSettings, state);
}

void ZkAsioDriver::refreshPanel() {
    ControlPanel::tell(mPanelWindow, ControlPanel::News::CurrentDevice);
}

void ZkAsioDriver::onDeviceListChanged() {
    ControlPanel::tell(mPanelWindow, ControlPanel::News::DeviceList);
}
