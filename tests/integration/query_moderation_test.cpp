// The moderation commands of the query interface against the real server,
// with voice test clients as the players: kick, move, ban, banlist, unban.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "common/date_time.h"
#include "query_fixture.h"
#include "storage/ban_store.h"
#include "support/voice_client.h"

namespace voxhall::testing {
namespace {

using Reply = std::vector<std::string>;
using std::chrono::milliseconds;
using namespace std::chrono_literals;

constexpr const char* kServerKey = "server_cfg Default";

constexpr milliseconds kQuiet{300};

// The record of notice 104; its plain name is hidden by the request builder
// of the same name.
using PlayerFlagsNotice = struct PlayerFlagsChanged;

Reply Error(const std::string& reason) { return {"ERROR, " + reason}; }

// The kinds of the records a client has not read yet, leaving out the
// answers to its keep-alive pings; marks them read.
std::vector<std::string> Notices(VoiceClient& client) {
  std::vector<std::string> kinds = client.Unread();
  std::erase(kinds, "Pong");
  client.Forget();
  return kinds;
}

// The result of a login request from `address`.
std::int32_t LoginResultFrom(int port, const std::string& address, const std::string& nickname) {
  VoiceClient probe(port, {}, address);
  LoginRequest request;
  request.nickname = nickname;
  probe.SendLoginRequest(request);
  return probe.WaitFor<LoginReply>().result;
}

// The bans stored in the database file as it is on disk now.
std::vector<storage::StoredBan> BansOnDisk(const TempDir& dir) {
  storage::FreeBase db;
  db.SetFileName(dir.File("server.db"));
  db.SetOpenFlag(storage::FBOpenFlag::kReadOnly);
  db.SetActive(true);
  return storage::LoadBans(db, kServerKey);
}

// Lays out a database holding `bans` with the ids 1, 2, ... , written in one
// go (AddBan writes the file for each).
void StoreBans(const TempDir& dir, const std::vector<storage::StoredBan>& bans) {
  storage::FreeBase db;
  db.SetFileName(dir.File("server.db"));
  db.SetOpenFlag(storage::FBOpenFlag::kCreateNotExists);
  db.SetActive(true);
  const std::string path = std::string("\\Servers\\") + kServerKey + "\\Bans\\";
  for (std::size_t i = 0; i < bans.size(); ++i) {
    const std::string node = path + std::to_string(i + 1) + "\\";
    db.WriteString(node + "Address", bans[i].address.str());
    db.WriteString(node + "NickName", bans[i].nick_name.str());
    db.WriteFloat(node + "Expires", bans[i].expires);
    db.WriteString(node + "Reason", bans[i].reason.str());
    db.WriteString(node + "SetBy", "seed");
    db.WriteFloat(node + "Created", 1);
  }
  db.WriteInteger(path + "NextId", static_cast<std::int32_t>(bans.size() + 1));
  db.SetActive(false);
  ASSERT_EQ(db.LastError(), storage::kFBSuccess);
}

// Boss (the administrator, who creates the registered channel Lobby), Anna
// and Ben, all logged in to the default channel and with nothing unread.
class ModerationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.started());
    LoginRequest as_admin;
    as_admin.nickname = "Boss";
    as_admin.login_name = "admin";
    as_admin.password = kQueryAdminPassword;
    boss_.Login(as_admin);
    boss_.Send(ChannelCreate({.name = "Lobby", .max_users = 10}));
    lobby_ = boss_.WaitFor<ChannelCreated>().channel.id;
    anna_.Login("Anna");
    ben_.Login("Ben");
    for (VoiceClient* c : players_) c->WaitAcknowledged();
    std::this_thread::sleep_for(200ms);
    for (VoiceClient* c : players_) c->Forget();
    admin_ = server_.ConnectAdmin();
  }
  std::string Port() const { return server_.port_text(); }

  QueryServer server_;
  VoiceClient boss_{server_.udp_port()};
  VoiceClient anna_{server_.udp_port()};
  VoiceClient ben_{server_.udp_port()};
  std::vector<VoiceClient*> players_{&boss_, &anna_, &ben_};
  std::int32_t lobby_ = -1;
  std::unique_ptr<TcpClient> admin_;
};

