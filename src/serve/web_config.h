// The exporter's web configuration (--web.config.file): the YAML file
// Prometheus exporters take, with the same keys and meaning.
//
//   tls_server_config:
//     cert_file: server.crt        # relative paths: to the file's folder
//     key_file: server.key
//     client_auth_type: RequireAndVerifyClientCert
//     client_ca_file: clients.crt
//     min_version: TLS12           # TLS12 (the default) or TLS13
//     max_version: TLS13
//     cipher_suites: [TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256]  # TLS 1.2's
//     prefer_server_cipher_suites: true
//     curve_preferences: [X25519, CurveP256]
//   basic_auth_users:
//     prometheus: $2y$10$...       # a bcrypt hash of the password
//
// A key the format does not have, a key given twice, a value of the wrong
// kind, a TLS version below 1.2, a hash that is not bcrypt: an error at
// start, with the key and the reason. An empty file is a valid one (plain
// HTTP, no authentication), as there.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane::serve {

// Who must show a certificate, and whether it is checked against the
// client CAs: the format's client_auth_type values.
enum class ClientAuth {
  kNone,              // NoClientCert (the default)
  kRequest,           // RequestClientCert: asked for, not required nor checked
  kRequireAny,        // RequireAnyClientCert: required, not checked
  kVerifyIfGiven,     // VerifyClientCertIfGiven
  kRequireAndVerify,  // RequireAndVerifyClientCert
};

struct WebConfig {
  bool tls = false;  // false: plain HTTP (no tls_server_config, or an empty one)
  std::string cert_file, key_file, client_ca_file;  // as given, resolved to the file's folder
  ClientAuth client_auth = ClientAuth::kNone;
  int min_version = 12;  // 12: TLS 1.2, 13: TLS 1.3
  int max_version = 13;
  std::vector<std::string> cipher_suites;  // IANA names, for TLS 1.2; empty: the library's
  bool prefer_server_cipher_suites = true;
  std::vector<std::string> curves;  // the library's group names ("P-256"); empty: its own
  // basic_auth_users, in the file's order: the user and the bcrypt hash of
  // the password. Empty: no authentication.
  std::vector<std::pair<std::string, std::string>> users;

  // What the files named above hold, read by LoadWebConfig (PEM).
  std::string cert_pem, key_pem, client_ca_pem;
};

// Reads the YAML text `text` into *config; relative paths are taken from
// `folder`. False with the reason in *error (the key and what is wrong).
bool ParseWebConfig(std::string_view text, const std::string& folder, WebConfig* config,
                    std::string* error);

// Reads the file at `path`, parses it, and reads the files it names. False
// with the reason in *error, which names the file.
bool LoadWebConfig(const std::string& path, WebConfig* config, std::string* error);

// True when `hash` is a bcrypt hash ($2a$, $2b$ or $2y$, a cost of 4 to 31,
// 22 characters of salt and 31 of hash).
bool IsBcryptHash(std::string_view hash);

}  // namespace orvane::serve
