// The IPv4 addresses of the host's own network interfaces, for the address
// list the fronts show ("Your Ip's"). Any thread.
#pragma once

#include <string>
#include <vector>

namespace voxhall::platform {

// The addresses in dotted notation, in the system's order of the
// interfaces, loopback interfaces left out (a repeat may occur when two
// interfaces share an address). Empty when the system cannot list them.
std::vector<std::string> InterfaceIPv4Addresses();

}  // namespace voxhall::platform
