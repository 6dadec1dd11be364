// PacketBuffer: the locked front where one virtual server's socket reader,
// listener, writer and statistics readers meet. Under its one lock it holds
// the connection table (connection_table.h: the records by player id and the
// per-connection rules of the protocol's server end, with the sender's line,
// the deadlines and the login caps) and the incoming queue for the listener
// (incoming_queue.h); beside it the wake-up events, the stop handshake, the
// traffic figures (BufferStatistics, read without the lock) and the packet
// pool. The socket reader calls ReceivePackets (and may take back the voice
// that is next in line); the listener PollIncoming, Send, SendAll,
// AddConnection and RemoveConnection; whichever thread writes, PollOutgoing;
// anyone the statistics. Every operation is safe from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/mutex.h"
#include "common/thread_annotations.h"
#include "transport/auto_reset_event.h"
#include "transport/buffer_events.h"
#include "transport/buffer_statistics.h"
#include "transport/clock.h"
#include "transport/connection.h"
#include "transport/connection_table.h"
#include "transport/fifo_list.h"
#include "transport/incoming_queue.h"
#include "transport/login_caps.h"
#include "transport/packet.h"
#include "transport/packet_pool.h"
#include "transport/server_counters.h"

namespace voxhall::transport {

class PacketBuffer {
 public:
  // The bits the two workers report with ThreadStopped.
  static constexpr int kSenderStoppedBit = 0;
  static constexpr int kListenerStoppedBit = 1;
  // Longest sleep of a worker with nothing due, and what is added to a wait.
  static constexpr std::int32_t kMaxWaitMs = 1000;
  static constexpr std::int32_t kWaitSlackMs = 2;
  // How long StopBuffer waits for the workers' reports.
  static constexpr std::int32_t kStopWaitMs = 2000;
  // Byte bounds beside the packet counts of the queues, so that memory stays
  // bounded by bytes whatever the datagrams' sizes: Incoming holds at most
  // 1 MiB of received datagrams (4096 voice packets of 256 bytes); the four
  // outgoing queues of one connection together at most 1 MiB. Datagrams
  // themselves are at most kMaxDatagramLength (2 KiB) long.
  static constexpr std::size_t kMaxIncomingBytes = IncomingQueue::kMaxBytes;
  static constexpr std::size_t kMaxQueuedBytesPerConnection = ConnectionTable::kMaxQueuedBytes;
  // Logins in progress (login requests waiting in Incoming plus records not
  // yet logged in, csConnecting) are capped per server and per source
  // address (LoginCaps); login requests beyond either cap are dropped
  // without an answer (the client asks again).
  static constexpr int kMaxLoginsPerServer = LoginCaps::kMaxLoginsPerServer;
  static constexpr int kMaxLoginsPerAddress = LoginCaps::kMaxLoginsPerAddress;

  // `clock` must outlive the buffer.
  explicit PacketBuffer(const Clock& clock = DefaultClock());
  PacketBuffer(const PacketBuffer&) = delete;
  PacketBuffer& operator=(const PacketBuffer&) = delete;

  // Marks the buffer stopping and frees every record and queued packet.
  // REQUIRES: no thread is inside the buffer or will enter it again; the
  // owner has joined both workers (StopBuffer is their signal to leave).
  ~PacketBuffer();

  // Takes a received datagram whose peer is set. Validates it and applies it
  // to its connection: delivers it to the listener, acknowledges it, answers
  // it or drops it. Answers kNone, or why it was rejected; the packet is
  // freed in every case it was not kept. Never throws for bad input.
  BufferFault ReceivePacket(std::unique_ptr<Packet> packet);
  // The same for datagrams received together, under one lock acquisition
  // and with one wake-up of each worker. Every packet is taken (the elements
  // are left null). With `fault`, the last rejection is stored there.
  // With `next_in_line`, received voice that would be next in line (nothing
  // waits in Incoming before it and no connection event is due) is appended
  // there instead of being queued, up to the first packet that has to be
  // queued; voice after that waits in Incoming behind it. Only a caller that
  // holds the listener's turn to handle events may ask for it, and it
  // handles those frames before it gives the turn back, so that events keep
  // their order. The listener is woken only when something was queued.
  void ReceivePackets(std::span<std::unique_ptr<Packet>> packets, BufferFault* fault = nullptr,
                      std::vector<IncomingEvent>* next_in_line = nullptr);

  // Queues a packet for the connection named by its PlayerId field; with
  // `close_after` the connection then becomes csClosing and closes once the
  // packet has been acknowledged. A packet for no connection is freed
  // silently; a refused one (the fault answered) is freed too, and the
  // caller need not look at the answer. Throws FIFOListError "Can't allocate
  // needed memory" when the connection's queue is full, or its queues hold
  // kMaxQueuedBytesPerConnection bytes (the packet is freed). A connection
  // whose command queue is full is then reported as timed out.
  BufferFault Send(std::unique_ptr<Packet> packet, bool close_after);

  // Queues several packets, each as Send(packet, false) would, under one
  // lock acquisition, and wakes the sender once: the relay of one voice frame
  // to all its receivers. Every packet is taken (the elements are left null;
  // refused ones go back to the pool).
  // Answers how many were refused because their connection's queues were
  // full; the caller reports those as Send's FIFOListError would have been.
  // With `wake_sender` false the sender is not woken: the caller writes the
  // packets itself (VHUDPSender::WriteReady).
  std::size_t SendAll(std::span<std::unique_ptr<Packet>> packets, bool wake_sender = true);

