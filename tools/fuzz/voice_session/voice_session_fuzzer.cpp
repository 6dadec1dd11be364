// Sequences of commands and voice packets from logged-in players, through the
// packet buffer and the listener on a manual clock.
#include "fuzz_entry.h"
#include "voice_session_check.h"

VOXHALL_FUZZ_ENTRY("voice_session", voxhall::protocol::fuzz::CheckVoiceSession)
