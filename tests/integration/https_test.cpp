// The web administration over HTTPS against the real binary: the server's
// own certificate, a configured one and its reload on SIGHUP, what plain
// HTTP and random bytes on the TLS port get, and the security headers of
// every answer in both modes. The client trusts exactly the certificate the
// test expects and checks that it names 127.0.0.1.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <signal.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <csignal>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "web_fixture.h"

namespace voxhall::testing {
namespace {

namespace fs = std::filesystem;

// Two pages for the WebServer fixture: the login page is returned as is, while index.html carries
// a placeholder that the server fills with the hall's name, so after login it reads "OVERVIEW Hall
// A".
const std::map<std::string, std::string> kSite = {
    {"login.html", "LOGIN-PAGE"},
    {"index.html", "OVERVIEW %%SERVERNAME%%"},
};

// Headers expected with exactly these values on every answer, over TLS and plain HTTP alike;
// Strict-Transport-Security is left out because it appears only with a configured certificate.
const std::pair<const char*, const char*> kSecurityHeaders[] = {
    {"X-Content-Type-Options", "nosniff"},
    {"Referrer-Policy", "same-origin"},
    {"Content-Security-Policy",
     "default-src 'none'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; form-action 'self'; "
     "frame-ancestors 'none'"},
};

// Compares each header by exact value, so an extra directive in the policy fails too; `what` names
// the request in the failure message.
void ExpectSecurityHeaders(const HttpAnswer& answer, const std::string& what) {
  for (const auto& [name, value] : kSecurityHeaders) {
    EXPECT_EQ(answer.Header(name), value) << what;
  }
}

int Connect(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  timeval timeout{20, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(static_cast<std::uint16_t>(port));
  ::inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// SHA-256 of the DER certificate as uppercase hex pairs joined by colons: 32 bytes give 32*2 + 31
// = 95 characters, the length the first test checks; hex[4] holds ":AB" plus the terminator.
std::string Fingerprint(X509* certificate) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  X509_digest(certificate, EVP_sha256(), digest, &length);
  std::string text;
  char hex[4];
  for (unsigned int i = 0; i < length; ++i) {
    std::snprintf(hex, sizeof hex, i == 0 ? "%02X" : ":%02X", digest[i]);
    text += hex;
  }
  return text;
}

// Returns an empty string when the file is missing or holds no PEM certificate, so a failed read
// never equals a real fingerprint.
std::string FileFingerprint(const std::string& pem_path) {
  std::FILE* file = std::fopen(pem_path.c_str(), "r");
  if (!file) return {};
  X509* certificate = PEM_read_X509(file, nullptr, nullptr, nullptr);
  std::fclose(file);
  if (!certificate) return {};
  const std::string text = Fingerprint(certificate);
  X509_free(certificate);
  return text;
}

// One TLS connection to 127.0.0.1:port. With `trusted` set, the handshake
// succeeds only for exactly that certificate naming 127.0.0.1.
class TlsConnection {
 public:
  // Without `trusted` the client keeps OpenSSL's default of no peer verification and any
  // certificate is accepted; with it, the verify mode and trust file are set on the context before
  // SSL_new so the SSL object inherits them, and the IP parameter makes the certificate also have
  // to name 127.0.0.1.
  TlsConnection(int port, const std::string& trusted) {
    context_ = SSL_CTX_new(TLS_client_method());
    if (!trusted.empty()) {
      SSL_CTX_set_verify(context_, SSL_VERIFY_PEER, nullptr);
      SSL_CTX_load_verify_locations(context_, trusted.c_str(), nullptr);
    }
    fd_ = Connect(port);
    ssl_ = SSL_new(context_);
    SSL_set_fd(ssl_, fd_);
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), "127.0.0.1");
    // False when the connect failed or the handshake was refused; the error queue is cleared
    // afterwards so a refused handshake leaves no errors for later OpenSSL calls.
    connected_ = fd_ >= 0 && SSL_connect(ssl_) == 1;
    ERR_clear_error();
    if (connected_) {
      // The get1 variant takes a reference, which X509_free gives back once the fingerprint is
      // taken.
      X509* peer = SSL_get1_peer_certificate(ssl_);
      fingerprint_ = Fingerprint(peer);
      X509_free(peer);
    }
  }
  // The SSL object is freed before the context it was made from, then the socket is closed.
  ~TlsConnection() {
    SSL_free(ssl_);
    SSL_CTX_free(context_);
    if (fd_ >= 0) ::close(fd_);
  }
  TlsConnection(const TlsConnection&) = delete;
  TlsConnection& operator=(const TlsConnection&) = delete;

