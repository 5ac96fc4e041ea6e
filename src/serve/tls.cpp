// The exporter's TLS, with OpenSSL.
#include "serve/tls.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace orvane::serve {
namespace {

// The library's reason for the last failure, its queue emptied.
std::string LibraryError(const std::string& what) {
  std::string text;
  unsigned long code;
  // Drains the queue to its end, so that no entry is left for a later SSL_get_error to trip over.
  // ERR_get_error hands out the oldest entry first, and that one alone gives the text.
  while ((code = ERR_get_error()) != 0) {
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    if (text.empty()) {
      // "error:0A00018F:SSL routines::ee key too small": the reason alone.
      const char* reason = ERR_reason_error_string(code);
      // A code whose reason string is not loaded falls back on the whole formatted line in
      // `buffer`.
      text = reason != nullptr ? reason : buffer;
    }
  }
  return text.empty() ? what : what + ": " + text;
}

// A password-protected key is refused, never asked for on a terminal.
int NoPassphrase(char*, int, int, void*) { return 0; }

// A read-only view: BIO_new_mem_buf copies nothing, so `data` must outlive the Bio. `bio` is null
// when the allocation failed, which users test before reading; BIO_free accepts null.
struct Bio {
  explicit Bio(const std::string& data)
      : bio(BIO_new_mem_buf(data.data(), static_cast<int>(data.size()))) {}
  ~Bio() { BIO_free(bio); }
  BIO* bio;
};

// Every certificate of a PEM text, in its order.
std::vector<X509*> Certificates(const std::string& pem) {
  // The certificates belong to the caller, who releases them with FreeAll.
  std::vector<X509*> out;
  Bio in(pem);
  if (in.bio == nullptr) return out;
  // PEM blocks of another kind, such as a private key in the same text, are passed over.
  while (X509* cert = PEM_read_bio_X509(in.bio, nullptr, NoPassphrase, nullptr)) {
    out.push_back(cert);
  }
  // Left in the queue, this entry would pass for the reason of the next failure in LibraryError.
  ERR_clear_error();  // the end of the text reads as an error
  return out;
}

// Drops only the references Certificates made: the context and its store take references of their
// own, so what they were given stays alive.
void FreeAll(std::vector<X509*>& certs) {
  for (X509* cert : certs) X509_free(cert);
  certs.clear();
}

// The IANA names of the TLS 1.3 suites: the format's cipher_suites do not
// apply to TLS 1.3 (its suites are all sound), as there.
bool IsTls13Suite(const std::string& name) {
  return name == "TLS_AES_128_GCM_SHA256" || name == "TLS_AES_256_GCM_SHA384" ||
         name == "TLS_CHACHA20_POLY1305_SHA256";
}

// cipher_suites as the library's cipher list: each IANA name to the
// library's own. False with *error naming one it does not have.
bool CipherList(const std::vector<std::string>& names, std::string* list, std::string* error) {
  // A scratch context, made only to list the suites this build has. It owns the SSL_CIPHER stack
  // below, so it is freed after the last lookup.
  SSL_CTX* all = SSL_CTX_new(TLS_server_method());
  if (all == nullptr) {
    *error = LibraryError("cannot make a TLS context");
    return false;
  }
  (void)SSL_CTX_set_cipher_list(all, "ALL:@SECLEVEL=0");
  const STACK_OF(SSL_CIPHER)* ciphers = SSL_CTX_get_ciphers(all);
  bool ok = true;
  for (const std::string& name : names) {
    // Skipped rather than looked up, so a list of TLS 1.3 names alone leaves *list empty with
    // success; Make tests for that.
    if (IsTls13Suite(name)) continue;
    const SSL_CIPHER* found = nullptr;
    for (int i = 0; i < sk_SSL_CIPHER_num(ciphers); ++i) {
      const SSL_CIPHER* c = sk_SSL_CIPHER_value(ciphers, i);
      const char* standard = SSL_CIPHER_standard_name(c);
      // The null test comes first because comparing a std::string with a null pointer is
      // undefined.
      if (standard != nullptr && name == standard) found = c;
    }
    if (found == nullptr) {
      *error = "cipher_suites: " + name + " is not a TLS 1.2 cipher suite this build knows";
      ok = false;
      // Leaves the loop instead of returning, so that `all` is freed on this path too.
      break;
    }
    // OpenSSL separates the names by colons: TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256 is appended as
    // ECDHE-RSA-AES128-GCM-SHA256, in the configuration's order.
    if (!list->empty()) *list += ':';
    *list += SSL_CIPHER_get_name(found);
  }
  SSL_CTX_free(all);
  return ok;
}

// The verification of RequestClientCert and RequireAnyClientCert: the
// certificate is taken as it is, as the format means.
int AcceptAnyCertificate(int, X509_STORE_CTX*) { return 1; }

}  // namespace

