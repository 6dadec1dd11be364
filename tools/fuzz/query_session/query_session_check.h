// The query interface's harness. The input is request lines cut at "\n";
// its first byte sets the session up: bit 0 marks it as logged in, so that
// the guarded commands run too; bit 1 gives the servers' players connection
// records (at the addresses bans match), in which case `stop` lines are
// skipped, since a stop would wait for those connections to drain. Each line
// is first taken apart as a request (command match, parameters, decimal
// numbers), then run by a session of a process with two virtual servers on
// ports 8767 and 8768 (players, channels, bans, a database with accounts;
// no threads or sockets, the listener handling moderation on the calling
// thread). Invariants: every reply is whole CR LF lines with no bare CR or
// LF, and nothing, "error", a single "ERROR, <reason>" line with a reason
// of at most 29 characters, or lines closed by "OK"; parameters are
// non-empty and blank-free, decimal numbers read back as their text; after
// every line the servers' player and channel lists are consistent and no
// ban in force keeps out a player that is still there; nothing crashes or
// leaks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace voxhall::query::fuzz {

std::string CheckQuerySession(const std::uint8_t* data, std::size_t size);

}  // namespace voxhall::query::fuzz
