/*
 * Decides whether a web session may administer a virtual server. The port text is parsed, the
 * server with that UDP port is found under the ServerList lock, and host::AcceptsAdministrator
 * judges the name and password.
 */
#include "web/check_login.h"

#include <charconv>
#include <cstdint>
#include <string>

#include "common/text.h"
#include "host/server_list.h"
#include "host/settings.h"
#include "host/sign_in.h"
#include "storage/server_database.h"

namespace voxhall::web {

namespace {

// A decimal integer with an optional sign, nothing else.
bool ParseDecimal(std::string_view text, std::int32_t& out) {
  // from_chars takes a minus sign but not a plus, so a leading plus is dropped first: "+8767"
  // gives 8767, while "+" alone or empty text fails.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  // Text left after the digits fails, as in "87x", and so does a value outside 32 bits.
  return error == std::errc() && end == text.data() + text.size();
}

}  // namespace

bool CheckLogin(HttpSession& session, std::string_view login_name, std::string_view password,
                std::string_view port_text) {
  const std::string name = common::CutText(login_name, common::kNameCapacity);
  const std::string pass = common::CutText(password, common::kNameCapacity);
  const std::string port = common::CutText(port_text, common::kNameCapacity);

  // The session is reset before any check, so every false return, even one with no ServerList,
  // leaves it logged out.
  auto session_lock = session.Lock();
  session.Remove("serverid");
  session.Set("superadmin", "0");
  if (!host::ServerList) return false;
  std::int32_t udp_port = 0;
  if (!ParseDecimal(port, udp_port)) return false;

  auto list_lock = host::ServerList->Lock();
  const host::ServerObject* server = host::ServerList->FindServerByPort(udp_port);
  if (!server || !host::AcceptsAdministrator(*host::ServerList, storage::ServerDatabase.get(),
                                              host::ProcessSettings().ConfigPath, name, pass)) {
    return false;
  }
  session.Set("superadmin", "1");
  session.Set("serverid", server->Key);
  return true;
}

}  // namespace voxhall::web