  bool connected() const { return connected_; }
  const std::string& fingerprint() const { return fingerprint_; }

  // Sends one request ending in "Connection: close" and reads the answer.
  HttpAnswer Exchange(const std::string& method, const std::string& path,
                      const std::string& extra_headers, const std::string& body) {
    // "Connection: close" makes the server end the connection after one answer, which is what ends
    // the SSL_read loop below; a failed write or an unconnected client leaves `raw` empty for
    // ParseHttpAnswer.
    std::string request = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                          extra_headers + "Connection: close\r\n";
    if (method == "POST") {
      request += "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                 std::to_string(body.size()) + "\r\n";
    }
    request += "\r\n" + body;
    std::string raw;
    if (connected_ && SSL_write(ssl_, request.data(), static_cast<int>(request.size())) > 0) {
      char buffer[4096];
      for (int n; (n = SSL_read(ssl_, buffer, sizeof buffer)) > 0;) raw.append(buffer, n);
    }
    ERR_clear_error();
    return ParseHttpAnswer(raw);
  }

 private:
  SSL_CTX* context_ = nullptr;
  SSL* ssl_ = nullptr;
  int fd_ = -1;
  bool connected_ = false;
  std::string fingerprint_;
};

// A browser over TLS that keeps its session cookie.
struct TlsBrowser {
  // Opens a fresh TLS connection for every request and sends the stored cookie, so the session is
  // carried only by IDHTTPSESSIONID.
  HttpAnswer Send(const std::string& method, const std::string& path, const std::string& body) {
    TlsConnection connection(port, trusted);
    EXPECT_TRUE(connection.connected()) << path;
    HttpAnswer answer = connection.Exchange(
        method, path, cookie.empty() ? "" : "Cookie: IDHTTPSESSIONID=" + cookie + "\r\n", body);
    const std::string set = answer.Header("Set-Cookie");
    // The prefix is 16 characters: "IDHTTPSESSIONID=ab12; Path=/" gives cookie "ab12"; the whole
    // header is kept in set_cookie so its attributes can be checked.
    if (set.rfind("IDHTTPSESSIONID=", 0) == 0) {
      cookie = set.substr(16, set.find(';') - 16);
      set_cookie = set;
    }
    return answer;
  }

  int port;
  std::string trusted;
  std::string cookie = {};
  std::string set_cookie = {};
};

// What a peer that does not speak TLS gets: the bytes the server sends
// before it closes (none expected), or "timeout" when it keeps the
// connection open.
std::string SendRaw(int port, const std::string& bytes) {
  // Results: "refused" when nothing listens, the bytes received before the server closed, or
  // "timeout" when the 20 s receive timeout from Connect expired with the connection still open.
  const int fd = Connect(port);
  if (fd < 0) return "refused";
  ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  std::string got;
  char buffer[512];
  ssize_t n;
  while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) got.append(buffer, n);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) got = "timeout";
  ::close(fd);
  return got;
}

// A certificate and key made with the openssl command, for 127.0.0.1.
void MakePair(const std::string& certificate, const std::string& key, const std::string& name) {
  const std::string command =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 30 -subj /CN=" +
      name + " -addext subjectAltName=IP:127.0.0.1 -keyout '" + key + "' -out '" + certificate +
      "' >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// A write to a connection the server has closed must fail, not end the test.
const bool kIgnoreSigpipe = [] {
  // Runs during static initialization, before any test; SSL_write has no MSG_NOSIGNAL, so a write
  // to a closed TLS connection would otherwise end the process.
  std::signal(SIGPIPE, SIG_IGN);
  return true;
}();

// The search resumes one character after each match, so overlapping matches are counted too.
std::size_t Count(const std::string& text, const std::string& needle) {
  std::size_t count = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
    ++count;
  }
  return count;
}

