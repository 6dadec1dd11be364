/*
 * Collects this host's IPv4 addresses and, when it is enabled, the external address reported by a
 * web check. LocalIPv4Addresses merges the addresses resolved from the host name with the
 * interfaces' own addresses. The merged list drops duplicates and is capped at kMaxLocalAddresses.
 * IpCheckRequestFromConfig builds the check from the main configuration. RunIpCheck fills an
 * AddressList according to the check's outcome. IpCheckRunner runs one check at a time on a worker
 * thread and hands the result to its callback on that thread.
 */
#include "masterlist/ip_check.h"

#include <algorithm>
#include <utility>

#include "host/settings.h"
#include "log/log.h"
#include "platform/local_addresses.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace voxhall::masterlist {

namespace {

std::string DottedText(const in_addr& address) {
  char text[INET_ADDRSTRLEN] = {};
  // A failed conversion gives an empty string, which AddAddress skips.
  if (inet_ntop(AF_INET, &address, text, sizeof text) == nullptr) return {};
  return text;
}

void AddAddress(std::vector<std::string>& list, std::string address) {
  // First-seen order is kept, so resolver addresses come before interface addresses, and later
  // ones are dropped once the cap is reached.
  if (address.empty() || list.size() >= kMaxLocalAddresses) return;
  if (std::find(list.begin(), list.end(), address) != list.end()) return;
  list.push_back(std::move(address));
}

}  // namespace

std::vector<std::string> LocalIPv4Addresses() {
  std::vector<std::string> list;

  char host_name[65] = {};
  // 64 is passed into a 65-byte zeroed buffer, so the name stays terminated even if it is
  // truncated.
  if (gethostname(host_name, 64) == 0) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;  // one entry per address
    addrinfo* found = nullptr;
    if (getaddrinfo(host_name, nullptr, &hints, &found) == 0) {
      for (addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
        if (entry->ai_family != AF_INET || entry->ai_addr == nullptr) continue;
        AddAddress(list, DottedText(reinterpret_cast<sockaddr_in*>(entry->ai_addr)->sin_addr));
      }
      freeaddrinfo(found);
    }
  }

  // Many hosts resolve their own name to a loopback alias only, so the
  // interfaces' own addresses follow.
  for (std::string& address : platform::InterfaceIPv4Addresses()) {
    AddAddress(list, std::move(address));
  }
  return list;
}

WebCheckRequest IpCheckRequestFromConfig() {
  const host::MainConfig& config = host::Config();
  WebCheckRequest request;
  request.address = config.ExternalIPCheckURL;
  // The check runs only when the flag is set and the address is not empty.
  request.enabled = config.ExternalIPDetection && !request.address.empty();
  request.http.bound_ip = config.BoundToIp;
  if (config.ProxyEnabled) {
    request.http.proxy_host = config.ProxyHost;
    request.http.proxy_port = config.ProxyPort;
    request.http.proxy_user = config.ProxyUser;
    request.http.proxy_password = config.ProxyPassword;
    // Basic auth is used only when a proxy user is set. When the proxy is disabled, proxy_host
    // stays empty and no proxy is used.
    request.http.proxy_basic_auth = !config.ProxyUser.empty();
  }
  return request;
}

AddressList RunIpCheck(const WebCheckRequest& request) {
  const WebCheckAnswer answer = WebCheck(request);
  AddressList list;
  list.local = LocalIPv4Addresses();
  // Disabled leaves show_external and failed false, so only the local list is shown.
  switch (answer.outcome) {
    case WebCheckAnswer::Outcome::Disabled:
      break;
    case WebCheckAnswer::Outcome::Answered:
      list.show_external = true;
      list.external = ExternalAddressOf(answer.lines);
      break;
    case WebCheckAnswer::Outcome::Failed:
      list.failed = true;
      log::Log(log::lmtError, log::lmdAll, "frmMain", "unable to detect external ip");
      break;
  }
  return list;
}

IpCheckRunner::IpCheckRunner(ResultHandler on_result) : on_result_(std::move(on_result)) {}

// Blocks until a running check, including its result callback, has finished.
IpCheckRunner::~IpCheckRunner() {
  std::lock_guard<std::mutex> lock(mu_);
  if (thread_.joinable()) thread_.join();
}

bool IpCheckRunner::Start(WebCheckRequest request) {
  std::lock_guard<std::mutex> lock(mu_);
  // A Start while a check runs returns false; the request is not queued.
  if (running_.load()) return false;
  if (thread_.joinable()) thread_.join();  // the previous check has ended
  running_ = true;
  thread_ = std::thread([this, request = std::move(request)] {
    AddressList list = RunIpCheck(request);
    if (on_result_) on_result_(list);
    // Cleared only after on_result_ returns, so Start keeps refusing until the callback is done.
    running_ = false;
  });
  return true;
}

}  // namespace voxhall::masterlist
