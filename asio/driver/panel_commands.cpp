// The driver object's dealings with the control panel.
#include "asio/driver/zk_asio_driver.h"

ASIOError ZkAsioDriver::controlPanel() {
    return ASE_NotPresent;
}

void ZkAsioDriver::refreshPanel() {}

void ZkAsioDriver::onDeviceListChanged() {}
