// The interface addresses are the host's own (a socket can be bound to each)
// and leave loopback out, as the address list shows them.
#include "platform/local_addresses.h"

#include <gtest/gtest.h>

#include <asio.hpp>

namespace voxhall::platform {
namespace {

TEST(LocalAddressesTest, EveryAddressIsALocalNonLoopbackIPv4Address) {
  asio::io_context io;  // also starts the socket library on Windows
  const std::vector<std::string> addresses = InterfaceIPv4Addresses();
  RecordProperty("addresses", static_cast<int>(addresses.size()));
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