bool InitTls(std::string* error) {
  if (OPENSSL_init_ssl(OPENSSL_INIT_LOAD_CONFIG | OPENSSL_INIT_LOAD_SSL_STRINGS |
                           OPENSSL_INIT_LOAD_CRYPTO_STRINGS,
                       nullptr) != 1) {
    *error = LibraryError("cannot start the TLS library");
    return false;
  }
  // The bytes themselves are thrown away. Drawing them makes the generator seed itself now and
  // shows a missing source at start, not in a first handshake.
  unsigned char seed[32];
  if (RAND_bytes(seed, sizeof seed) != 1) {
    *error = LibraryError("the TLS library has no random source");
    return false;
  }
  OPENSSL_cleanse(seed, sizeof seed);
  return true;
}

void Cleanse(std::string* secret) {
  // The overwriting must precede clear(), after which size() is 0. OPENSSL_cleanse is used because
  // a compiler may drop a plain memset of memory that is not read again.
  if (!secret->empty()) OPENSSL_cleanse(secret->data(), secret->size());
  secret->clear();
}

std::shared_ptr<TlsContext> TlsContext::Make(const WebConfig& config, std::string* error,
                                             std::string* warning) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (ctx == nullptr) {
    *error = LibraryError("cannot make a TLS context");
    return nullptr;
  }
  // From here the shared_ptr owns `ctx`, so the returns below need no SSL_CTX_free. The
  // constructor is private, which rules out std::make_shared.
  std::shared_ptr<TlsContext> context(new TlsContext(ctx));
  const auto fail = [&](const std::string& what) {
    *error = LibraryError(what);
    return nullptr;
  };
  const int versions[] = {TLS1_2_VERSION, TLS1_3_VERSION};
  // Only 13 raises the lower bound and only 12 lowers the upper one; another value leaves the full
  // range. With min 12 and max 12 both calls get TLS1_2_VERSION.
  if (SSL_CTX_set_min_proto_version(ctx, versions[config.min_version == 13 ? 1 : 0]) != 1 ||
      SSL_CTX_set_max_proto_version(ctx, versions[config.max_version == 12 ? 0 : 1]) != 1)
    return fail("cannot set the TLS versions");
  // No renegotiation (a client's ask for one is refused with an alert), no
  // compression, no TLS 1.2 resumption by session id kept in the server.
  // The TCP end without close_notify is the client's end as well (every
  // answer has its length, so none is truncated unseen).
  SSL_CTX_set_options(
      ctx, SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION | SSL_OP_IGNORE_UNEXPECTED_EOF |
               (config.prefer_server_cipher_suites ? SSL_OP_CIPHER_SERVER_PREFERENCE : 0));
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
  // A write may take only part of the data, so the caller goes on from *moved. A retry may pass
  // the same bytes at another address, which OpenSSL otherwise refuses. Idle connections give
  // their buffers back.
  SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER |
                            SSL_MODE_RELEASE_BUFFERS);
  static const unsigned char kSessionContext[] = "orvane-exporter";
  // Needed even with the cache off: a client may resume by ticket, and OpenSSL fails a resumption
  // under SSL_VERIFY_PEER when no id context is set. The length, 15, leaves out the terminating
  // zero.
  SSL_CTX_set_session_id_context(ctx, kSessionContext, sizeof kSessionContext - 1);
  if (!config.cipher_suites.empty()) {
    std::string list;
    // CipherList has already set *error; going through `fail` would overwrite it.
    if (!CipherList(config.cipher_suites, &list, error)) return nullptr;
    // Only TLS 1.3 suites given: TLS 1.2 keeps the library's.
    if (!list.empty() && SSL_CTX_set_cipher_list(ctx, list.c_str()) != 1)
      return fail("cipher_suites: none of them can be used");
  }
  if (!config.curves.empty()) {
    std::string list;
    // ReadTls has stored OpenSSL's own names, so CurveP256 and X25519 arrive here as
    // "P-256:X25519".
    for (const std::string& curve : config.curves) list += (list.empty() ? "" : ":") + curve;
    if (SSL_CTX_set1_groups_list(ctx, list.c_str()) != 1)
      return fail("curve_preferences: cannot be used");
  }

  // The certificate, then the chain after it.
  std::vector<X509*> chain = Certificates(config.cert_pem);
  if (chain.empty()) {
    *error = "cert_file " + config.cert_file + " holds no PEM certificate";
    return nullptr;
  }
  // The server's own certificate must come first in the PEM text. It is set before the chain
  // because SSL_CTX_add1_chain_cert attaches to the certificate currently set.
  if (SSL_CTX_use_certificate(ctx, chain[0]) != 1) {
    FreeAll(chain);
    return fail("cert_file " + config.cert_file);
  }
  if (warning != nullptr) {
    warning->clear();
    // The comparison is negative for a time past, positive for one to come and 0 for a date it
    // cannot read, which gives no warning. A warning does not stop the context from being made.
    if (X509_cmp_current_time(X509_get0_notAfter(chain[0])) < 0) {
      *warning = "the certificate of cert_file " + config.cert_file +
                 " has expired: clients will refuse it";
    } else if (X509_cmp_current_time(X509_get0_notBefore(chain[0])) > 0) {
      *warning = "the certificate of cert_file " + config.cert_file +
                 " is not valid yet: clients will refuse it";
    }
  }
  for (std::size_t i = 1; i < chain.size(); ++i) {
    if (SSL_CTX_add1_chain_cert(ctx, chain[i]) != 1) {
      FreeAll(chain);
      return fail("cert_file " + config.cert_file + ": its chain");
    }
  }
  FreeAll(chain);
  {
    Bio in(config.key_pem);
    EVP_PKEY* key = in.bio != nullptr
                        ? PEM_read_bio_PrivateKey(in.bio, nullptr, NoPassphrase, nullptr)
                        : nullptr;
    if (key == nullptr)
      return fail("key_file " + config.key_file +
                  " holds no PEM private key (a key with a passphrase is not read)");
    // Compares the key with the certificate set above, which is why the certificate is loaded
    // first. The context takes its own reference, so `key` is freed whatever the result.
    const int used = SSL_CTX_use_PrivateKey(ctx, key);
    EVP_PKEY_free(key);
    if (used != 1)
      return fail("key_file " + config.key_file + " is not the key of cert_file " +
                  config.cert_file);
  }
  // Catches a key of another type: an EC key beside an RSA certificate is stored in a slot of its
  // own, so the call above accepts it, and this check finds no certificate there.
  if (SSL_CTX_check_private_key(ctx) != 1)
    return fail("key_file " + config.key_file + " is not the key of cert_file " + config.cert_file);

  // Client certificates.
  int mode = SSL_VERIFY_NONE;
  bool any = false;
  // SSL_VERIFY_PEER asks the client for a certificate; SSL_VERIFY_FAIL_IF_NO_PEER_CERT also ends
  // the handshake when none comes. `any` marks the two modes that take a certificate without
  // checking it against the CAs.
  switch (config.client_auth) {
    case ClientAuth::kNone:
      break;
    case ClientAuth::kRequest:
      mode = SSL_VERIFY_PEER;
      any = true;
      break;
    case ClientAuth::kRequireAny:
      mode = SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT;
      any = true;
      break;
    case ClientAuth::kVerifyIfGiven:
      mode = SSL_VERIFY_PEER;
      break;
    case ClientAuth::kRequireAndVerify:
      mode = SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT;
      break;
  }
  // A file name without PEM text enters here too, so a named CA file that yields no certificate is
  // an error, not an empty store.
  if (!config.client_ca_pem.empty() || !config.client_ca_file.empty()) {
    std::vector<X509*> cas = Certificates(config.client_ca_pem);
    if (cas.empty()) {
      *error = "client_ca_file " + config.client_ca_file + " holds no PEM certificate";
      return nullptr;
    }
    X509_STORE* store = SSL_CTX_get_cert_store(ctx);
    // Owned here until SSL_CTX_set_client_CA_list takes it over; `store`, by contrast, belongs to
    // the context throughout.
    STACK_OF(X509_NAME)* names = sk_X509_NAME_new_null();
    bool added = names != nullptr;
    for (X509* ca : cas) {
      // Once `added` is false it stays false, and the remaining rounds do nothing.
      added = added && X509_STORE_add_cert(store, ca) == 1;
      X509_NAME* name = added ? X509_NAME_dup(X509_get_subject_name(ca)) : nullptr;
      added = added && name != nullptr && sk_X509_NAME_push(names, name) > 0;
    }
    FreeAll(cas);
    if (!added) {
      sk_X509_NAME_pop_free(names, X509_NAME_free);
      return fail("client_ca_file " + config.client_ca_file);
    }
    // The CAs' names go in the certificate request: the client picks its
    // certificate by them.
    SSL_CTX_set_client_CA_list(ctx, names);
  }
  // With a null callback OpenSSL's own verdict on the chain stands.
  SSL_CTX_set_verify(ctx, mode, any ? AcceptAnyCertificate : nullptr);
  return context;
}

