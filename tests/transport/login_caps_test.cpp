// The count of logins in progress: a request counts while it waits, its
// record in its place, and each source address and the server are capped.
#include "transport/login_caps.h"

#include <gtest/gtest.h>

#include <string>

namespace voxhall::transport {
namespace {

TEST(LoginCapsTest, RequestThenRecordCountOnceUntilTheLoginEnds) {
  LoginCaps caps;
  const std::string a = "127.0.0.1";
  for (int i = 0; i < LoginCaps::kMaxLoginsPerAddress; ++i) {
    ASSERT_TRUE(caps.Allowed(a));
    caps.AddPending(a);
  }
  EXPECT_FALSE(caps.Allowed(a));
  EXPECT_TRUE(caps.Allowed("127.0.0.2"));  // another address is not held up

  // The listener takes a request out, then adds its record: still one login.
  caps.TakePending(a);
  EXPECT_TRUE(caps.Allowed(a));
  caps.AddConnecting(a);
  EXPECT_FALSE(caps.Allowed(a));
  EXPECT_EQ(caps.total(), LoginCaps::kMaxLoginsPerAddress);

  caps.RemoveConnecting(a);
  for (int i = 1; i < LoginCaps::kMaxLoginsPerAddress; ++i) caps.TakePending(a);
  EXPECT_EQ(caps.AtAddress(a), 0);
  EXPECT_EQ(caps.total(), 0);
  // Unmatched releases never drive a count below zero.
  caps.TakePending(a);
  caps.RemoveConnecting(a);
  EXPECT_EQ(caps.total(), 0);
  EXPECT_TRUE(caps.Allowed(a));
}

TEST(LoginCapsTest, ServerCapHoldsAcrossAddresses) {
  LoginCaps caps;
  for (int i = 0; i < LoginCaps::kMaxLoginsPerServer; ++i) {
    const std::string address = "10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250);
    ASSERT_TRUE(caps.Allowed(address));
    i % 2 ? caps.AddPending(address) : caps.AddConnecting(address);
  }
  EXPECT_FALSE(caps.Allowed("192.168.0.1"));
  caps.RemoveConnecting("10.0.0.0");
  EXPECT_TRUE(caps.Allowed("192.168.0.1"));
}

}  // namespace
}  // namespace voxhall::transport
