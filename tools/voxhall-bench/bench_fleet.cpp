/*
 * Drives a fleet of UDP voice clients against a server, or against a local sender, and measures
 * how long relayed voice takes to arrive. Open makes one connected socket per client, spreads the
 * clients round-robin over receiver threads, and starts those threads. Each thread waits on its
 * own epoll set. It feeds control datagrams to the client's ClientSession under the client's
 * mutex, and it turns stamped voice into latency samples while measuring_ is set. The main thread
 * then logs in (or registers raw clients), settles, speaks or blasts, and quits. Finish sets stop_
 * and joins the threads before it merges their counters, which only those threads write.
 */
#include "bench_fleet.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <random>

#include "support/client_session.h"

namespace voxhall::bench {

namespace {

using Clock = std::chrono::steady_clock;
using testing::ClientSession;

// Also sizes DrainSocket's per-thread buffers and the number of clients each Blast batch
// addresses.
constexpr int kBatch = 64;                 // datagrams per recvmmsg / sendmmsg
// Each received datagram gets a slot of this size in the shared storage.
constexpr std::size_t kDatagramMax = 2048;  // larger than any voice packet we send
// A request of 4 MiB; the size the kernel actually granted is read back into the result.
constexpr int kReceiveBuffer = 4 << 20;
// How often every session is given the chance to resend and to ping.
constexpr std::chrono::milliseconds kMaintenance{20};
// Relayed voice: 22-byte header, then our data: marker (4), send time in
// nanoseconds of the steady clock (8), the speaker's packet number (4).
constexpr std::size_t kRelayedHeader = 22;
// Offset of the voice data in a client's own voice datagram, where Speak writes the stamp in
// non-raw mode.
constexpr std::size_t kC2SHeader = 16;
// Latencies are kept in units of 100 ns; at most this many samples.
constexpr std::size_t kMaxLatencySamples = 50'000'000;

// Counts from the steady clock's epoch, so only differences between two such values mean anything;
// sender and receiver share this process's clock.
std::uint64_t NowNs(Clock::time_point t) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count());
}

// Little-endian whatever the host order, so Load32 and Load64 read back exactly what was stored.
void Store32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void Store64(std::uint8_t* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint32_t Load32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint64_t Load64(const std::uint8_t* p) {
  return Load32(p) | (static_cast<std::uint64_t>(Load32(p + 4)) << 32);
}

// Lets the process open one socket per client.
void RaiseFileLimit(std::size_t needed) {
  rlimit limit{};
  // Nothing is done if the limit cannot be read or is already high enough.
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= needed) return;
  // Capped at the hard limit; a failure of setrlimit is ignored, and socket() in Open then reports
  // the shortage.
  limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, needed);
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

// Nearest-rank percentile: with 10 samples and 0.5, ceil(5) - 1 gives index 4, the fifth smallest.
// nth_element reorders the caller's vector, hence the non-const reference.
double Percentile(std::vector<std::uint32_t>& samples, double fraction) {
  if (samples.empty()) return 0;
  const std::size_t index = std::min(
      samples.size() - 1, static_cast<std::size_t>(std::ceil(fraction * samples.size())) - 1);
  std::nth_element(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(index),
                   samples.end());
  // Samples are in 100 ns units, 10000 to a millisecond.
  return samples[index] / 10000.0;  // 100 ns units to ms
}

// kCreating: logged in, its channel asked for and not yet entered (fleet).
enum class LoginState { kNone, kRequested, kReplied, kCreating, kLoggedIn, kRefused };

// These states hold one of the source address's login slots in LogInRange.
bool LoginInProgress(LoginState s) {
  return s == LoginState::kRequested || s == LoginState::kReplied || s == LoginState::kCreating;
}

}  // namespace