TlsContext::~TlsContext() { SSL_CTX_free(ctx_); }

// An SSL that cannot be made or tied to the socket leaves ssl_ null: check ok() before any other
// call, since they hand ssl_ to OpenSSL untested.
TlsSession::TlsSession(std::shared_ptr<TlsContext> context, int fd) : context_(std::move(context)) {
  ssl_ = SSL_new(context_->get());
  if (ssl_ != nullptr && SSL_set_fd(ssl_, fd) != 1) {
    SSL_free(ssl_);
    ssl_ = nullptr;
  }
  if (ssl_ != nullptr) {
    SSL_set_accept_state(ssl_);
    BIO* read = SSL_get_rbio(ssl_);
    // OnRead gets the session back through this pointer, so the object must stay at its address;
    // the deleted copy operations see to that.
    BIO_set_callback_arg(read, reinterpret_cast<char*>(this));
    BIO_set_callback_ex(read, OnRead);
  }
  ERR_clear_error();
}

TlsSession::~TlsSession() {
  if (ssl_ != nullptr) SSL_free(ssl_);
}

TlsSession::Io TlsSession::Result(int ret) {
  const int code = SSL_get_error(ssl_, ret);
  // The queue is looked at before it is cleared, and SSL_get_error needs it as the failed call
  // left it, so nothing may come between that call and Result.
  if (code == SSL_ERROR_SSL && ERR_GET_REASON(ERR_peek_error()) == SSL_R_HTTP_REQUEST) {
    plain_http_ = true;
  }
  // An entry left behind would make the next SSL_get_error on this thread, for another session
  // too, report a failure.
  ERR_clear_error();
  switch (code) {
    case SSL_ERROR_WANT_READ:
      return Io::kWantRead;
    case SSL_ERROR_WANT_WRITE:
      return Io::kWantWrite;
    case SSL_ERROR_ZERO_RETURN:
      return Io::kClosed;
    default:
      return Io::kFailed;
  }
}

