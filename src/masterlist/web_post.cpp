/*
 * Posts the status of each started virtual server to master list addresses as a URL-encoded form,
 * from its own thread. The WebPost thread waits before_round, runs PostAll, then waits
 * after_round, and repeats. Terminate sets the flag and wakes any wait, and the destructor joins
 * the thread. PostAll copies the server keys under the list lock, then rebuilds each server's
 * fields under the lock again. It posts each body to up to three destinations, checking for
 * termination before each one.
 */
#include "masterlist/web_post.h"

#include <exception>
#include <mutex>

#include "common/text.h"
#include "host/server_front.h"
#include "host/server_list.h"
#include "host/settings.h"
#include "host/version.h"
#include "masterlist/http_request.h"

namespace voxhall::masterlist {

std::unique_ptr<WebPost> WebPoster;

namespace {

bool IsLetterOrDigit(unsigned char c) {
  // An ASCII-only test, so the result does not depend on the locale.
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

}  // namespace

// Letters and digits pass as they are, space becomes '+' and every other byte becomes %XX. For
// example "a b&" gives "a+b%26", and byte 0xC3 gives "%C3".
std::string EncodeFormValue(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  encoded.reserve(value.size() * 3);
  for (const char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    if (IsLetterOrDigit(c)) {
      encoded.push_back(ch);
    } else if (c == ' ') {
      encoded.push_back('+');
    } else {
      encoded.push_back('%');
      encoded.push_back(kHex[c >> 4]);
      encoded.push_back(kHex[c & 0x0F]);
    }
  }
  return encoded;
}

std::string EncodeForm(const PostFields& fields) {
  std::string body;
  for (const auto& [name, value] : fields) {
    // Empty values are left out completely, and names are not encoded: fields a="1", b="", c="x y"
    // give "a=1&c=x+y".
    if (value.empty()) continue;
    if (!body.empty()) body.push_back('&');
    body += name;
    body.push_back('=');
    body += EncodeFormValue(value);
  }
  return body;
}

PostFields BuildPostFields(const std::string& key) {
  // An empty result, whether from a missing list, an unknown key or a stopped server, tells
  // PostAll to skip that server.
  if (!host::ServerList) return {};
  auto list_lock = host::ServerList->Lock();
  host::ServerObject* server = host::ServerList->FindServerByKey(key);
  if (server == nullptr) return {};
  const host::ServerStatus status = host::ServerFront(*server).Status();
  if (!status.started) return {};
  const std::size_t players = status.players;
  const std::size_t channels = status.channels;

  const host::MainConfig& config = host::Config();
  const protocol::ServerData& d = status.data;
  // ServerType bit 0 selects "clan" and bit 2 "freeware", so a type of 5 posts clan and freeware.
  return {
      {"server_adminemail", config.AdminEmail},
      {"server_isplinkurl", config.ISPLinkURL},
      {"server_ispname", config.ISPName},
      {"server_ispcountry", config.ISPCountry},
      {"server_platform", d.Platform.str()},
      {"server_version_major", std::to_string(d.VersionMajor)},
      {"server_version_minor", std::to_string(d.VersionMinor)},
      {"server_version_release", std::to_string(d.VersionRelease)},
      {"server_version_build", std::to_string(d.VersionBuild)},
      {"server_port", std::to_string(d.UDPPort)},
      {"server_name", d.ServerName.str()},
      {"server_uptime", std::to_string(status.uptime_seconds)},
      {"server_password", d.Password.empty() ? "0" : "1"},
      {"server_type1", (d.ServerType & 1) != 0 ? "clan" : "public"},
      {"server_type2", (d.ServerType & 4) != 0 ? "freeware" : "commercial"},
      {"clients_current", std::to_string(players)},
      {"clients_maximum", std::to_string(d.MaxUsers)},
      {"channels_current", std::to_string(channels)},
      {"server_linkurl", d.LinkURL.str()},
      {"server_queryport", std::to_string(config.TCPQueryPort)},
  };
}

// The thread starts in the constructor and runs Run straight away.
WebPost::WebPost(WebPostTimings timings) : timings_(timings), thread_([this] { Run(); }) {}

WebPost::~WebPost() {
  Terminate();
  thread_.join();
}

void WebPost::Terminate() {
  std::lock_guard<std::mutex> lock(mu_);
  // The flag is set under mu_, so a waiter cannot miss it between checking the predicate and
  // sleeping.
  terminated_ = true;
  wake_.notify_all();
}

bool WebPost::Terminated() {
  std::lock_guard<std::mutex> lock(mu_);
  return terminated_;
}

bool WebPost::Wait(std::chrono::milliseconds duration) {
  std::unique_lock<std::mutex> lock(mu_);
  // True when the full duration passed; false as soon as terminated_ is set, including when it was
  // set before the call.
  return !wake_.wait_for(lock, duration, [this] { return terminated_; });
}

void WebPost::Run() {
  // The first round starts only after before_round has passed.
  while (Wait(timings_.before_round)) {
    try {
      PostAll();
    } catch (const std::exception&) {
      // A failed round is ignored; the next one comes at its time.
    }
    if (!Wait(timings_.after_round)) break;
  }
}

void WebPost::PostAll() {
  std::vector<std::string> keys;
  // Only keys are copied under the lock, so the slow HTTP posts run without holding the server
  // list.
  if (host::ServerList) {
    auto list_lock = host::ServerList->Lock();
    for (const host::ServerObject* server : host::ServerList->ListServers()) {
      keys.push_back(server->Key);
    }
  }

  const host::MainConfig& config = host::Config();
  HttpOptions options;
  options.bound_ip = config.BoundToIp;
  // Trimmed destinations that end up empty are skipped at the post below.
  const std::string primary = common::Trim(host::MasterListDefaultURL());
  const std::string extra = common::Trim(config.PostURL);

  for (const std::string& key : keys) {
    const PostFields fields = BuildPostFields(key);
    if (fields.empty()) continue;  // stopped since the names were taken
    const std::string body = EncodeForm(fields);
    std::string link;  // this server's own destination
    for (const auto& [name, value] : fields) {
      if (name == "server_linkurl") link = common::Trim(value);
    }
    // Every destination on its own; a failure is ignored without a log entry.
    for (const std::string& url : {primary, extra, link}) {
      // Checked before each post, so stopping waits for at most one request, which is bounded by
      // the HTTP time-outs.
      if (Terminated()) return;
      if (!url.empty()) HttpPostForm(url, body, options);
    }
  }
}

}  // namespace voxhall::masterlist
