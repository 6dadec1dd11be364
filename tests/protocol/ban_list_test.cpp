/*
 * Tests ban targets and the ban list. ParseBanTarget reads an IPv4 address, an address with a
 * prefix length, or a "nick:" nickname, and Text gives it back in a canonical form. Ban::Matches
 * compares the target with a peer address, which may be absent, and a nickname. BanList adds bans
 * with fresh ids, finds and lists them at a given time, removes expired ones, and cleans up
 * reasons.
 */
#include "protocol/ban_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace voxhall::protocol {
namespace {

// A target that fails to parse is reported, then replaced by a default BanTarget so the test can
// still run; the default expiry of 0 gives a ban that later tests never see expire.
Ban BanOf(std::string_view text, common::DateTime expires = 0) {
  const std::optional<BanTarget> target = ParseBanTarget(text);
  EXPECT_TRUE(target) << text;
  Ban ban;
  ban.target = target.value_or(BanTarget{});
  ban.expires = expires;
  return ban;
}

// value() throws if the text is not an address, which ends the test with an error instead of
// matching against a made-up number.
std::uint32_t Ip(std::string_view text) { return ParseIPv4(text).value(); }

TEST(BanTargetTest, ParsesAddressesNetworksAndNicknames) {
  struct Case {
    const char* text;
    const char* shown;  // null: refused
  };
  // The second column is what Text prints: a /32 prints as a bare address, and a wider network is
  // printed with its host bits zeroed.
  for (const Case& c : std::vector<Case>{
           {"203.0.113.7", "203.0.113.7"},
           {"203.0.113.7/32", "203.0.113.7"},
           {"203.0.113.7/24", "203.0.113.0/24"},  // host bits cleared
           {"10.1.2.3/0", "0.0.0.0/0"},
           {"nick:Troll", "nick:Troll"},
           {"nick:", nullptr},
           {"nick:aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", nullptr},  // 30 characters
           {"NICK:Troll", nullptr},
           {"203.0.113", nullptr},
           {"203.0.113.7.1", nullptr},
           {"203.0.113.256", nullptr},
           {"203.0.113.-1", nullptr},
           {"203.0.113.07x", nullptr},
           {"203.0.113.7/33", nullptr},
           {"203.0.113.7/", nullptr},
           {"203..113.7", nullptr},
           {"", nullptr},
           {"::1", nullptr},
       }) {
    const std::optional<BanTarget> target = ParseBanTarget(c.text);
    if (c.shown == nullptr) {
      EXPECT_FALSE(target) << c.text;
    } else {
      ASSERT_TRUE(target) << c.text;
      EXPECT_EQ(target->Text(), c.shown) << c.text;
    }
  }
}

TEST(BanMatchTest, AnAddressBanMatchesThatAddressOnly) {
  const Ban ban = BanOf("203.0.113.7");
  EXPECT_TRUE(ban.Matches(Ip("203.0.113.7"), "anyone"));
  EXPECT_FALSE(ban.Matches(Ip("203.0.113.8"), "anyone"));
  EXPECT_FALSE(ban.Matches(Ip("204.0.113.7"), "anyone"));
  EXPECT_FALSE(ban.Matches(std::nullopt, "anyone"));
}

TEST(BanMatchTest, ANetworkBanMatchesExactlyItsAddressesForEveryPrefixLength) {
  const std::uint32_t base = Ip("203.0.113.7");
  for (int prefix = 0; prefix <= 32; ++prefix) {
    SCOPED_TRACE(prefix);
    const Ban ban = BanOf("203.0.113.7/" + std::to_string(prefix));
    const std::uint32_t host_bits = prefix == 32 ? 0 : (~std::uint32_t{0} >> prefix);
    // The lowest and the highest address of the network.
    EXPECT_TRUE(ban.Matches(base & ~host_bits, ""));
    EXPECT_TRUE(ban.Matches(base | host_bits, ""));
    if (prefix > 0) {
      // The neighbour that differs in the last bit of the network part.
      const std::uint32_t outside = base ^ (std::uint32_t{1} << (32 - prefix));
      EXPECT_FALSE(ban.Matches(outside, ""));
    }
  }
}

TEST(BanMatchTest, ANicknameBanIgnoresLetterCaseAndTheAddress) {
  const Ban ban = BanOf("nick:Troll");
  EXPECT_TRUE(ban.Matches(Ip("127.0.0.1"), "Troll"));
  EXPECT_TRUE(ban.Matches(Ip("127.0.0.1"), "tROLL"));
  EXPECT_TRUE(ban.Matches(std::nullopt, "TROLL"));
  EXPECT_FALSE(ban.Matches(Ip("127.0.0.1"), "Troll2"));
  EXPECT_FALSE(ban.Matches(Ip("127.0.0.1"), " Troll"));
  EXPECT_FALSE(ban.Matches(Ip("127.0.0.1"), ""));
  // An address ban does not care for the nickname.
  EXPECT_FALSE(BanOf("127.0.0.2").Matches(Ip("127.0.0.1"), "127.0.0.2"));
}

TEST(BanListTest, ABanHoldsUntilItsExpiryAndIsRemovedWhenMet) {
  constexpr common::DateTime kExpiry = 46000.5;
  // DateTime counts days, so one millisecond is 1/86,400,000 of a day.
  constexpr common::DateTime kMillisecond = 1.0 / 86400000.0;
  BanList bans(nullptr, "server_cfg Default");
  Ban added;
  ASSERT_EQ(bans.Add(BanOf("127.0.0.1", kExpiry), &added), BanList::AddResult::kOk);
  ASSERT_EQ(bans.Add(BanOf("nick:Forever"), nullptr), BanList::AddResult::kOk);

  EXPECT_TRUE(bans.Find(Ip("127.0.0.1"), "x", kExpiry - kMillisecond));
  EXPECT_EQ(bans.List(kExpiry - kMillisecond).size(), 2u);
  // At the expiry itself the ban no longer holds, and it is gone for good.
  EXPECT_FALSE(bans.Find(Ip("127.0.0.1"), "x", kExpiry));
  EXPECT_FALSE(bans.Find(Ip("127.0.0.1"), "x", kExpiry - kMillisecond));
  // A permanent ban never expires.
  const std::vector<Ban> left = bans.List(kExpiry * 100);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].target.Text(), "nick:Forever");
  // The lowercase nickname and the missing address show that the surviving ban matches on the
  // nickname alone.
  EXPECT_TRUE(bans.Find(std::nullopt, "forever", kExpiry * 100));
}

