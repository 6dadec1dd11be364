#include "web/request_origin.h"

#include <gtest/gtest.h>

namespace voxhall::web {
namespace {

TEST(RequestOriginTest, DecidesFromTheHeadersInTheirOrder) {
  struct Case {
    RequestOrigin headers;
    bool elsewhere;
  };
  const Case cases[] = {
      // No header at all: a script or an older client.
      {{"127.0.0.1:14534", "", "", ""}, false},
      {{"", "", "", ""}, false},
      // Sec-Fetch-Site decides whatever Origin and Referer say.
      {{"127.0.0.1:14534", "http://evil.invalid", "", "same-origin"}, false},
      {{"127.0.0.1:14534", "", "", "none"}, false},
      {{"127.0.0.1:14534", "http://127.0.0.1:14534", "", "same-site"}, true},
      {{"127.0.0.1:14534", "", "", "cross-site"}, true},
      // Behind a proxy that terminates TLS the Host is the public one.
      {{"admin.example.org", "", "", "same-origin"}, false},
      // Origin: host and port must be the Host's.
      {{"127.0.0.1:14534", "http://127.0.0.1:14534", "", ""}, false},
      {{"Admin.Example.org", "https://admin.example.org", "", ""}, false},
      {{"admin.example.org:443", "https://admin.example.org", "", ""}, false},
      {{"example.org", "http://example.org:80", "", ""}, false},
      {{"[::1]:14534", "http://[::1]:14534", "", ""}, false},
      {{"127.0.0.1:14534", "http://127.0.0.1:8080", "", ""}, true},
      {{"127.0.0.1:14534", "http://localhost:14534", "", ""}, true},
      {{"admin.example.org", "https://evil.example.org", "", ""}, true},
      {{"127.0.0.1:14534", "null", "", ""}, true},
      {{"127.0.0.1:14534", "http://127.0.0.1:14534@evil.invalid", "", ""}, true},
      {{"", "http://127.0.0.1:14534", "", ""}, true},
      // Origin comes before Referer; Referer counts without Origin.
      {{"127.0.0.1:14534", "http://127.0.0.1:14534", "http://evil.invalid/", ""}, false},
      {{"127.0.0.1:14534", "", "http://127.0.0.1:14534/index.html?x=1", ""}, false},
      {{"127.0.0.1:14534", "", "http://127.0.0.1:9999/index.html", ""}, true},
      {{"127.0.0.1:14534", "", "index.html", ""}, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ComesFromElsewhere(c.headers), c.elsewhere)
        << "Host=" << c.headers.host << " Origin=" << c.headers.origin
        << " Referer=" << c.headers.referer << " Sec-Fetch-Site=" << c.headers.sec_fetch_site;
  }
}

}  // namespace
}  // namespace voxhall::web
