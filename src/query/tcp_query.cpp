/*
 * Runs the TCP query interface: a listening socket whose accepts run on one asio thread, plus one
 * thread per accepted connection. Each connection sends a greeting, then reads lines of at most
 * kMaxLineLength bytes and hands each to its own QuerySession. It writes the gathered reply before
 * it reads the next line. Impl owns the connection list under mu and prunes finished entries on
 * each accept. Stop sets stopping, wakes paused failed logins, ends the acceptor thread, then
 * shuts down and joins every connection.
 */
#include "query/tcp_query.h"

#include <asio.hpp>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <list>
#include <mutex>
#include <thread>

#include "host/process_state.h"
#include "log/log.h"

namespace voxhall::query {

using namespace voxhall::log;

std::unique_ptr<TCPQuery> QueryInterface;

namespace {

constexpr std::string_view kCategory = "TCPQUERY";
// Also sent to a connection refused at the limit, just before it is closed.
constexpr std::string_view kGreeting = "[VH]\r\n";
// How long the acceptor waits before it tries again after a failed accept
// (out of file descriptors, say), so that it does not spin.
constexpr std::chrono::milliseconds kAcceptRetryDelay{100};

// Dotted IPv4 text for IPv4 peers (also when they arrive IPv4-mapped).
std::string PeerText(const asio::ip::tcp::socket& socket) {
  asio::error_code ec;
  const asio::ip::tcp::endpoint peer = socket.remote_endpoint(ec);
  // A peer that is already gone, for example, is logged as "unknown".
  if (ec) return "unknown";
  const asio::ip::address address = peer.address();
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).to_string();
  }
  return address.to_string();
}

}  // namespace

// One client connection and the thread that serves it. The thread never
// closes the socket: the owner may interrupt it with a shutdown at any time,
// and the descriptor must stay this socket's until the thread is joined.
class TCPQuery::Connection {
 public:
  Connection(const QueryEnvironment& environment, asio::ip::tcp::socket socket, std::string peer)
      : environment_(environment), socket_(std::move(socket)), peer_(std::move(peer)) {}
  ~Connection() {
    // Waits for Run to end, so a live connection must be interrupted first or this blocks until
    // the peer leaves.
    if (thread_.joinable()) thread_.join();
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  void Start() {
    thread_ = std::thread([this] { Run(); });
  }
  // Wakes a blocking read or write; the thread then ends.
  void Interrupt() {
    asio::error_code ignored;
    socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  }
  bool Finished() const { return finished_.load(std::memory_order_acquire); }

 private:
  void Run() {
    const host::InterfaceCounters::OpenConnection open(host::QueryInterfaceCounters);
    try {
      if (WriteAll(kGreeting)) Serve();
    } catch (const std::exception& e) {
      LogException(kCategory, "TTCPQuery.OnExecute", e.what());
    }
    Interrupt();  // the peer sees the end of the connection at once
    // The release pairs with the acquire in Finished, so Accepted destroys a connection only after
    // Run has made its last access.
    finished_.store(true, std::memory_order_release);
  }

  void Serve() {
    std::unique_ptr<QuerySession> session;
    try {
      session = std::make_unique<QuerySession>(environment_, peer_);
    } catch (const std::exception&) {
      Log(lmtError, lmdAll, kCategory, "TTCPQuery.OnConnect: unable to initialize object");
      return;
    }
    std::string buffer;
    for (;;) {
      asio::error_code ec;
      // The limit leaves room for the line end behind the longest line.
      const std::size_t length = asio::read_until(
          socket_, asio::dynamic_buffer(buffer, kMaxLineLength + 2), '\n', ec);
      // not_found means kMaxLineLength + 2 bytes arrived without an LF.
      if (ec == asio::error::not_found) return LogLineTooLong();
      if (ec) return;
      // length counts the LF, so for buffer "sl\r\npl\n" it is 4, the line becomes "sl" after the
      // CR check, and erasing 4 bytes leaves "pl\n" for the next pass.
      std::string_view line(buffer.data(), length - 1);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      // A line without CR may hold kMaxLineLength + 1 bytes before its LF; that case is caught
      // here.
      if (line.size() > kMaxLineLength) return LogLineTooLong();

      bool keep_open = true;
      try {
        keep_open = session->HandleLine(line);
      } catch (const std::exception& e) {
        LogException(kCategory, "TTCPQuery.OnExecute", e.what());
        // Whatever the handler had written is discarded, so the client receives only the error
        // line.
        session->TakeReply();
        session->ReplyError("internal error");
      }
      buffer.erase(0, length);
      const std::string reply = session->TakeReply();
      if (!reply.empty() && !WriteAll(reply)) return;
      // The reply is written before a closing command ends the connection.
      if (!keep_open) return;
    }
  }

  bool WriteAll(std::string_view bytes) {
    asio::error_code ec;
    asio::write(socket_, asio::buffer(bytes.data(), bytes.size()), ec);
    return !ec;
  }

  void LogLineTooLong() {
    Log(lmtWarning, lmdImportant, kCategory,
        "request line longer than " + std::to_string(kMaxLineLength) + " bytes from " + peer_ +
            ", connection closed");
  }

  const QueryEnvironment& environment_;
  asio::ip::tcp::socket socket_;
  const std::string peer_;
  std::atomic<bool> finished_{false};
  std::thread thread_;
};

struct TCPQuery::Impl {
  QueryEnvironment environment;
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor{io};
  asio::steady_timer retry_timer{io};
  std::thread accept_thread;
  bool active = false;  // set once by the constructor
  std::string start_error;  // set once by the constructor when not active

