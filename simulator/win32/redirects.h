#pragma once

namespace sim {

// Loads the ASIO driver that lies beside the simulator, for good, registers it unless it is registered, and turns its
// imports that reach a device or a clock to the simulated machine. While there is none, they find no device and the
// real clocks. Throws std::runtime_error on failure.
void connectAsioDriver();

}  // namespace sim
