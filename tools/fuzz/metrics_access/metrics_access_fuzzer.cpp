// Arbitrary remote addresses, Authorization headers and tokens for the
// "/metrics" access rule.
#include "fuzz_entry.h"
#include "metrics_access_check.h"

VOXHALL_FUZZ_ENTRY("metrics_access", voxhall::web::fuzz::CheckMetricsAccess)