TEST_F(ModerationTest, AMoveSendsTheNoticesOfThePlayersOwnSwitch) {
  // Ben switches himself to Lobby and back; then the administrator moves him
  // to Lobby. Everybody must receive the same kinds of notice, in the same
  // order, for the move as for his own switch.
  // Notices are queued while the request is handled; they have all arrived
  // a moment after it was acknowledged.
  constexpr auto kSettle = 500ms;
  ben_.Send(PlayerChannelSwitch(lobby_));
  ASSERT_TRUE(ben_.WaitAcknowledged());
  std::this_thread::sleep_for(kSettle);
  std::vector<std::vector<std::string>> own;
  for (VoiceClient* c : players_) own.push_back(Notices(*c));
  const std::int32_t home = ben_.History<PlayerSwitchedChannel>().back().old_channel;
  ben_.Send(PlayerChannelSwitch(home));
  ASSERT_TRUE(ben_.WaitAcknowledged());
  std::this_thread::sleep_for(kSettle);
  for (VoiceClient* c : players_) c->Forget();

  EXPECT_EQ(admin_->Command("move " + Port() + " " + std::to_string(ben_.player_id()) + " " +
                            std::to_string(lobby_)),
            OkReply());
  std::this_thread::sleep_for(kSettle);
  for (std::size_t i = 0; i < players_.size(); ++i) {
    SCOPED_TRACE(players_[i]->nickname());
    EXPECT_EQ(Notices(*players_[i]), own[i]);
    const PlayerSwitchedChannel moved = players_[i]->History<PlayerSwitchedChannel>().back();
    EXPECT_EQ(moved.switched_player_id, ben_.player_id());
    EXPECT_EQ(moved.old_channel, home);
    EXPECT_EQ(moved.new_channel, lobby_);
  }

  // With a selection the port is left out.
  EXPECT_EQ(admin_->Command("sel " + Port()), OkReply());
  EXPECT_EQ(admin_->Command("move " + std::to_string(anna_.player_id()) + " 999"),
            Error("channel not found"));
  EXPECT_EQ(admin_->Command("move 999 " + std::to_string(lobby_)), Error("player not found"));
  EXPECT_EQ(admin_->Command("move x 1"), Error("convert error"));
  EXPECT_EQ(admin_->Command("move 1"), Error("paramcount invalid"));
  EXPECT_EQ(server_.Connect()->Command("move " + Port() + " 1 1"), Error("not logged in"));
  EXPECT_TRUE(anna_.NoneWithin<PlayerSwitchedChannel>(kQuiet));
  EXPECT_NE(server_.Log().find("query admin admin on server_cfg Default: moved player " +
                               std::to_string(ben_.player_id()) + " to channel " +
                               std::to_string(lobby_)),
            std::string::npos);
}

TEST_F(ModerationTest, AKickIsAnnouncedAsAVoiceKickWithoutAnActingPlayer) {
  const std::string ben = std::to_string(ben_.player_id());
  EXPECT_EQ(admin_->Command("kick " + Port() + " " + ben + "  stop   that "), OkReply());
  for (VoiceClient* c : players_) {
    SCOPED_TRACE(c->nickname());
    const PlayerLeftScope left = c->WaitFor<PlayerLeftScope>();
    EXPECT_EQ(left.left_player_id, ben_.player_id());
    EXPECT_EQ(left.reason, 2);
    EXPECT_EQ(left.acting_player, 0);
    EXPECT_EQ(left.message, "stop that");
  }
  // Ben is on his way out (or gone): a second kick finds nobody and says nothing.
  EXPECT_EQ(admin_->Command("kick " + Port() + " " + ben), Error("player not found"));
  EXPECT_EQ(admin_->Command("kick " + Port() + " 999"), Error("player not found"));
  EXPECT_EQ(admin_->Command("kick " + Port()), Error("paramcount invalid"));
  EXPECT_TRUE(anna_.NoneWithin<PlayerLeftScope>(kQuiet));
  EXPECT_NE(server_.Log().find("query admin admin on server_cfg Default: kicked player " + ben +
                               ", reason: stop that"),
            std::string::npos);
}

