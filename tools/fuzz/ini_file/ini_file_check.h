// The configuration file's harness: the input is a file; every value it
// reads as is written to a new file, and the new file reads the same (names
// and values without the line breaks a write drops).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace voxhall::common::fuzz {

std::string CheckIniFile(const std::uint8_t* data, std::size_t size);

}  // namespace voxhall::common::fuzz
