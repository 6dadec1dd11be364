// BufferStatistics: the traffic figures of one virtual server's packet
// buffer, and ConnectionStatsOf, the figures of one connection record as the
// administration interfaces show them. The counters are atomics: the socket
// reader counts received datagrams, the writer sent ones, and any thread
// reads them without a lock (so a reading may lag).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "transport/connection.h"

namespace voxhall::transport {

struct ConnectionStats {
  std::uint32_t connection_id = 0;
  std::uint32_t packets_sent = 0;
  std::uint32_t bytes_sent = 0;  // low 32 bits of the total
  std::uint32_t packets_received = 0;
  std::uint32_t bytes_received = 0;  // low 32 bits of the total
  std::string peer_address;
  std::uint16_t peer_port = 0;
  std::uint16_t loss = 0;  // hundredths of a percent
  std::uint16_t ping = 0;  // AverageRtt in ms
};

struct BufferStats {
  std::uint32_t packets_sent = 0;
  std::uint32_t packets_received = 0;
  std::uint64_t bytes_sent = 0;
  std::uint64_t bytes_received = 0;
};

// The record's figures. The caller keeps the record from changing meanwhile
// (the buffer's lock).
ConnectionStats ConnectionStatsOf(const SingleConnection& record);

class BufferStatistics {
 public:
  void CountReceived(std::size_t bytes) {
    packets_received_.fetch_add(1, std::memory_order_relaxed);
    bytes_received_.fetch_add(bytes, std::memory_order_relaxed);
  }
  void CountSent(std::uint32_t packets, std::uint64_t bytes) {
    packets_sent_.fetch_add(packets, std::memory_order_relaxed);
    bytes_sent_.fetch_add(bytes, std::memory_order_relaxed);
  }
  BufferStats Get() const {
    return BufferStats{packets_sent_.load(std::memory_order_relaxed),
                       packets_received_.load(std::memory_order_relaxed),
                       bytes_sent_.load(std::memory_order_relaxed),
                       bytes_received_.load(std::memory_order_relaxed)};
  }

 private:
  std::atomic<std::uint32_t> packets_sent_{0};
  std::atomic<std::uint64_t> bytes_sent_{0};
  std::atomic<std::uint32_t> packets_received_{0};
  std::atomic<std::uint64_t> bytes_received_{0};
};

}  // namespace voxhall::transport
