// What the protocol tests that run on a real packet buffer share: the address,
// connection id and port of test player N, and the steps that give a player
// the connection a finished login leaves behind.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "transport/packet.h"
#include "transport/packet_buffer.h"
#include "transport/connection.h"

namespace voxhall::protocol::test_support {

inline constexpr const char* kPeer = "127.0.0.1";

inline std::uint32_t ConnOf(std::int32_t player) { return 100 + static_cast<std::uint32_t>(player); }
inline std::uint16_t PortOf(std::int32_t player) { return static_cast<std::uint16_t>(5000 + player); }

// The connection record of `player` in `buffer`, not yet established.
inline void AddConnection(transport::PacketBuffer& buffer, std::int32_t player) {
  buffer.AddConnection(player, ConnOf(player), kPeer, PortOf(player), 1);
}

// Completes the login of `player`'s connection: login step 6 sent and
// acknowledged, so that the connection counts as established.
inline void CompleteLogin(transport::PacketBuffer& buffer, std::int32_t player) {
  const auto id = static_cast<std::uint32_t>(player);
  buffer.Send(transport::MakePacket(transport::PacketClass::CommandPacket,
                                    transport::SingleConnection::kLoginStep6Type, ConnOf(player),
                                    id),
              false);
  auto sent = buffer.PollOutgoing();
  ASSERT_NE(sent, nullptr);
  auto ack = transport::MakePacket(transport::PacketClass::AckPacket, 0, ConnOf(player), id);
  ack->SetSequence(sent->Sequence());
  ack->UpdateChecksum();
  ack->SetPeer(kPeer, PortOf(player));
  ASSERT_EQ(buffer.ReceivePacket(std::move(ack)), transport::BufferFault::kNone);
}

}  // namespace voxhall::protocol::test_support
