// Where a request of the web administration says it comes from, judged by
// the headers a browser adds: whether a command that changes state may run.
// A page of another site (another host, another port of this host, a
// sibling subdomain) must not be able to make a signed-in browser send one.
//
// Stateless; callable from any thread.
#pragma once

#include <string>

namespace voxhall::web {

// The request headers that tell a request's origin; empty when absent.
struct RequestOrigin {
  std::string host;            // "Host"
  std::string origin;          // "Origin"
  std::string referer;         // "Referer"
  std::string sec_fetch_site;  // "Sec-Fetch-Site"
};

// Whether the request says it was sent from elsewhere. "Sec-Fetch-Site"
// decides when present: only "same-origin" and "none" (typed in, a
// bookmark) pass, which also holds behind a proxy that terminates TLS.
// Without it, an "Origin" (or, without "Origin", a "Referer") whose host or
// port differs from "Host" is from elsewhere, and so is one that cannot be
// read ("null", no host). A request with none of these headers (a script,
// an older client) is not.
bool ComesFromElsewhere(const RequestOrigin& request);

}  // namespace voxhall::web
