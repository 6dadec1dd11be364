#include "platform/udp_batch.h"

#include <atomic>
#include <cerrno>
#include <system_error>

namespace voxhall::platform {

struct UdpReceiver::State {
  std::vector<iovec> iov;
  std::vector<mmsghdr> in;
  std::atomic<bool> woken{false};
};

UdpReceiver::UdpReceiver(NativeSocket socket, std::span<const Slot> slots)
    : socket_(socket), slots_(slots), received_(slots.size()), state_(std::make_unique<State>()) {
  state_->iov.resize(slots.size());
  state_->in.resize(slots.size());
}

UdpReceiver::~UdpReceiver() = default;

// Blocks in recvmmsg until at least one datagram is there and takes up to a
// batch of those waiting with one system call. A datagram longer than its
// slot shows as truncated and is dropped here.
std::span<const UdpReceiver::Received> UdpReceiver::Receive(std::uint64_t& dropped) {
  std::vector<iovec>& iov = state_->iov;
  std::vector<mmsghdr>& in = state_->in;
  const std::size_t count = slots_.size();
  for (std::size_t i = 0; i < count; ++i) {
    const Slot& slot = slots_[i];
    iov[i] = {slot.bytes, slot.capacity};
    in[i] = {};
    in[i].msg_hdr.msg_name = slot.peer;
    in[i].msg_hdr.msg_namelen = static_cast<socklen_t>(slot.peer_capacity);
    in[i].msg_hdr.msg_iov = &iov[i];
    in[i].msg_hdr.msg_iovlen = 1;
  }
  const int n = ::recvmmsg(socket_, in.data(), static_cast<unsigned>(count), MSG_WAITFORONE,
                           nullptr);
  // After the shutdown of Wake, recvmmsg answers an empty datagram.
  if (state_->woken.load(std::memory_order_acquire)) return {};
  // Errors such as ICMP port-unreachable reports are per datagram.
  if (n <= 0) return {};
  std::size_t kept = 0;
  for (int i = 0; i < n; ++i) {
    const msghdr& h = in[i].msg_hdr;
    if ((h.msg_flags & MSG_TRUNC) != 0) {
      ++dropped;
      continue;
    }
    received_[kept++] = {static_cast<std::size_t>(i), in[i].msg_len, h.msg_namelen};
  }
  return {received_.data(), kept};
}

// Wakes the blocked recvmmsg, even on an unconnected socket; later calls
// answer at once.
void UdpReceiver::Wake() {
  state_->woken.store(true, std::memory_order_release);
  ::shutdown(socket_, SHUT_RD);
}

UdpSender::UdpSender(std::size_t capacity)
    : capacity_(capacity), iov_(capacity), messages_(capacity) {}

UdpSender::~UdpSender() = default;

std::size_t UdpSender::Send(NativeSocket socket, std::size_t count, std::string& error) {
  int sent;
  do {
    // Never blocks: the socket's send buffer is full only while receivers on
    // this host leave their datagrams unread, and waiting for them would let
    // one such receiver stall every other one.
    sent = ::sendmmsg(socket, messages_.data(), static_cast<unsigned>(count), MSG_DONTWAIT);
  } while (sent < 0 && errno == EINTR);
  if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS)) return count;
  if (sent <= 0) {
    error = std::system_category().message(errno);
    return 0;
  }
  return static_cast<std::size_t>(sent);
}

}  // namespace voxhall::platform
