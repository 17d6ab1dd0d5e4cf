#pragma once
#include <string>

namespace platform::asio_sim {

// Registers the loopback driver like a real one: its class with this shared
// object as InprocServer32, and an ASIO key with the driver's name. 0 on
// success, a negative code when the server's own path cannot be found.
int registerSimDriver(const std::string& driverName);
// Removes the class and the ASIO key of that name.
int unregisterSimDriver(const std::string& driverName);

}  // namespace platform::asio_sim