TEST_F(ModerationTest, ABanDisconnectsThePlayersItMatchesAndRefusesTheirNextLogin) {
  VoiceClient troll(server_.udp_port(), {}, "127.0.0.2");
  troll.Login("Troll");
  VoiceClient other(server_.udp_port(), {}, "127.0.0.3");
  other.Login("Other");
  const int port = server_.udp_port();
  // Predicates run under the client's own lock: they use copies of the ids.
  const std::uint32_t troll_id = troll.player_id();
  const std::uint32_t other_id = other.player_id();

  EXPECT_EQ(admin_->Command("ban " + Port() + " 127.0.0.2 0 flooding the lobby"),
            OkReply({"1"}));
  for (VoiceClient* c : {&troll, &anna_}) {
    SCOPED_TRACE(c->nickname());
    const PlayerLeftScope left = c->WaitFor<PlayerLeftScope>(
        [&](const PlayerLeftScope& l) { return l.left_player_id == troll_id; });
    EXPECT_EQ(left.reason, 2);
    EXPECT_EQ(left.acting_player, 0);
    EXPECT_EQ(left.message, "flooding the lobby");  // the first 29 characters
  }
  EXPECT_TRUE(other.NoneWithin<PlayerLeftScope>(
      [&](const PlayerLeftScope& l) { return l.left_player_id == other_id; }, kQuiet));
  EXPECT_EQ(LoginResultFrom(port, "127.0.0.2", "Troll2"), -1);
  EXPECT_EQ(LoginResultFrom(port, "127.0.0.2", "Troll3"), -1);
  EXPECT_EQ(LoginResultFrom(port, "127.0.0.4", "Fine"), 1);

  // A nickname ban, whatever the letter case, also disconnects.
  EXPECT_EQ(admin_->Command("ban " + Port() + " nick:anna 10"), OkReply({"2"}));
  EXPECT_EQ(anna_.WaitFor<PlayerLeftScope>().left_player_id, anna_.player_id());
  EXPECT_EQ(LoginResultFrom(port, "127.0.0.5", "ANNA"), -1);

  const Reply list = admin_->Command("banlist " + Port());
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0], "1\t127.0.0.2\tnever\tadmin\tflooding the lobby");
  EXPECT_EQ(list[1].substr(0, 12), "2\tnick:anna\t");
  EXPECT_EQ(list[1].substr(list[1].size() - 7), "\tadmin\t");
  EXPECT_EQ(list[1].find("never"), std::string::npos);

  // Refusals are logged once a minute per address, disconnections always.
  const std::string log = server_.Log();
  std::size_t refusals = 0;
  for (std::size_t at = log.find("banned address 127.0.0.2 refused"); at != std::string::npos;
       at = log.find("banned address 127.0.0.2 refused", at + 1)) {
    ++refusals;
  }
  EXPECT_EQ(refusals, 1u);
  EXPECT_NE(log.find("banned address 127.0.0.5 refused"), std::string::npos);
  EXPECT_NE(log.find("query admin admin on server_cfg Default: set ban 1 on 127.0.0.2 until "
                     "never, reason: flooding the lobby"),
            std::string::npos);
  EXPECT_NE(log.find("disconnected banned player " + std::to_string(troll.player_id()) +
                     " (Troll, 127.0.0.2)"),
            std::string::npos);

  EXPECT_EQ(admin_->Command("unban " + Port() + " 1"), OkReply());
  EXPECT_EQ(admin_->Command("unban " + Port() + " 1"), Error("ban not found"));
  EXPECT_EQ(LoginResultFrom(port, "127.0.0.2", "Troll4"), 1);
  EXPECT_EQ(admin_->Command("banlist " + Port()).size(), 2u);

  for (const char* bad : {"127.0.0 0", "127.0.0.1/33 0", "nick: 0", "127.0.0.1 -1",
                          "127.0.0.1 x", "127.0.0.1"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(admin_->Command("ban " + Port() + " " + bad), Error("parameters invalid"));
  }
  EXPECT_EQ(server_.Connect()->Command("ban " + Port() + " 127.0.0.1 0"), Error("not logged in"));
}

