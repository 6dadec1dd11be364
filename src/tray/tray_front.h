// The Windows front's process: shows the splash, runs the start-up sequence,
// keeps the notification-area icon until "&Exit", the end of the session or
// a stop request, then runs the shut-down sequence. A failed start-up is
// shown in a message box and logged as "critical error, shutdown initiated".
// Main thread.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <optional>
#include <string>
#include <vector>

namespace voxhall::tray {

// The text to print when the command line asks for the version or the help
// text (checked before any window exists); nothing when the server is to run.
std::optional<std::string> PrintSwitchOutput(const std::vector<std::string>& arguments);

// Shows `text` where the user who started the program sees it: on the
// standard output it was given, else in the console it was started from,
// else in a message box.
void ShowPrintedText(const std::string& text);

// Runs the front; answers the process's exit status: 0 after a normal
// shut-down, 1 after a failed start-up. `arguments` are the command-line
// arguments without the program name.
int RunTrayFront(HINSTANCE instance, const std::vector<std::string>& arguments);

}  // namespace voxhall::tray
