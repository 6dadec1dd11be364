// The interface addresses are the host's own (a socket can be bound to each),
// leave loopback out, and include every address the system's older listing
// shows (SIOCGIFCONF on POSIX, the IP address table on Windows).
#include "platform/local_addresses.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <asio.hpp>
#include <string>
#include <vector>

#ifdef _WIN32
#include <iphlpapi.h>
#else
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace voxhall::platform {
namespace {

// The non-loopback IPv4 addresses of the system's older interface listing.
std::vector<std::string> OlderListing() {
  std::vector<std::string> list;
  const auto add = [&list](std::uint32_t network_order) {
    const asio::ip::address_v4 address(asio::detail::socket_ops::network_to_host_long(network_order));
    if (!address.is_loopback()) list.push_back(address.to_string());
  };
#ifdef _WIN32
  ULONG size = 0;
  GetIpAddrTable(nullptr, &size, FALSE);
  std::vector<unsigned char> buffer(size);
  auto* table = reinterpret_cast<MIB_IPADDRTABLE*>(buffer.data());
  if (size == 0 || GetIpAddrTable(table, &size, FALSE) != NO_ERROR) return list;
  for (DWORD i = 0; i < table->dwNumEntries; ++i) add(table->table[i].dwAddr);
#else
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  std::vector<ifreq> requests(64);
  ifconf conf{};
  conf.ifc_len = static_cast<int>(requests.size() * sizeof(ifreq));
  conf.ifc_req = requests.data();
  if (fd >= 0 && ::ioctl(fd, SIOCGIFCONF, &conf) == 0) {
    for (std::size_t i = 0; i < conf.ifc_len / sizeof(ifreq); ++i) {
      add(reinterpret_cast<const sockaddr_in*>(&requests[i].ifr_addr)->sin_addr.s_addr);
    }
  }
  if (fd >= 0) ::close(fd);
#endif
  return list;
}

TEST(LocalAddressesTest, AreTheHostsOwnNonLoopbackAddresses) {
  asio::io_context io;  // also starts the socket library on Windows
  const std::vector<std::string> addresses = InterfaceIPv4Addresses();
  for (const std::string& expected : OlderListing()) {
    EXPECT_NE(std::find(addresses.begin(), addresses.end(), expected), addresses.end())
        << expected << " is missing";
  }
  for (const std::string& text : addresses) {
    asio::error_code ec;
    const asio::ip::address_v4 address = asio::ip::make_address_v4(text, ec);
    ASSERT_FALSE(ec) << text;
    EXPECT_FALSE(address.is_loopback()) << text;
    // Binding to an address no interface holds fails; no datagram is sent.
    asio::ip::udp::socket socket(io, asio::ip::udp::v4());
    socket.bind({address, 0}, ec);
    EXPECT_FALSE(ec) << text << ": " << ec.message();
  }
}

}  // namespace
}  // namespace voxhall::platform
