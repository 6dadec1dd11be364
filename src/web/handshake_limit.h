// The time limit of TLS handshakes: each handshake is entered when it starts
// and left when it ends; one that is still open when its limit passes has its
// socket shut down, which ends the library's wait on it, so a client that
// sends its hello slowly or not at all holds a connection slot for the limit
// at most. Handshakes are told apart by a key (the TLS session object); the
// socket is touched only while its handshake is entered, that is before the
// library frees the session and closes the socket.
//
// Thread safety: every member may be called from any thread; the destructor
// joins the watching thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace voxhall::web {

class HandshakeLimit {
 public:
  using Clock = std::chrono::steady_clock;

  explicit HandshakeLimit(Clock::duration limit);
  ~HandshakeLimit();
  HandshakeLimit(const HandshakeLimit&) = delete;
  HandshakeLimit& operator=(const HandshakeLimit&) = delete;

  // A handshake on `socket` begins.
  void Enter(const void* key, int socket);
  // The handshake finished; nothing more is watched for it.
  void Finished(const void* key);
  // The session is being freed. True when its handshake was entered and
  // never finished (it failed, the peer left, or the limit passed).
  bool Leave(const void* key);

 private:
  struct Handshake {
    int socket = -1;
    Clock::time_point deadline;
    bool cut = false;  // shut down by the limit
  };
  void Watch();

  const Clock::duration limit_;
  std::mutex mu_;
  std::condition_variable changed_;
  std::map<const void*, Handshake> open_;  // GUARDED_BY(mu_)
  bool stop_ = false;                      // GUARDED_BY(mu_)
  std::thread watcher_;
};

}  // namespace voxhall::web
