// The web administration's HTTP front end: serves the site of the document
// root on one TCP port, keeps the browser sessions and routes each request.
// "/health" and "/metrics" are answered first, without a session (see
// monitoring.h). Before login every page is "login.html" and only commands
// (".vhcmd") run; after login each request passes the login check again and
// is answered by the session page ("/session..."), a rendered template
// (".htm"), a command, a static file, or the 403 and 404 pages.
//
// With TLS the site is served over HTTPS only (tls_context.h). Every answer
// carries the security headers a browser expects.
//
// Thread safety: Init and the destructor run in the main thread;
// ReloadCertificate in the main thread while serving; requests are served
// on the pool's threads, at most kMaxConnections at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "web/connection_pool.h"
#include "web/document_root.h"
#include "web/template_engine.h"
#include "web/web_environment.h"
#include "web/web_request.h"
#include "web/web_session.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace voxhall::web {

class TlsContext;

// How the site is encrypted.
struct WebTls {
  bool enabled = false;
  // PEM files of a configured certificate (with its chain) and its key;
  // both empty: the server's own self-signed pair in `own_folder`.
  std::string certificate;
  std::string private_key;
  std::string own_folder;
};

class WebInterface {
 public:
  // Limits of what browsers can make the server hold.
  static constexpr std::size_t kMaxConnections = 250;
  static constexpr std::size_t kMaxSessions = 1024;
  static constexpr std::chrono::minutes kSessionTimeout{60};
  static constexpr std::size_t kMaxRequestBody = 64 * 1024;
  static constexpr std::size_t kMaxDocumentLength = 2048;

  // Whether this build can serve HTTPS (it has OpenSSL).
  static const bool kTlsBuilt;

  // `env` is what the pages read from the process (web_environment.h).
  explicit WebInterface(WebEnvironment env);
  // Stops accepting, serves what is queued and joins every thread.
  ~WebInterface();
  WebInterface(const WebInterface&) = delete;
  WebInterface& operator=(const WebInterface&) = delete;

  // Serves `document_root` on `port` of every interface, or only of
  // `bound_ip` when that is not empty. False when the port cannot be opened.
  // With `tls.enabled`, only over HTTPS; false, after logging why, when the
  // certificate cannot be loaded or made.
  bool Init(std::int64_t port, const std::string& document_root, const std::string& bound_ip,
            const WebTls& tls = {});

  // Reads the certificate and key files again, so that a renewed pair is
  // served from the next handshake on; a pair that does not load is logged
  // and the old one kept. Does nothing without TLS.
  void ReloadCertificate();

  // The SHA-256 fingerprint of the server's own certificate ("AB:CD:..."),
  // empty without TLS or with a configured certificate.
  const std::string& OwnCertificateFingerprint() const { return own_fingerprint_; }

  // The MIME type of a file name's extension; "application/octet-stream"
  // for unknown ones.
  static std::string GetMIMEType(const std::string& file_name);

 private:
  // Finds or starts the request's session and serves it.
  void Serve(const httplib::Request& req, httplib::Response& res);
  void HTTPServerCommandGet(const WebRequest& request, WebResponse& response);
  void ServeStaticFile(const std::string& path, WebResponse& response);
  void ServeVirtualFolder(const WebRequest& request, WebResponse& response);

  // Declared before the server and the pool: connections still being
  // closed call into it.
  std::unique_ptr<TlsContext> tls_;
  std::string own_fingerprint_;
  bool tls_enabled_ = false;
  std::unique_ptr<DocumentRoot> root_;
  const WebEnvironment env_;
  std::unique_ptr<TemplateEngine> templates_;
  SessionList sessions_;
  std::unique_ptr<ConnectionPool> pool_;
  std::unique_ptr<httplib::Server> server_;
  std::thread listener_;
};

// The 403 answer to a request that may not see the document; closes the
// connection.
void SendAccessDenied(WebResponse& response);
// The 404 answer for a missing file; closes the connection.
void SendNotFound(WebResponse& response);

}  // namespace voxhall::web
