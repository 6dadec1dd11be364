/*
 * Runs one virtual server's protocol loop. Execute first loads or creates the channels, then takes
 * events from the packet buffer one at a time under process_mu_ and hands each to ProcessEvent.
 * ProcessEvent finds the sender, then dispatches the packet or disconnects the player. Locks are
 * taken in the order process_mu_, player list, channel list, both here and in RunAction and
 * HandlePendingEvents. Relayed voice is written through write_ready_ only after the locks are
 * released, and the thread ends once it was terminated and the buffer reports stopping.
 */
#include "protocol/udp_listener.h"

#include <chrono>
#include <exception>
#include <mutex>

#include "common/date_time.h"
#include "log/log.h"
#include "platform/freed_memory.h"
#include "protocol/dispatch.h"
#include "protocol/error_codes.h"
#include "protocol/player_commands.h"

namespace voxhall::protocol {

VHUDPListener::VHUDPListener(ServerData& server, transport::PacketBuffer& buffer,
                             ClientList& clients, Channels& channels,
                             storage::FreeBase* database, const transport::Clock& clock)
    : server_(server), buffer_(buffer), clients_(clients), channels_(channels),
      database_(database), clock_(clock) {}

// Join can block until the buffer also stops, because Execute loops until both terminated_ and
// Stopping hold.
VHUDPListener::~VHUDPListener() {
  Terminate();
  Join();
}

void VHUDPListener::Start() { thread_ = std::thread([this] { Execute(); }); }

void VHUDPListener::Join() {
  if (thread_.joinable()) thread_.join();
}

HandlerContext VHUDPListener::MakeContext() {
  HandlerContext ctx{server_, clients_, channels_, buffer_, database_, log_limiter_, clock_, bans_};
  ctx.failed_logins = &failed_logins_;
  return ctx;
}

void VHUDPListener::RunAction(std::string_view name,
                              const std::function<void(HandlerContext&)>& action) {
  std::lock_guard process(process_mu_);
  std::lock_guard<ClientList> players(clients_);
  std::lock_guard<Channels> channels(channels_);
  HandlerContext ctx = MakeContext();
  Guarded(ctx, name, [&] { action(ctx); });
}

void VHUDPListener::Execute() {
  {
    std::lock_guard process(process_mu_);
    std::lock_guard<Channels> lock(channels_);
    HandlerContext ctx = MakeContext();
    Guarded(ctx, "LoadChannels", [&] {
      if (database_) {
        channels_.LoadChannels(*database_);
      } else if (channels_.Count() == 0) {
        channels_.CreateDefaultChannel();
      }
    });
  }

  while (!(terminated_ && buffer_.Stopping())) {
    // wait is passed by address to PollIncoming, and what it holds afterwards bounds the
    // WaitIncoming sleep when no event came.
    std::int32_t wait = transport::PacketBuffer::kMaxWaitMs;
    std::optional<transport::IncomingEvent> event;
    bool write = false;
    {
      // Taken and handled under one lock, so that events are handled in
      // order whichever thread handles them.
      std::lock_guard process(process_mu_);
      event = buffer_.PollIncoming(&wait);
      if (event && event->kind != transport::beStopping) write = ProcessEvent(*event);
    }
    // The frame's copies leave from here, with the locks released.
    if (write) write_ready_();
    if (!event) {
      ReturnFreedMemory();
      buffer_.WaitIncoming(wait);
    } else if (event->kind == transport::beStopping) {
      if (terminated_) break;
      // Stopping without a request to end: the owner will ask shortly.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  buffer_.ThreadStopped(transport::PacketBuffer::kListenerStoppedBit);
}

void VHUDPListener::ReturnFreedMemory() {
  const auto now = std::chrono::steady_clock::now();
  if (now < next_memory_check_) return;
  // Throttles the release to once per kMemoryCheckInterval. next_memory_check_ starts at the
  // clock's epoch, so the first idle pass checks at once.
  next_memory_check_ = now + kMemoryCheckInterval;
  platform::ReturnFreedMemory(kKeepFreedBytes);
}

int VHUDPListener::HandlePendingEvents() {
  int handled = 0;
  bool write = false;
  {
    std::lock_guard process(process_mu_);
    while (auto event = buffer_.PollIncoming()) {
      // A stopping event ends the drain; it is taken from the buffer but not counted.
      if (event->kind == transport::beStopping) break;
      write |= ProcessEvent(*event);
      ++handled;
    }
  }
  // write can be true only when a writer was set, since ProcessEvent ands it with
  // writes_after_event. The writer is called once for the whole batch.
  if (write) write_ready_();
  return handled;
}

bool VHUDPListener::ProcessEvent(transport::IncomingEvent& event) {
  std::lock_guard<ClientList> players(clients_);
  HandlerContext ctx = MakeContext();
  ctx.writes_after_event = static_cast<bool>(write_ready_);
  ctx.event_key = event.player_id;
  ctx.event_connection = event.connection_id;
  ctx.packet = event.packet.get();
  Guarded(ctx, "GetClientObject", [&] {
    ctx.sender = clients_.GetClientObject(static_cast<std::int32_t>(event.player_id));
    // An event of another connection under the same player id (an older
    // record, a refused login) does not concern this player.
    if (ctx.sender && static_cast<std::uint32_t>(ctx.sender->ConnectionId) != event.connection_id) {
      ctx.sender = nullptr;
    }
  });
  // The channel lock is taken after the sender lookup, inside the player-list lock, keeping the
  // order RunAction uses.
  std::lock_guard<Channels> channels(channels_);

  switch (event.kind) {
    case transport::bePacket:
      if (ctx.packet) {
        // Any packet, whatever its kind, shows the player is still there.
        if (ctx.sender) ctx.sender->LastPacketTime = common::Now();
        Dispatch(ctx);
      }
      break;
    case transport::beTimeout:
      if (ctx.sender) buffer_.Counters().Add(buffer_.Counters().connections_timed_out);
      // DisconnectPlayer runs even when no sender matched the connection; the counter counts only
      // timeouts of a known player.
      DisconnectPlayer(ctx, kLeftTimeout);
      break;
    case transport::beClosed:
      ctx.drop_sender = true;
      break;
    default:
      break;
  }
  // Handlers set drop_sender to have their sender leave after the event. A closed connection takes
  // the same path and is announced as a quit.
  if (ctx.drop_sender) DisconnectPlayer(ctx, kLeftQuit);
  return ctx.queued_voice && ctx.writes_after_event;
}

void VHUDPListener::RemoveAllClients() {
  std::lock_guard<ClientList> players(clients_);
  const auto& items = clients_.items();
  while (!items.empty()) {
    ClientObject* p = items.back().get();
    try {
      // The player is marked as announced before the notice, so no later departure announces it
      // again. Remove lies outside the try, so each pass removes the last record even when sending
      // failed, and the loop ends as the list empties.
      p->LeftAnnounced = true;
      buffer_.Send(LeftScopePacket(*p, p->PlayerId, kLeftServerStopped, 0, ""), true);
    } catch (const std::exception&) {
      // The player is removed all the same.
    }
    clients_.Remove(p);
  }
}

}  // namespace voxhall::protocol
