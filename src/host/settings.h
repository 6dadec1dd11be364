// Process-wide settings: the file locations and administrator password from
// the command line, and the "Main Config" / "WebPost" values of the
// configuration file. Written only by the start-up sequence in the main
// thread before any other thread starts; read-only afterwards (except
// HTTPServerEnabled, cleared by the start-up when the web interface fails, and
// the TLS fields the start-up sets when it brings the site up).
#pragma once

#include <cstdint>
#include <string>

namespace voxhall::host {

struct Settings {
  std::string DatabasePath;
  std::string ConfigPath;
  std::string LogPath;
  std::string PidPath;
  std::string HttpDocsPath;
  std::string AdminPasswordOverride;
};

struct MainConfig {
  std::int64_t HTTPServerPort = 14534;
  bool HTTPServerEnabled = true;
  // The site over HTTPS only; with no certificate configured the server
  // makes its own beside the configuration file.
  bool HTTPServerTLS = false;
  std::string HTTPServerCertificate;  // PEM file; empty: the server's own
  std::string HTTPServerPrivateKey;   // PEM file of the certificate's key
  // Set by the start-up, no file sets it: the SHA-256 fingerprint of the
  // server's own certificate ("AB:CD:..."), empty with a configured one.
  std::string HTTPServerFingerprint;
  bool ExternalIPDetection = true;
  std::string ExternalIPCheckURL;  // the external IP service; empty: not asked
  std::string DateTimeFormat = "dd-mm-yyyy hh:nn:ss";
  std::int64_t TCPQueryPort = 51234;
  std::string BoundToIp;
  // Bearer token that lets other addresses than the local host read /metrics;
  // empty: only the local host may.
  std::string MetricsToken;
  std::string AdminEmail = "na";
  std::string ISPLinkURL = "na";
  std::string ISPName = "Private";
  std::string ISPCountry = "Earth";
  bool WebPostEnabled = true;
  std::string PostURL;
  // Proxy of the external IP check; no file sets these.
  bool ProxyEnabled = false;
  std::string ProxyHost;
  std::int64_t ProxyPort = 8080;
  std::string ProxyUser;
  std::string ProxyPassword;
};

// The process's instances.
Settings& ProcessSettings();
MainConfig& Config();

// Fills the empty paths with their defaults in `working_dir`, in the order
// database, configuration, log, template folder. The template folder is
// "httpdocs" there, unless that folder is missing and `installed_docs`
// (the site an installation ships) exists.
void ApplyPathDefaults(Settings& settings, const std::string& working_dir,
                       const std::string& installed_docs = "");

// The site of an installed program: "share/voxhall/httpdocs" beside the
// folder that holds the running executable ("/usr/bin" gives
// "/usr/share/voxhall/httpdocs"). Empty when the executable is unknown.
std::string InstalledHttpDocs();

}  // namespace voxhall::host
