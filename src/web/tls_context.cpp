/*
 * Prepares an OpenSSL server context and hands each handshake the certificate pair loaded last.
 * Load and Reload swap a shared pointer under mu_, and SelectCertificate copies it under the same
 * lock, so a reload never frees a pair while a handshake is still reading it. The context's
 * ex-data slot leads the static callbacks back to this object. At handshake start the session's
 * slot is set too, which makes OpenSSL call SessionFreed when that session is freed.
 * HandshakeLimit follows each session from Enter to Finished or Leave, and an unfinished one is
 * logged through the rate limiter.
 */
#include "web/tls_context.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include "log/log.h"

namespace voxhall::web {

using namespace voxhall::log;

namespace {

constexpr const char* kCategory = "WEBINTERFACE";
constexpr const char* kHandshakeFailed = "TLS handshake failed or timed out";

// The peer's address of a socket, or "unknown".
std::string PeerAddress(int socket) {
  // sockaddr_storage fits either address family; `length` tells getpeername how much of it may be
  // filled.
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  char text[INET6_ADDRSTRLEN] = {};
  // A failed call or another family, such as a local socket, falls through to "unknown".
  if (::getpeername(socket, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    if (address.ss_family == AF_INET &&
        ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&address)->sin_addr, text,
                    sizeof text)) {
      return text;
    }
    if (address.ss_family == AF_INET6 &&
        ::inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&address)->sin6_addr, text,
                    sizeof text)) {
      return text;
    }
  }
  return "unknown";
}

}  // namespace

TlsContext::TlsContext() = default;
TlsContext::~TlsContext() = default;

int TlsContext::SessionIndex() {
  // The function-local static allocates the slot once, thread-safely, on first use. SessionFreed
  // is registered as the slot's free function, so it runs for every session whose slot holds a
  // value.
  static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, SessionFreed);
  return index;
}

int TlsContext::ContextIndex() {
  // No free function here, because the slot only borrows this object.
  static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

bool TlsContext::Load(const std::string& certificate_path, const std::string& key_path,
                      std::string& error) {
  // The files are read before mu_ is taken, so a slow load does not hold up handshakes.
  std::shared_ptr<const CertificateKeyPair> pair =
      LoadCertificateKeyPair(certificate_path, key_path, error);
  if (!pair) return false;
  std::lock_guard<std::mutex> lock(mu_);
  pair_ = std::move(pair);
  certificate_path_ = certificate_path;
  key_path_ = key_path;
  return true;
}

// The paths are copied under mu_ and the lock is released first, because Load takes the same
// non-recursive mutex.
bool TlsContext::Reload(std::string& error) {
  std::string certificate_path;
  std::string key_path;
  {
    std::lock_guard<std::mutex> lock(mu_);
    certificate_path = certificate_path_;
    key_path = key_path_;
  }
  return Load(certificate_path, key_path, error);
}

bool TlsContext::Configure(SSL_CTX& context) {
  if (SSL_CTX_set_min_proto_version(&context, TLS1_2_VERSION) != 1 ||
      SSL_CTX_set_max_proto_version(&context, TLS1_3_VERSION) != 1 ||
      SSL_CTX_set_ex_data(&context, ContextIndex(), this) != 1) {
    // Empties this thread's OpenSSL error queue, so a later call does not find these errors.
    ERR_clear_error();
    return false;
  }
  SSL_CTX_set_security_level(&context, 2);
  SSL_CTX_set_options(&context, SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION |
                                    SSL_OP_CIPHER_SERVER_PREFERENCE);
  // Runs during every handshake, so a reload reaches the next connection without touching
  // established ones.
  SSL_CTX_set_cert_cb(&context, SelectCertificate, this);
  SSL_CTX_set_info_callback(&context, HandshakeInfo);
  return true;
}

int TlsContext::SelectCertificate(SSL* ssl, void* self) {
  TlsContext& tls = *static_cast<TlsContext*>(self);
  std::shared_ptr<const CertificateKeyPair> pair;
  {
    std::lock_guard<std::mutex> lock(tls.mu_);
    pair = tls.pair_;
  }
  // With no pair loaded, returning 0 makes OpenSSL abort the handshake.
  if (!pair) return 0;
  // The session takes its own references; a reload may free the pair now.
  return SSL_use_cert_and_key(ssl, pair->certificate, pair->private_key, pair->chain, 1) == 1 ? 1
                                                                                            : 0;
}

void TlsContext::HandshakeInfo(const SSL* ssl, int where, int) {
  // The info callback fires for many events; only the start and the end of a handshake matter
  // here.
  if ((where & (SSL_CB_HANDSHAKE_START | SSL_CB_HANDSHAKE_DONE)) == 0) return;
  auto* tls = static_cast<TlsContext*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), ContextIndex()));
  if (!tls) return;
  if (where & SSL_CB_HANDSHAKE_START) {
    // Enter runs only once per session.
    if (SSL_get_ex_data(ssl, SessionIndex())) return;  // renegotiation is refused anyway
    // Setting the slot is what later triggers SessionFreed. The const_cast is needed because
    // OpenSSL hands the info callback a const session.
    SSL_set_ex_data(const_cast<SSL*>(ssl), SessionIndex(), tls);
    tls->limit_.Enter(ssl, SSL_get_fd(ssl));
  } else {
    tls->limit_.Finished(ssl);
  }
}

void TlsContext::SessionFreed(void* parent, void* ptr, CRYPTO_EX_DATA*, int, long, void*) {
  // `ptr` is null for a session whose handshake never started, and such a session is not counted.
  if (ptr) static_cast<TlsContext*>(ptr)->Freed(static_cast<const SSL*>(parent));
}

void TlsContext::Freed(const SSL* ssl) {
  // Only a true answer from Leave goes on to log.
  if (!limit_.Leave(ssl)) return;
  // Plain HTTP, random bytes, a scanner or a client that gave up: one line
  // now and then, never one per connection.
  if (auto line = failures_.Admit(0, kHandshakeFailed, std::chrono::steady_clock::now())) {
    // The address is that of the latest failing peer only; earlier ones held back by the limiter
    // go unnamed.
    Log(lmtWarning, lmdImportant, kCategory, *line + ", last from " + PeerAddress(SSL_get_fd(ssl)));
  }
}

}  // namespace voxhall::web
