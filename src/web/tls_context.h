// The TLS side of the web administration: prepares the HTTP server's OpenSSL
// context (TLS 1.2 and 1.3 only, security level 2, no renegotiation), hands
// every handshake the current certificate and key, holds handshakes to a
// time limit, logs failed handshakes at a bounded rate, and swaps in a
// reloaded certificate without dropping a connection. Built only with
// OpenSSL (VOXHALL_TLS).
//
// Thread safety: Load runs before serving; Configure once, in the thread that
// builds the server; Reload from any thread (SIGHUP); the callbacks run on
// the connection threads.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "log/rate_limiter.h"
#include "web/handshake_limit.h"
#include "web/tls_certificate.h"

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;
typedef struct crypto_ex_data_st CRYPTO_EX_DATA;

namespace voxhall::web {

class TlsContext {
 public:
  static constexpr std::chrono::seconds kHandshakeLimit{10};

  TlsContext();
  ~TlsContext();
  TlsContext(const TlsContext&) = delete;
  TlsContext& operator=(const TlsContext&) = delete;

  // Loads the pair that handshakes get from now on and remembers the paths
  // for Reload. False with `error` set, and the old pair kept, when it does
  // not load.
  bool Load(const std::string& certificate_path, const std::string& key_path, std::string& error);
  // Loads the remembered paths again.
  bool Reload(std::string& error);

  // Sets up `context`; false when OpenSSL refuses a setting. `context` must
  // not outlive this object.
  bool Configure(SSL_CTX& context);

 private:
  // Slots of the session and of the context that lead back to this object.
  static int SessionIndex();
  static int ContextIndex();
  static int SelectCertificate(SSL* ssl, void* self);
  static void HandshakeInfo(const SSL* ssl, int where, int ret);
  static void SessionFreed(void* parent, void* ptr, CRYPTO_EX_DATA* ad, int index,
                           long argl, void* argp);
  // The session is freed: logs a handshake that never finished.
  void Freed(const SSL* ssl);

  std::mutex mu_;
  std::shared_ptr<const CertificateKeyPair> pair_;  // GUARDED_BY(mu_)
  std::string certificate_path_;                    // GUARDED_BY(mu_)
  std::string key_path_;                            // GUARDED_BY(mu_)
  log::LogRateLimiter failures_;
  HandshakeLimit limit_{kHandshakeLimit};
};

}  // namespace voxhall::web