TEST(HttpsTest, OwnCertificateIsMadeOnceShownOnTheConsoleAndServesTheSite) {
  WebServer server(kSite, {{"server_cfg A", "ServerName=Hall A\n"}}, "HTTPServer TLS=1\n");
  const std::string certificate = server.dir.File("server-certificate.pem");
  const std::string key = server.dir.File("server-key.pem");
  // The generated certificate and key must both be readable and writable by the owner only.
  for (const std::string& path : {certificate, key}) {
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0) << path;
    EXPECT_EQ(info.st_mode & 0777, 0600u) << path;
  }
  const std::string fingerprint = FileFingerprint(certificate);
  // 95 characters is a full SHA-256 fingerprint, so a certificate was read from the file.
  ASSERT_EQ(fingerprint.size(), 95u);
  ASSERT_TRUE(WaitForText(server.dir.File("stdout.txt"), "Your Ip's:"));
  EXPECT_NE(server.process->Stdout().find("\nAdministration: https://127.0.0.1:" +
                                          std::to_string(server.http_port) +
                                          "/  (certificate SHA-256 " + fingerprint + ")\n"),
            std::string::npos)
      << server.process->Stdout();
  EXPECT_NE(server.Log().find("HTTPS certificate SHA-256 fingerprint: " + fingerprint),
            std::string::npos);

  TlsBrowser browser{server.http_port, certificate};
  const HttpAnswer login_page = browser.Send("GET", "/", "");
  EXPECT_EQ(login_page.body, "LOGIN-PAGE");
  // Over TLS the session cookie also carries Secure, unlike the plain HTTP case at the end of the
  // file.
  EXPECT_EQ(browser.set_cookie,
            "IDHTTPSESSIONID=" + browser.cookie + "; Path=/; HttpOnly; SameSite=Strict; Secure");
  ExpectSecurityHeaders(login_page, "own certificate");
  // Browsers are not told to insist on a certificate they cannot check.
  EXPECT_FALSE(login_page.HasHeader("Strict-Transport-Security"));
  const HttpAnswer login = browser.Send(
      "POST", "/LOGIN.vhcmd",
      FormBody({{"username", "admin"},
                {"password", kAdminPassword},
                {"serverport", std::to_string(server.udp_ports["server_cfg A"])}}));
  EXPECT_EQ(login.status, 302);
  EXPECT_EQ(browser.Send("GET", "/index.html", "").body, "OVERVIEW Hall A");

  // A client that trusts another certificate refuses the server's.
  MakePair(server.dir.File("other.pem"), server.dir.File("other.key"), "127.0.0.1");
  EXPECT_FALSE(TlsConnection(server.http_port, server.dir.File("other.pem")).connected());

  // The next start keeps the pair.
  ASSERT_EQ(server.process->Stop(), 0);
  // Runs in the same folder; an unchanged file fingerprint and an unchanged served one show the
  // pair was reused, not made again.
  ServerProcess again(server.dir.path(), {"-httpdocs=" + server.docs});
  ASSERT_TRUE(WaitForText(server.dir.File("stdout.txt"), "Your Ip's:"));
  EXPECT_EQ(FileFingerprint(certificate), fingerprint);
  EXPECT_EQ(TlsConnection(server.http_port, certificate).fingerprint(), fingerprint);
}

