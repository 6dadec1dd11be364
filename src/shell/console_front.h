// The console front of the process, for a terminal or a service manager: at
// start one block on standard output with the title, the version text, the
// address of the web administration and the log's location; after each IP
// check the host's address list. The process's requests stand in for the
// tray menu (platform/process_requests.h): UpdateIps (SIGUSR1, the
// UpdateIps event) is "Update IP's", Exit (SIGINT, SIGTERM, the Stop event,
// Ctrl+C) is "Exit".
#pragma once

#include <mutex>
#include <string>

#include "masterlist/ip_check.h"
#include "shell/startup.h"

namespace voxhall::shell {

// The start block, from the process settings and the configuration as the
// start-up sequence left them:
//   Voxhall Server
//   v2.0.r18.b31 Linux
//   Administration: http://127.0.0.1:14534/    (or "Administration: off")
//   Voice: server_cfg Default on UDP 8767      (one line per virtual server,
//                                               "... FAILED: <reason>" when it failed)
//   Query: TCP 51234                           ("Query: off", "... FAILED: <reason>")
//   with TLS the address is "https://..." and, with the server's own
//   certificate, "  (certificate SHA-256 AB:CD:...)" follows it
//   Log: /srv/voxhall/server.log
//   Administrator: admin / <password>          (only when the start drew it)
std::string StartBlockText(const std::string& first_admin_password = {});

// The Voice and Query lines of the start block.
std::string PortLines(const PortReport& report);

// The address list:
//   Your Ip's:
//   Local IP: 192.168.1.5                      (one line per address)
//   External IP: 203.0.113.7                   (when detection answered)
std::string AddressListText(const masterlist::AddressList& list);

class ConsoleFront {
 public:
  ConsoleFront();
  // Waits for a check that is still running.
  ~ConsoleFront() = default;
  ConsoleFront(const ConsoleFront&) = delete;
  ConsoleFront& operator=(const ConsoleFront&) = delete;

  void PrintStartBlock(const std::string& first_admin_password = {});
  // One line, kept apart from an address list being printed.
  void PrintLine(const std::string& line);
  // Starts an IP check whose list is printed when it arrives; ignored while
  // a check runs.
  void UpdateIps();

 private:
  void Print(const std::string& text);

  std::mutex print_mu_;  // keeps blocks whole across the check's thread
  masterlist::IpCheckRunner runner_;  // last: its thread uses print_mu_
};

}  // namespace voxhall::shell
