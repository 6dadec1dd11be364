/*
 * Relays an incoming voice packet by its mode byte: ProgressVoiceData runs one of three senders
 * inside Guarded under that sender's name. Each sender checks the packet's length and builds one
 * RelayedVoice image from the header fields and the voice data. It then asks the fan-out for the
 * receivers and passes both to SendCopies, which stamps one pooled packet per receiver and queues
 * the batch, marking the context as having queued voice.
 */
#include "protocol/voice_relay.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "transport/fifo_list.h"

namespace voxhall::protocol {

using transport::Packet;

namespace {

// Offsets up to 14 mean the same in the incoming and relayed layouts. Offset 16 holds the voice
// data or the whisper target count in an incoming packet, but the speaker id in a relayed one.
// Offset 20 exists only in the relayed layout.
constexpr std::size_t kModeOffset = 2;
constexpr std::size_t kVoiceByteOffset = 3;
constexpr std::size_t kVoiceWordOffset = 14;
constexpr std::size_t kVoiceDataOffset = 16;
constexpr std::size_t kTargetCountOffset = 16;
constexpr std::size_t kFirstTargetOffset = 17;
constexpr std::size_t kTargetSize = 5;
constexpr std::size_t kSpeakerOffset = 16;
constexpr std::size_t kSpeakerCounterOffset = 20;

constexpr const char* kToChannelNoMemory =
    "TVHUDPListener.ProgressVoiceData_SendVoiceDataToChannel, unable to allocate memory";
constexpr const char* kToParentNoMemory =
    "TVHUDPListener.ProgressVoiceData_SendVoiceDataToParentChannel, unable to allocate memory";
constexpr const char* kNoParentChannel =
    "TVHUDPListener.ProgressVoiceData_SendVoiceDataToParentChannel, unable to get parentchannel";

// Stamps a copy of the frame for each receiver into packets from the
// buffer's pool and queues them all with one lock acquisition; the thread
// handling the event then writes them, or else the sender is woken once.
// Receivers whose queues are full miss the frame.
void SendCopies(HandlerContext& ctx, const char* name, const RelayedVoice& voice,
                const std::vector<VoiceReceiver>& receivers) {
  // An empty receiver list returns before any packet is taken from the pool, so queued_voice keeps
  // its value.
  if (receivers.empty()) return;
  std::vector<std::unique_ptr<Packet>> copies;
  Guarded(ctx, name, [&] {
    ctx.buffer.Pool().Take(receivers.size(), copies);
    for (std::size_t i = 0; i < receivers.size(); ++i) {
      voice.Fill(*copies[i], *receivers[i].player, receivers[i].mode);
    }
  });
  // copies is matched to receivers by index. Unless there is exactly one packet per receiver, the
  // frame is dropped for every receiver rather than sent as a partial batch.
  if (copies.size() != receivers.size()) return;
  ctx.queued_voice = true;
  // One line for the frame, however many receivers were backed up: an
  // overloaded relay must not spend its time building log lines.
  const std::size_t refused = ctx.buffer.SendAll(copies, !ctx.writes_after_event);
  // Only accepted copies are counted: five receivers with two refused add three.
  ctx.buffer.Counters().Add(ctx.buffer.Counters().voice_frames_relayed, copies.size() - refused);
  if (refused > 0) {
    ctx.LogListenerError(name, transport::FIFOListError("Can't allocate needed memory"));
  }
}

// Modes 0 and 2: the players of the speaker's own channel hear it, provided
// the speaker may speak to `permission_channel`.
void RelayToOwnChannel(HandlerContext& ctx, const char* name, const ChannelRec* permission_channel,
                       const RelayedVoice& voice, std::uint8_t mode) {
  std::vector<VoiceReceiver> receivers;
  ctx.clients.fan_out().ToOwnChannel(*ctx.sender, permission_channel, mode, ctx.channels,
                                     ctx.server.ServerType, receivers);
  SendCopies(ctx, name, voice, receivers);
}

void SendVoiceDataToChannel(HandlerContext& ctx) {
  const Packet& in = *ctx.packet;
  // A 16-byte packet is only the header, with no voice byte, so it is logged and dropped.
  if (in.Size() <= kVoiceDataOffset) {
    ctx.LogVoiceWarning(kToChannelNoMemory);
    return;
  }
  const RelayedVoice voice(in, ctx.sender->PlayerId, in.Bytes().subspan(kVoiceDataOffset));
  // When the speaker's channel is not found, null is passed and the fan-out yields no receivers.
  // Nothing is sent and nothing is logged.
  RelayToOwnChannel(ctx, "ProgressVoiceData_SendVoiceDataToChannel",
                    ctx.channels.FindChannel(ctx.sender->ChannelId), voice, kVoiceToChannel);
}

void SendVoiceDataToParentChannel(HandlerContext& ctx) {
  const Packet& in = *ctx.packet;
  if (in.Size() <= kVoiceDataOffset) {
    ctx.LogVoiceWarning(kToParentNoMemory);
    return;
  }
  const RelayedVoice voice(in, ctx.sender->PlayerId, in.Bytes().subspan(kVoiceDataOffset));
  const ChannelRec* own = ctx.channels.FindChannel(ctx.sender->ChannelId);
  // Unlike mode 0, a missing own channel or a missing parent is logged and ends the relay.
  const ChannelRec* parent = own ? ctx.channels.FindChannel(own->Parent) : nullptr;
  if (!parent) {
    ctx.LogVoiceWarning(kNoParentChannel);
    return;
  }
  // Permission is judged against the parent, but the receivers are still the players of the
  // speaker's own channel.
  RelayToOwnChannel(ctx, "ProgressVoiceData_SendVoiceDataToParentChannel", parent, voice,
                    kVoiceToParentChannel);
}

// The targets in request order, as sent.
std::vector<WhisperTarget> ReadWhisperTargets(const Packet& in, std::size_t count) {
  // Each target takes 5 bytes after the count byte, so three targets need at least 17 + 15 = 32
  // bytes. A shorter packet throws and nothing is relayed.
  if (in.Size() < kFirstTargetOffset + count * kTargetSize) {
    throw std::out_of_range("voice packet shorter than its whisper targets");
  }
  std::vector<WhisperTarget> targets;
  targets.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = kFirstTargetOffset + i * kTargetSize;
    targets.push_back({in.Data()[at], static_cast<std::int32_t>(in.U32At(at + 1))});
  }
  return targets;
}

void SendVoiceDataWhisper(HandlerContext& ctx) {
  const Packet& in = *ctx.packet;
  if (in.Size() <= kTargetCountOffset) throw std::out_of_range("voice packet without targets");
  const std::size_t count = in.Data()[kTargetCountOffset];
  if (count == 0) return;
  const std::vector<WhisperTarget> targets = ReadWhisperTargets(in, count);
  // The voice data starts after the targets. With two targets it starts at offset 27, so the
  // packet needs at least 28 bytes for anything to be relayed.
  const std::size_t data_offset = kFirstTargetOffset + count * kTargetSize;
  if (in.Size() <= data_offset) return;  // no voice data: nothing to relay
  const ClientObject& speaker = *ctx.sender;
  // The speaker id comes from the sender's ClientObject, not from the PlayerId field of the
  // packet.
  const RelayedVoice voice(in, speaker.PlayerId, in.Bytes().subspan(data_offset));

  std::vector<VoiceReceiver> receivers;
  ctx.clients.fan_out().ToWhisperTargets(speaker, targets, ctx.channels, ctx.server.ServerType,
                                         receivers);
  SendCopies(ctx, "ProgressVoiceData_SendVoiceDataWhisper", voice, receivers);
}

}  // namespace