TEST(BanListTest, IdsAreNeverReusedAndRemovingAnUnknownIdFails) {
  BanList bans(nullptr, "server_cfg Default");
  Ban first, second, third;
  ASSERT_EQ(bans.Add(BanOf("10.0.0.1"), &first), BanList::AddResult::kOk);
  ASSERT_EQ(bans.Add(BanOf("10.0.0.2"), &second), BanList::AddResult::kOk);
  EXPECT_NE(first.id, second.id);
  EXPECT_EQ(bans.Remove(second.id), BanList::RemoveResult::kOk);
  EXPECT_EQ(bans.Remove(second.id), BanList::RemoveResult::kNotFound);
  ASSERT_EQ(bans.Add(BanOf("10.0.0.3"), &third), BanList::AddResult::kOk);
  // The new id differs from the removed one, so an id is not reused even after it is freed.
  EXPECT_NE(third.id, second.id);
  EXPECT_NE(third.id, first.id);
  EXPECT_TRUE(bans.Find(Ip("10.0.0.1"), "", 1));
  EXPECT_FALSE(bans.Find(Ip("10.0.0.2"), "", 1));
}

TEST(BanListTest, ReasonsLoseControlCharactersAndAreCut) {
  BanList bans(nullptr, "server_cfg Default");
  Ban ban = BanOf("10.0.0.1");
  ban.reason = "tab\there\r\n" + std::string(200, 'x');
  Ban added;
  ASSERT_EQ(bans.Add(ban, &added), BanList::AddResult::kOk);
  // The input has 210 characters and only 99 are kept. The tab becomes one space and CR LF becomes
  // two, which gives "tab here  " followed by the x's.
  EXPECT_EQ(added.reason.size(), 99u);
  EXPECT_EQ(added.reason.substr(0, 12), "tab here  xx");
}

}  // namespace
}  // namespace voxhall::protocol
