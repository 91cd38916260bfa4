// Finds the devices that the USB driver serves.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct DeviceInterface {
    std::string path;
    uint32_t deviceInstance = 0;
};

std::vector<DeviceInterface> listPresentDeviceInterfaces();
