// The template engine's harness. The input is fields cut at NUL bytes: a
// template, then the values of the result-box parameters and the signed-in
// user's name. The template is expanded (includes) and filled in as a page
// of a session without a selected server. Invariants: a value's text never
// expands as a mark (the user name's marker is filled only where the
// template itself has it), includes never read a file outside the root, the
// expanded page stays within the page size limit, and nothing of the
// engine's sealing is left in the page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace voxhall::web::fuzz {

std::string CheckTemplateEngine(const std::uint8_t* data, std::size_t size);

}  // namespace voxhall::web::fuzz
