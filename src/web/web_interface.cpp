/*
 * Runs the web administration's HTTP server on cpp-httplib and turns each request into a
 * WebRequest answered by the engine. Init builds the document root, the template engine, the
 * connection pool and, with TLS, the certificate context; it then binds the port and starts the
 * listener thread, after which every GET and POST reaches Serve. Serve answers the monitoring
 * paths directly; otherwise it finds or starts the browser's session from the cookie, routes
 * through HTTPServerCommandGet, renews the session id when the answer asks for it, and copies the
 * answer back with Deliver. The destructor closes the pool, stops the server, joins the listener
 * and then shuts the pool down.
 */
#include "web/web_interface.h"

#include <httplib.h>

#include <exception>
#include <filesystem>
#include <fstream>
#include <map>

#include "common/date_time.h"
#include "common/text.h"
#include "host/process_state.h"
#include "log/log.h"
#include "web/check_login.h"
#include "common/date_format.h"
#include "web/monitoring.h"
#include "web/web_command_table.h"

#ifdef VOXHALL_TLS
#include <openssl/ssl.h>

#include "web/tls_context.h"
#endif

namespace voxhall::web {

#ifdef VOXHALL_TLS
const bool WebInterface::kTlsBuilt = true;
#else
const bool WebInterface::kTlsBuilt = false;
// An empty type here still completes TlsContext, so the header's std::unique_ptr<TlsContext>
// member can be destroyed in builds without OpenSSL.
class TlsContext {};
#endif

namespace fs = std::filesystem;
using namespace voxhall::log;

namespace {

constexpr const char* kCategory = "WEBINTERFACE";
constexpr const char* kSessionCookie = "IDHTTPSESSIONID";
// The most bytes read from a file in one call of the body provider in Deliver.
constexpr std::size_t kFileChunk = 64 * 1024;

// The text a session's "StartTime" holds.
constexpr const char* kSessionStartFormat = "yyyy-mm-dd hh:nn:ss";

// Hands httplib's accepted connections to our pool; httplib owns this
// adapter, we own the pool.
class PoolQueue : public httplib::TaskQueue {
 public:
  explicit PoolQueue(ConnectionPool& pool) : pool_(pool) {}
  // Each accepted connection's task is wrapped so that the connection is counted as open in
  // WebInterfaceCounters for exactly as long as httplib's handler runs.
  void enqueue(std::function<void()> fn) override {
    pool_.Enqueue([fn = std::move(fn)] {
      const host::InterfaceCounters::OpenConnection open(host::WebInterfaceCounters);
      fn();
    });
  }
  void shutdown() override { pool_.Shutdown(); }

