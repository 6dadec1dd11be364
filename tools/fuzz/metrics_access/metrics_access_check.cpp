/*
 * Splits the input into remote address, header and token, then judges the access rule's answer.
 * The local host must always be let in. Anyone else who is let in must have a non-empty token that
 * the header carries after a "bearer " prefix in any letter case. The same header with a forged
 * token of equal length must be refused.
 */
#include "metrics_access_check.h"

#include "common/text.h"
#include "corpus_replay.h"
#include "web/monitoring.h"

namespace voxhall::web::fuzz {

std::string CheckMetricsAccess(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> fields = voxhall::fuzz::SplitFields(data, size);
  // Missing fields become empty strings, and fields past the third are dropped.
  fields.resize(3);
  const std::string& remote = fields[0];
  const std::string& authorization = fields[1];
  const std::string& token = fields[2];
  const bool allowed = MetricsAccessAllowed(remote, authorization, token);
  if (remote == "127.0.0.1" || remote == "::1" || remote == "::ffff:127.0.0.1") {
    return allowed ? "" : "the local host is refused";
  }
  if (!allowed) return "";
  if (token.empty()) return "a remote reader is let in without a token";
  if (authorization.find(token) == std::string::npos) {
    return "a remote reader is let in with a header that does not carry the token";
  }
  if (!common::EqualsIgnoreCase(authorization.substr(0, 7), "bearer ")) {
    return "a remote reader is let in without the bearer scheme";
  }
  // Whatever was sent, with the token replaced by another of its length, is
  // refused: only the token itself opens the endpoint.
  std::string wrong = token;
  // Each character becomes 'x', or 'y' where it was 'x', so "axb" becomes "xyx" and every
  // character differs from the token.
  for (char& c : wrong) c = c == 'x' ? 'y' : 'x';
  std::string forged = authorization;
  // The header was shown above to hold the token, so rfind finds it and the last occurrence is
  // swapped.
  forged.replace(forged.rfind(token), token.size(), wrong);
  if (MetricsAccessAllowed(remote, forged, token)) return "a wrong token is let in";
  return "";
}

}  // namespace voxhall::web::fuzz
