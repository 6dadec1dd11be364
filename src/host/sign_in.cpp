/*
 * Decides administrator sign-in by looking the login name up in the user store under server keys.
 * The keys of running servers come first, then those listed in the configuration's "Servers"
 * section that are not running. The first key where the account has the super-server-admin right
 * and the exact password accepts.
 */
#include "host/sign_in.h"

#include <optional>
#include <string>

#include "common/ini_file.h"
#include "host/main_config.h"
#include "host/server_list.h"
#include "storage/user_store.h"

namespace voxhall::host {

namespace {

bool IsAdministrator(storage::FreeBase& database, std::string_view server_key,
                     std::string_view login_name, std::string_view password) {
  const std::optional<storage::StoredUser> user =
      storage::LoadUser(database, login_name, server_key, false);
  // A missing account fails, and the password must match exactly, case included.
  return user && (user->privileges & kRightSuperServerAdmin) != 0 &&
         user->password.str() == password;
}

}  // namespace

bool AcceptsAdministrator(VirtualServerList& servers, storage::FreeBase* database,
                          const std::string& config_path, std::string_view login_name,
                          std::string_view password) {
  if (!database) return false;
  auto lock = servers.Lock();
  for (const ServerObject* server : servers.ListServers()) {
    if (IsAdministrator(*database, server->Key, login_name, password)) return true;
  }
  // Servers that are listed but not running (stopped, or a port that could
  // not be opened again) keep their administrators.
  if (config_path.empty() || !ConfigFileUsable(config_path)) return false;
  const common::IniFile ini(config_path);
  // Reads keys "0", "1" and so on until the first empty or missing one, so a gap in the numbering
  // ends the scan; running servers were already checked and are skipped.
  for (int n = 0;; ++n) {
    const std::string key = ini.ReadString("Servers", std::to_string(n), "");
    if (key.empty()) return false;
    if (servers.FindServerByKey(key)) continue;
    if (IsAdministrator(*database, key, login_name, password)) return true;
  }
}

}  // namespace voxhall::host
