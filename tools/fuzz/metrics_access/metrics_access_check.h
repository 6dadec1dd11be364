// The "/metrics" access rule's harness. The input is three fields cut at NUL
// bytes: the remote address, the Authorization header and the configured
// token. Anyone other than the local host is let in only with a non-empty
// token that the header carries behind the bearer scheme.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace voxhall::web::fuzz {

std::string CheckMetricsAccess(const std::uint8_t* data, std::size_t size);

}  // namespace voxhall::web::fuzz
