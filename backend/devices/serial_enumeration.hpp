#pragma once
// The serial ports of this computer, as the device manager (udev) knows them.
#include <string>
#include <vector>

#include "common/result.hpp"

namespace serial {

// The device paths of the ports a user would pick from (USB serial adapters, on-board UARTs that
// are present), in the enumeration's order. Virtual consoles and pseudo-terminals are not listed.
// On failure: the operating system's description alone.
Result<std::vector<std::string>> list_port_names();

}  // namespace serial
