// VHUDPListener: the protocol thread of one virtual server. It takes one
// event at a time from the packet buffer (a received packet, a connection
// that went silent, a connection that finished closing), looks up the
// sending player and hands the packet to the dispatch table (dispatch.h)
// while it holds the player-list lock and, inside it, the channel-list lock.
// Only the listener changes the server's players and channels while the
// server runs. Events are handled one at a time by whoever holds the turn
// (EventTurn): the listener thread for each event it takes from the buffer,
// and the socket's reading thread for the voice it received that is next in
// line (the voice path, host/voice_path.h), so that one thread receives,
// relays and writes a frame and events keep their order.
// This file holds the loop and the stop; the handlers, and the departure of
// a player (player_commands.h), live in one file per family.
//
// Start, Terminate, Join and RemoveAllClients are called by the owning
// virtual server, TryTakeTurn by its socket's reading thread, RunAction
// by the administration interfaces (moderation.h), HandlePendingEvents by a
// harness that runs no listener thread; everything else runs on the
// listener thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string_view>
#include <thread>

#include "log/rate_limiter.h"
#include "protocol/channels.h"
#include "protocol/client_list.h"
#include "protocol/handler_context.h"
#include "protocol/notifications.h"
#include "protocol/server_data.h"
#include "protocol/failed_logins.h"
#include "transport/clock.h"
#include "transport/packet_buffer.h"

namespace voxhall::storage {
class FreeBase;
}

namespace voxhall::protocol {

class VHUDPListener {
 public:
  // Every reference must outlive the thread. `database` (may be null: no
  // stored channels or users) is used by the listener thread; `clock` paces
  // the rate limit of network-triggered log lines.
  VHUDPListener(ServerData& server, transport::PacketBuffer& buffer, ClientList& clients,
                Channels& channels, storage::FreeBase* database,
                const transport::Clock& clock = transport::DefaultClock());
  ~VHUDPListener();
  VHUDPListener(const VHUDPListener&) = delete;
  VHUDPListener& operator=(const VHUDPListener&) = delete;

  // Lets the thread that relayed voice write it itself once the event is
  // done: `write_ready` writes what the buffer has ready
  // (VHUDPSender::WriteReady). Without it the relay wakes the sender for
  // every frame. Called before Start.
  void SetWriter(std::function<void()> write_ready) { write_ready_ = std::move(write_ready); }
  // The server's bans, checked at every login request (must outlive the
  // thread). Called before Start.
  void SetBans(BanList* bans) { bans_ = bans; }

  void Start();

  // The turn to handle events. The listener thread holds it while it takes
  // an event from the buffer and handles it; another thread that holds it
  // may hand the buffer received packets and handle the voice that comes
  // back as next in line (PacketBuffer::ReceivePackets), which no event can
  // then overtake. Movable; gives the turn back when it ends.
  class EventTurn {
   public:
    EventTurn() = default;  // empty
    // Whether the turn was had (TryTakeTurn may come back empty).
    explicit operator bool() const { return lock_.owns_lock(); }
    // Handles one event as the listener thread would (a received voice
    // frame: its relay). Answers whether relayed voice was queued that the
    // caller is to write (the writer's WriteReady) once it has released
    // the turn.
    bool Handle(transport::IncomingEvent& event) { return listener_->ProcessEvent(event); }
    void Release() {
      if (lock_.owns_lock()) lock_.unlock();
    }

   private:
    friend class VHUDPListener;
    EventTurn(VHUDPListener& listener, std::unique_lock<std::mutex> lock)
        : listener_(&listener), lock_(std::move(lock)) {}
    VHUDPListener* listener_ = nullptr;
    std::unique_lock<std::mutex> lock_;
  };
  // The turn when no other thread holds it, or an empty one: the caller
  // then leaves the events to the listener thread.
  EventTurn TryTakeTurn() { return EventTurn(*this, std::unique_lock(process_mu_, std::try_to_lock)); }

  // Handles, on the calling thread, every event the buffer has ready now
  // (received packets, and the connection events due on the buffer's clock)
  // under the same lock as the listener thread, and writes the relayed voice
  // as the thread does; answers how many events it handled. For harnesses and
  // tests that drive the listener without its thread: they call this instead
  // of Start, having put the channels in place themselves.
  int HandlePendingEvents();

  // Asks the thread to end; it leaves once the buffer reports that it stopped.
  void Terminate() { terminated_ = true; }
  void Join();

  // Tells every player that the server stops (each one only of its own
  // removal, reason 4), closes its connection and frees its record. Called
  // by the stopping thread; takes the player-list lock.
  void RemoveAllClients();

  // Runs `action` from another thread as an event of its own: between two
  // events of the listener, holding the player-list lock and, inside it, the
  // channel-list lock, with a context that has no packet and no sender. A
  // failure inside it is logged under `name`. The caller may hold the server
  // list's lock but none of this server's.
  void RunAction(std::string_view name, const std::function<void(HandlerContext&)>& action);

 private:
  void Execute();
  // Between events, every kMemoryCheckInterval: gives the memory freed
  // after a burst (the notices of mass logins) back to the system once the
  // memory in use has fallen by kKeepFreedBytes, or by half
  // (platform/freed_memory.h).
  void ReturnFreedMemory();
  static constexpr std::chrono::seconds kMemoryCheckInterval{5};
  static constexpr std::size_t kKeepFreedBytes = 16u << 20;
  // Answers whether the event queued relayed voice that is still to be
  // written.
  bool ProcessEvent(transport::IncomingEvent& event);
  HandlerContext MakeContext();

  ServerData& server_;
  transport::PacketBuffer& buffer_;
  ClientList& clients_;
  Channels& channels_;
  storage::FreeBase* database_;
  const transport::Clock& clock_;
  log::LogRateLimiter log_limiter_;
  FailedLogins failed_logins_;  // used under process_mu_
  std::function<void()> write_ready_;
  BanList* bans_ = nullptr;
  // The turn: held while an event is taken from the buffer and handled, by
  // the listener thread or by the holder of an EventTurn.
  std::mutex process_mu_;

  std::chrono::steady_clock::time_point next_memory_check_{};  // listener thread only

  std::atomic<bool> terminated_{false};
  std::thread thread_;
};

}  // namespace voxhall::protocol
