// Arbitrary bytes as the configuration file: parse, write, parse again.
#include "fuzz_entry.h"
#include "ini_file_check.h"

VOXHALL_FUZZ_ENTRY("ini_file", voxhall::common::fuzz::CheckIniFile)
