// The socket calls the test helpers share, the same on Linux and Windows:
// Winsock's start, closing, polling, the last error, and a free loopback
// port. Any thread.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace voxhall::testing {

#ifdef _WIN32
using SocketHandle = SOCKET;
inline const SocketHandle kNoSocket = INVALID_SOCKET;
#else
using SocketHandle = int;
inline constexpr SocketHandle kNoSocket = -1;
#endif

// Starts the socket library once per process (Winsock); nothing on Linux.
// Every helper that opens a socket calls it first.
void StartSockets();
void CloseSocket(SocketHandle socket);
// poll() on Linux, WSAPoll() on Windows.
int PollSockets(pollfd* fds, unsigned count, int timeout_ms);
// errno, or WSAGetLastError().
int LastSocketError();

// A loopback port of `type` (SOCK_DGRAM, SOCK_STREAM) that was free a moment
// ago: bound to port 0 and released.
int FreeLoopbackPort(int type);

}  // namespace voxhall::testing
