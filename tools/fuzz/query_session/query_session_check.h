// The query interface's harness. The input is request lines cut at "\n";
// its first byte, when odd, marks the session as logged in, so that the
// guarded commands run too. Each line is first taken apart as a request
// (command match, parameters, decimal numbers), then run by a session of a
// process without servers. Invariants: every reply is whole CR LF lines
// with no bare CR or LF, parameters are non-empty and blank-free, decimal
// numbers read back as their text, and nothing crashes or leaks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace voxhall::query::fuzz {

std::string CheckQuerySession(const std::uint8_t* data, std::size_t size);

}  // namespace voxhall::query::fuzz
