// Batches of UDP datagrams through a socket the caller owns (bound and
// configured elsewhere): receiving as many as wait with one system call, and
// sending a batch without ever waiting for room in the socket's buffer.
//   Linux: recvmmsg and sendmmsg.
//   Windows: a loop of recvfrom and sendto on the socket in non-blocking
//   mode, with an event to wait for the first datagram.
// Both drop a datagram longer than its slot (it is counted), and both drop
// the rest of a batch to send when the socket's buffer is full.
//
// Threads: one thread receives through a UdpReceiver and one sends through
// a UdpSender, at the same time if they like; UdpReceiver::Wake may be
// called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/socket.h>
#include <sys/uio.h>
#endif

namespace voxhall::platform {

#ifdef _WIN32
using NativeSocket = std::uintptr_t;  // SOCKET
#else
using NativeSocket = int;
#endif

class UdpReceiver {
 public:
  // Where one datagram goes: its bytes, and its sender's socket address.
  struct Slot {
    std::uint8_t* bytes;
    std::size_t capacity;
    void* peer;
    std::size_t peer_capacity;
  };
  struct Received {
    std::size_t slot;         // index into the slots
    std::size_t length;       // bytes of the datagram
    std::size_t peer_length;  // bytes of its sender's address
  };

  // Reads from `socket` into `slots`, which must outlive this object. On
  // Windows the socket is in non-blocking mode from here on.
  UdpReceiver(NativeSocket socket, std::span<const Slot> slots);
  ~UdpReceiver();
  UdpReceiver(const UdpReceiver&) = delete;
  UdpReceiver& operator=(const UdpReceiver&) = delete;

  // Blocks until a datagram arrives, then takes up to one per slot of those
  // waiting. A datagram longer than its slot is dropped and added to
  // `dropped`. Answers the kept ones in order of arrival (valid until the
  // next call). Empty once Wake() was called, and after an error that
  // concerns one datagram (an ICMP report of an unreachable peer): call
  // again.
  std::span<const Received> Receive(std::uint64_t& dropped);

  // Ends a Receive in progress, and makes later ones answer at once; for
  // closing the socket. Any thread.
  void Wake();

 private:
  struct State;
  NativeSocket socket_;
  std::span<const Slot> slots_;
  std::vector<Received> received_;
  std::unique_ptr<State> state_;
};

class UdpSender {
 public:
  // Room for `capacity` datagrams per Send.
  explicit UdpSender(std::size_t capacity);
  ~UdpSender();
  UdpSender(const UdpSender&) = delete;
  UdpSender& operator=(const UdpSender&) = delete;

  std::size_t Capacity() const { return capacity_; }

  // Datagram `i` (below Capacity()) of the next Send: its bytes and its
  // receiver's socket address, both valid until Send returns.
  void Set(std::size_t i, const std::uint8_t* bytes, std::size_t size, const void* peer,
           std::size_t peer_length) {
#ifdef _WIN32
    messages_[i] = {bytes, size, peer, peer_length};
#else
    iov_[i] = {const_cast<std::uint8_t*>(bytes), size};
    mmsghdr& m = messages_[i];
    m = {};
    m.msg_hdr.msg_name = const_cast<void*>(peer);
    m.msg_hdr.msg_namelen = static_cast<socklen_t>(peer_length);
    m.msg_hdr.msg_iov = &iov_[i];
    m.msg_hdr.msg_iovlen = 1;
#endif
  }

  // Sends datagrams 0 to count - 1 in order, with one system call where the
  // system allows, never waiting. Answers how many were dealt with: those
  // sent, or all `count` when the socket's buffer is full (the batch is
  // dropped, as a congested network drops datagrams, since the rest would
  // not go either); 0 when the first cannot be sent, with the system's
  // reason in `error`. On Windows the socket must be in non-blocking mode,
  // as a UdpReceiver on it leaves it.
  std::size_t Send(NativeSocket socket, std::size_t count, std::string& error);

 private:
  std::size_t capacity_;
#ifdef _WIN32
  struct Message {
    const std::uint8_t* bytes;
    std::size_t size;
    const void* peer;
    std::size_t peer_length;
  };
  std::vector<Message> messages_;
#else
  std::vector<iovec> iov_;
  std::vector<mmsghdr> messages_;
#endif
};

}  // namespace voxhall::platform
