// The connection table's per-connection rules without a lock or a queue
// around them: what a record makes of each received datagram in each state,
// what may be queued for it, and the events and datagrams it gives out.
#include "transport/connection_table.h"

#include <gtest/gtest.h>

#include <vector>

#include "test_packets.h"

namespace voxhall::transport {
namespace {

using namespace testing;  // NOLINT: the packet builders

constexpr std::uint32_t kPlayer = 7;
constexpr std::uint32_t kConn = 1007;

class ConnectionTableTest : public ::testing::Test {
 protected:
  ConnectionTableTest() { EXPECT_TRUE(table_.Add(kPlayer, kConn, kPeer, kPeerPort, 1)); }

  SingleConnection& Record() { return *table_.Find(kPlayer); }

  std::vector<std::unique_ptr<Packet>> TakeAll() {
    std::vector<std::unique_ptr<Packet>> out;
    std::int32_t wait = 0;
    while (table_.TakeOutgoing(out, 64, Stopwatch(clock_), 1000, wait) > 0) {
    }
    return out;
  }

  ManualClock clock_;
  ConnectionTable table_{clock_};
};

// One row per datagram and state: the fault, whether the packet goes on to
// the listener, and what the record queued in answer.
TEST_F(ConnectionTableTest, ReceivedDatagramsByClassAndState) {
  struct Case {
    const char* name;
    ConnectionState state;
    std::unique_ptr<Packet> (*make)();
    bool listener_has_room;
    BufferFault fault;
    bool deliver;
    std::int32_t acks_queued;
    std::int32_t pongs_queued;
  };
  const Case cases[] = {
      {"voice while logging in", csConnecting, [] { return Voice(kPlayer, kConn, 1); }, true,
       BufferFault::kVoiceDuringLogin, false, 0, 0},
      {"voice", csConnected, [] { return Voice(kPlayer, kConn, 1); }, true, BufferFault::kNone,
       true, 0, 0},
      {"voice while closing", csClosing, [] { return Voice(kPlayer, kConn, 1); }, true,
       BufferFault::kNone, false, 0, 0},
      {"voice after close", csClosed, [] { return Voice(kPlayer, kConn, 1); }, true,
       BufferFault::kRecvAfterClose, false, 0, 0},
      {"command", csConnected, [] { return Command(kPlayer, kConn, 1); }, true,
       BufferFault::kNone, true, 1, 0},
      {"command without room", csConnected, [] { return Command(kPlayer, kConn, 1); }, false,
       BufferFault::kQueueFull, false, 0, 0},
      {"repeated command", csConnected, [] { return Command(kPlayer, kConn, 0); }, false,
       BufferFault::kNone, false, 1, 0},
      {"command while closing", csClosing, [] { return Command(kPlayer, kConn, 1); }, true,
       BufferFault::kCommandWhileClosing, false, 1, 0},
      {"ping", csConnected, [] { return Connection(kPlayer, kConn, kPingType, 3); }, true,
       BufferFault::kNone, false, 0, 1},
      {"ping while logging in", csConnecting,
       [] { return Connection(kPlayer, kConn, kPingType, 3); }, true, BufferFault::kNone, false,
       0, 0},
      {"old ping", csConnected, [] { return Connection(kPlayer, kConn, kPingType, 1); }, true,
       BufferFault::kNone, false, 0, 0},
      {"wrong connection id", csConnected, [] { return Voice(kPlayer, kConn + 1, 1); }, true,
       BufferFault::kWrongConnection, false, 0, 0},
      {"other address", csConnected,
       [] {
         auto p = Voice(kPlayer, kConn, 1);
         p->SetPeer("127.0.0.2", kPeerPort);
         return p;
       },
       true, BufferFault::kWrongConnection, false, 0, 0},
      {"no such player", csConnected, [] { return Voice(kPlayer + 1, kConn, 1); }, true,
       BufferFault::kNone, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    table_.Remove(kPlayer);
    ASSERT_TRUE(table_.Add(kPlayer, kConn, kPeer, kPeerPort, 1));
    Record().State = c.state;
    std::unique_ptr<Packet> packet = c.make();
    const ConnectionTable::Received r = table_.Receive(packet, packet->Class(), c.listener_has_room);
    EXPECT_EQ(r.fault, c.fault);
    EXPECT_EQ(r.deliver, c.deliver);
    if (c.deliver) {
      EXPECT_NE(packet, nullptr);  // left in place for the listener
    }
    EXPECT_EQ(Record().DirectQueue.Count(), c.acks_queued);
    EXPECT_EQ(Record().ConnectionQueue.Count(), c.pongs_queued);
    EXPECT_EQ(r.wake_sender, c.acks_queued + c.pongs_queued > 0);
  }
}

// What may be queued for a record, and a client that stops taking commands
// is reported as timed out at once.
TEST_F(ConnectionTableTest, QueueRefusalsAndAFullCommandQueue) {
  EXPECT_EQ(table_.Queue(Outgoing(PacketClass::VoiceS2CPacket, kPlayer), false),
            BufferFault::kVoiceToUnconnected);
  EXPECT_EQ(table_.Queue(Outgoing(PacketClass::AckPacket, kPlayer), false),
            BufferFault::kInvalidPacketOnBuffer);
  EXPECT_EQ(table_.Queue(Outgoing(PacketClass::CommandPacket, kPlayer + 1), false),
            BufferFault::kNone);  // no such player: left with the caller
  Record().State = csConnected;
  EXPECT_EQ(table_.Queue(Outgoing(PacketClass::VoiceS2CPacket, kPlayer), false),
            BufferFault::kNone);

  BufferFault last = BufferFault::kNone;
  for (int i = 0; i <= 1024 && last == BufferFault::kNone; ++i) {
    last = table_.Queue(Outgoing(PacketClass::CommandPacket, kPlayer), false);
  }
  EXPECT_EQ(last, BufferFault::kQueueFull);
  EXPECT_TRUE(Record().Failed);
  auto event = table_.NextEvent(Stopwatch(clock_));
  ASSERT_TRUE(event.has_value());
  EXPECT_EQ(event->kind, beTimeout);
  EXPECT_EQ(event->player_id, kPlayer);

  // Closing takes nothing new.
  Record().Failed = false;
  Record().State = csClosing;
  EXPECT_EQ(table_.Queue(Outgoing(PacketClass::CommandPacket, kPlayer), false),
            BufferFault::kSendToClosing);
}

// A record asked to close after its last command closes with that command's
// acknowledgement, and is reported closed until it is removed; its login no
// longer counts.
TEST_F(ConnectionTableTest, CloseAfterTheLastCommandIsReportedUntilRemoved) {
  Record().State = csConnected;
  EXPECT_EQ(table_.Queue(Outgoing(PacketClass::CommandPacket, kPlayer), true), BufferFault::kNone);
  EXPECT_EQ(Record().State, csClosing);
  auto sent = TakeAll();
  ASSERT_EQ(sent.size(), 1u);
  std::unique_ptr<Packet> ack = Ack(kPlayer, kConn, sent[0]->Sequence());
  EXPECT_TRUE(table_.Receive(ack, PacketClass::AckPacket, true).wake_sender);
  EXPECT_EQ(Record().State, csClosed);
  for (int call = 0; call < 2; ++call) {
    auto event = table_.NextEvent(Stopwatch(clock_));
    ASSERT_TRUE(event.has_value());
    EXPECT_EQ(event->kind, beClosed);
  }
  EXPECT_EQ(table_.Remove(kPlayer, kConn + 1), nullptr);  // another connection's id
  EXPECT_NE(table_.Remove(kPlayer, kConn), nullptr);
  EXPECT_FALSE(table_.NextEvent(Stopwatch(clock_)).has_value());
  EXPECT_EQ(table_.Count(), 0u);
}

// A due reminder of a record that is still alive is renewed without an
// event, so that the voice path need not leave its frames to the listener
// for it; a record that has timed out stays due until NextEvent reports it.
TEST_F(ConnectionTableTest, DueRemindersOfLiveRecordsAreRenewedWithoutAnEvent) {
  Record().State = csConnected;  // its reminder is at the login's 2 s
  clock_.AdvanceMs(Record().ConnectingTimeout + 1);
  EXPECT_TRUE(table_.EventDue(clock_.Now()));
  EXPECT_FALSE(table_.EventDueAfterReminders(Stopwatch(clock_)));
  EXPECT_FALSE(table_.EventDue(clock_.Now()));  // renewed for the connected time-out
  EXPECT_FALSE(table_.NextEvent(Stopwatch(clock_)).has_value());

  clock_.AdvanceMs(Record().ConnectedTimeout);
  for (int call = 0; call < 2; ++call) EXPECT_TRUE(table_.EventDueAfterReminders(Stopwatch(clock_)));
  auto event = table_.NextEvent(Stopwatch(clock_));
  ASSERT_TRUE(event.has_value());
  EXPECT_EQ(event->kind, beTimeout);
}

}  // namespace
}  // namespace voxhall::transport
