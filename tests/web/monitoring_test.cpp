// The access rule of /metrics and the escaping of the text format: the parts
// of the monitoring endpoints that the end-to-end test reaches only in part.
#include <gtest/gtest.h>

#include <string>

#include "web/metrics_text.h"
#include "web/monitoring.h"

namespace voxhall::web {
namespace {

TEST(MetricsAccess, LocalHostAlwaysOthersOnlyWithTheToken) {
  struct Case {
    const char* remote;
    const char* authorization;
    const char* token;
    bool allowed;
  };
  const Case cases[] = {
      {"127.0.0.1", "", "", true},
      {"::1", "", "", true},
      {"::ffff:127.0.0.1", "", "", true},
      {"127.0.0.2", "", "", false},
      {"127.0.0.2", "Bearer ", "", false},  // no token configured: nobody else
      {"127.0.0.2", "Bearer t0ken", "t0ken", true},
      {"127.0.0.2", "bearer t0ken", "t0ken", true},  // the scheme ignores case
      {"127.0.0.2", "Bearer T0KEN", "t0ken", false},  // the token does not
      {"127.0.0.2", "Bearer t0k", "t0ken", false},
      {"127.0.0.2", "Bearer t0kenX", "t0ken", false},
      {"127.0.0.2", "Basic t0ken", "t0ken", false},
      {"127.0.0.2", "t0ken", "t0ken", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MetricsAccessAllowed(c.remote, c.authorization, c.token), c.allowed)
        << c.remote << " [" << c.authorization << "] token [" << c.token << "]";
  }
}

TEST(MetricsText, EscapesLabelValuesAndHelpTexts) {
  MetricsText out;
  out.Family("voxhall_up", "gauge", "line one\nback\\slash \"quoted\"");
  out.Sample("voxhall_up", {{"server", "a \"b\" c\\d\ne"}, {"port", "1"}}, std::uint64_t{1});
  out.Sample("voxhall_up", {}, 0.5);
  EXPECT_EQ(out.text(),
            "# HELP voxhall_up line one\\nback\\\\slash \"quoted\"\n"
            "# TYPE voxhall_up gauge\n"
            "voxhall_up{server=\"a \\\"b\\\" c\\\\d\\ne\",port=\"1\"} 1\n"
            "voxhall_up 0.5\n");
}

}  // namespace
}  // namespace voxhall::web
