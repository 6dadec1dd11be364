/*
 * Keeps open TLS handshakes in a map keyed by session, and runs one watcher thread that shuts down
 * the socket of any handshake whose deadline has passed.
 */
#include "web/handshake_limit.h"

#ifdef _WIN32
#include <winsock2.h>
#else
#include <sys/socket.h>
#endif

namespace voxhall::web {

// watcher_ is declared last, so the thread starts only after the map, mutex and condition variable
// exist.
HandshakeLimit::HandshakeLimit(Clock::duration limit)
    : limit_(limit), watcher_([this] { Watch(); }) {}

HandshakeLimit::~HandshakeLimit() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
  }
  changed_.notify_all();
  watcher_.join();
}

void HandshakeLimit::Enter(const void* key, int socket) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    open_[key] = Handshake{socket, Clock::now() + limit_, false};
  }
  // Wakes the watcher so that it sees a deadline earlier than the one it is sleeping until.
  changed_.notify_all();
}

void HandshakeLimit::Finished(const void* key) {
  std::lock_guard<std::mutex> lock(mu_);
  open_.erase(key);
}

bool HandshakeLimit::Leave(const void* key) {
  std::lock_guard<std::mutex> lock(mu_);
  return open_.erase(key) > 0;
}

void HandshakeLimit::Watch() {
  std::unique_lock<std::mutex> lock(mu_);
  while (!stop_) {
    const Clock::time_point now = Clock::now();
    Clock::time_point next = Clock::time_point::max();
    for (auto& [key, handshake] : open_) {
      if (handshake.cut) continue;
      if (handshake.deadline <= now) {
#ifdef _WIN32
        ::shutdown(static_cast<SOCKET>(handshake.socket), SD_BOTH);
#else
        ::shutdown(handshake.socket, SHUT_RDWR);
#endif
        // A cut entry stays in the map, so a later Leave still returns true, and later passes skip
        // it.
        handshake.cut = true;
      } else if (handshake.deadline < next) {
        next = handshake.deadline;
      }
    }
    if (next == Clock::time_point::max()) {
      // With nothing left to cut, the watcher sleeps until an Enter or the destructor notifies it.
      changed_.wait(lock);
    } else {
      changed_.wait_until(lock, next);
    }
  }
}

}  // namespace voxhall::web
