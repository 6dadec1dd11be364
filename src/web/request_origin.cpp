#include "web/request_origin.h"

#include <optional>
#include <string_view>

#include "common/text.h"

namespace voxhall::web {

namespace {

struct Authority {
  std::string host;  // lower case; an IPv6 literal keeps its brackets
  std::string port;  // empty when not given
};

// "host", "host:port", "[v6]" or "[v6]:port"; nothing when malformed.
std::optional<Authority> ParseAuthority(std::string_view text) {
  Authority out;
  std::string_view port;
  if (!text.empty() && text.front() == '[') {
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    out.host = common::LowerCase(text.substr(0, close + 1));
    text.remove_prefix(close + 1);
    if (!text.empty()) {
      if (text.front() != ':') return std::nullopt;
      port = text.substr(1);
    }
  } else {
    const std::size_t colon = text.find(':');
    out.host = common::LowerCase(text.substr(0, colon));
    if (colon != std::string_view::npos) port = text.substr(colon + 1);
  }
  if (out.host.empty()) return std::nullopt;
  for (const char c : port) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  out.port = std::string(port);
  return out;
}

std::string DefaultPort(std::string_view scheme) {
  if (common::EqualsIgnoreCase(scheme, "https")) return "443";
  if (common::EqualsIgnoreCase(scheme, "http")) return "80";
  return {};
}

// Whether the URL ("scheme://authority[/...]", as Origin and Referer carry
// it) names the same host and port as the Host header. A port left out on
// either side is the default one of the URL's scheme, so a page served
// through a proxy on the standard port still matches.
bool SameHostAndPort(std::string_view url, const Authority& host) {
  const std::size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return false;
  const std::string_view scheme = url.substr(0, scheme_end);
  std::string_view rest = url.substr(scheme_end + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (rest.find('@') != std::string_view::npos) return false;  // credentials: not a browser's
  const std::optional<Authority> from = ParseAuthority(rest);
  if (!from || from->host != host.host) return false;
  const std::string fallback = DefaultPort(scheme);
  const std::string from_port = from->port.empty() ? fallback : from->port;
  const std::string host_port = host.port.empty() ? fallback : host.port;
  return from_port == host_port;
}

}  // namespace

bool ComesFromElsewhere(const RequestOrigin& request) {
  if (!request.sec_fetch_site.empty()) {
    return !common::EqualsIgnoreCase(request.sec_fetch_site, "same-origin") &&
           !common::EqualsIgnoreCase(request.sec_fetch_site, "none");
  }
  const std::string& url = !request.origin.empty() ? request.origin : request.referer;
  if (url.empty()) return false;
  const std::optional<Authority> host = ParseAuthority(request.host);
  return !host || !SameHostAndPort(url, *host);
}

}  // namespace voxhall::web
