// Where the products of the bulk and the isochronous protocol keep their streams, which their descriptors do not tell.
#pragma once

#include <cstdint>

constexpr uint8_t kVendorOutputInterface = 0;
constexpr uint8_t kVendorInputInterface = 1;
constexpr uint8_t kVendorStreamSetting = 1;

// The size of a bulk product's keep-alive packets, by which their endpoint is also known.
constexpr uint32_t kKeepAlivePacketSize = 4;
