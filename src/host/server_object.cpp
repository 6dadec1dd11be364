/*
 * Builds and tears down a server's run-time parts: StartThreads wires the voice path's buffer, the
 * player and channel lists and the bans into a new listener, then opens the socket. StopThreads
 * and ReleaseParts undo this in reverse, joining the listener before anything it uses is freed.
 */
#include "host/server_object.h"

#include <atomic>
#include <exception>

namespace voxhall::host {

const char* const kDefaultWelcomeMessage =
    "[Welcome to Voxhall Server - news and updates at http://www.voxhall.example/]";

std::uint64_t NextServerSerial() {
  static std::atomic<std::uint64_t> next{1};
  // Relaxed ordering is enough because only uniqueness matters, not ordering against other memory.
  return next.fetch_add(1, std::memory_order_relaxed);
}

bool ServerObject::StartThreads(const std::string& bound_ip, storage::FreeBase* database,
                                std::string& error) {
  // Port 0 would bind a port of the system's choosing, which no client knows.
  if (Data.UDPPort < 1 || Data.UDPPort > 65535) {
    error = "not a port number";
    return false;
  }
  // The voice path comes first because the listener is constructed with a reference to its buffer.
  Voice = std::make_unique<VoicePath>();
  ListenerThread = std::make_unique<protocol::VHUDPListener>(Data, Voice->Buffer(), *Clients,
                                                             *Channels, database);
  // Bans and the voice path's attachment are set before Start, so the listener's thread sees them
  // from its first step.
  ListenerThread->SetBans(Bans.get());
  Voice->Attach(*ListenerThread);
  ListenerThread->Start();
  return Voice->Start(bound_ip, static_cast<std::uint16_t>(Data.UDPPort), error);
}

void ServerObject::StopThreads() {
  if (ListenerThread) ListenerThread->Terminate();
  if (Voice) Voice->Stop();
  // Joined before anything the listener uses is freed.
  if (ListenerThread) ListenerThread->Join();
  // The listener goes before the voice path, since it holds a reference to the voice path's
  // buffer.
  ListenerThread.reset();
  Voice.reset();
}

void ServerObject::ReleaseParts() {
  StopThreads();
  Channels.reset();
  Clients.reset();
  Bans.reset();
}

}  // namespace voxhall::host
