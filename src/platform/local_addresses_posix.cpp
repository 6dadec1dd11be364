/*
 * Walks the list that getifaddrs returns, keeps the non-loopback IPv4 entries as dotted text, and
 * frees the list before returning.
 */
#include "platform/local_addresses.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace voxhall::platform {

std::vector<std::string> InterfaceIPv4Addresses() {
  std::vector<std::string> list;
  ifaddrs* interfaces = nullptr;
  if (getifaddrs(&interfaces) != 0) return list;
  for (ifaddrs* entry = interfaces; entry != nullptr; entry = entry->ifa_next) {
    // An entry may carry no address, and checking the family first is what makes the sockaddr_in
    // cast below valid.
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
    if ((entry->ifa_flags & IFF_LOOPBACK) != 0) continue;
    char text[INET_ADDRSTRLEN] = {};
    const in_addr& address = reinterpret_cast<sockaddr_in*>(entry->ifa_addr)->sin_addr;
    if (inet_ntop(AF_INET, &address, text, sizeof text) != nullptr) list.emplace_back(text);
  }
  freeifaddrs(interfaces);
  return list;
}

}  // namespace voxhall::platform
