// The ban target parser's harness: any text either is refused or reads as a
// well-formed target whose text reads back as the same target.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace voxhall::protocol::fuzz {

std::string CheckBanTarget(const std::uint8_t* data, std::size_t size);

}  // namespace voxhall::protocol::fuzz
