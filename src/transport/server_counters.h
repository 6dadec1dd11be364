// ServerCounters: event counts of one run of a virtual server that the
// monitoring endpoint reports and nothing else keeps: logins and refused
// logins, connections that timed out, voice copies relayed and datagrams
// dropped, by reason. The packet buffer owns one, so the counts start from
// zero when the server (re)starts.
//
// Thread safety: any thread increments (one relaxed atomic add, cheap enough
// for the voice path) and any thread copies them with Read(); a copy is not
// a consistent cut across counters, but each counter only grows.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace voxhall::transport {

// Why a datagram was dropped.
enum class DropReason : std::uint8_t {
  kTooLong,         // longer than any datagram of the protocol
  kMalformed,       // no known packet class, or a server-to-client class
  kBadChecksum,     // a known class whose checksum does not match
  kWrongConnection, // ids or address do not match the connection record
  kLoginCap,        // login request beyond the caps of logins in progress
  kQueueFull,       // no room in the listener's queue
  kSendQueueFull,   // no room in a receiver's outgoing queues
};
inline constexpr std::size_t kDropReasonCount = 7;

// The label text of a reason in the metrics.
constexpr const char* DropReasonName(DropReason reason) {
  constexpr const char* kNames[kDropReasonCount] = {
      "too_long", "malformed", "bad_checksum", "wrong_connection",
      "login_cap", "queue_full", "send_queue_full"};
  return kNames[static_cast<std::size_t>(reason)];
}

struct ServerCountersValue {
  std::uint64_t logins = 0;
  std::uint64_t login_failures = 0;
  std::uint64_t connections_timed_out = 0;
  std::uint64_t voice_frames_relayed = 0;
  std::array<std::uint64_t, kDropReasonCount> dropped{};
};

struct ServerCounters {
  std::atomic<std::uint64_t> logins{0};
  std::atomic<std::uint64_t> login_failures{0};
  std::atomic<std::uint64_t> connections_timed_out{0};
  std::atomic<std::uint64_t> voice_frames_relayed{0};
  std::array<std::atomic<std::uint64_t>, kDropReasonCount> dropped{};

  static void Add(std::atomic<std::uint64_t>& counter, std::uint64_t n = 1) {
    counter.fetch_add(n, std::memory_order_relaxed);
  }
  void Drop(DropReason reason, std::uint64_t n = 1) {
    Add(dropped[static_cast<std::size_t>(reason)], n);
  }

  ServerCountersValue Read() const {
    ServerCountersValue v;
    v.logins = logins.load(std::memory_order_relaxed);
    v.login_failures = login_failures.load(std::memory_order_relaxed);
    v.connections_timed_out = connections_timed_out.load(std::memory_order_relaxed);
    v.voice_frames_relayed = voice_frames_relayed.load(std::memory_order_relaxed);
    for (std::size_t i = 0; i < kDropReasonCount; ++i) {
      v.dropped[i] = dropped[i].load(std::memory_order_relaxed);
    }
    return v;
  }
};

}  // namespace voxhall::transport
