// The monitoring endpoints of the administration port, answered before any
// session or sign-in: "/health" (200 "ok" while every listed virtual server
// runs and the process is not stopping, else 503 naming the servers that do
// not run) and "/metrics" (the process's and every virtual server's figures
// in the text exposition format, for the local host or a bearer of
// MetricsToken only).
//
// Thread safety: any thread (the web interface's connection threads).
#pragma once

#include <string>
#include <string_view>

namespace voxhall::web {

struct MonitoringRequest {
  std::string method;
  std::string path;
  std::string remote_address;
  std::string authorization;  // the Authorization header; empty when absent
};

struct MonitoringAnswer {
  int status = 200;
  std::string content_type;
  std::string body;
};

// Whether `path` is one of the endpoints.
bool IsMonitoringPath(std::string_view path);

// The answer to a request for one of the endpoints.
MonitoringAnswer AnswerMonitoring(const MonitoringRequest& request);

// Who may read "/metrics": the local host (127.0.0.1 and ::1, not the rest of
// 127.0.0.0/8), and with a non-empty `token` whoever sends
// "Authorization: Bearer <token>".
bool MetricsAccessAllowed(std::string_view remote_address, std::string_view authorization,
                          std::string_view token);

}  // namespace voxhall::web
