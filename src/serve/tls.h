// TLS for the exporter's HTTP server, from OpenSSL: a server context made
// from a web configuration's certificate, key and client CAs (held in
// memory: the serving side opens no file), and one connection's session
// over a non-blocking socket.
//
// What OpenSSL needs of the serving side's confinement: its configuration
// file and its random generator's seed are taken by InitTls, before the
// process confines itself; after that it reads no file, and its random
// generator reseeds from getrandom(2), which the filter allows. Contexts
// are made from memory only.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "serve/web_config.h"

struct bio_st;
struct ssl_st;
struct ssl_ctx_st;

namespace orvane::serve {

// Loads the library's configuration and seeds its random generator. Called
// once, before the process confines itself; false with *error when the
// library cannot start.
bool InitTls(std::string* error);

// Overwrites a secret held in memory (a key's PEM text), then empties it.
void Cleanse(std::string* secret);

// A server context. TLS 1.2 and 1.3 only (the configuration's range within
// them), no renegotiation, no compression.
class TlsContext {
 public:
  // Makes the context of `config` (config.tls), from its PEM data; nullptr
  // with the reason in *error. *warning, when set, is told of what is
  // served but will not be accepted by a client (an expired certificate).
  static std::shared_ptr<TlsContext> Make(const WebConfig& config, std::string* error,
                                          std::string* warning = nullptr);
  ~TlsContext();
  TlsContext(const TlsContext&) = delete;
  TlsContext& operator=(const TlsContext&) = delete;

  ssl_ctx_st* get() const { return ctx_; }

 private:
  explicit TlsContext(ssl_ctx_st* ctx) : ctx_(ctx) {}
  ssl_ctx_st* ctx_;
};

// One connection's TLS, the server's side, over the non-blocking socket
// `fd` (not owned). Every call returns at once.
class TlsSession {
 public:
  enum class Io {
    kDone,       // the handshake is done, or bytes were moved (*moved)
    kWantRead,   // call again once the socket is readable
    kWantWrite,  // call again once the socket is writable
    kClosed,     // the client ended its side (close_notify or the TCP end)
    kFailed,     // the session is broken: close the connection
  };

  TlsSession(std::shared_ptr<TlsContext> context, int fd);
  ~TlsSession();
  TlsSession(const TlsSession&) = delete;
  TlsSession& operator=(const TlsSession&) = delete;
  bool ok() const { return ssl_ != nullptr; }

  Io Handshake();
  bool HandshakeDone() const;
  // True once the client has sent a byte (of its hello).
  bool Begun() const { return received_; }
  Io Read(char* data, std::size_t size, std::size_t* moved);
  Io Write(const char* data, std::size_t size, std::size_t* moved);
  // Decrypted bytes held by the library, which the socket no longer shows.
  bool Pending() const;
  // Sends the close_notify alert, without waiting for the client's.
  void Shutdown();
  // True when the handshake failed on a plain HTTP request.
  bool PlainHttp() const { return plain_http_; }

 private:
  Io Result(int ret);
  static long OnRead(bio_st* bio, int op, const char* data, std::size_t length, int arg1, long arg2,
                     int done, std::size_t* processed);
  std::shared_ptr<TlsContext> context_;
  ssl_st* ssl_ = nullptr;
  bool received_ = false;
  bool plain_http_ = false;
};

}  // namespace orvane::serve