TEST(HttpsTest, PlainHttpAndRandomBytesAreClosedWhileAnotherClientIsServed) {
  WebServer server(kSite, {{"server_cfg A", ""}}, "HTTPServer TLS=1\n");
  const std::string certificate = server.dir.File("server-certificate.pem");
  std::string noise;
  // Fixed byte sequence: the same "random" input on every run.
  for (int i = 0; i < 3000; ++i) noise.push_back(static_cast<char>((i * 7919 + 13) % 256));
  // A TLS record header that promises more than ever comes: the server
  // waits for the rest only so long.
  const int stalled = Connect(server.http_port);
  const std::string promise = std::string("\x16\x03\x01\x40\x00", 5) + noise;
  ::send(stalled, promise.data(), promise.size(), MSG_NOSIGNAL);

  // A real TLS client connects while the stalled connection is held and must still be served after
  // all the rejected ones.
  TlsConnection waiting(server.http_port, certificate);
  ASSERT_TRUE(waiting.connected());
  for (int round = 0; round < 3; ++round) {
    // An empty result means the server closed without sending anything; "timeout" would mean it
    // left the connection open.
    EXPECT_EQ(SendRaw(server.http_port, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"), "");
    EXPECT_EQ(SendRaw(server.http_port, noise), "");
  }
  EXPECT_EQ(waiting.Exchange("GET", "/", "", "").body, "LOGIN-PAGE");

  char byte;
  // 0 means the server has closed the stalled connection by now; a receive timeout would give -1.
  EXPECT_EQ(::recv(stalled, &byte, 1, 0), 0);
  ::close(stalled);
  EXPECT_TRUE(server.process->Running());
  // Seven failed handshakes within moments: one line, not one per connection.
  EXPECT_EQ(Count(server.Log(), "TLS handshake failed"), 1u) << server.Log();
}

TEST(HttpsTest, AHandshakeSentByteByByteIsCutAtItsLimit) {
  WebServer server(kSite, {{"server_cfg A", ""}}, "HTTPServer TLS=1\n");
  // Each byte comes before the server's read timeout would end the wait,
  // so only the limit on the whole handshake (10 s) closes the connection.
  const int fd = Connect(server.http_port);
  const std::string hello = std::string("\x16\x03\x01\x01\x00\x01\x00\x00\xfc\x03\x03", 11) +
                            std::string(32, '\x42');
  const auto started = std::chrono::steady_clock::now();
  bool closed = false;
  // Sends the 43-byte hello one byte at a time and waits up to 2 s after each for the server to
  // close, so without a limit on the whole handshake the loop would run about 86 s; the 20 s check
  // shows the cut came much earlier.
  for (std::size_t i = 0; i < hello.size() && !closed; ++i) {
    closed = ::send(fd, &hello[i], 1, MSG_NOSIGNAL) != 1;
    timeval wait{2, 0};
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(fd, &readable);
    char byte;
    if (!closed && ::select(fd + 1, &readable, nullptr, nullptr, &wait) > 0) {
      closed = ::recv(fd, &byte, 1, 0) <= 0;
    }
  }
  ::close(fd);
  EXPECT_TRUE(closed);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  EXPECT_TRUE(server.process->Running());
}

TEST(HttpsTest, ConfiguredCertificateIsServedWithHstsAndReloadedOnSighup) {
  TempDir keys;
  const std::string certificate = keys.File("site.pem");
  const std::string key = keys.File("site.key");
  MakePair(certificate, key, "first");
  const std::string first = FileFingerprint(certificate);
  WebServer server(kSite, {{"server_cfg A", ""}},
                   "HTTPServer TLS=1\nHTTPServer Certificate=" + certificate +
                       "\nHTTPServer PrivateKey=" + key + "\n");
  // With a configured pair the server makes no certificate of its own.
  EXPECT_FALSE(fs::exists(server.dir.File("server-certificate.pem")));
  ASSERT_TRUE(WaitForText(server.dir.File("stdout.txt"), "Your Ip's:"));
  // The console line carries no fingerprint in this mode.
  EXPECT_NE(server.process->Stdout().find("\nAdministration: https://127.0.0.1:" +
                                          std::to_string(server.http_port) + "/\n"),
            std::string::npos)
      << server.process->Stdout();

  TlsConnection connection(server.http_port, certificate);
  ASSERT_TRUE(connection.connected());
  EXPECT_EQ(connection.fingerprint(), first);
  const HttpAnswer answer = connection.Exchange("GET", "/", "", "");
  // HSTS appears only here, where browsers can check the configured certificate.
  EXPECT_EQ(answer.Header("Strict-Transport-Security"), "max-age=31536000");
  ExpectSecurityHeaders(answer, "configured certificate");

  // A renewed pair is served after SIGHUP, without a restart.
  MakePair(keys.File("next.pem"), keys.File("next.key"), "second");
  fs::rename(keys.File("next.key"), key);
  fs::rename(keys.File("next.pem"), certificate);
  const std::string second = FileFingerprint(certificate);
  ASSERT_NE(second, first);
  // Both files were replaced in place; SIGHUP must make the server read the new pair and serve it
  // to the next handshake.
  server.process->Signal(SIGHUP);
  ASSERT_TRUE(WaitForText(server.dir.File("server.log"), "HTTPS certificate reloaded"));
  EXPECT_EQ(TlsConnection(server.http_port, certificate).fingerprint(), second);

  // A pair that does not load is logged and the last good one stays.
  WriteFile(key, "not a key");
  server.process->Signal(SIGHUP);
  ASSERT_TRUE(WaitForText(server.dir.File("server.log"),
                          "cannot reload the HTTPS certificate, the old one stays"));
  EXPECT_EQ(TlsConnection(server.http_port, certificate).fingerprint(), second);
  EXPECT_EQ(server.process->Stop(), 0);
}

TEST(HttpsTest, AConfiguredPairThatDoesNotLoadKeepsTheSiteOff) {
  TempDir keys;
  MakePair(keys.File("a.pem"), keys.File("a.key"), "a");
  MakePair(keys.File("b.pem"), keys.File("b.key"), "b");
  // One mismatched certificate and key, one missing certificate file; each must keep the web port
  // closed.
  const std::string cases[][2] = {
      {keys.File("a.pem"), keys.File("b.key")},        // key of another certificate
      {keys.File("missing.pem"), keys.File("a.key")},  // no such file
  };
  for (const auto& [certificate, key] : cases) {
    WebServer server(kSite, {{"server_cfg A", ""}},
                     "HTTPServer TLS=1\nHTTPServer Certificate=" + certificate +
                         "\nHTTPServer PrivateKey=" + key + "\n");
    ASSERT_TRUE(WaitForText(server.dir.File("stdout.txt"), "Your Ip's:"));
    EXPECT_NE(server.process->Stdout().find("\nAdministration: off\n"), std::string::npos);
    EXPECT_NE(server.Log().find("cannot load the HTTPS certificate"), std::string::npos);
    // "refused" shows nothing listens on the HTTP port, not merely that HTTPS fails.
    EXPECT_EQ(SendRaw(server.http_port, "GET / HTTP/1.1\r\n\r\n"), "refused");
  }
}

// Without TLS=1 the answers still carry the security headers, but neither HSTS nor a Secure
// cookie.
TEST(HttpsTest, PlainHttpAnswersCarryTheSecurityHeadersToo) {
  WebServer server(kSite);
  Browser browser(server.http_port);
  const HttpAnswer page = browser.Get("/");
  ExpectSecurityHeaders(page, "login page");
  EXPECT_FALSE(page.HasHeader("Strict-Transport-Security"));
  EXPECT_EQ(browser.last_set_cookie.find("Secure"), std::string::npos);
  struct Case {
    std::string what;
    HttpAnswer answer;
    int status;
  };
  // Error answers also carry the headers: an unknown session cookie gets 403, a 3001-character
  // path 414, and a request line with extra words 400.
  const Case cases[] = {
      {"foreign cookie", SendRequest(server.http_port, "GET", "/", "Cookie: IDHTTPSESSIONID=x\r\n", ""),
       403},
      {"long path", SendRequest(server.http_port, "GET", "/" + std::string(3000, 'a'), "", ""), 414},
      {"bad request", SendRequest(server.http_port, "GET", "/ x y", "", ""), 400},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.answer.status, c.status) << c.what;
    ExpectSecurityHeaders(c.answer, c.what);
  }
}

}  // namespace
}  // namespace voxhall::testing
