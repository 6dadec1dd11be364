// Replays a harness's seed corpus in the unit tests: every file of the folder
// is run through the harness's check, which answers "" when every invariant
// holds and the broken one otherwise. Used by the tests of each subsystem.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace voxhall::fuzz {

using Check = std::string (*)(const std::uint8_t* data, std::size_t size);

struct ReplayResult {
  int files = 0;
  std::vector<std::string> failures;  // "<file>: <broken invariant>"
};

inline ReplayResult ReplayCorpus(const std::filesystem::path& folder, Check check) {
  ReplayResult result;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(in)),
                                         std::istreambuf_iterator<char>());
    const std::string failure = check(data.data(), data.size());
    if (!failure.empty()) result.failures.push_back(entry.path().string() + ": " + failure);
    ++result.files;
  }
  return result;
}

// The pieces of an input cut at every NUL byte (a harness's fields).
inline std::vector<std::string> SplitFields(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> fields(1);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      fields.emplace_back();
    } else {
      fields.back().push_back(static_cast<char>(data[i]));
    }
  }
  return fields;
}

}  // namespace voxhall::fuzz
