/*
 * IniFile keeps the file as a vector of raw lines, so comments and unrecognised lines survive a
 * rewrite. FindSection takes the first header whose name matches without case. FindKey scans from
 * that header to the next one. Reads parse the matching line when asked. Writes edit lines_ in
 * place and set dirty_, and Flush joins all lines with CRLF and replaces the file through
 * ReplaceFileContents. Reload throws away unsaved edits. Transaction locks a single recursive
 * mutex shared by every IniFile in the process.
 */
#include "common/ini_file.h"

#include <optional>
#include <sstream>

#include "common/file_io.h"
#include "common/text.h"

namespace voxhall::common {

namespace {

constexpr std::size_t npos = static_cast<std::size_t>(-1);

// The name inside "[name]", or false when the line is no section header.
bool SectionHeader(std::string_view line, std::string& name) {
  const std::string t = Trim(line);
  // "[x" with no "]" is not a header. Text after the first "]" is ignored, and "[ Main ]" names
  // "Main".
  if (t.size() < 2 || t.front() != '[') return false;
  const std::size_t close = t.find(']');
  if (close == std::string::npos) return false;
  name = Trim(std::string_view(t).substr(1, close - 1));
  return true;
}

// Splits "key=value"; false for lines without "=" or comments.
bool KeyLine(std::string_view line, std::string& key, std::string_view& value) {
  const std::string t = Trim(line);
  // Comment lines are skipped even when they contain "=".
  if (t.empty() || t[0] == ';' || t[0] == '#') return false;
  // The key is the trimmed text before the first "=". The value is kept untrimmed here, and
  // CleanValue trims it on read. "=x" gives an empty key and is rejected.
  const std::size_t eq = line.find('=');
  if (eq == std::string_view::npos) return false;
  key = Trim(line.substr(0, eq));
  value = line.substr(eq + 1);
  return !key.empty();
}

std::string WithoutLineBreaks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != '\r' && c != '\n') out.push_back(c);
  }
  return out;
}

// The text a value is written as: in double quotes when it has blanks at an
// end or is itself quoted, so that reading it back gives the same value.
std::string StoredValue(std::string value) {
  const bool quoted = value.size() >= 2 && value.front() == '"' && value.back() == '"';
  // " a" is stored as "\" a\"". A value that is already quoted gets a second pair, and since
  // CleanValue strips one pair, reading back returns the original value.
  if (quoted || Trim(value) != value) return '"' + value + '"';
  return value;
}

std::string CleanValue(std::string_view raw) {
  std::string v = Trim(raw);
  // Only one outer pair of quotes is removed.
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
  return v;
}

}  // namespace

IniFile::IniFile(std::string path) : path_(std::move(path)) { Reload(); }

void IniFile::Reload() {
  lines_.clear();
  dirty_ = false;
  const std::optional<std::string> text = ReadWholeFile(path_);
  // A missing or unreadable file leaves an empty line list, so reads return fallbacks.
  if (!text) return;
  std::istringstream in(*text);
  std::string line;
  while (std::getline(in, line)) {
    // getline splits on "\n". Dropping a trailing "\r" lets CRLF and LF files read the same.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines_.push_back(std::move(line));
  }
}

std::size_t IniFile::FindSection(std::string_view section) const {
  std::string name;
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    // When a section appears twice, the first occurrence wins.
    if (SectionHeader(lines_[i], name) && EqualsIgnoreCase(name, section)) return i;
  }
  return npos;
}

std::size_t IniFile::FindKey(std::size_t header, std::string_view key) const {
  std::string name, k;
  std::string_view v;
  for (std::size_t i = header + 1; i < lines_.size(); ++i) {
    if (SectionHeader(lines_[i], name)) break;
    if (KeyLine(lines_[i], k, v) && EqualsIgnoreCase(k, key)) return i;
  }
  return npos;
}

const std::string* IniFile::RawValue(std::string_view section, std::string_view key) const {
  const std::size_t header = FindSection(section);
  if (header == npos) return nullptr;
  const std::size_t at = FindKey(header, key);
  // The pointer refers into lines_ and stays valid only until lines_ next changes.
  return at == npos ? nullptr : &lines_[at];
}

std::string IniFile::ReadString(std::string_view section, std::string_view key,
                                std::string_view fallback) const {
  const std::string* line = RawValue(section, key);
  if (!line) return std::string(fallback);
  std::string k;
  std::string_view v;
  // The result is not checked because RawValue only returns lines that already passed KeyLine.
  KeyLine(*line, k, v);
  return CleanValue(v);
}

