#include "host/udp_socket.h"

#include <algorithm>
#include <array>
#include <asio.hpp>
#include <atomic>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "platform/udp_batch.h"

namespace voxhall::host {

namespace {

// Receive and send buffer size asked of the system.
constexpr int kSocketBufferBytes = 4 << 20;
// Dotted IPv4 text, as the protocol carries addresses; IPv4-mapped IPv6
// peers are shown in their IPv4 form.
std::string PeerText(const asio::ip::address& address) {
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).to_string();
  }
  return address.to_string();
}

}  // namespace

struct UdpSocket::Impl {
  asio::io_context io;
  asio::ip::udp::socket socket{io};
  ReadHandler handler;
  std::thread reader;
  std::atomic<bool> active{false};
  std::atomic<bool> closing{false};
  std::atomic<std::uint64_t> too_long{0};  // datagrams dropped for their length
  // The descriptor and family, fixed while open; SendBatch uses only these.
  platform::NativeSocket fd{};
  bool v6 = false;

  // Used by the reading thread only: a batch of received datagrams, and the
  // text of the last peer address seen (most datagrams come from addresses
  // seen just before, so the text is made once for them).
  std::array<Datagram, kMaxBatch> received;
  asio::ip::address last_peer;
  std::string last_peer_text;
  const std::string& PeerTextOf(const asio::ip::address& address) {
    if (last_peer_text.empty() || address != last_peer) {
      last_peer = address;
      last_peer_text = PeerText(address);
    }
    return last_peer_text;
  }

  // Used by the sending thread only.
  std::string last_text;
  asio::ip::address last_address;
  std::array<asio::ip::udp::endpoint, kMaxSendBatch> peers;
  platform::UdpSender sender{kMaxSendBatch};
  bool PeerEndpoint(const transport::Packet& p, asio::ip::udp::endpoint& out);

  // The reading thread's slots: one datagram and its sender's address each.
  // A slot holds one byte more than the longest datagram the server accepts,
  // so a longer one is dropped by the receiver.
  static constexpr std::size_t kSlot = transport::kMaxDatagramLength + 1;
  std::vector<std::uint8_t> storage;
  std::array<asio::ip::udp::endpoint, kMaxBatch> from;
  std::array<platform::UdpReceiver::Slot, kMaxBatch> slots;
  std::unique_ptr<platform::UdpReceiver> receiver;  // made by Open, woken by Close

  // The reading thread: waits until at least one datagram is there and takes
  // up to a batch of those waiting at once.
  void ReadLoop() {
    while (!closing.load(std::memory_order_acquire)) {
      std::uint64_t dropped = 0;
      const std::span<const platform::UdpReceiver::Received> batch = receiver->Receive(dropped);
      if (closing.load(std::memory_order_acquire)) break;
      if (dropped != 0) too_long.fetch_add(dropped, std::memory_order_relaxed);
      std::size_t kept = 0;
      for (const platform::UdpReceiver::Received& r : batch) {
        asio::ip::udp::endpoint& peer = from[r.slot];
        peer.resize(r.peer_length);
        Datagram& d = received[kept++];
        d.bytes = {storage.data() + r.slot * kSlot, r.length};
        d.peer_address = PeerTextOf(peer.address());
        d.peer_port = peer.port();
      }
      if (kept > 0) handler(std::span<Datagram>(received.data(), kept));
    }
  }
};

UdpSocket::UdpSocket() : impl_(std::make_unique<Impl>()) {}

UdpSocket::~UdpSocket() { Close(); }

