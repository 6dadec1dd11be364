// The template engine of the web administration: reads a template of the
// document root, expands its include markers ("%%INCLUDE%name%", capitals
// only), then replaces its placeholders in a fixed order with the data of
// the virtual server the session administers, the selected account, the
// session and the result-box parameters. "%%NAME%%" placeholders receive
// their values HTML-escaped; the "%!NAME!%" comment switches and generated
// lists insert markup. Nothing is cached: every request reads the files.
//
// It reads the process only through its WebEnvironment: the server list, the
// user store and the date format.
//
// Thread safety: stateless apart from the root and the environment; runs on
// any HTTP thread. Takes the ServerList lock, then a server's player or
// channel list lock.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/date_time.h"

#include "web/document_root.h"
#include "web/web_environment.h"
#include "web/web_request.h"

namespace voxhall::host {
struct ServerObject;
}

namespace voxhall::web {

// For the lists other files build into a page: a value HTML-escaped and
// sealed against being read as a mark until the page is finished, and the
// replacement of every occurrence of `mark` by `text` (a sealed value or
// markup), which throws std::length_error rather than outgrow a page.
std::string SealedValue(std::string_view value);
void ReplaceMark(std::string& page, std::string_view mark, std::string_view text);

class TemplateEngine {
 public:
  // Bounds of one rendering: include nesting, includes per page, page size.
  static constexpr int kMaxIncludeDepth = 32;
  static constexpr int kMaxIncludes = 1024;
  static constexpr std::size_t kMaxPageSize = 8 * 1024 * 1024;

  explicit TemplateEngine(const DocumentRoot& root, WebEnvironment env = {})
      : root_(root), env_(env) {}

  // Renders the template at `path` into `response` (content type
  // "text/HTML"). False, after logging "File not found: <path>", when there
  // is no such file.
  bool Progress_FILE(const std::string& path, const WebRequest& request, WebResponse& response);

  // The file `name` of the document root, its lines each ended by CR LF;
  // empty when missing, outside the root or larger than a page may be.
  std::string LoadFile(std::string_view name);
  // Whether the file `name` of the document root exists.
  bool FileCheck(std::string_view name);

  // Expands every include marker. A marker without a closing "%" stays as
  // plain text; past kMaxIncludeDepth nested includes, kMaxIncludes
  // includes or kMaxPageSize bytes, markers are removed without loading.
  std::string ParseCommands(std::string page);

  // Replaces every placeholder, in the fixed order; the answer is plain text.
  std::string SetVariables(std::string page, const WebRequest& request, WebResponse& response);

  // The rows of the server's account list shown on the requested page (the
  // request's "page" and "search"), one row template per account, their
  // values still sealed until SetVariables finishes the page; `pager`, when
  // given, receives the page links (page_slice.h).
  std::string CreateDataBaseClientList(const host::ServerObject& server, const WebRequest& request,
                                       WebResponse& response, std::string* pager);
  // One <option> per running server, the first selected (names sealed).
  std::string CreateServerDropDownList();

 private:
  std::string ExpandIncludes(std::string page, int depth, int& includes);
  // A date and time in Main Config's format.
  std::string FormatDate(common::DateTime value) const;
  std::string SetServerVariables(std::string page, host::ServerObject& server,
                                 const WebRequest& request, WebResponse& response);

  const DocumentRoot& root_;
  const WebEnvironment env_;
};

}  // namespace voxhall::web