  std::mutex mu;
  std::condition_variable stop_cv;
  bool stopping = false;                                // GUARDED_BY(mu)
  std::list<std::unique_ptr<Connection>> connections;  // GUARDED_BY(mu)

  bool Listen(std::uint16_t port, const std::string& bound_ip) {
    asio::error_code ec;
    asio::ip::address address = asio::ip::address_v4::any();
    if (!bound_ip.empty()) address = asio::ip::make_address(bound_ip, ec);
    if (ec) {
      start_error = "invalid address " + bound_ip + ": " + ec.message();
      return false;
    }
    const asio::ip::tcp::endpoint endpoint(address, port);
    acceptor.open(endpoint.protocol(), ec);
    // Lets a new listener bind the port while sockets of an earlier one linger.
    if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
      start_error = ec.message();
      asio::error_code ignored;
      acceptor.close(ignored);
      return false;
    }
    StartAccept();
    // All accept handlers and retry waits run on this one thread until Stop calls io.stop, so
    // Accepted never runs concurrently with itself.
    accept_thread = std::thread([this] { io.run(); });
    return true;
  }

  void StartAccept() {
    acceptor.async_accept([this](const asio::error_code& ec, asio::ip::tcp::socket socket) {
      // Aborts come from the acceptor being closed; no new accept is started.
      if (ec == asio::error::operation_aborted || !acceptor.is_open()) return;
      if (ec) {
        retry_timer.expires_after(kAcceptRetryDelay);
        retry_timer.async_wait([this](const asio::error_code& wait_ec) {
          if (!wait_ec) StartAccept();
        });
        return;
      }
      try {
        Accepted(std::move(socket));
      } catch (const std::exception& e) {
        LogException(kCategory, "TTCPQuery.OnConnect", e.what());
      }
      // Re-armed after every connection, also when Accepted threw.
      StartAccept();
    });
  }

  void Accepted(asio::ip::tcp::socket socket) {
    std::string peer = PeerText(socket);
    std::lock_guard lock(mu);
    // Once stopping is set, the socket is dropped and closes as it goes out of scope.
    if (stopping) return;
    // Finished threads have left Run, so destroying them here joins without a long wait.
    connections.remove_if([](const std::unique_ptr<Connection>& c) { return c->Finished(); });
    if (connections.size() >= kMaxConnections) {
      Log(lmtWarning, lmdImportant, kCategory,
          "connection limit of " + std::to_string(kMaxConnections) + " reached, connection from " +
              peer + " closed");
      // A few bytes on a fresh connection never block.
      asio::error_code ignored;
      asio::write(socket, asio::buffer(kGreeting.data(), kGreeting.size()), ignored);
      socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
      socket.close(ignored);
      return;
    }
    connections.push_back(std::make_unique<Connection>(environment, std::move(socket), peer));
    try {
      connections.back()->Start();
    } catch (const std::exception&) {
      // No thread to serve it: the connection closes, the acceptor goes on.
      connections.pop_back();
      // The exception goes back to the accept handler, which logs it and accepts the next
      // connection.
      throw;
    }
  }

  void PauseUnlessStopping(std::chrono::milliseconds pause) {
    std::unique_lock lock(mu);
    // Returns early when Stop sets stopping, so a failed login does not hold up shutdown.
    stop_cv.wait_for(lock, pause, [this] { return stopping; });
  }

  void Stop() {
    {
      std::lock_guard lock(mu);
      stopping = true;
    }
    stop_cv.notify_all();
    io.stop();
    if (accept_thread.joinable()) accept_thread.join();
    asio::error_code ignored;
    // Closed only after the acceptor thread has been joined, so no handler can use the acceptor
    // meanwhile.
    acceptor.close(ignored);
    std::list<std::unique_ptr<Connection>> ending;
    {
      std::lock_guard lock(mu);
      // The list is taken out under mu but joined outside it, because a connection thread in
      // PauseUnlessStopping needs mu to finish.
      ending.swap(connections);
    }
    // Without the shutdown, the joins below would wait on blocking reads.
    for (const auto& connection : ending) connection->Interrupt();
    ending.clear();  // joins every connection's thread
  }
};

TCPQuery::TCPQuery(std::int64_t port, const std::string& bound_ip, QueryEnvironment environment)
    : impl_(std::make_unique<Impl>()) {
  Impl* impl = impl_.get();
  // Connections are joined in Stop before Impl is destroyed, so impl stays valid for every call of
  // the pause.
  environment.failed_login_pause = [impl] { impl->PauseUnlessStopping(kFailedLoginPause); };
  impl_->environment = std::move(environment);
  // The range is checked before the narrowing cast; 70000, for instance, never reaches Listen and
  // is reported as "not a port number".
  impl_->active = port > 0 && port <= 65535 &&
                  impl_->Listen(static_cast<std::uint16_t>(port), bound_ip);
  if (!impl_->active) {
    if (impl_->start_error.empty()) impl_->start_error = "not a port number";
    Log(lmtError, lmdAll, kCategory, "TTCPQuery.Create: unable to initialize communication ");
  }
}

TCPQuery::~TCPQuery() { impl_->Stop(); }

bool TCPQuery::Active() const { return impl_->active; }

const std::string& TCPQuery::StartError() const { return impl_->start_error; }

}  // namespace voxhall::query
