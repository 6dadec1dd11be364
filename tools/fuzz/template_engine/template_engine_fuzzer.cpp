// Random templates with random result-box values through the template engine.
#include "fuzz_entry.h"
#include "template_engine_check.h"

VOXHALL_FUZZ_ENTRY("template_engine", voxhall::web::fuzz::CheckTemplateEngine)