// The moment a ban runs out is examined with a clock of the test's own in
// the unit test of the ban list; here the bans that have run out before the
// start show that the server drops them when it meets them.
TEST(QueryBansTest, ExpiredBansGoWhenMetAndTheOthersSurviveARestartUpToTenThousand) {
  const common::DateTime now = common::Now();
  QueryServer server({"Default"}, "", [&](const TempDir& dir) {
    std::vector<storage::StoredBan> bans(storage::kMaxBans - 1);
    for (std::size_t i = 0; i < bans.size(); ++i) {
      bans[i].address = "10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256);
    }
    bans[0].address = "127.0.0.2";
    bans[0].expires = now - 1.0 / 86400;  // a second ago
    bans[1].address = "";
    bans[1].nick_name = "Gone";
    bans[1].expires = now - 1;
    bans[2].address = "127.0.0.9";
    bans[2].expires = now + 1;  // tomorrow
    StoreBans(dir, bans);
  });
  ASSERT_TRUE(server.started());
  const int port = server.udp_port();
  auto admin = server.ConnectAdmin();
  const std::string prefix = "ban " + server.port_text() + " ";

  EXPECT_EQ(LoginResultFrom(port, "127.0.0.9", "Nine"), -1);
  // Meeting one expired ban clears out every expired one.
  EXPECT_EQ(LoginResultFrom(port, "127.0.0.2", "Two"), 1);
  const std::vector<storage::StoredBan> left = BansOnDisk(server.dir());
  EXPECT_EQ(left.size(), storage::kMaxBans - 3);
  EXPECT_EQ(std::count_if(left.begin(), left.end(),
                          [](const storage::StoredBan& b) {
                            return b.address == "127.0.0.2" || b.nick_name == "Gone";
                          }),
            0);
  EXPECT_EQ(LoginResultFrom(port, "127.0.0.3", "gone"), 1);

  // The places of the expired bans are free again; ids go on counting.
  EXPECT_EQ(admin->Command(prefix + "127.0.0.20 0"), OkReply({"10000"}));
  EXPECT_EQ(admin->Command(prefix + "127.0.0.21 0"), OkReply({"10001"}));
  EXPECT_EQ(admin->Command(prefix + "127.0.0.22 5 last one"), OkReply({"10002"}));
  EXPECT_EQ(admin->Command(prefix + "127.0.0.23 0"), Error("too many bans"));

  // A restart loads them from the database.
  EXPECT_EQ(admin->Command("restart " + server.port_text()), OkReply());
  EXPECT_EQ(LoginResultFrom(port, "127.0.0.9", "Nine"), -1);
  EXPECT_EQ(LoginResultFrom(port, "127.0.0.22", "TwentyTwo"), -1);
  EXPECT_EQ(LoginResultFrom(port, "127.0.0.23", "TwentyThree"), 1);
  const Reply list = admin->Command("banlist " + server.port_text());
  ASSERT_EQ(list.size(), storage::kMaxBans + 1);
  EXPECT_EQ(list[list.size() - 2].substr(0, 17), "10002\t127.0.0.22\t");
  EXPECT_EQ(list[list.size() - 2].substr(list[list.size() - 2].size() - 15),
            "\tadmin\tlast one");
}

}  // namespace
}  // namespace voxhall::testing
