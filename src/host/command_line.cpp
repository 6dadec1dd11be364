/*
 * Turns the command-line arguments into settings, or into a request to print the version or the
 * help text. Each argument is upper-cased once and compared whole against the switch words, then
 * by prefix against the value options. The first switch found ends the parse, and any non-empty
 * argument that matches nothing is collected in order.
 */
#include "host/command_line.h"

#include <array>

#include "common/text.h"
#include "host/version.h"

namespace voxhall::host {

namespace {

constexpr std::array kVersionSwitches = {"-VER", "--VER", "-VERSION", "--VERSION"};
constexpr std::array kHelpSwitches = {"-?", "-H", "-HELP", "--HELP", "/HELP", "/?", "/H"};

template <std::size_t N>
bool IsOneOf(const std::string& upper, const std::array<const char*, N>& words) {
  for (const char* w : words) {
    if (upper == w) return true;
  }
  return false;
}

}  // namespace

std::string HelpText() {
  return VersionLine() +
         "\n"
         "Command parameters:\n"
         " -db=<path>\n"
         " -ini=<path>\n"
         " -log=<path>\n"
         " -pid=<path>\n"
         " -httpdocs=<path>\n"
         " -adminpw=<newpw>\n"
         "\n";
}

CommandLineResult ParseCommandLine(const std::vector<std::string>& arguments,
                                   Settings& settings) {
  // Each option names the Settings field it fills through a member pointer, and trimmed decides
  // whether surrounding spaces are dropped.
  struct ValueOption {
    const char* prefix;
    std::string Settings::*field;
    bool trimmed;
  };
  static const ValueOption kOptions[] = {
      {"-INI=", &Settings::ConfigPath, false},
      {"-DB=", &Settings::DatabasePath, false},
      {"-LOG=", &Settings::LogPath, false},
      {"-PID=", &Settings::PidPath, false},
      {"-ADMINPW=", &Settings::AdminPasswordOverride, true},
      {"-HTTPDOCS=", &Settings::HttpDocsPath, true},
  };

  CommandLineResult result;
  for (const std::string& argument : arguments) {
    const std::string upper = common::UpperCase(argument);
    if (IsOneOf(upper, kVersionSwitches)) {
      result.action = CommandLineAction::PrintVersion;
      result.output = VersionLine() + "\n";
      return result;
    }
    if (IsOneOf(upper, kHelpSwitches)) {
      result.action = CommandLineAction::PrintHelp;
      result.output = HelpText();
      return result;
    }
    bool known = false;
    for (const ValueOption& option : kOptions) {
      const std::string_view prefix(option.prefix);
      if (upper.starts_with(prefix)) {
        // The value is cut from the original argument, not the upper-cased copy, so its case is
        // kept; for example, "-db=Data/Vox.db" stores "Data/Vox.db". A repeated option overwrites
        // the earlier value.
        const std::string value = argument.substr(prefix.size());
        settings.*option.field = option.trimmed ? common::Trim(value) : value;
        known = true;
        break;
      }
    }
    // Empty arguments are dropped without being reported.
    if (!known && !argument.empty()) result.unknown.push_back(argument);
  }
  return result;
}

}  // namespace voxhall::host
