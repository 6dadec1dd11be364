/*
 * Puts the few socket calls the helpers need behind one interface, chosen at compile time between
 * Winsock and POSIX. FreeLoopbackPort gets a port by binding to port 0.
 */
#include "support/sockets.h"

#include <cerrno>
#include <stdexcept>

namespace voxhall::testing {

#ifdef _WIN32
void StartSockets() {
  // A function-local static is initialised once even when several threads call it, so WSAStartup
  // runs once per process; a failure is remembered and every later call throws.
  static const bool started = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  if (!started) throw std::runtime_error("WSAStartup failed");
}
void CloseSocket(SocketHandle socket) { ::closesocket(socket); }
int PollSockets(pollfd* fds, unsigned count, int timeout_ms) {
  return ::WSAPoll(fds, count, timeout_ms);
}
int LastSocketError() { return ::WSAGetLastError(); }
#else
void StartSockets() {}
void CloseSocket(SocketHandle socket) { ::close(socket); }
int PollSockets(pollfd* fds, unsigned count, int timeout_ms) {
  return ::poll(fds, count, timeout_ms);
}
int LastSocketError() { return errno; }
#endif

int FreeLoopbackPort(int type) {
  StartSockets();
  const SocketHandle fd = ::socket(AF_INET, type, 0);
  if (fd == kNoSocket) throw std::runtime_error("socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose an unused port.
  addr.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    CloseSocket(fd);
    throw std::runtime_error("bind failed");
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  CloseSocket(fd);
  return ntohs(addr.sin_port);
}

}  // namespace voxhall::testing
