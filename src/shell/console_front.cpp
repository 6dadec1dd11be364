/*
 * Builds the console's texts and prints them. StartBlockText assembles the start block from the
 * configuration, the process settings and the port report, and PortLines and AddressListText
 * format its pieces. ConsoleFront sends each finished text to standard output through one
 * mutex-guarded Print. The IP check's runner calls back on its own thread with the address list,
 * so Print's lock keeps that list and the main thread's lines from interleaving.
 */
#include "shell/console_front.h"

#include <cstdio>

#include "host/settings.h"
#include "host/version.h"

namespace voxhall::shell {

std::string StartBlockText(const std::string& first_admin_password) {
  const host::MainConfig& config = host::Config();
  std::string text = "Voxhall Server\n" + host::VersionText() + "\n";
  // A port of 0 or less counts as off, even when the web server is enabled.
  if (config.HTTPServerEnabled && config.HTTPServerPort > 0) {
    text += std::string("Administration: ") + (config.HTTPServerTLS ? "https" : "http") +
            "://127.0.0.1:" + std::to_string(config.HTTPServerPort) + "/";
    if (!config.HTTPServerFingerprint.empty()) {
      text += "  (certificate SHA-256 " + config.HTTPServerFingerprint + ")";
    }
    text += "\n";
  } else {
    text += "Administration: off\n";
  }
  text += PortLines(StartPortReport());
  text += "Log: " + host::ProcessSettings().LogPath + "\n";
  if (!first_admin_password.empty()) {
    text += "Administrator: admin / " + first_admin_password + "\n";
  }
  return text;
}

std::string PortLines(const PortReport& report) {
  std::string text;
  for (const VoiceStatus& voice : report.voice) {
    text += "Voice: " + voice.key + " on UDP " + std::to_string(voice.port);
    if (!voice.error.empty()) text += " FAILED: " + voice.error;
    text += "\n";
  }
  // A port of 0 or less prints "Query: off"; 51234 with an error prints "Query: TCP 51234 FAILED:
  // <error>".
  if (report.query_port <= 0) {
    text += "Query: off\n";
  } else {
    text += "Query: TCP " + std::to_string(report.query_port);
    if (!report.query_error.empty()) text += " FAILED: " + report.query_error;
    text += "\n";
  }
  return text;
}

std::string AddressListText(const masterlist::AddressList& list) {
  std::string text = "Your Ip's:\n";
  for (const std::string& address : list.local) text += "Local IP: " + address + "\n";
  if (list.show_external) text += "External IP: " + list.external + "\n";
  return text;
}

ConsoleFront::ConsoleFront()
    : runner_([this](const masterlist::AddressList& list) { Print(AddressListText(list)); }) {}

void ConsoleFront::PrintStartBlock(const std::string& first_admin_password) {
  Print(StartBlockText(first_admin_password));
}

void ConsoleFront::PrintLine(const std::string& line) { Print(line + "\n"); }

void ConsoleFront::UpdateIps() { runner_.Start(masterlist::IpCheckRequestFromConfig()); }

void ConsoleFront::Print(const std::string& text) {
  std::lock_guard<std::mutex> lock(print_mu_);
  std::fputs(text.c_str(), stdout);
  // Flushing after each block makes the text appear at once even when standard output is a pipe or
  // a file and so fully buffered.
  std::fflush(stdout);
}

}  // namespace voxhall::shell
