/*
 * Checks how the fan-out index of a client list picks who hears a voice frame, on one channel tree
 * built for each test. The fixture holds the client list's and channel list's locks from
 * construction to destruction, so each test calls the fan-out and the list's own methods with both
 * held. Own and Whisper run the two query paths and reduce each receiver to its player id and
 * recorded mode in the order the fan-out produced. An expected list therefore checks who hears, in
 * what order and under which mode.
 */
#include "protocol/voice_fan_out.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "protocol/client_list.h"
#include "protocol/server_data.h"

namespace voxhall::protocol {
namespace {

using Heard = std::vector<std::pair<std::int32_t, std::uint8_t>>;  // (player id, mode)

// Tree A (sub-channels A1, A2), B (sub-channel B1), and the moderated Stage.
class VoiceFanOutTest : public ::testing::Test {
 protected:
  // Both locks are taken before any channel exists and released in reverse order by the
  // destructor. The channel ids are whatever AddChannel hands out, so tests use them only through
  // the fields.
  VoiceFanOutTest() : channels_("server_cfg Default") {
    clients_.Lock();
    channels_.Lock();
    a_ = Add("A", kNoParent, kChannelFlagSubChannels);
    a1_ = Add("A1", a_);
    a2_ = Add("A2", a_);
    b_ = Add("B", kNoParent, kChannelFlagSubChannels);
    b1_ = Add("B1", b_);
    stage_ = Add("Stage", kNoParent, kChannelFlagModerated);
  }
  ~VoiceFanOutTest() override {
    channels_.Unlock();
    clients_.Unlock();
  }

  // A failed add is reported under the channel's name, but its id is still returned, so the test
  // goes on and later expectations fail as well.
  std::int32_t Add(std::string name, std::int32_t parent, std::uint16_t flags = 0) {
    ChannelRec c;
    c.Name = name;
    c.Parent = parent;
    c.Flags = flags;
    c.MaxUsers = 100;
    const std::int32_t id = channels_.AddChannel(std::move(c));
    EXPECT_GE(id, 0) << name;
    return id;
  }

  // Returns the record stored in the list, which tests change in place afterwards. With complete
  // set to false, LoginComplete stays unset, and such a player is skipped both as speaker and as
  // hearer.
  ClientObject& Player(std::int32_t id, std::int32_t channel, bool complete = true) {
    auto p = std::make_unique<ClientObject>();
    p->PlayerId = id;
    p->ChannelId = channel;
    p->LoginComplete = complete;
    return *clients_.Add(std::move(p));
  }

  // The permission channel is looked up by id, so an unknown id passes on whatever FindChannel
  // gives for a miss. The speaker's own channel, not this one, decides who hears, as the
  // parent-mode case shows.
  Heard Own(const ClientObject& speaker, std::int32_t permission_channel, std::uint8_t mode) {
    std::vector<VoiceReceiver> out;
    clients_.fan_out().ToOwnChannel(speaker, channels_.FindChannel(permission_channel), mode,
                                    channels_, server_type_, out);
    return Ids(out);
  }

  Heard Whisper(const ClientObject& speaker, std::vector<WhisperTarget> targets) {
    std::vector<VoiceReceiver> out;
    clients_.fan_out().ToWhisperTargets(speaker, targets, channels_, server_type_, out);
    return Ids(out);
  }

  static Heard Ids(const std::vector<VoiceReceiver>& out) {
    Heard heard;
    for (const VoiceReceiver& r : out) heard.emplace_back(r.player->PlayerId, r.mode);
    return heard;
  }

