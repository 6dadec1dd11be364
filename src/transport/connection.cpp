/*
 * Per-connection bookkeeping. The receive filters update the counters and the command in flight,
 * and NextOutgoing hands out one datagram per call in a fixed priority. The timing queries tell
 * the table when to look at the record again. Stop-and-wait ties these together: a command leaves
 * ReliableQueue only while InFlight is empty, and a matching acknowledgement empties it.
 * Round-trip samples feed AddRttSample, whose ResendTimeout paces the retransmissions.
 */
#include "transport/connection.h"

#include <algorithm>
#include <numeric>

namespace voxhall::transport {

namespace {

// num / den rounded to the nearest integer, halves to the even one. den > 0.
std::int64_t RoundHalfEven(std::int64_t num, std::int64_t den) {
  std::int64_t q = num / den;
  std::int64_t r = num % den;
  // C++ division truncates toward zero. This turns it into floor division, so r lies in [0, den)
  // even for a negative num.
  if (r < 0) {  // floor division
    q -= 1;
    r += den;
  }
  // With den 16, 808 gives q 50, r 8 and a tie with q even, so the answer stays 50. 824 gives q 51
  // and r 8 with q odd, so the answer is 52.
  if (2 * r > den || (2 * r == den && (q & 1) != 0)) ++q;
  return q;
}

// Gaps in voice counters of this size or more are wraps or resets, not loss.
constexpr std::uint32_t kMaxCountedVoiceGap = 10000;

}  // namespace

SingleConnection::SingleConnection(const Clock& clock, std::uint32_t player_id,
                                   std::uint32_t connection_id, std::string peer_address,
                                   std::uint16_t peer_port,
                                   std::uint32_t initial_connection_sequence)
    : PlayerId(player_id),
      ConnectionId(connection_id),
      PeerAddress(std::move(peer_address)),
      PeerPort(peer_port),
      ConnectionSendSeq(initial_connection_sequence),
      ConnectionRecvNext(initial_connection_sequence + 2),
      FirstSendTimer(clock),
      RetransmitTimer(clock),
      LastReceiveTimer(clock),
      LastSendTimer(clock),
      LastPingTimer(clock),
      ClosingTimer(clock) {
  // Sixteen samples of 50 give sum 800, so AverageRtt is 50 and ResendTimeout 60, matching the
  // field defaults. A first real sample moves the mean by only a sixteenth of its difference.
  RttSamples.fill(50);
}

void SingleConnection::AddRttSample(std::int32_t ms) {
  RttSamples[static_cast<std::size_t>(RttIndex)] = ms;
  // The index wraps, so each new sample overwrites the oldest.
  RttIndex = (RttIndex + 1) % kRttSampleCount;
  const std::int64_t sum = std::accumulate(RttSamples.begin(), RttSamples.end(), std::int64_t{0});
  // One sample of 210 among fifteen 50s gives sum 960, AverageRtt 60 and ResendTimeout 960 * 3 /
  // 40 = 72.
  AverageRtt = static_cast<std::int32_t>(RoundHalfEven(sum, kRttSampleCount));
  // sum / 16 * 1.2 == sum * 3 / 40, kept exact.
  ResendTimeout = static_cast<std::int32_t>(std::max<std::int64_t>(10, RoundHalfEven(sum * 3, 40)));
}

bool SingleConnection::AcceptCommand(std::uint32_t sequence, std::uint16_t resend_count,
                                     std::size_t size) {
  PacketsReceived += 1;
  BytesReceived += size;
  // The acknowledgement is queued before the order check, so a repeated or out-of-order command is
  // acknowledged too.
  auto ack = MakePacket(PacketClass::AckPacket, resend_count, ConnectionId, PlayerId);
  ack->SetSequence(sequence);
  DirectQueue.Push(std::move(ack));
  // Only the exact next sequence advances. With CommandRecvNext 5, both 4 (a repeat) and 6 (ahead)
  // answer false and leave it at 5.
  if (sequence != CommandRecvNext) return false;
  CommandRecvNext += 1;
  return true;
}

bool SingleConnection::HandleAck(std::uint32_t sequence, std::uint16_t resend_count,
                                 const Stopwatch& now) {
  PacketsReceived += 1;
  BytesReceived += kAckLength;
  // An acknowledgement for anything other than the command in flight changes only the counters.
  if (!InFlight || InFlight->Sequence() != sequence) return false;
  if (resend_count == 0) {
    // The sample is measured from the first transmission. A reading of 0 or less, such as from a
    // restarted timer, gives no sample.
    const std::int32_t rtt = Since(FirstSendTimer, now);
    if (rtt > 0) AddRttSample(rtt);
  } else {
    // Which transmission was answered is unknown: no sample.
    PacketsLost += resend_count;
  }
  if (State == csConnecting && InFlight->PacketType() == kLoginStep6Type) State = csConnected;
  // The close completes with the acknowledgement of the last command queued
  // before it, so the packet sent with the close (the departure notice) still
  // reaches the client.
  if (State == csClosing && ReliableQueue.Empty()) State = csClosed;
  // Emptying InFlight lets NextOutgoing take the next command from ReliableQueue.
  InFlight.reset();
  return true;
}

void SingleConnection::CountDelivered(const Packet& packet) {
  if (packet.Class() == PacketClass::CommandPacket) return;
  PacketsReceived += 1;
  BytesReceived += packet.Size();
}

void SingleConnection::AcceptVoiceCounter(std::uint16_t counter) {
  // With VoiceRecvNext 10, counter 14 counts 4 lost and makes 15 expected. Counter 65534 makes
  // VoiceRecvNext 65535, which wraps to 0.
  if (counter < VoiceRecvNext) return;
  const std::uint32_t gap = counter - VoiceRecvNext;
  if (gap < kMaxCountedVoiceGap) PacketsLost += gap;
  VoiceRecvNext = counter + 1u;
  if (VoiceRecvNext >= 65535) VoiceRecvNext = 0;
}

bool SingleConnection::AcceptConnectionSequence(std::uint32_t sequence) {
  // With ConnectionRecvNext 7, sequence 9 counts 2 lost and moves it to 10, after which a late 8
  // is refused.
  if (sequence < ConnectionRecvNext) return false;
  PacketsLost += sequence - ConnectionRecvNext;
  ConnectionRecvNext = sequence + 1;
  return true;
}

void SingleConnection::SetPeer(const std::string& address, std::uint16_t port) {
  PeerAddress = address;
  PeerPort = port;
}

std::unique_ptr<Packet> SingleConnection::NextOutgoing(const Stopwatch& now) {
  std::unique_ptr<Packet> packet;
  // Acknowledgements and voice carry no checksum; the queues hold nothing
  // else of their classes (ConnectionTable::Queue).
  bool checksummed = true;
  if (!DirectQueue.Empty()) {
    packet = DirectQueue.Pop();
    checksummed = false;
  } else if (InFlight && Since(RetransmitTimer, now) > ResendTimeout) {
    InFlight->SetResendCount(static_cast<std::uint16_t>(InFlight->ResendCount() + 1));
    RetransmitTimer.Start();
    // The caller gets a copy; InFlight stays here for further retransmissions.
    packet = std::make_unique<Packet>(*InFlight);
  } else if (!InFlight && !ReliableQueue.Empty()) {
    InFlight = ReliableQueue.Pop();
    // The sequence is assigned when the command is sent, not when it is queued, so sequences
    // follow the order sent.
    CommandSendSeq += 1;
    InFlight->SetSequence(CommandSendSeq);
    InFlight->SetConnectionId(ConnectionId);
    InFlight->SetResendCount(0);
    FirstSendTimer.Start();
    RetransmitTimer.Assign(FirstSendTimer);
    packet = std::make_unique<Packet>(*InFlight);
  } else if (!VoiceQueue.Empty()) {
    packet = VoiceQueue.Pop();
    VoiceSendCounter += 1;
    // The counter runs up to 65535; the voice packet after that one carries 0.
    if (VoiceSendCounter > 65535) VoiceSendCounter = 0;
    packet->SetVoiceCounter(static_cast<std::uint16_t>(VoiceSendCounter));
    packet->SetConnectionId(ConnectionId);
    checksummed = false;
  } else if (!ConnectionQueue.Empty()) {
    packet = ConnectionQueue.Pop();
    ConnectionSendSeq += 1;
    packet->SetSequence(ConnectionSendSeq);
    packet->SetConnectionId(packet->PacketType() == kLoginReplyType ? 0 : ConnectionId);
  } else {
    return nullptr;
  }
  // The checksum is written last, after the sequence and ConnectionId are set.
  if (checksummed) packet->UpdateChecksum();
  packet->SetPeer(PeerAddress, PeerPort);
  LastSendTimer.Start();
  PacketsSent += 1;
  BytesSent += packet->Size();
  return packet;
}

std::int32_t SingleConnection::TimeUntilSend(const Stopwatch& now) {
  if (!InFlight) return kIdleSendWaitMs;
  // With ResendTimeout 72 and 50 ms since the last transmission, 22 ms are left; an overdue
  // retransmission answers 0.
  return std::max(0, ResendTimeout - Since(RetransmitTimer, now));
}

std::int32_t SingleConnection::StateTimeout() const {
  switch (State) {
    case csConnecting: return ConnectingTimeout;
    case csConnected: return ConnectedTimeout;
    case csClosing: return ClosingTimeout;
    case csClosed: break;
  }
  return 0;
}

std::int32_t SingleConnection::TimeUntilTimeout(const Stopwatch& now) {
  // A Failed record has timed out at once, whatever its timers say.
  if (Failed) return 0;
  Stopwatch& since = State == csClosing ? ClosingTimer : LastReceiveTimer;
  std::int32_t left = std::max(0, StateTimeout() - Since(since, now));
  // An unacknowledged command caps the answer. A connected record silent for 1 s has 14 s left,
  // but if InFlight was first sent 14.5 s ago only 500 ms remain.
  if (InFlight && State != csClosing) {
    left = std::min(left, std::max(0, ConnectedTimeout - Since(FirstSendTimer, now)));
  }
  return left;
}

void SingleConnection::BeginClosing() {
  State = csClosing;
  ClosingTimer.Start();
}

bool SingleConnection::IsClosed(const Stopwatch& now) {
  // Measured from the close request, not from the last datagram: a client
  // that keeps sending cannot keep a closing connection open.
  if (State == csClosing && Since(ClosingTimer, now) >= ClosingTimeout) State = csClosed;
  return State == csClosed;
}

}  // namespace voxhall::transport
