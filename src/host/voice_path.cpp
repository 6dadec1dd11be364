#include "host/voice_path.h"

#include <exception>
#include <utility>

namespace voxhall::host {

VoicePath::VoicePath(const transport::Clock& clock)
    : buffer_(clock),
      writer_(buffer_, [this](std::span<const std::unique_ptr<transport::Packet>> packets) {
        return socket_.SendBatch(packets);
      }) {
  received_.reserve(UdpSocket::kMaxBatch);
  next_in_line_.reserve(UdpSocket::kMaxBatch);
  done_.reserve(UdpSocket::kMaxBatch);
}

VoicePath::~VoicePath() { Stop(); }

void VoicePath::Attach(protocol::VHUDPListener& listener) {
  listener_ = &listener;
  listener.SetWriter([this] { writer_.WriteReady(); });
}

bool VoicePath::Start(const std::string& bound_ip, std::uint16_t port, std::string& error) {
  writer_.Start();
  return socket_.Open(
      bound_ip, port, [this](std::span<UdpSocket::Datagram> datagrams) { OnDatagrams(datagrams); },
      error);
}

void VoicePath::Stop() {
  writer_.Terminate();
  buffer_.StopBuffer();
  writer_.Join();
  // No datagram reaches the buffer after this: the reading thread has ended.
  socket_.Close();
}

void VoicePath::OnDatagrams(std::span<UdpSocket::Datagram> datagrams) {
  received_.clear();
  next_in_line_.clear();
  done_.clear();
  try {
    if (buffer_.Stopping()) return;

    // 1. Into packets from the pool: no allocation per datagram.
    buffer_.Pool().Take(datagrams.size(), received_);
    for (std::size_t i = 0; i < datagrams.size(); ++i) {
      received_[i]->Assign(datagrams[i].bytes);
      received_[i]->SetPeer(datagrams[i].peer_address, datagrams[i].peer_port);
    }

    // 2. The connection rules, under the listener's turn when it is free:
    // the voice that is next in line comes back instead of being queued.
    protocol::VHUDPListener::EventTurn turn;
    if (listener_ != nullptr) turn = listener_->TryTakeTurn();
    buffer_.ReceivePackets(received_, nullptr, turn ? &next_in_line_ : nullptr);

    // 3. The relay, before any later event.
    bool write = false;
    for (transport::IncomingEvent& event : next_in_line_) write |= turn.Handle(event);
    turn.Release();

    // 4. The copies leave from this thread.
    if (write) writer_.WriteReady();

    for (transport::IncomingEvent& event : next_in_line_) done_.push_back(std::move(event.packet));
    buffer_.Pool().Give(done_);
  } catch (const std::exception&) {
    // The datagrams are lost; a peer never learns why.
  }
}

}  // namespace voxhall::host
