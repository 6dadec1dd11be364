/*
 * Classifies, checksums and builds datagrams of the voice protocol. Class reads the magic and
 * checks the class's minimum length. IsValidPacket adds the checksum test, which ChecksumOffset
 * limits to command and connection packets. UpdateChecksum and ChecksumValid apply the same
 * checksum rules but throw PacketError for a buffer of no class. MakePacket sizes a fresh buffer
 * to the header and writes its first four fields.
 */
#include "transport/packet.h"

#include <cassert>

#include "transport/crc.h"

namespace voxhall::transport {

std::size_t HeaderLength(PacketClass cls) {
  switch (cls) {
    case PacketClass::CommandPacket: return kCommandHeaderLength;
    case PacketClass::AckPacket: return kAckLength;
    case PacketClass::VoiceC2SPacket: return kVoiceC2SHeaderLength;
    case PacketClass::VoiceS2CPacket: return kVoiceS2CHeaderLength;
    case PacketClass::ConnectionPacket: return kConnectionHeaderLength;
    case PacketClass::None: break;
  }
  // Reached only for None or a value outside the enum; 0 stands for no length and no magic.
  return 0;
}

std::uint16_t MagicOf(PacketClass cls) {
  switch (cls) {
    case PacketClass::CommandPacket: return kCommandMagic;
    case PacketClass::AckPacket: return kAckMagic;
    case PacketClass::VoiceC2SPacket: return kVoiceC2SMagic;
    case PacketClass::VoiceS2CPacket: return kVoiceS2CMagic;
    case PacketClass::ConnectionPacket: return kConnectionMagic;
    case PacketClass::None: break;
  }
  return 0;
}

Packet::Packet(std::span<const std::uint8_t> bytes) : data_(bytes.begin(), bytes.end()) {}

Packet::Packet(std::span<const std::uint8_t> bytes, std::string peer_address,
               std::uint16_t peer_port)
    : Packet(bytes) {
  SetPeer(std::move(peer_address), peer_port);
}

void Packet::Resize(std::size_t size) {
  // Reserving exactly the size keeps vector growth from doubling the capacity; shrink_to_fit after
  // a shrink asks for the surplus back, which the standard allows but does not require.
  if (size > data_.capacity()) data_.reserve(size);  // exactly, not doubled
  data_.resize(size);
  if (data_.capacity() > size) data_.shrink_to_fit();
}

PacketClass Packet::Class() const {
  const std::size_t size = data_.size();
  // 16 bytes is the least any class needs, so shorter buffers are rejected before the magic is
  // read.
  if (size < kAckLength) return PacketClass::None;  // the shortest class
  switch (Magic()) {
    case kCommandMagic:
      return size >= kCommandHeaderLength ? PacketClass::CommandPacket : PacketClass::None;
    case kConnectionMagic:
      return size >= kConnectionHeaderLength ? PacketClass::ConnectionPacket : PacketClass::None;
    case kVoiceS2CMagic:
      return size >= kVoiceS2CHeaderLength ? PacketClass::VoiceS2CPacket : PacketClass::None;
    // Ack and client voice packets need 16 bytes, which the check above has already ensured.
    case kAckMagic: return PacketClass::AckPacket;
    case kVoiceC2SMagic: return PacketClass::VoiceC2SPacket;
    default: return PacketClass::None;
  }
}

std::size_t Packet::ChecksumOffset(PacketClass cls) {
  switch (cls) {
    case PacketClass::CommandPacket: return kCommandChecksumOffset;
    case PacketClass::ConnectionPacket: return kConnectionChecksumOffset;
    default: return 0;
  }
}

bool Packet::ChecksumMatches(PacketClass cls) const {
  const std::size_t offset = ChecksumOffset(cls);
  // Offset 0 marks the unprotected classes, whose checksum is never checked.
  if (offset == 0) return true;
  // The CRC-32 runs over the whole datagram with the four checksum bytes taken as 0, so it can be
  // compared with the value stored there.
  return U32At(offset) == Crc32WithZeroedField(data_.data(), data_.size(), offset);
}

bool Packet::IsValidPacket() const {
  const PacketClass cls = Class();
  return cls != PacketClass::None && ChecksumMatches(cls);
}

void Packet::UpdateChecksum() {
  const PacketClass cls = Class();
  if (cls == PacketClass::None) throw PacketError();
  const std::size_t offset = ChecksumOffset(cls);
  if (offset == 0) return;
  SetU32At(offset, Crc32WithZeroedField(data_.data(), data_.size(), offset));
}

bool Packet::ChecksumValid() const {
  const PacketClass cls = Class();
  if (cls == PacketClass::None) throw PacketError();
  return ChecksumMatches(cls);
}

std::uint32_t Packet::GetPlayerId() const {
  if (Class() == PacketClass::None) throw PacketError();
  return PlayerId();
}

std::uint32_t Packet::GetConnectionId() const {
  if (Class() == PacketClass::None) throw PacketError();
  return ConnectionId();
}

std::unique_ptr<Packet> MakePacket(PacketClass cls, std::uint16_t packet_type,
                                   std::uint32_t connection_id, std::uint32_t player_id) {
  assert(cls != PacketClass::None);
  auto packet = std::make_unique<Packet>();
  // Resize zero-fills the header, so every field not set below stays 0 until the sender writes it.
  packet->Resize(HeaderLength(cls));
  packet->SetU16At(kMagicOffset, MagicOf(cls));
  packet->SetPacketType(packet_type);
  packet->SetConnectionId(connection_id);
  packet->SetPlayerId(player_id);
  return packet;
}

}  // namespace voxhall::transport
