/*
 * Fuzzes the web request's path and query handling against a real folder tree. CheckWebPath
 * decodes the target's path with httplib and cuts its query into parameters. It checks that
 * parameter lookups ignore letter case and that command parameters hold no line break, then joins
 * the path to the document root and resolves it. A single static Fixture builds the tree once per
 * process in a scratch folder, and every later input reuses it, including the "up" link to the
 * folder above the root. The check returns an empty string when the input passes and otherwise
 * names the broken invariant.
 */
#include "web_path_check.h"

#include <httplib.h>

#include <filesystem>
#include <fstream>
#include <string_view>

#include "common/text.h"
#include "scratch_folder.h"
#include "web/document_root.h"
#include "web/web_request.h"

namespace voxhall::web::fuzz {
namespace {

namespace fs = std::filesystem;

// docs/ (the root) with a page, a folder and a link to its parent; beside
// it docs-private/ and a file the root must never reach.
class Fixture {
 public:
  Fixture() {
    fs::create_directories(base_ / "docs" / "sub");
    fs::create_directories(base_ / "docs-private");
    Write(base_ / "docs" / "index.html", "index");
    Write(base_ / "docs" / "sub" / "page.html", "page");
    Write(base_ / "docs-private" / "secret.html", "secret");
    Write(base_ / "secret.html", "secret");
#ifdef _WIN32
    // Windows makes links only with a privilege (Wine not at all): without
    // the link the inputs through "up" just find nothing.
    std::error_code link_error;
    // The error_code overload makes a refused link a silent failure instead of an exception.
    fs::create_directory_symlink("..", base_ / "docs" / "up", link_error);
#else
    fs::create_directory_symlink("..", base_ / "docs" / "up");
#endif
    root_ = std::make_unique<DocumentRoot>((base_ / "docs").string());
  }
  const DocumentRoot& root() const { return *root_; }
  const fs::path& base() const { return base_; }

 private:
  static void Write(const fs::path& path, std::string_view text) {
    std::ofstream(path, std::ios::binary) << text;
  }
  // scratch_ must stay declared before base_: members are built in declaration order, and base_
  // binds to the path that scratch_ already holds.
  voxhall::fuzz::ScratchFolder scratch_{"voxhall-web-fuzz"};
  const fs::path& base_ = scratch_.path();
  std::unique_ptr<DocumentRoot> root_;
};

}  // namespace

std::string CheckWebPath(const std::uint8_t* data, std::size_t size) {
  // A function-local static: it is built on the first call and shared by every later input.
  static Fixture fixture;
  const std::string target(reinterpret_cast<const char*>(data), size);
  // With no query, question is npos, so substr(0, npos) takes the whole target as the path.
  const std::size_t question = target.find('?');
  WebRequest request;
  request.method = "GET";
  // Passing false keeps a '+' in the path instead of turning it into a space.
  request.document = httplib::detail::decode_url(target.substr(0, question), false);
  if (question != std::string::npos) {
    httplib::Params params;
    httplib::detail::parse_query_text(target.substr(question + 1), params);
    for (const auto& [name, value] : params) request.params.emplace_back(name, value);
  }

  for (const auto& [name, value] : request.params) {
    // Names may repeat; the lookup by the upper-cased name and the lookup by the name itself must
    // both find the same first match, and the command form must be a prefix of that value.
    const std::string command = request.CommandParam(name);
    if (command.find_first_of("\r\n") != std::string::npos) return "a line break in a command parameter";
    const std::string first = request.Param(common::UpperCase(name));
    if (request.Param(name) != first) return "a parameter depends on its name's letter case";
    if (first.compare(0, command.size(), command) != 0) return "a command parameter is not a prefix of the value";
  }

  // The server refuses a path with a NUL byte before resolving it.
  if (request.document.find('\0') != std::string::npos) return "";
  // Join's result must be absolute and free of ".." parts even when the root then says it lies
  // outside.
  const fs::path joined = fixture.root().Join(request.document);
  if (!joined.is_absolute()) return "a joined path is not absolute: " + joined.string();
  for (const fs::path& part : joined) {
    if (part == "..") return "a joined path keeps \"..\": " + joined.string();
  }
  if (!fixture.root().Contains(joined)) return "";
  std::error_code ec;
  // weakly_canonical follows the "up" link, so "/up/secret.html" resolves to base/secret.html.
  const fs::path resolved = fs::weakly_canonical(joined, ec);
  if (ec) return "a contained path does not resolve: " + joined.string();
  // The trailing separator stops "docs-private/..." from passing as a prefix match of "docs".
  const std::string root_prefix =
      (fixture.base() / "docs").string() + static_cast<char>(fs::path::preferred_separator);
  if (resolved.string().compare(0, root_prefix.size(), root_prefix) != 0) {
    return "a contained path resolves outside the root: " + resolved.string();
  }
  if (resolved == fixture.base() / "secret.html" ||
      resolved == fixture.base() / "docs-private" / "secret.html") {
    return "a contained path reaches a file outside the root";
  }
  return "";
}

}  // namespace voxhall::web::fuzz
