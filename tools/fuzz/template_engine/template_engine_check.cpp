#include "template_engine_check.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <string_view>

#include "common/text.h"
#include "corpus_replay.h"
#include "scratch_folder.h"
#include "web/template_engine.h"
#include "web/web_session.h"

namespace voxhall::web::fuzz {
namespace {

namespace fs = std::filesystem;

// The file outside the root holds a byte the harness strips from its input
// and no page of the root has: seeing it means an include left the root.
constexpr char kSecretByte = '\x1C';
constexpr std::string_view kSecret = "outside the root \x1C";
// The user name ends in a byte the harness strips from its input too, so
// that no template text and value can form it together: where it appears,
// the engine filled it in.
constexpr char kCanaryByte = '\x1B';
constexpr std::string_view kUserName = "user-name-canary\x1B";

constexpr const char* kBoxParameters[] = {
    "error_title", "error_text", "error_url",      "ok_title",   "ok_text",       "ok_url",
    "choice_title", "choice_text", "choice_url_yes", "choice_yes", "choice_url_no", "choice_no",
};

// docs/ (the root) with a few pages that include each other and one that
// includes itself twice; beside it a file the includes must never reach.
class Fixture {
 public:
  Fixture() {
    fs::create_directories(base_ / "docs" / "sub");
    Write("docs/a.html", "A %%ERROR_TEXT%% %%INCLUDE%b.html%\n");
    Write("docs/b.html", "B %%LOGGEDINUSERNAME%%\n%!COMMENT_ON_SERVER_SELECTED!%x");
    Write("docs/twice.html", "%%INCLUDE%twice.html%%%INCLUDE%twice.html%");
    Write("docs/sub/c.html", "C %%INCLUDE%../a.html%");
    Write("secret.html", std::string(kSecret));
    root_ = std::make_unique<DocumentRoot>((base_ / "docs").string());
    engine_ = std::make_unique<TemplateEngine>(*root_);
  }
  TemplateEngine& engine() { return *engine_; }

 private:
  void Write(const std::string& name, std::string_view text) {
    std::ofstream(base_ / name, std::ios::binary) << text;
  }
  voxhall::fuzz::ScratchFolder scratch_{"voxhall-template-fuzz"};
  const fs::path& base_ = scratch_.path();
  std::unique_ptr<DocumentRoot> root_;
  std::unique_ptr<TemplateEngine> engine_;
};

std::size_t Count(std::string_view text, std::string_view what) {
  std::size_t count = 0;
  for (std::size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) {
    ++count;
  }
  return count;
}

}  // namespace

std::string CheckTemplateEngine(const std::uint8_t* data, std::size_t size) {
  static Fixture fixture;
  std::vector<std::string> fields = voxhall::fuzz::SplitFields(data, size);
  fields.resize(std::size(kBoxParameters) + 1);
  // The sealing characters of the engine are not expected in templates; the
  // secret's and the user name's bytes are the harness's own.
  for (std::string& field : fields) {
    std::erase_if(field, [](char c) { return c >= kCanaryByte && c <= '\x1F'; });
  }
  std::string& page_text = fields[0];
  for (const std::string& field : fields) {
    if (field.find(kUserName) != std::string::npos) return "";
  }

  WebRequest request;
  request.method = "GET";
  request.document = "/fuzz.html";
  request.session = std::make_shared<HttpSession>("fuzz", "127.0.0.1");
  request.session->Set("username", kUserName);
  for (std::size_t i = 0; i < std::size(kBoxParameters); ++i) {
    request.params.emplace_back(kBoxParameters[i], fields[i + 1]);
  }

  TemplateEngine& engine = fixture.engine();
  const std::string expanded = engine.ParseCommands(page_text);
  if (expanded.size() > TemplateEngine::kMaxPageSize) return "the expanded page exceeds the page size";
  if (expanded.find(kSecretByte) != std::string::npos) return "an include read a file outside the root";

  WebResponse response;
  const std::string page = engine.SetVariables(expanded, request, response);
  if (page.find_first_of("\x1D\x1E\x1F") != std::string::npos) return "sealing left in the page";
  // The same page with every box value empty: the user name appears as
  // often, since a value that carries its marker (or half of one) stays text.
  WebRequest plain = request;
  for (auto& param : plain.params) param.second.clear();
  WebResponse plain_response;
  const std::string plain_page = engine.SetVariables(expanded, plain, plain_response);
  if (Count(page, kUserName) != Count(plain_page, kUserName)) {
    return "a value's text expanded as a mark";
  }
  return "";
}

}  // namespace voxhall::web::fuzz
