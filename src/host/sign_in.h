// The sign-in rule of the administration interfaces (query and web): who may
// sign in, and the account rights they read and set. An administrator is an
// account with the super-server-admin right on any virtual server listed in
// the configuration, running or not, so that stopping the last server never
// locks the administrators out.
//
// Thread safety: callable from any thread. The caller holds the server
// list's lock (VirtualServerList::Lock(), which includes the configuration
// file's lock).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "protocol/client_object.h"

namespace voxhall::storage {
class FreeBase;
}

namespace voxhall::host {

class VirtualServerList;

// The rights of a registered account ("Priviliges" in the user store).
inline constexpr std::uint16_t kRightServerAdmin = protocol::kPrivilegeServerAdmin;
inline constexpr std::uint16_t kRightSuperServerAdmin = protocol::kPrivilegeSuperServerAdmin;
// The rights of the "admin" account the server creates and resets.
inline constexpr std::uint16_t kRightsAdministrator = kRightServerAdmin | kRightSuperServerAdmin;

// Whether `login_name` with exactly `password` is an account with the
// super-server-admin right on a running server or on a server listed in the
// "Servers" section of the configuration at `config_path`. Running servers
// are looked at first; the configuration file is read only when none of
// them holds the account. A missing database or configuration file counts
// as holding no account.
bool AcceptsAdministrator(VirtualServerList& servers, storage::FreeBase* database,
                          const std::string& config_path, std::string_view login_name,
                          std::string_view password);

}  // namespace voxhall::host