// One client: its socket, its protocol session and the progress of its login. The session is
// shared by the receiving thread and the main thread under mutex, while state, refusal and
// channel_id are atomics the main thread reads without it.
struct BenchFleet::Client {
  int fd = -1;
  std::string nickname;
  std::string login_channel;     // the channel asked for at login
  std::string create_channel;    // fleet speakers: the channel to create first
  std::mutex mutex;
  ClientSession session;                       // GUARDED_BY(mutex)
  std::atomic<LoginState> state{LoginState::kNone};
  std::atomic<std::int32_t> refusal{0};
  // Stays -1 until a player list or a channel switch names this client's channel.
  std::atomic<std::int32_t> channel_id{-1};     // from its own entry in the player list
  // SO_RXQ_OVFL reports a running total of drops for the socket, so the latest value replaces the
  // old one.
  std::uint32_t socket_drops = 0;               // receiving thread only: last SO_RXQ_OVFL value
  std::uint64_t sent = 0;                       // speaking thread only

  ~Client() {
    if (fd >= 0) ::close(fd);
  }
};

// One epoll set and one thread; Open assigns clients i, i + receivers, … to receiver i.
struct BenchFleet::Receiver {
  int epoll_fd = -1;
  std::vector<Client*> clients;
  std::thread thread;
  // Written by the receiving thread only; read after it was joined.
  std::uint64_t received = 0;
  std::uint64_t foreign = 0;
  std::uint32_t max_latency = 0;
  std::vector<std::uint32_t> latencies;
  double cpu_seconds = 0;

  ~Receiver() {
    if (epoll_fd >= 0) ::close(epoll_fd);
  }
};

// Forced odd so the marker is never zero; relayed voice that carries another marker counts as
// foreign.
BenchFleet::BenchFleet(BenchOptions options) : options_(std::move(options)) {
  std::random_device random;
  marker_ = random() | 1u;
}

// Stops and joins the threads in case Finish was not called; each thread sees stop_ within one
// epoll_wait time-out.
BenchFleet::~BenchFleet() {
  stop_ = true;
  for (auto& r : receivers_) {
    if (r->thread.joinable()) r->thread.join();
  }
  if (blaster_fd_ >= 0) ::close(blaster_fd_);
}

