// Sequences of query request lines through one session.
#include "fuzz_entry.h"
#include "query_session_check.h"

VOXHALL_FUZZ_ENTRY("query_session", voxhall::query::fuzz::CheckQuerySession)
