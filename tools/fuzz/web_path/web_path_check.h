// The web request's harness: the input is a request target ("/path?query").
// Its path is decoded and resolved against a document root holding a
// symbolic link that leads out of it, and its query is cut into parameters.
// Invariants: a path the root says it contains resolves below the root and
// never to a file outside it; the resolved path is absolute with no "."
// or ".." left; a command parameter holds no line break; parameter names
// match without letter case, the first one winning.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace voxhall::web::fuzz {

std::string CheckWebPath(const std::uint8_t* data, std::size_t size);

}  // namespace voxhall::web::fuzz