bool BenchFleet::Open(std::string& error) {
  // One descriptor per client, one epoll set per receiver, and headroom for the rest.
  RaiseFileLimit(static_cast<std::size_t>(options_.clients) + options_.receivers + 64);

  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  // Receiver check: the clients connect to a local loopback socket whose kernel-chosen port
  // getsockname reads back, and Blast sends from that socket.
  if (options_.receiver_check) {
    blaster_fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof local;
    if (blaster_fd_ < 0 ||
        ::bind(blaster_fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::getsockname(blaster_fd_, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
      error = "cannot open the local sender's socket";
      return false;
    }
    peer = local;
  } else {
    peer.sin_port = htons(static_cast<std::uint16_t>(options_.port));
    if (::inet_pton(AF_INET, options_.host.c_str(), &peer.sin_addr) != 1) {
      error = "not an IPv4 address: " + options_.host;
      return false;
    }
  }

  for (int i = 0; i < options_.receivers; ++i) {
    auto r = std::make_unique<Receiver>();
    r->epoll_fd = ::epoll_create1(EPOLL_CLOEXEC);
    if (r->epoll_fd < 0) {
      error = "epoll_create1 failed";
      return false;
    }
    receivers_.push_back(std::move(r));
  }

  for (int i = 0; i < options_.clients; ++i) {
    auto c = std::make_unique<Client>();
    c->nickname = options_.nickname + std::to_string(i + 1);
    c->login_channel = options_.channel;
    // With N channels, clients 0 to N-1 each create one channel, and client i ≥ N logs in to
    // channel i % N. With N = 3, client 4 goes to "…ch2".
    if (options_.channels > 0) {
      const auto channel = static_cast<std::size_t>(i % options_.channels);
      if (i < options_.channels) {
        c->create_channel = FleetChannelName(channel);
      } else {
        c->login_channel = FleetChannelName(channel);
      }
    }
    c->fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (c->fd < 0) {
      error = "cannot open socket " + std::to_string(i + 1) + ": " + std::strerror(errno);
      return false;
    }
    // Client i takes address i % count; LogInRange counts slots in the same order.
    if (!options_.source_addresses.empty()) {
      const std::string& address =
          options_.source_addresses[static_cast<std::size_t>(i) % options_.source_addresses.size()];
      sockaddr_in local{};
      local.sin_family = AF_INET;
      ::inet_pton(AF_INET, address.c_str(), &local.sin_addr);
      if (::bind(c->fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        error = "cannot bind to " + address + ": " + std::strerror(errno);
        return false;
      }
    }
    int size = kReceiveBuffer;
    // SO_RCVBUFFORCE needs privilege; the fallback SO_RCVBUF is capped by the system maximum.
    if (::setsockopt(c->fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0) {
      ::setsockopt(c->fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
    socklen_t length = sizeof size;
    ::getsockopt(c->fd, SOL_SOCKET, SO_RCVBUF, &size, &length);
    // Rewritten for each client, so the result keeps the last socket's granted size.
    result_.receive_buffer_bytes = size;
    const int on = 1;
    ::setsockopt(c->fd, SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof on);
    // A connected UDP socket sends to that peer with plain send() and accepts datagrams only from
    // it.
    if (::connect(c->fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0) {
      error = std::string("connect failed: ") + std::strerror(errno);
      return false;
    }
    Receiver& r = *receivers_[static_cast<std::size_t>(i % options_.receivers)];
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.ptr = c.get();
    if (::epoll_ctl(r.epoll_fd, EPOLL_CTL_ADD, c->fd, &event) != 0) {
      error = "epoll_ctl failed";
      return false;
    }
    r.clients.push_back(c.get());
    clients_.push_back(std::move(c));
  }

  // Estimates the relayed voice the fleet will receive. In a receiver check each client gets rate
  // × duration; otherwise each speaker's packets reach the other clients − 1. The estimate is
  // split over the receivers with 10 % plus 1024 headroom and capped.
  const double expected = options_.rate * options_.duration *
                          (options_.receiver_check ? options_.clients
                                                   : options_.speakers * (options_.clients - 1.0));
  for (auto& r : receivers_) {
    r->latencies.reserve(std::min<std::size_t>(
        kMaxLatencySamples, static_cast<std::size_t>(expected / options_.receivers * 1.1) + 1024));
    // Threads start now, so control traffic is handled from the very first login request.
    r->thread = std::thread([this, receiver = r.get()] { ReceiverLoop(*receiver); });
  }
  return true;
}

void BenchFleet::ReceiverLoop(Receiver& receiver) {
  std::array<epoll_event, 256> events;
  Clock::time_point next_maintenance = Clock::now() + kMaintenance;
  while (!stop_.load(std::memory_order_relaxed)) {
    const int n = ::epoll_wait(receiver.epoll_fd, events.data(), static_cast<int>(events.size()),
                               static_cast<int>(kMaintenance.count()));
    for (int i = 0; i < n; ++i) DrainSocket(*static_cast<Client*>(events[i].data.ptr), receiver);
    if (Clock::now() >= next_maintenance) {
      // Gives sessions their resends and pings even when nothing arrives.
      Maintain(receiver);
      next_maintenance = Clock::now() + kMaintenance;
    }
  }
  timespec cpu{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
  // The thread's own CPU time, taken before it ends.
  receiver.cpu_seconds = static_cast<double>(cpu.tv_sec) + cpu.tv_nsec / 1e9;
}

void BenchFleet::DrainSocket(Client& client, Receiver& receiver) {
  // Buffers reused across calls; one set per receiving thread.
  thread_local std::vector<std::uint8_t> storage(kBatch * kDatagramMax);
  thread_local std::array<iovec, kBatch> iov;
  thread_local std::array<mmsghdr, kBatch> messages;
  thread_local std::array<std::array<char, CMSG_SPACE(sizeof(std::uint32_t))>, kBatch> control;

  // A few batches per readiness event, so one busy socket cannot starve the
  // others; level-triggered epoll reports the rest again.
  for (int round = 0; round < 8; ++round) {
    // Headers are rebuilt every round because recvmmsg overwrites msg_controllen and the flags.
    for (int i = 0; i < kBatch; ++i) {
      iov[i] = {storage.data() + i * kDatagramMax, kDatagramMax};
      messages[i].msg_hdr = {};
      messages[i].msg_hdr.msg_iov = &iov[i];
      messages[i].msg_hdr.msg_iovlen = 1;
      messages[i].msg_hdr.msg_control = control[i].data();
      messages[i].msg_hdr.msg_controllen = control[i].size();
    }
    const int n = ::recvmmsg(client.fd, messages.data(), kBatch, MSG_DONTWAIT, nullptr);
    // An empty read (EAGAIN) or an error ends the drain.
    if (n <= 0) return;
    const Clock::time_point now = Clock::now();
    // One receive time serves the whole batch.
    const std::uint64_t now_ns = NowNs(now);
    const bool measuring = measuring_.load(std::memory_order_relaxed);
    for (int i = 0; i < n; ++i) {
      msghdr& header = messages[i].msg_hdr;
      for (cmsghdr* c = CMSG_FIRSTHDR(&header); c != nullptr; c = CMSG_NXTHDR(&header, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SO_RXQ_OVFL) {
          std::memcpy(&client.socket_drops, CMSG_DATA(c), sizeof client.socket_drops);
        }
      }
      const std::uint8_t* d = storage.data() + i * kDatagramMax;
      const std::size_t size = messages[i].msg_len;
      // Datagrams without the relayed-voice lead bytes go to the session as control traffic.
      const bool relayed_voice = size >= 2 && d[0] == 0xF3 && d[1] == 0xBE;
      if (!relayed_voice) {
        HandleControl(client, d, size, now, receiver);
      } else if (size >= kRelayedHeader + kMinVoiceSize && Load32(d + kRelayedHeader) == marker_) {
        // Outside the measuring window, relayed voice is dropped without being counted.
        if (!measuring) continue;
        ++receiver.received;
        const std::uint64_t sent_ns = Load64(d + kRelayedHeader + 4);
        // A send time later than now gives 0 rather than wrapping; dividing by 100 gives 100 ns
        // units, so 2.5 ms becomes 25000.
        const std::uint64_t latency = now_ns > sent_ns ? (now_ns - sent_ns) / 100 : 0;
        const auto sample = static_cast<std::uint32_t>(std::min<std::uint64_t>(latency, UINT32_MAX));
        receiver.max_latency = std::max(receiver.max_latency, sample);
        if (receiver.latencies.size() < kMaxLatencySamples) receiver.latencies.push_back(sample);
      } else {
        ++receiver.foreign;
      }
    }
    // A short batch means the socket is empty.
    if (n < kBatch) return;
  }
}

void BenchFleet::HandleControl(Client& client, const std::uint8_t* data, std::size_t size,
                               Clock::time_point now, Receiver&) {
  // Raw mode has no session: any non-voice datagram is taken as the relay's answer.
  if (options_.raw) {  // the bare relay's answer to the registration
    if (client.state == LoginState::kRequested) client.state = LoginState::kLoggedIn;
    return;
  }
  std::lock_guard lock(client.mutex);
  std::optional<testing::Record> record = client.session.Receive(std::span(data, size), now);
  if (record) {
    if (std::holds_alternative<testing::PlayerEnteredScope>(*record) ||
        std::holds_alternative<testing::PlayerList>(*record)) {
      // Settle watches this time to tell when the login traffic has gone quiet.
      last_notice_ns_.store(NowNs(now), std::memory_order_relaxed);
    }
    if (const auto* reply = std::get_if<testing::LoginReply>(&*record)) {
      if (reply->result == 1) {
        // Clients that log in to a fleet channel get neither the sub-channel nor the channel
        // password.
        const bool fleet_channel = options_.channels > 0 && client.create_channel.empty();
        client.session.QueueCommand(testing::LoginStep3(
            {.channel = client.login_channel,
             .sub_channel = fleet_channel ? std::string() : options_.sub_channel,
             .channel_password = fleet_channel ? std::string() : options_.channel_password}));
        client.state = LoginState::kReplied;
      } else {
        client.refusal = reply->result;
        client.state = LoginState::kRefused;
      }
    } else if (const auto* list = std::get_if<testing::PlayerList>(&*record)) {
      for (const testing::PlayerEntry& p : list->players) {
        // Takes the channel from this client's own entry in the list.
        if (p.player_id == client.session.player_id()) client.channel_id = p.channel_id;
      }
    } else if (std::holds_alternative<testing::LoginFinished>(*record)) {
      // A non-creator is done once the login finishes; a creator must still create its channel.
      if (client.create_channel.empty()) {
        client.state = LoginState::kLoggedIn;
      } else {
        // An unregistered top-level channel: the server moves its creator in.
        // MaxUsers bounds who may join; room for the whole fleet.
        client.session.QueueCommand(testing::ChannelCreate(
            {.flags = 1,
             .parent = -1,
             .name = client.create_channel,
             .max_users = static_cast<std::uint16_t>(std::min(options_.clients, 65535))}));
        client.state = LoginState::kCreating;
      }
    } else if (const auto* moved = std::get_if<testing::PlayerSwitchedChannel>(&*record)) {
      if (moved->switched_player_id == client.session.player_id()) {
        client.channel_id = moved->new_channel;
        if (client.state == LoginState::kCreating) client.state = LoginState::kLoggedIn;
      }
    } else if (const auto* refused = std::get_if<testing::ErrorPacket>(&*record)) {
      // An error counts as a refusal only while a channel is being created; at other times it is
      // ignored.
      if (client.state == LoginState::kCreating) {
        client.refusal = refused->code;
        client.state = LoginState::kRefused;
      }
    }
  }
  // Flushing after every datagram sends acknowledgements and queued commands at once instead of at
  // the next maintenance pass.
  FlushLocked(client, now);
}

void BenchFleet::Maintain(Receiver& receiver) {
  if (options_.raw) return;
  const Clock::time_point now = Clock::now();
  for (Client* client : receiver.clients) {
    std::lock_guard lock(client->mutex);
    FlushLocked(*client, now);
  }
}

// The caller must hold client.mutex. A failed send is ignored, and the session's own resends cover
// it.
void BenchFleet::FlushLocked(Client& client, Clock::time_point now) {
  while (std::optional<std::vector<std::uint8_t>> d = client.session.NextOutgoing(now)) {
    ::send(client.fd, d->data(), d->size(), 0);
  }
}

std::string BenchFleet::FleetChannelName(std::size_t index) const {
  // The nickname is cut to 16 characters before the 1-based index is added, so nickname "bench"
  // with index 0 gives "benchch1".
  return options_.nickname.substr(0, 16) + "ch" + std::to_string(index + 1);
}

bool BenchFleet::LogInRange(std::size_t first, std::size_t last, Clock::time_point deadline) {
  // A request goes out as soon as its source address has room: the server
  // answers at most 32 logins in progress from one address (clients take the
  // source addresses in turn), and a request beyond that would go unanswered.
  // The server counts a login until it has the acknowledgement of the
  // login's end, which the receiving thread sends as it marks the client
  // logged in; a request that overtakes it is dropped and the client's
  // session asks again. A sliding window per address rather than groups that
  // wait for their slowest member: clients of a real fleet do not log in in
  // lock step.
  constexpr std::size_t kPerAddress = 32;
  // With no source addresses, all clients share one group of 32 slots.
  const std::size_t addresses = std::max<std::size_t>(1, options_.source_addresses.size());
  std::vector<std::size_t> in_progress(addresses, 0);
  std::vector<std::size_t> started;  // requested, not yet done
  std::size_t next = first;
  while (next < last || !started.empty()) {
    // Slots are recounted on every pass from the clients' current states, and finished clients
    // leave the list.
    std::fill(in_progress.begin(), in_progress.end(), 0);
    std::erase_if(started, [&](std::size_t i) {
      if (!LoginInProgress(clients_[i]->state)) return true;
      ++in_progress[i % addresses];
      return false;
    });
    // Clients take the addresses in turn, so the next client's address is
    // the first that may be full; stop there to keep the order.
    while (next < last && in_progress[next % addresses] < kPerAddress) {
      Client& c = *clients_[next];
      {
        std::lock_guard lock(c.mutex);
        // Starting and flushing under the lock keeps the receiving thread from seeing a
        // half-started session.
        c.session.StartLogin({.nickname = c.nickname, .password = options_.server_password});
        c.state = LoginState::kRequested;
        FlushLocked(c, Clock::now());
      }
      ++in_progress[next % addresses];
      started.push_back(next++);
    }
    // On timeout this returns false, and LogIn then skips the second range.
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

bool BenchFleet::LogIn(std::string& error) {
  const Clock::time_point start = Clock::now();
  const Clock::time_point deadline = start + options_.login_timeout;
  if (options_.raw) return Register(deadline, error);
  // A fleet's speakers first: the others join the channels they create.
  const std::size_t creators = static_cast<std::size_t>(options_.channels);
  // If the creators miss the deadline, the rest are never started, and the loop below reports the
  // shortfall.
  if (LogInRange(0, creators, deadline)) LogInRange(creators, clients_.size(), deadline);
  for (;;) {
    int done = 0, refused = 0;
    for (const auto& c : clients_) {
      const LoginState s = c->state;
      if (s == LoginState::kLoggedIn) ++done;
      if (s == LoginState::kRefused) {
        ++refused;
        // The first refusal in client order is reported.
        if (result_.first_refusal == 0) result_.first_refusal = c->refusal;
      }
    }
    result_.clients_logged_in = done;
    result_.clients_refused = refused;
    result_.login_seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (done + refused == options_.clients) break;
    if (Clock::now() > deadline) {
      error = "only " + std::to_string(done) + " of " + std::to_string(options_.clients) +
              " clients logged in within " + std::to_string(options_.login_timeout.count()) +
              " ms";
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (result_.clients_refused > 0) {
    error = std::to_string(result_.clients_refused) + " logins refused, first with code " +
            std::to_string(result_.first_refusal);
    return false;
  }
  return true;
}

bool BenchFleet::Register(Clock::time_point deadline, std::string& error) {
  // One byte from each client registers its address at the relay, which
  // answers it; unanswered clients ask again every 100 ms.
  for (const auto& c : clients_) c->state = LoginState::kRequested;
  const std::uint8_t hello = 1;
  for (;;) {
    int waiting = 0;
    for (const auto& c : clients_) {
      if (c->state != LoginState::kRequested) continue;
      ++waiting;
      ::send(c->fd, &hello, 1, 0);
    }
    // Raw clients count as logged in once the relay has answered them.
    result_.clients_logged_in = options_.clients - waiting;
    if (waiting == 0) return true;
    if (Clock::now() > deadline) {
      error = std::to_string(waiting) + " clients not registered at the relay";
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

void BenchFleet::Settle(std::chrono::milliseconds limit) {
  // Which players a client sees depends on the server's type and channels,
  // so the end is told by silence: no login list or player notice for a
  // while (the server sends them without pause while it has any).
  constexpr std::uint64_t kQuietNs = 500'000'000;
  const Clock::time_point start = Clock::now();
  for (;;) {
    const Clock::time_point now = Clock::now();
    const std::uint64_t now_ns = NowNs(now);
    // The min keeps now_ns - last from wrapping when a notice was stamped after now was read.
    const std::uint64_t last = std::min(last_notice_ns_.load(std::memory_order_relaxed), now_ns);
    if (now_ns - last >= kQuietNs || now - start > limit) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  result_.settle_seconds = std::chrono::duration<double>(Clock::now() - start).count();
}

// The stamp's layout matches DrainSocket's reads: marker at +0, send time at +4, number at +12.
void BenchFleet::StampVoiceData(std::uint8_t* data, std::uint32_t number) const {
  Store32(data, marker_);
  Store64(data + 4, NowNs(Clock::now()));
  Store32(data + 12, number);
}

void BenchFleet::Speak() {
  struct Speaker {
    Client* client;
    std::vector<std::uint8_t> datagram;
    std::uint16_t counter = 0;
  };
  std::vector<Speaker> speakers;
  for (int i = 0; i < options_.speakers; ++i) {
    Client& c = *clients_[static_cast<std::size_t>(i)];
    std::lock_guard lock(c.mutex);
    const std::vector<std::uint8_t> data(options_.size, 0x5A);
    // In raw mode the speaker sends the relayed shape itself, so receivers treat it as relayed
    // voice.
    if (options_.raw) {  // what the server would send on: relayed-voice shape
      std::vector<std::uint8_t> datagram(kRelayedHeader + options_.size, 0x5A);
      datagram[0] = 0xF3;
      datagram[1] = 0xBE;
      speakers.push_back({&c, std::move(datagram)});
      continue;
    }
    speakers.push_back({&c, testing::VoiceDatagram(testing::kOwnChannel, 0, 0,
                                                   c.session.connection_id(),
                                                   c.session.player_id(), 0, {}, data)});
  }
  const std::size_t data_offset = options_.raw ? kRelayedHeader : kC2SHeader;

  const auto per_speaker = static_cast<std::uint64_t>(std::llround(options_.rate * options_.duration));
  // The gap between one speaker's packets: a rate of 50 per second gives 20 ms.
  const std::chrono::nanoseconds interval(static_cast<std::int64_t>(1e9 / options_.rate));
  const std::size_t count = speakers.size();
  measuring_ = true;
  const Clock::time_point start = Clock::now();
  for (std::uint64_t k = 0; count > 0 && k < per_speaker * count; ++k) {
    Speaker& s = speakers[k % count];
    const std::uint64_t round = k / count;
    // Speakers are staggered within each interval. With 4 speakers and 20 ms, speaker 1 in round 3
    // is due at 60 + 5 = 65 ms.
    const Clock::time_point due = start + interval * static_cast<std::int64_t>(round) +
                                  interval * static_cast<std::int64_t>(k % count) /
                                      static_cast<std::int64_t>(count);
    // A send that is already late goes out at once, with no extra pause to catch up.
    if (due > Clock::now()) std::this_thread::sleep_until(due);
    ++s.counter;
    // Bytes 12 and 13 carry the speaker's 16-bit counter, little-endian, one step per send; it
    // wraps past 65535.
    s.datagram[12] = static_cast<std::uint8_t>(s.counter);
    s.datagram[13] = static_cast<std::uint8_t>(s.counter >> 8);
    StampVoiceData(s.datagram.data() + data_offset, static_cast<std::uint32_t>(round));
    if (::send(s.client->fd, s.datagram.data(), s.datagram.size(), 0) ==
        static_cast<ssize_t>(s.datagram.size())) {
      ++s.client->sent;
    } else {
      ++result_.send_errors;
    }
  }
  result_.speak_seconds = std::chrono::duration<double>(Clock::now() - start).count();
  // Measuring stays on through the drain so that late arrivals are still counted.
  std::this_thread::sleep_for(options_.drain);
  measuring_ = false;

  // Each speaker's packets are expected at every other client of its channel.
  std::map<std::int32_t, std::uint64_t> members;
  // Clients are grouped by channel_id; clients still at -1 form one group.
  for (const auto& c : clients_) ++members[c->channel_id];
  for (const Speaker& s : speakers) {
    result_.sent += s.client->sent;
    // The speaker does not receive its own packets, hence the minus one.
    result_.expected += s.client->sent * (members[s.client->channel_id] - 1);
  }
}

void BenchFleet::Blast() {
  // One datagram shape for all clients; a batch of kBatch goes to kBatch
  // clients in turn, each batch with a fresh send time.
  std::vector<sockaddr_in> addresses;
  for (const auto& c : clients_) {
    sockaddr_in a{};
    socklen_t length = sizeof a;
    ::getsockname(c->fd, reinterpret_cast<sockaddr*>(&a), &length);
    // Sends to each client's own port on loopback, matching the local socket the clients connected
    // to.
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addresses.push_back(a);
  }
  std::vector<std::uint8_t> datagram(kRelayedHeader + options_.size, 0x5A);
  datagram[0] = 0xF3;
  datagram[1] = 0xBE;
  std::array<iovec, kBatch> iov;
  std::array<mmsghdr, kBatch> messages{};

  const double total_rate = options_.rate * options_.clients;
  const auto total = static_cast<std::uint64_t>(std::llround(total_rate * options_.duration));
  // The time between batches: 50 per second for 1000 clients gives 50000 per second, so batches of
  // 64 go out every 1.28 ms.
  const std::chrono::nanoseconds batch_interval(static_cast<std::int64_t>(1e9 * kBatch / total_rate));
  std::size_t next_client = 0;
  std::uint64_t attempted = 0;
  measuring_ = true;
  const Clock::time_point start = Clock::now();
  for (std::uint64_t batch = 0; attempted < total; ++batch) {
    const Clock::time_point due = start + batch_interval * static_cast<std::int64_t>(batch);
    if (due > Clock::now()) std::this_thread::sleep_until(due);
    // All datagrams of a batch share one send time.
    StampVoiceData(datagram.data() + kRelayedHeader, static_cast<std::uint32_t>(batch));
    // The last batch may be short so that the total is met exactly.
    const int n = static_cast<int>(std::min<std::uint64_t>(kBatch, total - attempted));
    for (int i = 0; i < n; ++i) {
      iov[i] = {datagram.data(), datagram.size()};
      messages[i].msg_hdr = {};
      messages[i].msg_hdr.msg_iov = &iov[i];
      messages[i].msg_hdr.msg_iovlen = 1;
      messages[i].msg_hdr.msg_name = &addresses[next_client];
      messages[i].msg_hdr.msg_namelen = sizeof(sockaddr_in);
      next_client = (next_client + 1) % addresses.size();
    }
    // sendmmsg returns -1 on failure; max turns that into 0, and every unsent datagram counts as a
    // send error.
    const int done = std::max(::sendmmsg(blaster_fd_, messages.data(), static_cast<unsigned>(n), 0), 0);
    result_.sent += static_cast<std::uint64_t>(done);
    result_.send_errors += static_cast<std::uint64_t>(n - done);
    attempted += static_cast<std::uint64_t>(n);
  }
  result_.speak_seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::this_thread::sleep_for(options_.drain);
  measuring_ = false;
  // In a receiver check, each datagram sent is expected exactly once.
  result_.expected = result_.sent;
  result_.clients_logged_in = options_.clients;
}

void BenchFleet::Quit() {
  if (options_.raw) return;
  for (const auto& c : clients_) {
    // Only logged-in clients have a session to quit.
    if (c->state != LoginState::kLoggedIn) continue;
    std::lock_guard lock(c->mutex);
    c->session.QueueCommand(testing::PlayerQuit());
    FlushLocked(*c, Clock::now());
  }
  // Waits at most 2 s in all for the quits to be acknowledged, then gives up without an error.
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(2);
  for (const auto& c : clients_) {
    for (;;) {
      {
        std::lock_guard lock(c->mutex);
        if (c->session.AllAcknowledged()) break;
      }
      if (Clock::now() > deadline) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
}

BenchResult BenchFleet::Finish() {
  // The receivers' counters may be read only once their threads have been joined.
  stop_ = true;
  for (auto& r : receivers_) {
    if (r->thread.joinable()) r->thread.join();
  }
  std::vector<std::uint32_t> latencies;
  std::uint32_t max_latency = 0;
  for (auto& r : receivers_) {
    result_.received += r->received;
    result_.foreign_voice += r->foreign;
    result_.receiver_cpu_seconds += r->cpu_seconds;
    max_latency = std::max(max_latency, r->max_latency);
    latencies.insert(latencies.end(), r->latencies.begin(), r->latencies.end());
    // Releases each receiver's sample memory once it has been merged.
    r->latencies = {};
  }
  for (const auto& c : clients_) result_.socket_drops += c->socket_drops;
  // Percentile reorders the merged vector; the maximum comes from the receivers' own running
  // maxima instead.
  result_.latency_p50_ms = Percentile(latencies, 0.50);
  result_.latency_p99_ms = Percentile(latencies, 0.99);
  result_.latency_max_ms = max_latency / 10000.0;
  return result_;
}

}  // namespace voxhall::bench
