// What the monitoring endpoints learn about the process as a whole besides
// its virtual servers: whether the shut-down has begun, and the counters of
// the two administration interfaces (connections open, failed sign-ins),
// which the query and web layers keep here because neither may include the
// other.
//
// Thread safety: relaxed atomics; any thread.
#pragma once

#include <atomic>
#include <cstdint>

namespace voxhall::host {

struct InterfaceCounters {
  std::atomic<std::int64_t> connections_open{0};
  std::atomic<std::uint64_t> login_failures{0};

  // Counts one connection open for its lifetime.
  class OpenConnection {
   public:
    explicit OpenConnection(InterfaceCounters& counters) : counters_(counters) {
      counters_.connections_open.fetch_add(1, std::memory_order_relaxed);
    }
    ~OpenConnection() { counters_.connections_open.fetch_sub(1, std::memory_order_relaxed); }
    OpenConnection(const OpenConnection&) = delete;
    OpenConnection& operator=(const OpenConnection&) = delete;

   private:
    InterfaceCounters& counters_;
  };
  void CountLoginFailure() { login_failures.fetch_add(1, std::memory_order_relaxed); }
};

inline InterfaceCounters QueryInterfaceCounters;
inline InterfaceCounters WebInterfaceCounters;

// Set by the shut-down sequence before it takes anything down.
inline std::atomic<bool> ShutdownBegun{false};

}  // namespace voxhall::host
