#include "platform/udp_batch.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <atomic>

#include "platform/windows_support.h"

namespace voxhall::platform {

struct UdpReceiver::State {
  WSAEVENT readable = WSA_INVALID_EVENT;  // set by the system when a datagram waits
  HANDLE wake = nullptr;                  // set, and left set, by Wake()
  std::atomic<bool> woken{false};
};

UdpReceiver::UdpReceiver(NativeSocket socket, std::span<const Slot> slots)
    : socket_(socket), slots_(slots), received_(slots.size()), state_(std::make_unique<State>()) {
  state_->readable = WSACreateEvent();
  state_->wake = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // Also puts the socket in non-blocking mode, which the sender needs too.
  WSAEventSelect(static_cast<SOCKET>(socket_), state_->readable, FD_READ);
}

UdpReceiver::~UdpReceiver() {
  if (state_->readable != WSA_INVALID_EVENT) {
    WSAEventSelect(static_cast<SOCKET>(socket_), nullptr, 0);
    WSACloseEvent(state_->readable);
  }
  if (state_->wake != nullptr) CloseHandle(state_->wake);
}

// Reads what waits, one recvfrom per datagram, until the socket answers
// that nothing is left or every slot is full; waits for the socket's event
// (or the wake-up) only when nothing was there.
std::span<const UdpReceiver::Received> UdpReceiver::Receive(std::uint64_t& dropped) {
  const SOCKET socket = static_cast<SOCKET>(socket_);
  const std::size_t count = slots_.size();
  for (;;) {
    if (state_->woken.load(std::memory_order_acquire)) return {};
    std::size_t kept = 0;
    // Reports that concern one datagram are skipped, a bounded number of
    // them per call.
    for (std::size_t tries = 0; kept < count && tries < 2 * count; ++tries) {
      const Slot& slot = slots_[kept];
      int peer_length = static_cast<int>(slot.peer_capacity);
      const int n = recvfrom(socket, reinterpret_cast<char*>(slot.bytes),
                             static_cast<int>(slot.capacity), 0,
                             static_cast<sockaddr*>(slot.peer), &peer_length);
      if (n >= 0) {
        received_[kept] = {kept, static_cast<std::size_t>(n),
                           static_cast<std::size_t>(peer_length)};
        ++kept;
        continue;
      }
      const int error = WSAGetLastError();
      if (error == WSAEMSGSIZE) {
        ++dropped;  // longer than its slot: cut, so not delivered
        continue;
      }
      if (error == WSAEWOULDBLOCK) break;
      // ICMP reports of an unreachable peer or an expired datagram.
      if (error == WSAECONNRESET || error == WSAENETRESET) continue;
      return {received_.data(), kept};
    }
    if (kept > 0) return {received_.data(), kept};
    HANDLE events[2] = {state_->wake, state_->readable};
    const DWORD woke = WaitForMultipleObjects(2, events, FALSE, INFINITE);
    if (woke != WAIT_OBJECT_0 + 1) return {};
    WSANETWORKEVENTS happened;
    WSAEnumNetworkEvents(socket, state_->readable, &happened);  // resets the event
  }
}

void UdpReceiver::Wake() {
  state_->woken.store(true, std::memory_order_release);
  SetEvent(state_->wake);
}

UdpSender::UdpSender(std::size_t capacity) : capacity_(capacity), messages_(capacity) {}

UdpSender::~UdpSender() = default;

std::size_t UdpSender::Send(NativeSocket socket, std::size_t count, std::string& error) {
  for (std::size_t i = 0; i < count; ++i) {
    const Message& m = messages_[i];
    if (sendto(static_cast<SOCKET>(socket), reinterpret_cast<const char*>(m.bytes),
               static_cast<int>(m.size), 0, static_cast<const sockaddr*>(m.peer),
               static_cast<int>(m.peer_length)) != SOCKET_ERROR) {
      continue;
    }
    const int code = WSAGetLastError();
    // The socket's buffer is full: the rest of the batch is dropped.
    if (code == WSAEWOULDBLOCK || code == WSAENOBUFS) return count;
    // As sendmmsg does: those sent so far count, the failing one is sent
    // first by the next call, which reports its error.
    if (i > 0) return i;
    error = SystemErrorText(static_cast<DWORD>(code));
    return 0;
  }
  return count;
}

}  // namespace voxhall::platform
