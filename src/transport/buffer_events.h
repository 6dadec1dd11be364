// What the packet buffer and its connection table report: the events the
// listener takes (IncomingEvent), and why a datagram was not taken
// (BufferFault, with the texts the log shows). Plain values, any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>

#include "transport/packet.h"

namespace voxhall::transport {

// What PollIncoming reports; the values are fixed.
enum BufferEvent : std::uint8_t {
  bePacket = 0,    // a received packet
  beTimeout = 1,   // the connection has been silent longer than its state allows
  beClosed = 2,    // the connection has finished closing
  beStopping = 3,  // the buffer is stopping
};

// Why ReceivePacket or Send did not take a datagram. FaultText gives the
// texts the log shows for them.
enum class BufferFault : std::uint8_t {
  kNone,                   // taken, or dropped silently (no such connection, old packet)
  kInvalidPacket,          // "Invalid Packet": no class, or wrong checksum
  kS2CRecvOnServer,        // "S2C recv on Server"
  kWrongConnection,        // "wrong Connection + player combo"
  kRecvAfterClose,         // "recv data after close"
  kCommandWhileClosing,    // "recv command while closing." (acknowledged, not delivered)
  kVoiceDuringLogin,       // "Recv voice data during login"
  kVoiceToUnconnected,     // "Sending voice packet to pre connected, closing or closed connection"
  kSendToClosing,          // "Sending packet to closing or closed connection"
  kInvalidPacketOnBuffer,  // "Invalid packet on buffer"
  kQueueFull,              // "Can't allocate needed memory"
};

inline const char* FaultText(BufferFault fault) {
  switch (fault) {
    case BufferFault::kNone: return "";
    case BufferFault::kInvalidPacket: return "Invalid Packet";
    case BufferFault::kS2CRecvOnServer: return "S2C recv on Server";
    case BufferFault::kWrongConnection: return "wrong Connection + player combo";
    case BufferFault::kRecvAfterClose: return "recv data after close";
    case BufferFault::kCommandWhileClosing: return "recv command while closing.";
    case BufferFault::kVoiceDuringLogin: return "Recv voice data during login";
    case BufferFault::kVoiceToUnconnected:
      return "Sending voice packet to pre connected, closing or closed connection";
    case BufferFault::kSendToClosing: return "Sending packet to closing or closed connection";
    case BufferFault::kInvalidPacketOnBuffer: return "Invalid packet on buffer";
    case BufferFault::kQueueFull: return "Can't allocate needed memory";
  }
  return "";
}

// A buffer fault as an exception, for callers that report it through their
// exception boundary; what() is FaultText(fault()).
class PacketBufferError : public std::runtime_error {
 public:
  explicit PacketBufferError(BufferFault fault)
      : std::runtime_error(FaultText(fault)), fault_(fault) {}
  BufferFault fault() const { return fault_; }

 private:
  BufferFault fault_;
};

struct IncomingEvent {
  std::uint32_t player_id = 0;  // the packet's PlayerId (0 for a login request) or the record's
  // The packet's ConnectionId or the record's. An event concerns a player only
  // when the player's ConnectionId is this one too.
  std::uint32_t connection_id = 0;
  BufferEvent kind = beStopping;
  std::unique_ptr<Packet> packet;  // bePacket only; owned by the caller
};

}  // namespace voxhall::transport
