// Process entry of the desktop front: the version and help switches print
// and end without a display; otherwise the splash, the notification-area
// icon and the server until "&Exit".
#include <QApplication>
#include <cstdio>
#include <string>
#include <vector>

#include "desktop/desktop_front.h"

int main(int argc, char** argv) {
  using namespace voxhall;

  if (const auto output = desktop::PrintSwitchOutput({argv + 1, argv + argc})) {
    std::fputs(output->c_str(), stdout);
    std::fflush(stdout);
    return 0;
  }

  // Before Qt starts threads of its own: they inherit the blocked signals
  // (POSIX), so that the requests reach the front's waiting thread alone. A
  // stop asked for during the start-up is kept until the front is up.
  platform::ProcessRequests requests;
  QApplication app(argc, argv);  // takes out Qt's own options (-platform, -display, ...)
  QApplication::setApplicationName("Voxhall Server");
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  return desktop::RunDesktopFront(app, requests, arguments);
}
