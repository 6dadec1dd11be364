/*
 * Plays a voice server (the UDP listener over a packet buffer driven by a manual clock, with no
 * sockets) against up to eight scripted clients. The first input byte sets the server's options
 * and decides who logs in. Every later step starts with an opcode byte whose top three bits pick
 * the sending client and whose low five bits pick the action. After each step, Pump runs the
 * listener and drains the outgoing datagrams: it checks each one, acknowledges commands for
 * clients that do so, and records login replies. CheckLists then checks list consistency and queue
 * sizes. Finish advances the clock past every time-out and requires that nothing is left.
 */
#include "voice_session_check.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>
#include <vector>

#include "common/text.h"
#include "protocol/channels.h"
#include "protocol/client_list.h"
#include "protocol/command_types.h"
#include "protocol/dispatch.h"
#include "protocol/login.h"
#include "protocol/server_data.h"
#include "protocol/error_codes.h"
#include "protocol/udp_listener.h"
#include "seeded_database.h"
#include "session_lists.h"
#include "storage/tree_db.h"
#include "storage/user_store.h"
#include "support/packet_buffer_peer.h"
#include "transport/clock.h"
#include "transport/connection.h"
#include "transport/packet.h"
#include "transport/packet_buffer.h"

namespace voxhall::protocol::fuzz {
namespace {

using transport::Packet;
using transport::PacketBuffer;
using transport::PacketClass;

// Every datagram comes from this address, and CheckSent rejects any outgoing datagram addressed
// elsewhere.
constexpr char kPeer[] = "127.0.0.1";
constexpr char kServerKey[] = "server_cfg Fuzz";
constexpr char kPassword[] = "secret";
constexpr char kServerPassword[] = "pw";
// SendLoginRequest stops adding clients at this count and reuses the last client's port instead.
constexpr std::size_t kMaxClients = 8;
// Client i gets port 6001 + i (the third client, index 2, gets 6003), which lets ClientOfPort map
// each outgoing datagram back to its client.
constexpr std::uint16_t kFirstPort = 6001;
// Relayed voice has a 22-byte header where the client's voice packet has 16.
constexpr std::size_t kRelayHeaderGrowth = 22 - 16;
// More rounds of handling and draining than any step can need: each round
// sends or acknowledges something, and every queue is bounded.
constexpr int kMaxPumpRounds = 100000;

// Set-up bits of the first input byte.
constexpr std::uint8_t kSetupSecondPlayer = 1;
constexpr std::uint8_t kSetupPublic = 2;
constexpr std::uint8_t kSetupAdmin = 4;
constexpr std::uint8_t kSetupRegisteredUser = 8;
constexpr std::uint8_t kSetupAdminsCreateChannels = 16;
constexpr std::uint8_t kSetupFlaggedLogin = 32;
constexpr std::uint8_t kSetupServerPassword = 64;

// Step kinds beyond the rows of the dispatch table.
constexpr std::uint8_t kStepAnyCommand = 24;
// Kinds below the size of the dispatch table send that row's command; any other kind under 24
// matches no case below and does nothing.
constexpr std::uint8_t kStepVoice = 25;
constexpr std::uint8_t kStepClock = 26;
constexpr std::uint8_t kStepToggleAcks = 27;
constexpr std::uint8_t kStepPing = 28;
constexpr std::uint8_t kStepLogin = 29;
constexpr std::uint8_t kStepRaw = 30;
constexpr std::uint8_t kStepResend = 31;

constexpr std::uint8_t kLengthOwnSize = 255;
constexpr std::uint8_t kLengthWord = 254;

constexpr std::size_t kCommandHeader = transport::kCommandHeaderLength;
constexpr std::size_t kVoiceHeader = transport::kVoiceC2SHeaderLength;
constexpr std::size_t kConnectionHeader = transport::kConnectionHeaderLength;

// The size of each client command as a client sends it.
std::size_t CommandSize(std::uint16_t type) {
  // Types missing from this map, including arbitrary types from kStepAnyCommand, count as bare
  // headers, so their length byte 255 adds no body.
  static const std::map<std::uint16_t, std::size_t> sizes = {
      {kLoginStep3, kLoginStep3Size},
      {kChannelCreate, 226},
      {kChannelChangePassword, 58},
      {kChannelChangeProperties, 32},
      {kChannelChangeName, 58},
      {kChannelChangeTopic, 58},
      {kChannelChangeDescription, 128},
      {kChannelDestroy, 28},
      {kChannelChangeMaxUsers, 30},
      {kChannelChangeAll, 230},
      {kChannelChangeOrder, 30},
      {kPlayerQuit, 24},
      {kPlayerKick, 58},
      {kPlayerKickFromChannel, 58},
      {kPlayerChannelSwitch, 58},
      {kPlayerFlagsChanged, 28},
      {kPlayerRequestVoice, 54},
      {kPlayerChangeChannelPrivilege, 30},
      {kPlayerChangePrivilege, 30},
      {kPlayerRegister, 84},
      {kPlayerAdminRegister, 85},
      {400, 28},
      {405, 24},
      {430, 288},
  };
  const auto it = sizes.find(type);
  return it == sizes.end() ? kCommandHeader : it->second;
}

// Reads the fuzz bytes without ever failing: past the end, Byte yields 0 and Append pads with
// zeros, so a truncated step still runs to completion.
class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool Empty() const { return pos_ >= size_; }
  std::uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  // Little-endian: the bytes 0x34 then 0x12 give 0x1234.
  std::uint16_t Word() {
    const std::uint16_t low = Byte();
    return static_cast<std::uint16_t>(low | (Byte() << 8));
  }
  // A payload length: a byte, 255 for `own_size`, 254 for a uint16 that follows.
  std::size_t Length(std::size_t own_size) {
    // Example: 254 followed by 0x00 0x01 gives 256; 255 gives the caller's default size and
    // consumes no further bytes.
    const std::uint8_t b = Byte();
    if (b == kLengthOwnSize) return own_size;
    if (b == kLengthWord) return Word();
    return b;
  }
  // `n` bytes, filled with zeros past the end of the input.
  void Append(std::vector<std::uint8_t>& out, std::size_t n) {
    // Copies only what remains and zero-fills the rest: with n = 10 and 4 bytes left, 4 are copied
    // and 6 zeros are added. The inner min keeps the subtraction from wrapping.
    const std::size_t have = std::min(n, size_ - std::min(pos_, size_));
    out.insert(out.end(), data_ + pos_, data_ + pos_ + have);
    out.resize(out.size() + (n - have), 0);
    pos_ += have;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

// Little-endian writes into space the caller has already sized; nothing is appended.
void PutU16(std::vector<std::uint8_t>& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void PutU32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}
// Writes a length byte, then the text. The caller must leave room for both.
void PutText(std::vector<std::uint8_t>& b, std::size_t at, std::string_view text) {
  b[at] = static_cast<std::uint8_t>(text.size());
  std::copy(text.begin(), text.end(), b.begin() + static_cast<std::ptrdiff_t>(at) + 1);
}

// One client as the harness plays it.
struct Client {
  std::uint16_t port = 0;
  std::uint32_t player_id = 0;
  std::uint32_t connection_id = 0;
  // SendCommand pre-increments this counter, so a fresh client's first command carries 1.
  std::uint32_t command_seq = 0;     // Sequence of the last command sent
  std::uint32_t connection_seq = 2;  // the record accepts 3 and up first
  std::uint16_t voice_counter = 0;
  // kStepToggleAcks flips this flag. While it is false, Pump sends no acknowledgements for this
  // client, so the server's resends and time-outs get exercised.
  bool acks = true;
  std::int32_t login_result = 0;  // from the login reply; 0 before it came
  // Resend copies and sends this again.
  std::vector<std::uint8_t> last_command;
};

// The accounts of a session's database: a server administrator and a user
// who may register.
void FillDatabase(storage::FreeBase& db) {
  // Both accounts are stored under the server's section key. If either add fails, the process
  // aborts rather than keep a seed without them.
  storage::StoredUser admin;
  admin.login_name = "admin";
  admin.password = kPassword;
  admin.privileges = kPrivilegeServerAdmin;
  storage::StoredUser user;
  user.login_name = "user";
  user.password = kPassword;
  user.privileges = kPrivilegeMayRegister;
  if (!storage::AddUser(db, admin, kServerKey) || !storage::AddUser(db, user, kServerKey)) {
    std::abort();
  }
}

class Session {
 public:
  // MaxUsers is 4, while up to eight clients can send login requests.
  explicit Session(std::uint8_t setup) : setup_(setup) {
    server_.SectionName = kServerKey;
    server_.ServerType = (setup & kSetupPublic) ? kServerTypePublic : kServerTypeClan;
    server_.ServerFlags = (setup & kSetupAdminsCreateChannels) ? 0 : 2;
    server_.AllowFlaggedLogin = (setup & kSetupFlaggedLogin) != 0;
    if (setup & kSetupServerPassword) server_.Password = kServerPassword;
    server_.MaxUsers = 4;

    // Shared by every run in the process: the seed is filled once, and each Session opens its own
    // fresh copy of it.
    static const voxhall::fuzz::ScratchFolder folder("voice-session");
    voxhall::fuzz::OpenSeededDatabase(database_, folder, FillDatabase);

    // Adds a top-level Lobby that allows sub-channels, Sub under it, and a moderated Quiet whose
    // password equals the server password.
    std::lock_guard<Channels> lock(channels_);
    channels_.CreateDefaultChannel();
    const std::int32_t lobby = AddChannel("Lobby", kNoParent, kChannelFlagSubChannels, "");
    AddChannel("Sub", lobby, 0, "");
    AddChannel("Quiet", kNoParent, kChannelFlagModerated, kServerPassword);
  }

  // Logs in the scripted players; answers why that failed, or "".
  std::string LogInPlayers() {
    // alpha always logs in, and does so as the administrator only with kSetupAdmin. beta logs in
    // only with kSetupSecondPlayer.
    const bool admin = setup_ & kSetupAdmin;
    if (std::string f = LogIn("alpha", admin ? "admin" : ""); !f.empty()) return f;
    if (setup_ & kSetupSecondPlayer) {
      const bool user = setup_ & kSetupRegisteredUser;
      if (std::string f = LogIn("beta", user ? "user" : ""); !f.empty()) return f;
    }
    return "";
  }

  // Plays one step; answers a broken invariant, or "".
  std::string Step(Input& in) {
    // Example: op 0xA3 gives sender index 5 modulo the client count, and kind 3. clients_ is never
    // empty here, because alpha's login has already succeeded.
    const std::uint8_t op = in.Byte();
    Client& sender = clients_[(op >> 5) % clients_.size()];
    const std::uint8_t kind = op & 0x1F;
    const std::span<const CommandEntry> table = CommandTable();
    if (kind < table.size()) {
      SendCommand(sender, table[kind].type, in);
    } else {
      switch (kind) {
        case kStepAnyCommand:
          SendCommand(sender, in.Word(), in);
          break;
        case kStepVoice:
          SendVoice(sender, in);
          break;
        case kStepClock:
          // Advances the clock by 0 to 65535 ms.
          clock_.AdvanceMs(in.Word());
          break;
        case kStepToggleAcks:
          sender.acks = !sender.acks;
          break;
        case kStepPing:
          SendPing(sender);
          break;
        case kStepLogin:
          SendLoginRequest(in);
          break;
        case kStepRaw:
          SendRaw(sender, in);
          break;
        case kStepResend:
          Resend(sender);
          break;
        default:
          break;
      }
    }
    // Every step, including a no-op kind, is followed by a drain and the list checks.
    if (std::string f = Pump(); !f.empty()) return f;
    return CheckLists();
  }

  // Lets every time-out pass; nobody may be left.
  std::string Finish() {
    // Four 20-second jumps, each followed by a drain, so that resends, retries and the time-outs
    // they lead to can all fire in turn.
    for (int i = 0; i < 4; ++i) {
      clock_.AdvanceMs(20000);
      if (std::string f = Pump(); !f.empty()) return f;
    }
    if (std::string f = CheckLists(); !f.empty()) return f;
    if (buffer_.ConnectionCount() != 0) return "a connection outlives every time-out";
    std::lock_guard<ClientList> players(players_);
    std::lock_guard<Channels> channels(channels_);
    if (players_.Count() != 0) return "a player outlives every time-out";
    // A channel that holds the default channel as its sub-channel stays: the
    // default channel is never deleted.
    const ChannelRec* default_channel = channels_.FindChannel(channels_.DefaultChannelId());
    // The parent of the default channel is exempt from the empty-channel check below.
    const std::int32_t holds_default = default_channel ? default_channel->Parent : kNoParent;
    for (const auto& c : channels_.items()) {
      if (c->IsTopLevel() && !c->IsRegistered() && (c->Flags & kChannelFlagDefault) == 0 &&
          c->ID != holds_default) {
        return "an empty unregistered channel is left: " + c->Name.str();
      }
    }
    return "";
  }

 private:
  // Returns the id that Channels gives the new channel, which Session's constructor uses as the
  // parent for Sub.
  std::int32_t AddChannel(const char* name, std::int32_t parent, std::uint16_t flags,
                          const char* password) {
    ChannelRec c;
    c.Name = name;
    c.Parent = parent;
    c.Flags = flags;
    c.Password = password;
    c.MaxUsers = 8;
    return channels_.AddChannel(std::move(c));
  }

  // Returns nullptr for a port that no scripted client uses.
  Client* ClientOfPort(std::uint16_t port) {
    for (Client& c : clients_) {
      if (c.port == port) return &c;
    }
    return nullptr;
  }

  // Unlike SendChecked, this only truncates to the datagram limit and leaves the checksum bytes as
  // they were built.
  void Receive(std::vector<std::uint8_t> bytes, std::uint16_t port) {
    if (bytes.size() > transport::kMaxDatagramLength) bytes.resize(transport::kMaxDatagramLength);
    buffer_.ReceivePacket(std::make_unique<Packet>(bytes, kPeer, port));
  }

  // Zero-filled buffer of `size` bytes with the magic at offset 0, the type at 2, the connection
  // id at 4 and the player id at 8.
  std::vector<std::uint8_t> Header(std::size_t size, std::uint16_t magic, std::uint16_t type,
                                   const Client& from) {
    std::vector<std::uint8_t> b(size, 0);
    PutU16(b, 0, magic);
    PutU16(b, 2, type);
    PutU32(b, 4, from.connection_id);
    PutU32(b, 8, from.player_id);
    return b;
  }

  void SendChecked(std::vector<std::uint8_t> bytes, std::uint16_t port) {
    Packet p(bytes);
    // Bytes that classify as no known packet class keep their checksum field untouched.
    if (p.Class() != PacketClass::None) p.UpdateChecksum();
    p.SetPeer(kPeer, port);
    buffer_.ReceivePacket(std::make_unique<Packet>(std::move(p)));
  }

  void SendCommand(Client& from, std::uint16_t type, Input& in) {
    // A length byte of 255 makes the total equal the client's normal size; for example,
    // kChannelDestroy becomes 28 bytes. The body is then cut so the whole datagram fits the limit.
    const std::size_t size = kCommandHeader + in.Length(CommandSize(type) - kCommandHeader);
    std::vector<std::uint8_t> b = Header(kCommandHeader, transport::kCommandMagic, type, from);
    in.Append(b, std::min(size, transport::kMaxDatagramLength) - kCommandHeader);
    // The sequence is written after the body is appended; the header-sized vector already holds
    // offset 12.
    PutU32(b, 12, ++from.command_seq);
    from.last_command = b;
    SendChecked(std::move(b), from.port);
  }

  void Resend(Client& from) {
    if (from.last_command.size() < kCommandHeader) return;
    std::vector<std::uint8_t> b = from.last_command;
    // Bumps the 16-bit little-endian field at offset 16 by one, wrapping through the cast, and
    // keeps the sequence. Storing the result back makes repeated resends count upward.
    PutU16(b, 16, static_cast<std::uint16_t>(b[16] + (b[17] << 8) + 1));
    from.last_command = b;
    SendChecked(std::move(b), from.port);
  }

  void SendVoice(Client& from, Input& in) {
    std::vector<std::uint8_t> b = Header(kVoiceHeader, transport::kVoiceC2SMagic, 0, from);
    // The two bytes overwrite the type word that Header wrote.
    b[2] = in.Byte();  // relay mode
    b[3] = in.Byte();
    PutU16(b, 12, ++from.voice_counter);
    // A length byte of 255 yields 64 body bytes.
    in.Append(b, std::min(in.Length(64), transport::kMaxDatagramLength - kVoiceHeader));
    Receive(std::move(b), from.port);
  }

  void SendPing(Client& from) {
    std::vector<std::uint8_t> b = Header(kConnectionHeader, transport::kConnectionMagic, transport::kPingType, from);
    PutU32(b, 12, ++from.connection_seq);
    SendChecked(std::move(b), from.port);
  }

  void SendRaw(Client& from, Input& in) {
    std::vector<std::uint8_t> b;
    in.Append(b, std::min(in.Length(kCommandHeader), transport::kMaxDatagramLength));
    // Only datagrams of at least 12 bytes get the client's ids stamped in. Shorter ones go out
    // exactly as the input gave them.
    if (b.size() >= 12) {
      PutU32(b, 4, from.connection_id);
      PutU32(b, 8, from.player_id);
    }
    SendChecked(std::move(b), from.port);
  }

  // A login request from a new client (or, with eight clients, from the
  // last one's port again) whose body after the header comes from the input.
  void SendLoginRequest(Input& in) {
    if (clients_.size() < kMaxClients) {
      Client c;
      c.port = static_cast<std::uint16_t>(kFirstPort + clients_.size());
      clients_.push_back(c);
    }
    Client& from = clients_.back();
    const std::uint16_t port = from.port;
    // Resets the reused client completely, forgetting its ids and sequences, so that only the next
    // login reply fills them in again.
    from = Client();
    from.port = port;
    std::vector<std::uint8_t> b = Header(kConnectionHeader, transport::kConnectionMagic,
                                         transport::kLoginRequestType, from);
    // The login request always carries connection sequence 1.
    PutU32(b, 12, 1);
    in.Append(b, std::min(in.Length(kLoginRequestSize - kConnectionHeader),
                          transport::kMaxDatagramLength - kConnectionHeader));
    SendChecked(std::move(b), from.port);
  }

  std::string LogIn(const char* nickname, const char* login_name) {
    Client c;
    c.port = static_cast<std::uint16_t>(kFirstPort + clients_.size());
    clients_.push_back(c);
    Client& client = clients_.back();

    // The fields sit at fixed offsets of a full-size request. The password is the account's
    // password when a login name is given, the server password when one is set, and empty
    // otherwise.
    std::vector<std::uint8_t> b(kLoginRequestSize, 0);
    PutU16(b, 0, transport::kConnectionMagic);
    PutU16(b, 2, transport::kLoginRequestType);
    PutU32(b, 12, 1);
    PutU16(b, 84, 20);  // version release
    PutText(b, 90, login_name);
    const bool registered = *login_name != '\0';
    PutText(b, 120, registered ? kPassword : (setup_ & kSetupServerPassword) ? kServerPassword : "");
    PutText(b, 150, nickname);
    SendChecked(std::move(b), client.port);
    if (std::string f = Pump(); !f.empty()) return f;
    // Pump fills in login_result when the login reply arrives. It stays 0 if no reply came.
    if (client.login_result != kLoginAccepted) {
      return std::string("the scripted login of ") + nickname + " was refused";
    }

    // Logging in takes this second command after the accepted reply; the player must then show
    // LoginComplete.
    std::vector<std::uint8_t> step3 = Header(kLoginStep3Size, transport::kCommandMagic, kLoginStep3, client);
    PutU32(step3, 12, ++client.command_seq);
    SendChecked(std::move(step3), client.port);
    if (std::string f = Pump(); !f.empty()) return f;

    std::lock_guard<ClientList> players(players_);
    const ClientObject* p = players_.GetClientObject(static_cast<std::int32_t>(client.player_id));
    if (!p || !p->LoginComplete) return std::string("the scripted login of ") + nickname + " did not complete";
    return "";
  }

  // Handles what the buffer holds and takes out what the server sends,
  // acknowledging commands for the clients that do, until nothing moves.
  std::string Pump() {
    for (int round = 0; round < kMaxPumpRounds; ++round) {
      bool moved = listener_.HandlePendingEvents() > 0;
      // CheckSent returns early for unknown ports, so `to` is non-null below.
      while (std::unique_ptr<Packet> p = buffer_.PollOutgoing()) {
        moved = true;
        if (std::string f = CheckSent(*p); !f.empty()) return f;
        Client* to = ClientOfPort(p->PeerPort());
        // A length of at least 116 bytes keeps the read at offset 112 inside the packet. A new
        // login resets both sequence counters to their starting values.
        if (p->Class() == PacketClass::ConnectionPacket && p->PacketType() == transport::kLoginReplyType &&
            p->Size() >= 116) {
          to->login_result = static_cast<std::int32_t>(p->U32At(88));
          to->connection_id = p->U32At(108);
          to->player_id = p->U32At(112);
          to->command_seq = 0;
          to->connection_seq = 2;
        }
        // The acknowledgement echoes the command's resend count and sequence, and is fed straight
        // back into the buffer in the same round.
        if (p->Class() == PacketClass::CommandPacket && to->acks) {
          auto ack = transport::MakePacket(PacketClass::AckPacket, p->ResendCount(),
                                           to->connection_id, to->player_id);
          ack->SetSequence(p->Sequence());
          ack->SetPeer(kPeer, to->port);
          buffer_.ReceivePacket(std::move(ack));
        }
      }
      // Stops only after a round with no handled event and no outgoing datagram. The round cap
      // turns endless traffic into a failure.
      if (!moved) return "";
    }
    return "the server keeps sending without end";
  }

  std::string CheckSent(const Packet& p) {
    // Relayed voice carries the client's voice data unchanged behind a header
    // 6 bytes longer than the client's, so the longest voice datagram a
    // client may send comes out 6 bytes over the receive limit.
    const std::size_t limit = transport::kMaxDatagramLength +
                              (p.Class() == PacketClass::VoiceS2CPacket ? kRelayHeaderGrowth : 0);
    // Example: a client voice datagram of the maximum length comes back relayed 6 bytes longer and
    // still passes.
    if (p.Size() > limit) return "a datagram longer than the protocol allows";
    if (!p.IsValidPacket()) return "an invalid datagram was sent";
    if (p.Class() == PacketClass::VoiceC2SPacket) return "client voice was sent";
    if (p.PeerAddress() != kPeer || ClientOfPort(p.PeerPort()) == nullptr) {
      return "a datagram to nobody the harness plays";
    }
    return "";
  }

  std::string CheckLists() {
    std::lock_guard<ClientList> players(players_);
    std::lock_guard<Channels> channels(channels_);
    if (std::string f = voxhall::fuzz::CheckSessionLists(players_, channels_, buffer_, true);
        !f.empty()) {
      return f;
    }
    for (const Client& c : clients_) {
      // Clients that are not logged in have player id 0 and usually no record, so they are
      // skipped.
      const transport::SingleConnection* r = transport::PacketBufferPeer::FindConnection(buffer_, c.player_id);
      if (!r) continue;
      // The four queues together must stay within the per-connection limit.
      const std::size_t bytes = r->DirectQueue.Bytes() + r->ReliableQueue.Bytes() +
                                r->VoiceQueue.Bytes() + r->ConnectionQueue.Bytes();
      if (bytes > PacketBuffer::kMaxQueuedBytesPerConnection) return "a connection's queues outgrow their bytes";
    }
    return "";
  }

  const std::uint8_t setup_;
  ServerData server_;
  transport::ManualClock clock_;
  storage::FreeBase database_;
  // Members are built in declaration order, so clock_ exists before buffer_, and the server,
  // buffer, lists and database all exist before listener_ takes references to them.
  PacketBuffer buffer_{clock_};
  ClientList players_;
  Channels channels_{kServerKey};
  VHUDPListener listener_{server_, buffer_, players_, channels_, &database_, clock_};
  std::vector<Client> clients_;
};

}  // namespace

std::string CheckVoiceSession(const std::uint8_t* data, std::size_t size) {
  Input in(data, size);
  // Empty input gives setup 0: only alpha logs in anonymously, and then the session finishes.
  Session session(in.Byte());
  if (std::string f = session.LogInPlayers(); !f.empty()) return f;
  // Each step consumes at least its opcode byte, so the loop always ends.
  while (!in.Empty()) {
    if (std::string f = session.Step(in); !f.empty()) return f;
  }
  return session.Finish();
}

}  // namespace voxhall::protocol::fuzz
