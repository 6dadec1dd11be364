/*
 * HttpSession keeps one browser session's variables as name/value pairs matched without letter
 * case, behind the session's own lock, and keeps a logged-in flag in step with the "loggedin"
 * variable. SessionList maps ids to sessions and their last-use times under one mutex. It expires
 * sessions after the timeout, ties each to the address that started it, and makes room when full
 * by evicting the least recently used session that is not logged in. Start and Renew do their work
 * on the session before taking the list's mutex, so a session lock is never taken while the list
 * is locked.
 */
#include "web/web_session.h"

#include <algorithm>

#include "common/text.h"
#include "platform/random_bytes.h"

namespace voxhall::web {

HttpSession::HttpSession(std::string id, std::string remote_address)
    : id_(std::move(id)), remote_address_(std::move(remote_address)) {}

std::string HttpSession::Get(std::string_view name) const {
  auto lock = Lock();
  for (const auto& [n, v] : variables_) {
    if (common::EqualsIgnoreCase(n, name)) return v;
  }
  return {};
}

void HttpSession::Set(std::string_view name, std::string_view value) {
  auto lock = Lock();
  const std::string cut = common::CutText(value, kMaxValueLength);
  // The value is checked after cutting, and only exactly "1" counts as logged in; "true" or "" log
  // the session out.
  if (common::EqualsIgnoreCase(name, "loggedin")) logged_in_ = cut == "1";
  for (auto& [n, v] : variables_) {
    if (common::EqualsIgnoreCase(n, name)) {
      v = cut;
      return;
    }
  }
  // Once kMaxVariables names exist, new names are dropped silently, while existing ones can still
  // be changed.
  if (variables_.size() >= kMaxVariables) return;
  variables_.emplace_back(common::CutText(name, kMaxNameLength), cut);
}

void HttpSession::Remove(std::string_view name) {
  auto lock = Lock();
  if (common::EqualsIgnoreCase(name, "loggedin")) logged_in_ = false;
  std::erase_if(variables_,
                [name](const auto& p) { return common::EqualsIgnoreCase(p.first, name); });
}

// Returns a copy, so callers can iterate without holding the session's lock.
std::vector<std::pair<std::string, std::string>> HttpSession::Variables() const {
  auto lock = Lock();
  return variables_;
}

SessionList::SessionList(Clock::duration timeout, std::size_t max_sessions,
                         std::function<Clock::time_point()> now)
    : timeout_(timeout), max_sessions_(max_sessions), now_(std::move(now)) {}

std::shared_ptr<HttpSession> SessionList::Find(std::string_view id,
                                               std::string_view remote_address) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = entries_.find(std::string(id));
  if (it == entries_.end()) return nullptr;
  const Clock::time_point now = now_();
  // An expired session is removed on lookup, so its id can never be revived.
  if (now - it->second.last_used >= timeout_) {
    entries_.erase(it);
    return nullptr;
  }
  // A session used from another address is refused but kept for its own browser.
  if (it->second.session->remote_address() != remote_address) return nullptr;
  it->second.last_used = now;
  return it->second.session;
}

bool SessionList::MakeRoom(Clock::time_point now) {
  if (entries_.size() < max_sessions_) return true;
  // Expired sessions are dropped first. Then the least recently used session that is not logged in
  // is evicted. If all 1024 are logged in and live, this returns false and the caller answers 503.
  std::erase_if(entries_, [&](const auto& e) { return now - e.second.last_used >= timeout_; });
  if (entries_.size() < max_sessions_) return true;
  auto oldest = entries_.end();
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->second.session->LoggedIn()) continue;
    if (oldest == entries_.end() || it->second.last_used < oldest->second.last_used) oldest = it;
  }
  if (oldest == entries_.end()) return false;
  entries_.erase(oldest);
  return true;
}

std::shared_ptr<HttpSession> SessionList::Start(
    std::string_view remote_address, const std::function<void(HttpSession&)>& on_start) {
  auto session = std::make_shared<HttpSession>(NewSessionId(), std::string(remote_address));
  // Runs before the list's mutex is taken, so the callback may lock the session.
  on_start(*session);
  std::lock_guard<std::mutex> lock(mu_);
  const Clock::time_point now = now_();
  if (!MakeRoom(now)) return nullptr;
  entries_[session->id()] = Entry{session, now};
  return session;
}

std::shared_ptr<HttpSession> SessionList::Renew(const HttpSession& old) {
  auto session = std::make_shared<HttpSession>(NewSessionId(), old.remote_address());
  // Copied before the list's lock is taken: a session lock is never taken
  // inside it.
  for (const auto& [name, value] : old.Variables()) session->Set(name, value);
  std::lock_guard<std::mutex> lock(mu_);
  // The old entry goes before MakeRoom, so renewing in a full list frees its own slot.
  entries_.erase(old.id());
  const Clock::time_point now = now_();
  if (!MakeRoom(now)) return nullptr;
  entries_[session->id()] = Entry{session, now};
  return session;
}

void SessionList::End(const std::string& id) {
  std::lock_guard<std::mutex> lock(mu_);
  entries_.erase(id);
}

std::size_t SessionList::Count() {
  std::lock_guard<std::mutex> lock(mu_);
  return entries_.size();
}

std::string NewSessionId() {
  // The ids are the browser's only credential once logged in: drawn from
  // the operating system's random source, not from a seeded generator.
  platform::SystemRandom source;
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string id;
  // Four 32-bit words of eight hex digits each, lowest digit first, make 32 characters.
  for (int i = 0; i < 4; ++i) {
    std::uint32_t word = source();
    for (int j = 0; j < 8; ++j, word >>= 4) id.push_back(kHex[word & 0xF]);
  }
  return id;
}

}  // namespace voxhall::web