  // The next event without waiting, or nothing and in *wait_ms how long the
  // caller may sleep (WaitIncoming) before the next pass. Connection events
  // come before packets, one per call, from the records in turn; a timed-out
  // or closed record is reported on every call until it is removed. Answers
  // beStopping at once when the buffer is stopping.
  std::optional<IncomingEvent> PollIncoming(std::int32_t* wait_ms = nullptr);
  // Sleeps until an event may be there, the buffer stops or `wait_ms` (as
  // PollIncoming gave it) has passed.
  void WaitIncoming(std::int32_t wait_ms);

  // The next datagram without waiting, ready to be written to its
  // PeerAddress and PeerPort and counted as sent, from the connections in
  // turn; or null and in *wait_ms how long the caller may sleep
  // (WaitOutgoing). Once the buffer is stopping the sender leaves its loop
  // and calls ThreadStopped(kSenderStoppedBit).
  std::unique_ptr<Packet> PollOutgoing(std::int32_t* wait_ms = nullptr);
  // One pass for up to `max` datagrams, appended to `out`; answers how many.
  std::size_t PollOutgoing(std::vector<std::unique_ptr<Packet>>& out, std::size_t max,
                           std::int32_t* wait_ms = nullptr);
  // Sleeps until something is queued for sending, the buffer stops or
  // `wait_ms` (as PollOutgoing gave it) has passed.
  void WaitOutgoing(std::int32_t wait_ms);

  // Adds a record in csConnecting. Refused (false) when a record with the
  // same player id exists (a player id names at most one record, so that an
  // event about an old record can never be taken for a newer one) or when the
  // logins in progress already reach a cap (see kMaxLoginsPerServer).
  bool AddConnection(std::uint32_t player_id, std::uint32_t connection_id,
                     std::string peer_address, std::uint16_t peer_port,
                     std::uint32_t initial_connection_sequence);
  // Whether a record, in whatever state, uses the player id.
  bool HasConnection(std::uint32_t player_id);
  // Removes and frees the record of the player, only when its ConnectionId is
  // `connection_id` (any, with kAnyConnection); nothing when there is none.
  static constexpr std::uint64_t kAnyConnection = ConnectionTable::kAnyConnection;
  void RemoveConnection(std::uint32_t player_id, std::uint64_t connection_id = kAnyConnection);

  // Statistics of one connection, or nothing when it has no record.
  std::optional<ConnectionStats> GetConnectionStats(std::uint32_t player_id);
  // The four buffer counters; read without the lock, so they may lag.
  BufferStats GetBufferStats() const;
  int ConnectionCount();

  // Marks the buffer stopping, wakes both workers and waits at most
  // kStopWaitMs for both to report; answers whether they did.
  bool StopBuffer();
  // A worker reports that it has left its loop (bits 0 to 7; others are
  // ignored). Once both workers have reported, StopBuffer returns.
  void ThreadStopped(int bit);
  bool Stopping() const { return stopping_.load(std::memory_order_acquire); }

  // Packets for the voice relay to fill, given back by the sender once
  // written.
  PacketPool& Pool() { return pool_; }
  // The run's event counts for monitoring; any thread.
  ServerCounters& Counters() { return counters_; }

 private:
  // Tests reach the records through it (tests/support/packet_buffer_peer.h).
  friend struct PacketBufferPeer;

  // Counts a received datagram and answers why it is rejected before any
  // record is looked at, or kNone.
  BufferFault Check(const Packet& packet);
  // Whether the packet is a login request (connection type 3, both ids 0).
  static bool IsLoginRequest(const Packet& packet);
  // Applies a valid packet of class `cls`: a login request or a packet for
  // the listener goes to Incoming (voice to `next_in_line` when it is
  // given); sets the wake-ups to give once the lock is released.
  BufferFault ReceiveLocked(std::unique_ptr<Packet> packet, PacketClass cls, bool& wake_listener,
                            bool& wake_sender, std::vector<IncomingEvent>* next_in_line)
      REQUIRES(mu_);
  // Send without the lock and the wake-up; a full queue is answered
  // kQueueFull, not thrown, so that relaying to a backed-up receiver stays
  // cheap.
  BufferFault SendLocked(std::unique_ptr<Packet>&& packet, bool close_after) REQUIRES(mu_);

  const Clock& clock_;
  PacketPool pool_;

  // The buffer's one lock. Guards the connection table (the records and
  // their queues, the sender's line, the deadlines, the login counts),
  // Incoming and StoppedThreads.
  // Taken inside the player-list and channel-list locks when the listener
  // calls; never held while waiting on an event.
  common::Mutex mu_;
  ConnectionTable table_ GUARDED_BY(mu_){clock_};
  IncomingQueue incoming_ GUARDED_BY(mu_);
  std::uint8_t stopped_threads_ GUARDED_BY(mu_) = 0;
  std::atomic<bool> stopping_{false};  // written under mu_, read anywhere

  AutoResetEvent receive_event_;  // wakes the listener
  AutoResetEvent send_event_;     // wakes the sender
  AutoResetEvent stopped_event_;  // both workers have reported

  // Counted by the reader (received) and the sender (sent); read by anyone.
  BufferStatistics statistics_;
  ServerCounters counters_;
};

}  // namespace voxhall::transport