 private:
  ConnectionPool& pool_;
};

// The value of the session cookie among the request's cookies; empty when
// the browser sent none.
std::string SessionCookie(const httplib::Request& req) {
  // Every Cookie header is scanned and each one is split at ';'. The first pair whose name equals
  // the cookie name exactly, letter case included, wins: "a=1; IDHTTPSESSIONID=AB" gives "AB".
  // "IDHTTPSESSIONID=" gives an empty value, which Serve treats as no cookie and answers by
  // starting a new session.
  const std::size_t count = req.get_header_value_count("Cookie");
  for (std::size_t i = 0; i < count; ++i) {
    const std::string header = req.get_header_value("Cookie", i);
    std::size_t pos = 0;
    while (pos < header.size()) {
      std::size_t end = header.find(';', pos);
      if (end == std::string::npos) end = header.size();
      const std::string pair = common::Trim(std::string_view(header).substr(pos, end - pos));
      const std::size_t eq = pair.find('=');
      if (eq != std::string::npos && pair.compare(0, eq, kSessionCookie) == 0 &&
          eq == std::char_traits<char>::length(kSessionCookie)) {
        return pair.substr(eq + 1);
      }
      pos = end + 1;
    }
  }
  return {};
}

// For example, CookieHeader("AB", false, true) is "IDHTTPSESSIONID=AB; Path=/; HttpOnly;
// SameSite=Strict; Secure". With `expire` set, Max-Age=0 makes the browser drop the cookie.
// `secure` is passed as tls_enabled_, so the flag appears only on HTTPS.
std::string CookieHeader(const std::string& id, bool expire, bool secure) {
  return std::string(kSessionCookie) + "=" + id + "; Path=/; HttpOnly; SameSite=Strict" +
         (secure ? "; Secure" : "") + (expire ? "; Max-Age=0" : "");
}

// The headers of every answer, the library's own error answers included.
// The site is plain HTML with inline styles, an empty "data:" icon (which
// spares browsers a request for /favicon.ico) and no scripts; nothing may
// frame it, and forms post to itself only. Browsers are told to use HTTPS
// for a year only when the certificate is one they trust on their own: the
// server's self-made one would lock them out of a site they cannot verify.
httplib::Headers SecurityHeaders(bool strict_transport) {
  httplib::Headers headers = {
      {"X-Content-Type-Options", "nosniff"},
      {"Referrer-Policy", "same-origin"},
      {"Content-Security-Policy",
       "default-src 'none'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
       "form-action 'self'; frame-ancestors 'none'"},
  };
  if (strict_transport) headers.emplace("Strict-Transport-Security", "max-age=31536000");
  return headers;
}

// Passed to SessionList::Start as its on_start, so it runs before the session is entered in the
// list. A failure to format the time is logged, and the session still starts without a StartTime.
void HTTPServerSessionStart(HttpSession& session) {
  try {
    session.Set("StartTime", common::FormatDateTime(kSessionStartFormat, common::Now()));
  } catch (const std::exception& e) {
    LogException(kCategory, "HTTPServerSessionStart", e.what());
  }
}

// Copies the engine's answer into httplib's.
void Deliver(const WebResponse& response, httplib::Response& res) {
  res.status = response.status;
  if (!response.location.empty()) res.set_header("Location", response.location);
  if (response.close_connection) res.set_header("Connection", "close");
  // A non-empty file_path means the body comes from disk and `body` is ignored.
  if (!response.file_path.empty()) {
    // A zero-byte file is answered with an empty body of its type, without opening the file.
    if (response.file_size == 0) {
      res.set_content("", response.content_type);
      return;
    }
    // The lambda holds the stream through a shared_ptr, so the file stays open across the
    // provider's calls after Deliver has returned.
    auto file = std::make_shared<std::ifstream>(response.file_path, std::ios::binary);
    // httplib calls the provider with the offset reached so far and the bytes still due, and each
    // call reads at most kFileChunk. For a 100 KiB file, the first call gets offset 0 and length
    // 102400 and reads 65536 bytes; the next gets offset 65536 and length 36864.
    res.set_content_provider(
        static_cast<std::size_t>(response.file_size), response.content_type,
        [file](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
          std::vector<char> buffer(std::min(length, kFileChunk));
          file->seekg(static_cast<std::streamoff>(offset));
          file->read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
          const std::streamsize got = file->gcount();
          // Returning false makes httplib abandon the body it has already announced.
          if (got <= 0) return false;  // the file shrank meanwhile
          return sink.write(buffer.data(), static_cast<std::size_t>(got));
        });
    return;
  }
  // With neither a body nor a type, for example after an unknown command, no content is set and
  // only the status goes out. A body without a type is sent as "text/HTML".
  if (!response.body.empty() || !response.content_type.empty()) {
    res.set_content(response.body, response.content_type.empty() ? "text/HTML"
                                                                : response.content_type);
  }
}

}  // namespace

void SendAccessDenied(WebResponse& response) {
  response.status = 403;
  response.content_type = "text/html";
  response.body =
      "<html><head><title>Error</title></head><body><h1>Access denied</h1>\r"
      "You do not have sufficient priviligies to access this document.</body></html>";
  response.close_connection = true;
}

void SendNotFound(WebResponse& response) {
  response.status = 404;
  response.content_type = "text/html";
  response.body = "<html><head><title>Error</title></head><body><h1>Not Found</h1></body></html>";
  response.close_connection = true;
}

// Sessions expire after kSessionTimeout without use, and at most kMaxSessions are held at once.
WebInterface::WebInterface(WebEnvironment env)
    : env_(env), sessions_(kSessionTimeout, kMaxSessions) {}

#ifdef VOXHALL_TLS
namespace {

// Loads the configured pair, or the server's own (made when missing or
// expired), into `tls`. False after logging why not.
bool PrepareCertificate(TlsContext& tls, const WebTls& options, std::string& own_fingerprint) {
  std::string error;
  // Either path being set selects the configured pair. If it fails to load, Init fails; it never
  // falls back to the server's own pair.
  if (!options.certificate.empty() || !options.private_key.empty()) {
    if (tls.Load(options.certificate, options.private_key, error)) return true;
    LogFmt(lmtError, lmdAll, kCategory, "cannot load the HTTPS certificate: %1", error);
    return false;
  }
  OwnCertificate own;
  if (!EnsureOwnCertificate(options.own_folder, own, error) ||
      !tls.Load(own.certificate_path, own.key_path, error)) {
    LogFmt(lmtError, lmdAll, kCategory, "cannot make the HTTPS certificate: %1", error);
    return false;
  }
  if (own.made) {
    LogFmt(lmtWarning, lmdImportant, kCategory, "made a self-signed HTTPS certificate: %1",
           own.certificate_path);
  }
  // The fingerprint is logged on every start with the server's own certificate, not only when it
  // is made, so it can be compared with the one a browser shows.
  LogFmt(lmtWarning, lmdImportant, kCategory, "HTTPS certificate SHA-256 fingerprint: %1",
         own.fingerprint);
  // Only the server's own certificate sets this, and Init uses a non-empty value to withhold
  // Strict-Transport-Security.
  own_fingerprint = own.fingerprint;
  return true;
}

}  // namespace
#endif

WebInterface::~WebInterface() {
  // The listener has to be joined before the pool is shut down, because the listen loop hands new
  // connections to the pool.
  if (pool_) pool_->Close();
  if (server_) server_->stop();
  if (listener_.joinable()) listener_.join();
  if (pool_) pool_->Shutdown();
}

bool WebInterface::Init(std::int64_t port, const std::string& document_root,
                        const std::string& bound_ip, const WebTls& tls) {
  // Built before the server, because the handlers registered below use them. On later failures
  // root_ and templates_ stay set and only the pool and the server are reset.
  root_ = std::make_unique<DocumentRoot>(document_root);
  templates_ = std::make_unique<TemplateEngine>(*root_, env_);
  pool_ = std::make_unique<ConnectionPool>(kMaxConnections);
  bool strict_transport = false;
#ifdef VOXHALL_TLS
  if (tls.enabled) {
    tls_ = std::make_unique<TlsContext>();
    if (!PrepareCertificate(*tls_, tls, own_fingerprint_)) {
      tls_.reset();
      pool_.reset();
      return false;
    }
    // A raw pointer is enough here because tls_ is declared before server_ and is therefore
    // destroyed after it.
    TlsContext* context = tls_.get();
    auto server = std::make_unique<httplib::SSLServer>(
        [context](SSL_CTX& ssl_context) { return context->Configure(ssl_context); });
    if (!server->is_valid()) {
      Log(lmtError, lmdAll, kCategory, "cannot set up TLS");
      tls_.reset();
      pool_.reset();
      return false;
    }
    server_ = std::move(server);
    tls_enabled_ = true;
    // HTTPS is pinned in browsers only for a configured certificate; with the server's own pair
    // the fingerprint is non-empty, so this stays false.
    strict_transport = own_fingerprint_.empty();
  } else {
    server_ = std::make_unique<httplib::Server>();
  }
#else
  (void)tls;
  server_ = std::make_unique<httplib::Server>();
#endif
  // Default headers also go on httplib's own answers, such as 414, 413 and 500.
  server_->set_default_headers(SecurityHeaders(strict_transport));
  ConnectionPool* pool = pool_.get();
  // httplib takes ownership of the queue it gets from this factory.
  server_->new_task_queue = [pool] { return std::make_unique<PoolQueue>(*pool).release(); };
  // Reusing the address lets a restart bind at once; the library's default
  // of also sharing the port would let a second process listen beside us.
  server_->set_socket_options([](socket_t sock) {
    int yes = 1;
#ifdef _WIN32
    setsockopt(sock, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes),
               sizeof yes);
#else
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
#endif
  });
  // httplib refuses a larger body itself, and Serve never sees it.
  server_->set_payload_max_length(kMaxRequestBody);
  server_->set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
    // The check runs before routing, so a path of 2049 characters is answered with 414 and never
    // reaches Serve or the session list.
    if (req.path.size() <= kMaxDocumentLength) return httplib::Server::HandlerResponse::Unhandled;
    res.status = 414;
    res.set_header("Connection", "close");
    return httplib::Server::HandlerResponse::Handled;
  });
  // Whatever escapes a handler is logged; the browser learns nothing of it.
  server_->set_exception_handler(
      [](const httplib::Request&, httplib::Response& res, std::exception_ptr failure) {
        try {
          if (failure) std::rethrow_exception(failure);
        } catch (const std::exception& e) {
          LogException(kCategory, "HTTPServerCommandGet", e.what());
        } catch (...) {
          LogException(kCategory, "HTTPServerCommandGet", "unknown failure");
        }
        res.status = 500;
        res.set_header("Connection", "close");
      });
  // One handler serves every path. httplib also sends HEAD requests to the Get handlers.
  const auto serve = [this](const httplib::Request& req, httplib::Response& res) { Serve(req, res); };
  server_->Get(".*", serve);
  server_->Post(".*", serve);

  // An empty bound_ip listens on every IPv4 interface.
  const std::string host = bound_ip.empty() ? "0.0.0.0" : bound_ip;
  // The range is checked before the narrowing cast, so a port of 70000 or 0 fails without any bind
  // attempt.
  if (port <= 0 || port > 65535 || !server_->bind_to_port(host, static_cast<int>(port))) {
    server_.reset();
    pool_.reset();
    return false;
  }
  // The accept loop runs on its own thread, and Init returns while it serves.
  listener_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() only ends a loop that has begun; wait for it to begin.
  for (int i = 0; i < 5000 && !server_->is_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void WebInterface::ReloadCertificate() {
#ifdef VOXHALL_TLS
  // Without a TLS context (plain HTTP, or a failed Init) there is nothing to reload.
  if (!tls_) return;
  std::string error;
  if (tls_->Reload(error)) {
    Log(lmtAll, lmdInfo, kCategory, "HTTPS certificate reloaded");
  } else {
    LogFmt(lmtError, lmdAll, kCategory, "cannot reload the HTTPS certificate, the old one stays: %1",
           error);
  }
#endif
}

std::string WebInterface::GetMIMEType(const std::string& file_name) {
  static const std::map<std::string, std::string> kTypes = {
      {".css", "text/css"},          {".gif", "image/gif"},
      {".htm", "text/html"},         {".html", "text/html"},
      {".ico", "image/x-icon"},      {".jpeg", "image/jpeg"},
      {".jpg", "image/jpeg"},        {".js", "text/javascript"},
      {".json", "application/json"}, {".pdf", "application/pdf"},
      {".png", "image/png"},         {".svg", "image/svg+xml"},
      {".txt", "text/plain"},        {".webp", "image/webp"},
      {".woff", "font/woff"},        {".woff2", "font/woff2"},
      {".xml", "application/xml"},   {".zip", "application/zip"},
  };
  try {
    // The extension's letter case is ignored: "Logo.PNG" gives ".png" and "image/png".
    // "archive.tar.gz" gives ".gz" and "README" gives "", and both fall back to
    // "application/octet-stream". A thrown exception yields an empty string.
    const auto it = kTypes.find(common::LowerCase(fs::path(file_name).extension().string()));
    return it == kTypes.end() ? "application/octet-stream" : it->second;
  } catch (const std::exception& e) {
    LogException(kCategory, "GetMIMEType", e.what());
    return {};
  }
}

void WebInterface::Serve(const httplib::Request& req, httplib::Response& res) {
  // The monitoring endpoints need no session and start none.
  if (IsMonitoringPath(req.path)) {
    const MonitoringAnswer answer = AnswerMonitoring(
        {req.method, req.path, req.remote_addr, req.get_header_value("Authorization")});
    res.status = answer.status;
    // Monitoring answers change on every request, so they are never cached.
    res.set_header("Cache-Control", "no-store");
    res.set_content(answer.body, answer.content_type);
    return;
  }
  WebRequest request;
  request.method = req.method;
  request.document = req.path;
  request.remote_address = req.remote_addr;
  // httplib's params hold both the query string and a form-encoded body.
  for (const auto& [name, value] : req.params) request.params.emplace_back(name, value);
  request.origin.host = req.get_header_value("Host");
  request.origin.origin = req.get_header_value("Origin");
  request.origin.referer = req.get_header_value("Referer");
  request.origin.sec_fetch_site = req.get_header_value("Sec-Fetch-Site");

  const std::string cookie = SessionCookie(req);
  bool new_session = false;
  // A cookie has to name a live session that was started from the same address; SessionList::Find
  // drops expired sessions and refuses a session from another address.
  if (!cookie.empty()) {
    request.session = sessions_.Find(cookie, request.remote_address);
    if (!request.session) {
      // A cookie of an ended or foreign session: no page and no new
      // session; the browser is told to drop the cookie.
      res.status = 403;
      res.set_header("Set-Cookie", CookieHeader("", true, tls_enabled_));
      res.set_header("Connection", "close");
      return;
    }
  } else {
    // A request without a cookie always starts a session, even when it is only asking for the
    // login page. Start fails only when every held session is logged in and none has expired.
    request.session = sessions_.Start(request.remote_address, HTTPServerSessionStart);
    if (!request.session) {
      res.status = 503;
      res.set_header("Connection", "close");
      return;
    }
    new_session = true;
  }

  WebResponse response;
  HTTPServerCommandGet(request, response);
  std::shared_ptr<HttpSession> session = request.session;
  // Set by a successful sign-in. The variables move to a new id and the old id stops working, so a
  // session id known before login is worthless afterwards.
  if (response.renew_session) {
    session = sessions_.Renew(*request.session);
    // The old id is already gone, so the browser is also told to drop its cookie.
    if (!session) {
      res.status = 503;
      res.set_header("Set-Cookie", CookieHeader("", true, tls_enabled_));
      res.set_header("Connection", "close");
      return;
    }
  }
  // Set-Cookie is sent only when the browser does not yet hold the id in use.
  if (new_session || session != request.session) {
    res.set_header("Set-Cookie", CookieHeader(session->id(), false, tls_enabled_));
  }
  Deliver(response, res);
}

void WebInterface::HTTPServerCommandGet(const WebRequest& request, WebResponse& response) {
  try {
    // Serve never routes a request without a session here.
    HttpSession& session = *request.session;
    // The lower-cased copy is only for matching names; the filesystem is given request.document as
    // it came.
    const std::string document = common::LowerCase(request.document);
    if (!session.LoggedIn()) {
      // Before login any document containing ".vhcmd" runs a command, and everything else gets the
      // login page whatever its path, so "/index.html" shows login.html.
      if (document.find(".vhcmd") != std::string::npos) {
        Progress_COMMAND(request, response);
      } else {
        templates_->Progress_FILE(root_->Join("login.html").string(), request, response);
      }
      return;
    }
    // Credentials stored in the session are checked again on every request. A failure answers 403
    // but keeps the session.
    if (!CheckLogin(session, session.Get("username"), session.Get("password"),
                    session.Get("serverport"))) {
      SendAccessDenied(response);
      return;
    }
    // This is a prefix test, so "/sessions", the link the session page itself uses, matches as
    // well.
    if (document.rfind("/session", 0) == 0) {
      ServeVirtualFolder(request, response);
      return;
    }
    if (request.document.find('\0') != std::string::npos) {
      SendNotFound(response);
      return;
    }

    fs::path path = root_->Join(request.document);
    std::error_code ec;
    const std::string trimmed = common::Trim(request.document);
    // A directory that holds index.html is served as that file.
    if (!fs::is_regular_file(path, ec) && fs::is_directory(path, ec) &&
        fs::is_regular_file(path / "index.html", ec)) {
      path /= "index.html";
    } else if (trimmed == "/" || trimmed == "\\") {
      path /= "index.html";
    }
    const bool inside = root_->Contains(path);
    const std::string file_name = common::LowerCase(path.filename().string());
    const std::string path_text = path.lexically_normal().string();

    // Any name containing ".htm" (".html" included) is offered to the template engine when it is
    // inside the root. If the engine does not handle it, routing falls through to the checks
    // below.
    if (file_name.find(".htm") != std::string::npos && inside &&
        templates_->Progress_FILE(path_text, request, response)) {
      return;
    }
    if (file_name.find(".vhcmd") != std::string::npos) {
      Progress_COMMAND(request, response);
      return;
    }
    // Existence is checked before containment, so a missing path outside the root gets 404, not
    // 403.
    if (!fs::is_regular_file(path, ec)) {
      SendNotFound(response);
    } else if (!inside) {
      SendAccessDenied(response);
    } else {
      ServeStaticFile(path_text, response);
    }
  } catch (const std::exception& e) {
    LogException(kCategory, "HTTPServerCommandGet", e.what());
  }
}

void WebInterface::ServeStaticFile(const std::string& path, WebResponse& response) {
  std::error_code ec;
  // A file that cannot be sized, because it vanished or cannot be read, is answered as not found.
  const std::uintmax_t size = fs::file_size(path, ec);
  if (ec) {
    SendNotFound(response);
    return;
  }
  response.status = 200;
  response.content_type = GetMIMEType(path);
  // Only the path and size are recorded here; Deliver streams the body in chunks.
  response.file_path = path;
  response.file_size = size;  // for HEAD, httplib announces it and sends no body
}

void WebInterface::ServeVirtualFolder(const WebRequest& request, WebResponse& response) {
  std::string page = "<html><head><title>Virtual folder</title></head><body>";
  try {
    HttpSession& session = *request.session;
    // "close" removes the session from the list at once. The browser's next request with that
    // cookie fails in Find, and Serve answers 403 and expires the cookie.
    if (common::EqualsIgnoreCase(request.Param("action"), "close")) {
      sessions_.End(session.id());
      page += "<h1>Session cleared</h1><p><a href=\"/sessions\">Back</a></p>";
    } else {
      const std::string name = request.Param("ParamName");
      // The name and value go through HttpSession::Set, so its length cuts and variable cap apply.
      if (!name.empty()) session.Set(name, request.Param("Param"));
      page += "<h1>Session informations</h1>";
      auto lock = session.Lock();
      page += "<table border=1>";
      // Every value shown comes from the browser or from the session, so each is HTML-escaped.
      page += "<tr><td>SessionID</td><td>" + common::HtmlEscape(session.id()) + "</td></tr>";
      page += "<tr><td>Number of page requested during this session</td><td>" +
              common::HtmlEscape(session.Get("NumViews")) + "</td></tr>";
      page += "<tr><td>Session data (raw)</td><td><pre>";
      bool first = true;
      for (const auto& [n, v] : session.Variables()) {
        if (!first) page += "\r\n";
        page += common::HtmlEscape(n) + "=" + common::HtmlEscape(v);
        first = false;
      }
      page += "</pre></td></tr>";
      page += "</table><h1>Tools:</h1><h2>Add new parameter</h2><form method=\"POST\">"
              "<p>Name: <input type=\"text\" Name=\"ParamName\"></p>"
              "<p>value: <input type=\"text\" Name=\"Param\"></p>"
              "<p><input type=\"Submit\"><input type=\"reset\"></p></form><h2>Other:</h2>";
      page += "<p><a href=\"" + common::HtmlEscape(request.document) +
              "?action=close\">Close current session</a></p>";
    }
  } catch (const std::exception& e) {
    LogException(kCategory, "ServeVirtualFolder", e.what());
  }
  page += "</body></html>";
  response.content_type = "text/HTML";
  response.body = std::move(page);
}

}  // namespace voxhall::web