  ClientList clients_;
  Channels channels_;
  std::uint16_t server_type_ = kServerTypeClan;
  std::int32_t a_ = 0, a1_ = 0, a2_ = 0, b_ = 0, b1_ = 0, stage_ = 0;
};

constexpr WhisperTarget ToPlayer(std::int32_t id) { return {kWhisperTargetPlayer, id}; }
constexpr WhisperTarget ToChannel(std::int32_t id) { return {kWhisperTargetChannel, id}; }

TEST_F(VoiceFanOutTest, OwnAndParentChannelModesReachTheSpeakersChannelMates) {
  ClientObject& speaker = Player(1, a1_);
  Player(2, a1_);
  Player(3, a1_, false);  // still logging in
  Player(4, a_);          // the parent channel's own player
  Player(5, a2_);
  ClientObject& newcomer = Player(6, a1_, false);

  struct Case {
    const char* what;
    const ClientObject* speaker;
    std::int32_t permission_channel;
    std::uint8_t mode;
    Heard heard;
  };
  // Players 4 and 5 sit in the parent and in a sibling channel and hear nothing in any case;
  // player 3 is left out for its incomplete login. In parent mode the hearers are still the
  // speaker's channel mates; only the recorded mode differs.
  const std::vector<Case> cases = {
      {"own channel", &speaker, a1_, kVoiceToChannel, {{2, kVoiceToChannel}}},
      {"parent: still the own channel hears it", &speaker, a_, kVoiceToParentChannel,
       {{2, kVoiceToParentChannel}}},
      {"a missing channel", &speaker, -7, kVoiceToChannel, {}},
      {"a speaker whose login is not complete", &newcomer, a1_, kVoiceToChannel, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Own(*c.speaker, c.permission_channel, c.mode), c.heard);
  }
}

TEST_F(VoiceFanOutTest, AModeratedChannelHearsOnlyThoseWithAVoice) {
  ClientObject& speaker = Player(1, stage_);
  Player(2, stage_);
  struct Case {
    std::uint16_t channel_privileges;
    std::uint16_t privileges;
    bool heard;
  };
  // Each row sets the speaker's rights afresh. A frame passes when the speaker holds a channel
  // voice, operator or admin privilege or is a server admin, for own-channel voice and for a
  // whisper to the stage alike.
  for (const Case& c : std::vector<Case>{
           {0, 0, false},
           {kChannelPrivilegeAutoVoice, 0, false},  // only its effect counts
           {kChannelPrivilegeVoice, 0, true},
           {kChannelPrivilegeOperator, 0, true},
           {kChannelPrivilegeAdmin, 0, true},
           {0, kPrivilegeServerAdmin, true},
       }) {
    SCOPED_TRACE(testing::Message() << c.channel_privileges << "/" << c.privileges);
    speaker.ChannelPrivileges = c.channel_privileges;
    speaker.Privileges = c.privileges;
    EXPECT_EQ(Own(speaker, stage_, kVoiceToChannel).size(), c.heard ? 1u : 0u);
    EXPECT_EQ(Whisper(speaker, {ToChannel(stage_)}).size(), c.heard ? 1u : 0u);
  }
}

TEST_F(VoiceFanOutTest, APublicServerLetsAWhisperReachOnlyItsOwnTree) {
  ClientObject& speaker = Player(1, a1_);
  Player(2, a_);
  Player(3, a2_);
  Player(4, b_);
  Player(5, b1_);
  const std::vector<WhisperTarget> everywhere = {ToChannel(a_), ToChannel(a2_), ToChannel(b_),
                                                 ToChannel(b1_)};
  // On a clan server a channel whisper reaches every target channel, and the hearers come out in
  // target order.
  EXPECT_EQ(Whisper(speaker, everywhere), (Heard{{2, 0}, {3, 0}, {4, 0}, {5, 0}}));
  server_type_ = kServerTypePublic;
  // Its parent and its parent's sub-channels; neither the other tree nor its top.
  EXPECT_EQ(Whisper(speaker, everywhere), (Heard{{2, 0}, {3, 0}}));
  // Player targets are not bound to the tree.
  EXPECT_EQ(Whisper(speaker, {ToPlayer(5)}), (Heard{{5, kWhisperTargetPlayer}}));
}

TEST_F(VoiceFanOutTest, WhisperTargetsCountOnceEachInRequestOrder) {
  ClientObject& speaker = Player(1, a_);
  Player(2, a1_);
  Player(3, a1_);
  Player(4, a2_).PlayerFlags = kPlayerFlagNoWhisper;
  Player(5, a2_, false);
  Player(6, a2_);
  // Player 2 as a target and in channel A1: once for each. The repeats, the
  // speaker itself, unknown ids and an unknown kind add nothing.
  const std::vector<WhisperTarget> targets = {
      ToPlayer(2), ToChannel(a1_), ToPlayer(2),  ToChannel(a1_), ToPlayer(1),
      ToChannel(a_), ToPlayer(99), ToChannel(-3), {7, 6},       ToChannel(a2_),
      ToPlayer(4), ToPlayer(5),
  };
  // Traced: player 2 as a target, then 2 and 3 from A1; the repeats, the speaker, its own channel
  // A with no one else in it, 99, -3 and kind 7 add nothing. A2 drops 4 for its no-whisper flag
  // and 5 for its login, leaving 6, and the later targets 4 and 5 fail the same tests.
  EXPECT_EQ(Whisper(speaker, targets),
            (Heard{{2, kWhisperTargetPlayer}, {2, kWhisperTargetChannel},
                   {3, kWhisperTargetChannel}, {6, kWhisperTargetChannel}}));
  // Hundreds of repeats of one channel still give one copy each.
  EXPECT_EQ(Whisper(speaker, std::vector<WhisperTarget>(255, ToChannel(a1_))),
            (Heard{{2, 0}, {3, 0}}));
}

TEST_F(VoiceFanOutTest, TheIndexFollowsMovesAndDepartures) {
  ClientObject& speaker = Player(1, a_);
  ClientObject& mover = Player(2, a_);
  ClientObject& stayer = Player(3, b_);
  EXPECT_EQ(Own(speaker, a_, kVoiceToChannel), (Heard{{2, 0}}));

  // MoveToChannel updates ChannelId and the index together: the speaker in A loses the mover, B
  // gains it, and Find still returns the same record.
  clients_.MoveToChannel(mover, b_);
  EXPECT_EQ(mover.ChannelId, b_);
  EXPECT_TRUE(Own(speaker, a_, kVoiceToChannel).empty());
  EXPECT_EQ(Own(stayer, b_, kVoiceToChannel), (Heard{{2, 0}}));
  EXPECT_EQ(clients_.fan_out().Find(2), &mover);

  clients_.Remove(&mover);
  EXPECT_TRUE(Own(stayer, b_, kVoiceToChannel).empty());
  EXPECT_EQ(clients_.fan_out().Find(2), nullptr);
  EXPECT_TRUE(Whisper(speaker, {ToPlayer(2)}).empty());

  // A record that is not in the list never enters the index.
  ClientObject outsider;
  outsider.PlayerId = 9;
  outsider.ChannelId = a_;
  outsider.LoginComplete = true;
  clients_.MoveToChannel(outsider, b_);
  EXPECT_TRUE(Own(stayer, b_, kVoiceToChannel).empty());

  // Clear empties both the per-channel sets and the lookup by player id.
  clients_.Clear();
  EXPECT_TRUE(clients_.fan_out().PlayersIn(a_).empty());
  EXPECT_EQ(clients_.fan_out().Find(1), nullptr);
}

}  // namespace
}  // namespace voxhall::protocol
