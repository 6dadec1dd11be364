// Paths in the database's tree, shared by the stores: a virtual server's
// branch "\Servers\<server id>\<branch>" and the entries below a node.
// Plain text building; any thread.
#pragma once

#include <string>
#include <string_view>

namespace voxhall::storage {

// "\Servers\<server id>\<branch>", e.g. a server's "Users" or "Channels".
inline std::string ServerBranchPath(std::string_view server_id, std::string_view branch) {
  std::string path = "\\Servers\\";
  path.append(server_id).append("\\").append(branch);
  return path;
}

// "<node path>\<name>": an entry (a key or a sub-node) below a node.
inline std::string ChildPath(std::string_view node_path, std::string_view name) {
  std::string path(node_path);
  path.append("\\").append(name);
  return path;
}

}  // namespace voxhall::storage