RelayedVoice::RelayedVoice(const Packet& incoming, std::int32_t speaker_id,
                           std::span<const std::uint8_t> voice_data)
    : image_(transport::kVoiceS2CHeaderLength + voice_data.size()) {
  auto put16 = [this](std::size_t at, std::uint16_t v) {
    image_[at] = static_cast<std::uint8_t>(v);
    image_[at + 1] = static_cast<std::uint8_t>(v >> 8);
  };
  put16(transport::kMagicOffset, transport::kVoiceS2CMagic);
  image_[kVoiceByteOffset] = incoming.Data()[kVoiceByteOffset];
  const std::uint16_t counter = incoming.VoiceCounter();
  // The counter is also written at offset 20 below. This lets the receiver keep the request's
  // counter after the transport replaces this one with the connection's own.
  put16(transport::kVoiceCounterOffset, counter);
  put16(kVoiceWordOffset, incoming.U16At(kVoiceWordOffset));
  const auto speaker = static_cast<std::uint32_t>(speaker_id);
  // The 32-bit id is written as two halves, low half first: id 0x00012345 becomes bytes 45 23 01
  // 00 at offsets 16 to 19.
  put16(kSpeakerOffset, static_cast<std::uint16_t>(speaker));
  put16(kSpeakerOffset + 2, static_cast<std::uint16_t>(speaker >> 16));
  put16(kSpeakerCounterOffset, counter);
  std::copy(voice_data.begin(), voice_data.end(),
            image_.begin() + transport::kVoiceS2CHeaderLength);
}

std::unique_ptr<Packet> RelayedVoice::For(const ClientObject& receiver, std::uint8_t mode) const {
  auto packet = std::make_unique<Packet>();
  Fill(*packet, receiver, mode);
  return packet;
}

// Assign copies the whole image, mode byte and ids included, so it must come before the three
// stamps. Those stamps are the only bytes in which one receiver's copy differs from another's.
void RelayedVoice::Fill(Packet& packet, const ClientObject& receiver, std::uint8_t mode) const {
  packet.Assign(image_);
  packet.Buffer()[kModeOffset] = mode;
  packet.SetConnectionId(static_cast<std::uint32_t>(receiver.ConnectionId));
  packet.SetPlayerId(static_cast<std::uint32_t>(receiver.PlayerId));
}

bool CheckPlayerCanSpeakToChannel(HandlerContext& ctx, const ClientObject* player,
                                  const ChannelRec* channel) {
  bool may = false;
  Guarded(ctx, "CheckPlayerCanSpeakToChannel", [&] {
    // A null player or channel short-circuits to false without calling MaySpeakTo.
    may = player && channel && MaySpeakTo(*player, *channel, ctx.channels, ctx.server.ServerType);
  });
  return may;
}

void ProgressVoiceData(HandlerContext& ctx) {
  // Modes other than 0, 1 and 2 are dropped without a log line.
  switch (ctx.packet->Data()[kModeOffset]) {
    case kVoiceToChannel:
      Guarded(ctx, "ProgressVoiceData_SendVoiceDataToChannel",
              [&] { SendVoiceDataToChannel(ctx); });
      break;
    case kVoiceWhisper:
      Guarded(ctx, "ProgressVoiceData_SendVoiceDataWhisper", [&] { SendVoiceDataWhisper(ctx); });
      break;
    case kVoiceToParentChannel:
      Guarded(ctx, "ProgressVoiceData_SendVoiceDataToParentChannel",
              [&] { SendVoiceDataToParentChannel(ctx); });
      break;
    default:
      break;
  }
}

}  // namespace voxhall::protocol
