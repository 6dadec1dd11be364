// Process entry of the Windows front: the version and help switches print
// and end; otherwise the splash, the notification-area icon and the server
// until "&Exit".
#include <string>
#include <vector>

#include "tray/tray_front.h"

int main(int argc, char** argv) {
  using namespace voxhall;

  const std::vector<std::string> arguments(argv + 1, argv + argc);
  if (const auto output = tray::PrintSwitchOutput(arguments)) {
    tray::ShowPrintedText(*output);
    return 0;
  }
  return tray::RunTrayFront(GetModuleHandleW(nullptr), arguments);
}
