/*
 * Writes the input bytes to a scratch file and reads every section and key the reader reports
 * there. It copies those values into a fresh second file, reads that file back, and requires each
 * value to match with its CR and LF removed. Section and key names holding a line break are only
 * checked to exist, not copied.
 */
#include "ini_file_check.h"

#include <filesystem>
#include <fstream>
#include <string_view>
#include <vector>

#include "common/ini_file.h"
#include "common/text.h"
#include "scratch_folder.h"

namespace voxhall::common::fuzz {
namespace {

namespace fs = std::filesystem;

bool HasLineBreak(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

// Every "[name]" a line may open, as the file's reader cuts it.
std::vector<std::string> SectionNames(std::string_view text) {
  std::vector<std::string> names;
  std::size_t start = 0;
  // Using "<=" gives a last line without '\n', and empty text, one pass each; start = end + 1 then
  // steps past the size and ends the loop.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string line = Trim(text.substr(start, end - start));
    if (line.size() >= 2 && line.front() == '[') {
      const std::size_t close = line.find(']');
      // For "[ab]x", close is 3 and substr(1, 2) yields "ab". A line of at least two characters is
      // needed, so "[]" gives an empty name.
      if (close != std::string::npos) names.push_back(Trim(std::string_view(line).substr(1, close - 1)));
    }
    start = end + 1;
  }
  return names;
}

}  // namespace

std::string CheckIniFile(const std::uint8_t* data, std::size_t size) {
  // This is static, so the folder is made once per process and reused by every run.
  static const voxhall::fuzz::ScratchFolder scratch("voxhall-ini-fuzz");
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string first_path = (scratch.path() / "first.ini").string();
  const std::string second_path = (scratch.path() / "second.ini").string();
  {
    std::ofstream out(first_path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
  }
  std::error_code ec;
  // Without this, a second.ini left by an earlier input would add its values to this run's file.
  fs::remove(second_path, ec);

  struct Entry {
    std::string section, key, value;
  };
  std::vector<Entry> entries;
  const IniFile first(first_path);
  // Headers come from the raw text, so a header the reader fails to see is reported rather than
  // silently skipped.
  for (const std::string& section : SectionNames(text)) {
    if (!first.SectionExists(section)) return "a section header is not found: [" + section + "]";
    if (HasLineBreak(section)) continue;
    for (const std::string& key : first.ReadSection(section)) {
      if (!first.ValueExists(section, key)) return "a listed key is not found: " + key;
      if (HasLineBreak(key)) continue;
      entries.push_back({section, key, first.ReadString(section, key, "")});
    }
  }

  IniFile second(second_path);
  for (const Entry& e : entries) second.WriteString(e.section, e.key, e.value);
  if (!second.Flush()) return "the second file cannot be written: " + second.LastError();
  const IniFile again(second_path);
  for (const Entry& e : entries) {
    std::string expected;
    // The expected value drops CR and LF, because a write drops them.
    for (char c : e.value) {
      if (c != '\r' && c != '\n') expected.push_back(c);
    }
    if (!again.ValueExists(e.section, e.key)) return "a written key is missing: [" + e.section + "] " + e.key;
    const std::string read = again.ReadString(e.section, e.key, "");
    if (read != expected) {
      return "[" + e.section + "] " + e.key + " reads \"" + read + "\" after writing \"" + expected + "\"";
    }
  }
  return "";
}

}  // namespace voxhall::common::fuzz
