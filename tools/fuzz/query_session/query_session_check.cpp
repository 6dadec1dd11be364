#include "query_session_check.h"

#include <cstdlib>
#include <string_view>

#include "common/text.h"
#include "query/query_session.h"
#include "query/request.h"

namespace voxhall::query::fuzz {
namespace {

// Commands that would start servers or write the configuration file: the
// harness has neither sockets nor files to offer them.
constexpr std::string_view kSkipped[] = {"addserver", "start", "restart"};

std::string CheckRequest(std::string_view line) {
  std::string param_text;
  if (MatchCommand(line, "sel", param_text)) {
    if (line.size() != 3 && param_text != line.substr(4)) return "the parameter text is not behind the name";
  }
  const std::vector<std::string> params = SplitParameters(line);
  std::string joined;
  for (const std::string& p : params) {
    if (p.empty() || p.find(' ') != std::string::npos) return "an empty or blank-holding parameter";
    if (!joined.empty()) joined += ' ';
    joined += p;
    if (const std::optional<std::int32_t> n = ParseDecimal(p)) {
      char* end = nullptr;
      const long long value = std::strtoll(p.c_str(), &end, 10);
      if (*end != '\0' || value != *n) return "a decimal number reads as another: " + p;
    }
  }
  QueryRequest request;
  request.params = params;
  if (request.JoinFrom(1) != joined) return "the parameters do not join back";
  return "";
}

std::string CheckReply(std::string_view reply) {
  for (std::size_t i = 0; i < reply.size(); ++i) {
    if (reply[i] == '\r' && (i + 1 == reply.size() || reply[i + 1] != '\n')) return "a bare CR in a reply";
    if (reply[i] == '\n' && (i == 0 || reply[i - 1] != '\r')) return "a bare LF in a reply";
  }
  if (!reply.empty() && !reply.ends_with("\r\n")) return "a reply without its line end";
  return "";
}

}  // namespace

std::string CheckQuerySession(const std::uint8_t* data, std::size_t size) {
  static host::VirtualServerList servers{host::ServerEnvironment{}};
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  QuerySession session(QueryEnvironment{&servers, nullptr, "", [] {}}, "192.0.2.1");
  session.LoggedIn = size > 0 && (data[0] & 1) != 0;
  if (session.LoggedIn) session.LoginName = "admin";

  std::size_t start = size > 0 ? 1 : 0;
  while (start <= input.size()) {
    std::size_t end = input.find('\n', start);
    if (end == std::string_view::npos) end = input.size();
    std::string_view line = input.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    start = end + 1;

    if (std::string failure = CheckRequest(line); !failure.empty()) return failure;
    bool skipped = false;
    std::string ignored;
    for (std::string_view name : kSkipped) skipped = skipped || MatchCommand(line, name, ignored);
    if (skipped) continue;

    const bool open = session.HandleLine(line);
    if (std::string failure = CheckReply(session.TakeReply()); !failure.empty()) {
      return failure + " to: " + std::string(line);
    }
    if (!open) break;
  }
  return "";
}

}  // namespace voxhall::query::fuzz
