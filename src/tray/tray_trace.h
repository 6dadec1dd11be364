// Test support built into the program: when the environment variable
// VOXHALL_TRAY_TRACE names a file, the tray front appends one line to it for
// each step a test waits for ("splash shown", "icon added", "menu: ...",
// "splash ended", "addresses: ...", "shut down"). Without the variable
// nothing is written. Main thread.
#pragma once

#include <string>

namespace voxhall::tray {

void Trace(const std::string& line);

}  // namespace voxhall::tray
