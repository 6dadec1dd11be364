// ServerObject: one virtual server, a named set of settings from its
// configuration section plus, while it runs, its voice path (socket, packet
// buffer and writer, voice_path.h), its listener thread, player list and
// channel list. Started, stopped and found through VirtualServerList.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "host/voice_path.h"
#include "protocol/ban_list.h"
#include "protocol/channels.h"
#include "protocol/client_list.h"
#include "protocol/server_data.h"
#include "protocol/udp_listener.h"
#include "transport/packet_buffer.h"

namespace voxhall::storage {
class FreeBase;
}

namespace voxhall::host {

// A number never handed out before (1, 2, ...); any thread.
std::uint64_t NextServerSerial();

struct ServerObject {
  ServerObject() = default;
  ~ServerObject() { ReleaseParts(); }
  ServerObject(const ServerObject&) = delete;
  ServerObject& operator=(const ServerObject&) = delete;

  // Unique among every server object the process ever creates, so that a
  // holder of an old reference (the query interface's snapshots) can tell a
  // server it knew from a new one that took its place or its address.
  const std::uint64_t Serial = NextServerSerial();
  // The configuration section name, e.g. "server_cfg Default"; unique in the list.
  std::string Key;
  protocol::ServerData Data;

  // Run-time parts, present while the server runs. Destroyed in reverse
  // order of declaration only after StopServer has joined every thread.
  // The server's bans, loaded at start; declared first so that it outlives
  // the listener that checks it.
  std::unique_ptr<protocol::BanList> Bans;
  std::unique_ptr<protocol::ClientList> Clients;
  std::unique_ptr<protocol::Channels> Channels;
  std::unique_ptr<VoicePath> Voice;
  std::unique_ptr<protocol::VHUDPListener> ListenerThread;

  // The packet buffer of the voice path, or null while the server is
  // stopped.
  transport::PacketBuffer* PacketBuffer() const { return Voice ? &Voice->Buffer() : nullptr; }

  // With the bans, player and channel lists made: makes the voice path and
  // the listener, joins them, starts the listener and opens the socket on
  // `bound_ip` and Data.UDPPort. Answers false, with the reason in `error`,
  // when the socket cannot be opened; the caller then releases the parts.
  bool StartThreads(const std::string& bound_ip, storage::FreeBase* database, std::string& error);
  // Stops the voice path (its buffer, writer and socket), joins the
  // listener, and frees them. The player and channel lists stay. No
  // datagram reaches the buffer after the socket's reading thread has ended,
  // so the buffer is freed only then.
  void StopThreads();
  // StopThreads, then frees the player and channel lists too, without
  // telling players or storing channels (that is StopServer's job).
  void ReleaseParts();

  bool Running() const { return Voice != nullptr && Voice->Running(); }
};

// The default welcome message of a new server section.
extern const char* const kDefaultWelcomeMessage;

}  // namespace voxhall::host