bool UdpSocket::Open(const std::string& bound_ip, std::uint16_t port, ReadHandler handler,
                     std::string& error) {
  Close();
  impl_ = std::make_unique<Impl>();
  impl_->handler = std::move(handler);
  asio::error_code ec;
  asio::ip::address address = asio::ip::address_v4::any();
  if (!bound_ip.empty()) {
    address = asio::ip::make_address(bound_ip, ec);
    if (ec) {
      error = "invalid address " + bound_ip + ": " + ec.message();
      return false;
    }
  }
  const asio::ip::udp::endpoint endpoint(address, port);
  impl_->socket.open(endpoint.protocol(), ec);
  if (!ec) impl_->socket.bind(endpoint, ec);
  if (ec) {
    error = ec.message();
    asio::error_code ignored;
    impl_->socket.close(ignored);
    return false;
  }
  // Room for bursts: voice arrives and leaves in bursts of many datagrams,
  // and the system's default buffers hold only a few hundred. The system
  // may grant less; that is not an error.
  asio::error_code ignored;
  impl_->socket.set_option(asio::socket_base::receive_buffer_size(kSocketBufferBytes), ignored);
  impl_->socket.set_option(asio::socket_base::send_buffer_size(kSocketBufferBytes), ignored);
  impl_->fd = impl_->socket.native_handle();
  impl_->v6 = endpoint.protocol() == asio::ip::udp::v6();
  impl_->storage.resize(kMaxBatch * Impl::kSlot);
  for (std::size_t i = 0; i < kMaxBatch; ++i) {
    impl_->slots[i] = {impl_->storage.data() + i * Impl::kSlot, Impl::kSlot,
                       impl_->from[i].data(), impl_->from[i].capacity()};
  }
  impl_->receiver = std::make_unique<platform::UdpReceiver>(impl_->fd, impl_->slots);
  impl_->active = true;
  impl_->reader = std::thread([impl = impl_.get()] { impl->ReadLoop(); });
  return true;
}

void UdpSocket::Close() {
  if (!impl_) return;
  if (impl_->reader.joinable()) {
    impl_->closing.store(true, std::memory_order_release);
    impl_->receiver->Wake();
    impl_->reader.join();
  }
  // Before the socket closes: the receiver still refers to its handle.
  impl_->receiver.reset();
  impl_->active = false;
  asio::error_code ignored;
  impl_->socket.close(ignored);
}

bool UdpSocket::Active() const { return impl_ && impl_->active; }

std::uint64_t UdpSocket::DroppedTooLong() const {
  return impl_ ? impl_->too_long.load(std::memory_order_relaxed) : 0;
}

// The peer of a packet as a socket address for the socket's family (an IPv4
// peer of an IPv6 socket in its mapped form). Peers are kept as text, so the
// text of the last address parsed is remembered with its result: the copies
// of one voice frame go to players who mostly share few addresses, and only
// the port then changes. False for text that is no address.
bool UdpSocket::Impl::PeerEndpoint(const transport::Packet& p, asio::ip::udp::endpoint& out) {
  if (p.PeerAddress() != last_text) {
    asio::error_code ec;
    asio::ip::address peer = asio::ip::make_address(p.PeerAddress(), ec);
    if (ec) return false;
    if (v6 && peer.is_v4()) peer = asio::ip::make_address_v6(asio::ip::v4_mapped, peer.to_v4());
    last_text = p.PeerAddress();
    last_address = peer;
  }
  out = asio::ip::udp::endpoint(last_address, p.PeerPort());
  return true;
}

// Straight to the operating system: the reading thread has a receive pending
// on the Asio socket object, which is not safe to use from a second thread,
// while the system call on the descriptor is.
std::size_t UdpSocket::SendBatch(std::span<const std::unique_ptr<transport::Packet>> packets) {
  if (packets.empty()) return 0;
  Impl& impl = *impl_;
  const std::size_t count = std::min(kMaxSendBatch, packets.size());
  std::size_t n = 0;
  for (; n < count; ++n) {
    const transport::Packet& p = *packets[n];
    if (!impl.PeerEndpoint(p, impl.peers[n])) break;
    impl.sender.Set(n, p.Data(), p.Size(), impl.peers[n].data(), impl.peers[n].size());
  }
  if (n == 0) throw std::runtime_error("invalid peer address " + packets[0]->PeerAddress());
  std::string error;
  const std::size_t sent = impl.sender.Send(impl.fd, n, error);
  if (sent == 0) throw std::runtime_error(error);
  return sent;
}

}  // namespace voxhall::host
