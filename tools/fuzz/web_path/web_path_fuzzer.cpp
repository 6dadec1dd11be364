// Arbitrary request targets: the decoded path against the document root,
// the query string as parameters.
#include "fuzz_entry.h"
#include "web_path_check.h"

VOXHALL_FUZZ_ENTRY("web_path", voxhall::web::fuzz::CheckWebPath)