TlsSession::Io TlsSession::Handshake() {
  const int ret = SSL_do_handshake(ssl_);
  return ret == 1 ? Io::kDone : Result(ret);
}

bool TlsSession::HandshakeDone() const { return SSL_is_init_finished(ssl_) == 1; }

// Notes the first byte read from the socket.
long TlsSession::OnRead(BIO* bio, int op, const char*, std::size_t, int, long, int done,
                        std::size_t* processed) {
  // OpenSSL calls this before and after each operation; only the call after a read that brought
  // bytes counts.
  if (op == (BIO_CB_READ | BIO_CB_RETURN) && done > 0 && processed != nullptr && *processed > 0) {
    static_cast<TlsSession*>(static_cast<void*>(BIO_get_callback_arg(bio)))->received_ = true;
  }
  // The returned value becomes the operation's result, so it is passed on unchanged.
  return done;
}

TlsSession::Io TlsSession::Read(char* data, std::size_t size, std::size_t* moved) {
  *moved = 0;
  // A read can end in kWantWrite and a write in kWantRead, because TLS sends messages of its own;
  // wait for what is returned, not for the direction called.
  const int ret = SSL_read_ex(ssl_, data, size, moved);
  return ret == 1 ? Io::kDone : Result(ret);
}

TlsSession::Io TlsSession::Write(const char* data, std::size_t size, std::size_t* moved) {
  *moved = 0;
  if (size == 0) return Io::kDone;
  const int ret = SSL_write_ex(ssl_, data, size, moved);
  return ret == 1 ? Io::kDone : Result(ret);
}

// For example, a record of 16384 bytes read with a 4096-byte buffer leaves 12288 here, for which
// poll on the socket does not wake.
bool TlsSession::Pending() const { return SSL_pending(ssl_) > 0; }

void TlsSession::Shutdown() {
  // Sends the alert at most once, and not during a handshake, where SSL_shutdown fails. A second
  // call would go on to read the client's alert.
  if ((SSL_get_shutdown(ssl_) & SSL_SENT_SHUTDOWN) == 0 && HandshakeDone()) {
    (void)SSL_shutdown(ssl_);
  }
  ERR_clear_error();
}

}  // namespace orvane::serve
