/*
 * Asks GetAdaptersAddresses for the IPv4 adapters into a byte buffer, trying again when it reports
 * the buffer too small, then walks each non-loopback adapter's unicast addresses and keeps the
 * IPv4 ones as dotted text.
 */
#include "platform/local_addresses.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>

#include <vector>

namespace voxhall::platform {

std::vector<std::string> InterfaceIPv4Addresses() {
  std::vector<std::string> list;
  constexpr ULONG kFlags =
      GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
  // The list may grow between the call that sizes it and the one that
  // fills it: a few tries.
  ULONG size = 16 * 1024;
  std::vector<unsigned char> buffer;
  ULONG result = ERROR_BUFFER_OVERFLOW;
  // On ERROR_BUFFER_OVERFLOW the call writes the size it needs into `size`, so the next pass
  // resizes to it; after four overflows the loop stops and the check below returns the empty list.
  for (int attempt = 0; attempt < 4 && result == ERROR_BUFFER_OVERFLOW; ++attempt) {
    buffer.resize(size);
    result = GetAdaptersAddresses(AF_INET, kFlags, nullptr,
                                  reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
  }
  if (result != NO_ERROR) return list;
  for (auto* adapter = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); adapter != nullptr;
       adapter = adapter->Next) {
    // Loopback adapters are recognised by their interface type.
    if (adapter->IfType == IF_TYPE_SOFTWARE_LOOPBACK) continue;
    for (auto* unicast = adapter->FirstUnicastAddress; unicast != nullptr;
         unicast = unicast->Next) {
      const SOCKADDR* address = unicast->Address.lpSockaddr;
      if (address == nullptr || address->sa_family != AF_INET) continue;
      char text[INET_ADDRSTRLEN] = {};
      const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
      if (inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text) != nullptr) list.emplace_back(text);
    }
  }
  return list;
}

}  // namespace voxhall::platform
