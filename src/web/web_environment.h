// WebEnvironment: what the web administration reads from the process, handed
// in at its start (as the query interface gets its QueryEnvironment) instead
// of read from the process's globals, so that a test can render pages from
// a server list and a user store of its own.
//
// Thread safety: a plain value; what it points to outlives the web
// administration and guards itself.
#pragma once

namespace voxhall::host {
class VirtualServerList;
struct MainConfig;
}  // namespace voxhall::host

namespace voxhall::storage {
class FreeBase;
}

namespace voxhall::web {

struct WebEnvironment {
  host::VirtualServerList* servers = nullptr;  // the process's server list
  storage::FreeBase* database = nullptr;       // the user store; may be null
  const host::MainConfig* config = nullptr;    // Main Config (its date format); null: defaults
};

}  // namespace voxhall::web