std::int64_t IniFile::ReadInteger(std::string_view section, std::string_view key,
                                  std::int64_t fallback) const {
  if (!ValueExists(section, key)) return fallback;
  std::int64_t v = 0;
  // A missing key or text that ParseInteger rejects gives the fallback. Hexadecimal forms such as
  // "$1F" are accepted.
  return ParseInteger(ReadString(section, key, ""), v) ? v : fallback;
}

bool IniFile::ReadBool(std::string_view section, std::string_view key, bool fallback) const {
  // Any non-zero integer reads as true. Non-numeric text gives the fallback.
  return ReadInteger(section, key, fallback ? 1 : 0) != 0;
}

bool IniFile::SectionExists(std::string_view section) const {
  return FindSection(section) != npos;
}

bool IniFile::ValueExists(std::string_view section, std::string_view key) const {
  return RawValue(section, key) != nullptr;
}

std::vector<std::string> IniFile::ReadSection(std::string_view section) const {
  std::vector<std::string> keys;
  const std::size_t header = FindSection(section);
  if (header == npos) return keys;
  std::string name, k;
  std::string_view v;
  for (std::size_t i = header + 1; i < lines_.size(); ++i) {
    if (SectionHeader(lines_[i], name)) break;
    // Keys are listed in file order, with duplicates as they appear.
    if (KeyLine(lines_[i], k, v)) keys.push_back(k);
  }
  return keys;
}

void IniFile::WriteString(std::string_view section_text, std::string_view key_text,
                          std::string_view value_text) {
  // A line break inside a value (or name) would start a key or section of
  // its own in the file: line breaks are dropped.
  const std::string section = WithoutLineBreaks(section_text);
  const std::string key = WithoutLineBreaks(key_text);
  const std::string value = StoredValue(WithoutLineBreaks(value_text));
  std::string line = key + "=" + value;
  // Marked dirty even when the new value equals the old one, so the next Flush rewrites the file.
  dirty_ = true;
  std::size_t header = FindSection(section);
  if (header == npos) {
    // A new section goes at the end of the file, after a blank line unless the last line is
    // already blank.
    if (!lines_.empty() && !Trim(lines_.back()).empty()) lines_.emplace_back();
    lines_.push_back("[" + std::string(section) + "]");
    lines_.push_back(std::move(line));
    return;
  }
  const std::size_t at = FindKey(header, key);
  if (at != npos) {
    lines_[at] = std::move(line);
    return;
  }
  // Add behind the section's last non-blank line.
  std::size_t insert = header + 1;
  std::string name;
  for (std::size_t i = header + 1; i < lines_.size(); ++i) {
    if (SectionHeader(lines_[i], name)) break;
    if (!Trim(lines_[i]).empty()) insert = i + 1;
  }
  lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(insert), std::move(line));
}

void IniFile::WriteInteger(std::string_view section, std::string_view key, std::int64_t value) {
  WriteString(section, key, std::to_string(value));
}

void IniFile::WriteBool(std::string_view section, std::string_view key, bool value) {
  WriteString(section, key, value ? "1" : "0");
}

void IniFile::DeleteKey(std::string_view section, std::string_view key) {
  const std::size_t header = FindSection(section);
  if (header == npos) return;
  const std::size_t at = FindKey(header, key);
  if (at == npos) return;
  // Only the first matching line is removed. A duplicate further down would then be found by later
  // reads.
  lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(at));
  dirty_ = true;
}

void IniFile::EraseSection(std::string_view section) {
  const std::size_t header = FindSection(section);
  if (header == npos) return;
  std::size_t end = header + 1;
  std::string name;
  while (end < lines_.size() && !SectionHeader(lines_[end], name)) ++end;
  lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(header),
               lines_.begin() + static_cast<std::ptrdiff_t>(end));
  dirty_ = true;
}

bool IniFile::Flush() {
  // A clean file is not rewritten.
  if (!dirty_) return true;
  std::string text;
  // Every line, including the last, ends in CRLF.
  for (const std::string& line : lines_) text.append(line).append("\r\n");
  std::string reason;
  if (!ReplaceFileContents(path_, text, kOwnerOnlyMode, &reason)) {
    // lines_ and dirty_ are kept, so a later Flush retries the same content.
    last_error_ = "cannot write " + path_ + ": " + reason;
    return false;
  }
  dirty_ = false;
  last_error_.clear();
  return true;
}

std::unique_lock<std::recursive_mutex> IniFile::Transaction() {
  // A function-local static shared by all IniFile objects. It is recursive, so a thread that holds
  // it can call Transaction again.
  static std::recursive_mutex mu;
  return std::unique_lock<std::recursive_mutex>(mu);
}

}  // namespace voxhall::common
