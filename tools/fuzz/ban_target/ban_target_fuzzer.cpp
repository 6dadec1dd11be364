// Arbitrary text as a ban target ("a.b.c.d", "a.b.c.d/n", "nick:NAME").
#include "ban_target_check.h"
#include "fuzz_entry.h"

VOXHALL_FUZZ_ENTRY("ban_target", voxhall::protocol::fuzz::CheckBanTarget)
