// VoicePath: one virtual server's voice path, from its socket back to its
// socket. It owns the server's UDP socket, its packet buffer (the connection
// records and the queues) and its writer (the sender thread), and carries a
// received voice frame through them on the socket's reading thread:
//
//   1. the socket takes a batch of datagrams with one recvmmsg
//      (OnDatagrams), each copied into a packet from the buffer's pool;
//   2. if the listener is not handling an event, the reading thread takes
//      the listener's turn; the buffer applies the connection rules to the
//      batch under one lock and gives back the voice that is next in line
//      instead of queuing it;
//   3. the listener's relay (EventTurn::Handle, then ProgressVoiceData and
//      VoiceFanOut) stamps a copy for each receiver and queues the copies
//      under one more lock;
//   4. with the turn given back, the writer writes what is ready with
//      sendmmsg on this same thread (VHUDPSender::WriteReady).
//
// Everything else for the listener (commands, login requests, voice behind
// them) waits in the buffer's incoming queue for
// the listener thread, which is woken for it, as are the connection events
// (time-outs, closes); while the listener is busy, voice waits there too.
// So events are handled in the order they came, by whichever thread.
//
// Attach, Start and Stop are called by the owning ServerObject (the thread
// that starts or stops the server); OnDatagrams runs on the socket's reading
// thread; Buffer and the figures may be read by any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "host/udp_socket.h"
#include "protocol/udp_listener.h"
#include "transport/packet_buffer.h"
#include "transport/udp_sender.h"

namespace voxhall::host {

class VoicePath {
 public:
  // `clock` paces the packet buffer (a manual one in harnesses and tests).
  explicit VoicePath(const transport::Clock& clock = transport::DefaultClock());
  // Stops the path if it runs.
  ~VoicePath();
  VoicePath(const VoicePath&) = delete;
  VoicePath& operator=(const VoicePath&) = delete;

  // The connection records and queues, for the listener and the
  // administration interfaces.
  transport::PacketBuffer& Buffer() { return buffer_; }

  // Joins the listener to the path: the listener writes the voice it relays
  // itself, and the reading thread relays through it. Called once, before
  // the listener starts; `listener` must outlive Stop.
  void Attach(protocol::VHUDPListener& listener);

  // Starts the writer and opens the socket on `bound_ip` (all addresses when
  // empty) and `port`. Answers false, with the reason in `error`, when the
  // socket cannot be opened.
  bool Start(const std::string& bound_ip, std::uint16_t port, std::string& error);

  // Stops the buffer, so that the writer and the attached listener leave
  // their loops, joins the writer and closes the socket, which joins the
  // reading thread. The owner joins the listener thread afterwards.
  void Stop();

  bool Running() const { return socket_.Active(); }
  // Datagrams the socket dropped for being longer than any of the protocol.
  std::uint64_t DroppedTooLong() const { return socket_.DroppedTooLong(); }

 private:
  // The socket's read handler: steps 1 to 4 above for one batch.
  void OnDatagrams(std::span<UdpSocket::Datagram> datagrams);

  transport::PacketBuffer buffer_;
  transport::VHUDPSender writer_;
  protocol::VHUDPListener* listener_ = nullptr;
  // Declared last: closed (and its reading thread joined) first.
  UdpSocket socket_;

  // The reading thread's own, kept between batches so that a batch
  // allocates nothing: the received packets, the voice next in line, and
  // the packets to give back to the pool.
  std::vector<std::unique_ptr<transport::Packet>> received_;
  std::vector<transport::IncomingEvent> next_in_line_;
  std::vector<std::unique_ptr<transport::Packet>> done_;
};

}  // namespace voxhall::host
