// The web configuration's YAML, read with libyaml's document loader.
#include "serve/web_config.h"

#include <yaml.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>

namespace orvane::serve {
namespace {

// The configuration and the files it names are small: a larger one is not
// one of them.
constexpr std::size_t kMaxFile = std::size_t{1} << 20;

bool ReadSmallFile(const std::string& path, std::string* data, std::string* error) {
  // The "e" opens the file close-on-exec, a glibc extension.
  std::FILE* file = std::fopen(path.c_str(), "rbe");
  if (file == nullptr) {
    *error = path + ": " + std::strerror(errno);
    return false;
  }
  data->clear();
  char buffer[16384];
  std::size_t n;
  // The size is checked after each block, so at most one buffer beyond the limit is held, and an
  // endless source such as a device stops here too. A file of exactly 1 MiB passes.
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
    data->append(buffer, n);
    if (data->size() > kMaxFile) {
      (void)std::fclose(file);
      *error = path + ": larger than 1 MiB";
      return false;
    }
  }
  // fread returns 0 at the end and on an error alike; ferror tells them apart. A directory, for
  // instance, opens but fails here.
  const bool failed = std::ferror(file) != 0;
  // Kept now, because fclose may change errno.
  const int saved = errno;
  (void)std::fclose(file);
  if (failed) {
    *error = path + ": " + std::strerror(saved);
    return false;
  }
  return true;
}

// A parsed document, freed with it.
struct Document {
  yaml_document_t doc{};
  // Set only once yaml_parser_load has succeeded: after a failed load there is nothing to delete.
  bool loaded = false;
  ~Document() {
    if (loaded) yaml_document_delete(&doc);
  }
  // libyaml numbers nodes from 1 and gives null for a number outside the document. The node lives
  // as long as the document.
  yaml_node_t* Node(int index) { return yaml_document_get_node(&doc, index); }
};

// For scalar nodes only, since `data` is a union. The length is the parser's, so a text holding a
// zero byte stays whole.
std::string ScalarText(const yaml_node_t* node) {
  return std::string(reinterpret_cast<const char*>(node->data.scalar.value),
                     node->data.scalar.length);
}

// A plain null (an empty value, ~ or null): the key's default.
bool IsNull(const yaml_node_t* node) {
  // Only an unquoted value can be null: `cert_file: null` leaves the file unset, while `cert_file:
  // "null"` names a file called null.
  if (node->type != YAML_SCALAR_NODE || node->data.scalar.style != YAML_PLAIN_SCALAR_STYLE)
    return false;
  const std::string text = ScalarText(node);
  return text.empty() || text == "~" || text == "null" || text == "Null" || text == "NULL";
}

std::string Where(int line) { return "line " + std::to_string(line + 1); }

// Typed access to the nodes of one document. Each reading method returns false with *error set to
// the line and the reason, and callers pass that false straight up, so the first failure ends the
// reading. The document and the error string are only referred to and must outlive the Reader.
class Reader {
 public:
  Reader(Document& document, std::string* error) : document_(document), error_(error) {}

  bool Fail(const yaml_node_t* node, const std::string& what) {
    *error_ = Where(static_cast<int>(node->start_mark.line)) + ": " + what;
    return false;
  }

  // Calls `each` for every key and value of a mapping, a key given twice
  // refused.
  bool Mapping(const yaml_node_t* node, const std::string& name,
               const std::function<bool(const std::string&, yaml_node_t*)>& each) {
    // A section with nothing under it counts as an empty mapping: `each` is not called and the
    // defaults stay.
    if (IsNull(node)) return true;
    if (node->type != YAML_MAPPING_NODE) return Fail(node, name + " is not a mapping");
    std::vector<std::string> seen;
    // `top` is one past the last pair in use; the pairs hold node numbers, not pointers.
    for (const yaml_node_pair_t* pair = node->data.mapping.pairs.start;
         pair < node->data.mapping.pairs.top; ++pair) {
      const yaml_node_t* key = document_.Node(pair->key);
      yaml_node_t* value = document_.Node(pair->value);
      if (key == nullptr || value == nullptr) return Fail(node, name + " is not a mapping");
      if (key->type != YAML_SCALAR_NODE) return Fail(key, "a key of " + name + " is not a name");
      const std::string text = ScalarText(key);
      // Compared after YAML decoding, so a plain and a quoted spelling of one key are the same.
      // The test precedes `each`, so a second value is not applied.
      if (std::find(seen.begin(), seen.end(), text) != seen.end())
        return Fail(key, "key " + Quoted(text) + " is given twice in " + name);
      seen.push_back(text);
      // `each` has set *error itself, so it is not worded again here.
      if (!each(text, value)) return false;
    }
    return true;
  }

  bool Scalar(const yaml_node_t* node, const std::string& key, std::string* out) {
    // Null and an empty string both come out as "" with success; callers take "" as not given.
    if (IsNull(node)) {
      out->clear();
      return true;
    }
    if (node->type != YAML_SCALAR_NODE) return Fail(node, key + " is not a single value");
    *out = ScalarText(node);
    return true;
  }

  bool Bool(const yaml_node_t* node, const std::string& key, bool* out) {
    std::string text;
    if (!Scalar(node, key, &text)) return false;
    // Lowers ASCII letters only, whatever the locale: "On" becomes "on" and so true.
    for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    // Unlike Scalar, an empty value leaves *out as it was, so the default stands.
    if (text.empty()) return true;
    if (text == "true" || text == "yes" || text == "on") {
      *out = true;
    } else if (text == "false" || text == "no" || text == "off") {
      *out = false;
    } else {
      return Fail(node, key + " is " + Quoted(text) + ", not true or false");
    }
    return true;
  }

  bool List(const yaml_node_t* node, const std::string& key, std::vector<std::string>* out) {
    // The old content goes first, so a null value gives an empty list.
    out->clear();
    if (IsNull(node)) return true;
    if (node->type != YAML_SEQUENCE_NODE) return Fail(node, key + " is not a list");
    for (const yaml_node_item_t* item = node->data.sequence.items.start;
         item < node->data.sequence.items.top; ++item) {
      const yaml_node_t* element = document_.Node(*item);
      if (element == nullptr || element->type != YAML_SCALAR_NODE)
        return Fail(node, "an entry of " + key + " is not a single value");
      // Entries are taken as their text, without the rule for null: an entry ~ becomes the string
      // "~".
      out->push_back(ScalarText(element));
    }
    return true;
  }

  static std::string Quoted(const std::string& text) {
    std::string out = "\"";
    for (const char ch : text) {
      // Needed for the tests below: as a signed char, a UTF-8 byte of 0x80 and up would be
      // negative and count as a control character.
      const auto c = static_cast<unsigned char>(ch);
      // Control characters would break up the message's line, and a quote or backslash would blur
      // where the value ends. A newline comes out as \x0a; bytes from 0x80 up pass unchanged, so
      // UTF-8 stays readable.
      if (c < 0x20 || c == 0x7f || c == '"' || c == '\\') {
        char hex[8];
        (void)std::snprintf(hex, sizeof hex, "\\x%02x", c);
        out += hex;
      } else {
        out += ch;
      }
    }
    return out + "\"";
  }

 private:
  Document& document_;
  std::string* error_;
};

std::string Resolve(const std::string& path, const std::string& folder) {
  // "cert.pem" in folder "/etc/orvane" becomes "/etc/orvane/cert.pem". An empty path stays empty,
  // so a file not given is still seen as not given.
  if (path.empty() || path.front() == '/' || folder.empty()) return path;
  return folder + "/" + path;
}

bool TlsVersion(Reader& reader, const yaml_node_t* node, const std::string& key, int* out) {
  std::string text;
  if (!reader.Scalar(node, key, &text)) return false;
  // *out keeps the default it came with.
  if (text.empty()) return true;
  if (text == "TLS12") {
    *out = 12;
  } else if (text == "TLS13") {
    *out = 13;
  } else if (text == "TLS10" || text == "TLS11") {
    return reader.Fail(
        node, key + " " + text + " is not offered: orvane serve speaks TLS 1.2 and 1.3 only");
  } else {
    return reader.Fail(node, key + " is " + Reader::Quoted(text) + ", not TLS12 or TLS13");
  }
  return true;
}

bool ReadTls(Reader& reader, yaml_node_t* node, const std::string& folder, WebConfig* config) {
  // Kept as text until the whole mapping is read, because keys may come in any order and "" must
  // still tell an absent key from a NoClientCert written out.
  std::string client_auth;
  const bool read =
      reader.Mapping(node, "tls_server_config", [&](const std::string& key, yaml_node_t* value) {
        if (key == "cert_file") return reader.Scalar(value, key, &config->cert_file);
        if (key == "key_file") return reader.Scalar(value, key, &config->key_file);
        if (key == "client_ca_file") return reader.Scalar(value, key, &config->client_ca_file);
        if (key == "client_auth_type") return reader.Scalar(value, key, &client_auth);
        if (key == "min_version") return TlsVersion(reader, value, key, &config->min_version);
        if (key == "max_version") return TlsVersion(reader, value, key, &config->max_version);
        if (key == "cipher_suites") return reader.List(value, key, &config->cipher_suites);
        if (key == "prefer_server_cipher_suites")
          return reader.Bool(value, key, &config->prefer_server_cipher_suites);
        if (key == "curve_preferences") {
          std::vector<std::string> names;
          // The names go to a local list first: config->curves gets OpenSSL's spelling, CurveP384
          // as P-384, which TlsContext::Make joins as it is.
          if (!reader.List(value, key, &names)) return false;
          for (const std::string& name : names) {
            static const std::pair<const char*, const char*> kCurves[] = {{"CurveP256", "P-256"},
                                                                          {"CurveP384", "P-384"},
                                                                          {"CurveP521", "P-521"},
                                                                          {"X25519", "X25519"}};
            const auto* found = std::find_if(std::begin(kCurves), std::end(kCurves),
                                             [&](const auto& c) { return name == c.first; });
            if (found == std::end(kCurves))
              return reader.Fail(value, "curve_preferences: " + Reader::Quoted(name) +
                                            " is none of CurveP256, CurveP384, CurveP521, X25519");
            config->curves.emplace_back(found->second);
          }
          return true;
        }
        if (key == "client_allowed_sans")
          return reader.Fail(value,
                             "tls_server_config key client_allowed_sans is not supported by "
                             "orvane serve: give the clients a CA of their own instead");
        // A misspelt key is an error, not a setting dropped in silence.
        return reader.Fail(value, "unknown key " + Reader::Quoted(key) + " in tls_server_config");
      });
  if (!read) return false;
  static const std::pair<const char*, ClientAuth> kAuth[] = {
      {"", ClientAuth::kNone},
      {"NoClientCert", ClientAuth::kNone},
      {"RequestClientCert", ClientAuth::kRequest},
      {"RequireAnyClientCert", ClientAuth::kRequireAny},
      {"RequireClientCert", ClientAuth::kRequireAny},
      {"VerifyClientCertIfGiven", ClientAuth::kVerifyIfGiven},
      {"RequireAndVerifyClientCert", ClientAuth::kRequireAndVerify}};
  // An exact match, case included. An absent key finds the "" entry, so it needs no branch of its
  // own.
  const auto* auth = std::find_if(std::begin(kAuth), std::end(kAuth),
                                  [&](const auto& a) { return client_auth == a.first; });
  if (auth == std::end(kAuth))
    return reader.Fail(node, "client_auth_type " + Reader::Quoted(client_auth) +
                                 " is none of NoClientCert, RequestClientCert, "
                                 "RequireAnyClientCert, VerifyClientCertIfGiven, "
                                 "RequireAndVerifyClientCert");
  config->client_auth = auth->second;
  // The text of client_auth is tested, not its meaning: `client_auth_type: NoClientCert` alone
  // already asks for TLS and then fails for want of a cert_file.
  if (config->cert_file.empty() && config->key_file.empty() && client_auth.empty() &&
      config->client_ca_file.empty())
    return true;  // no TLS: plain HTTP
  config->tls = true;
  if (config->cert_file.empty()) return reader.Fail(node, "tls_server_config has no cert_file");
  if (config->key_file.empty()) return reader.Fail(node, "tls_server_config has no key_file");
  // Versions are held as 12 and 13, so they compare as numbers; a minimum of TLS13 with a maximum
  // of TLS12 fails here.
  if (config->min_version > config->max_version)
    return reader.Fail(node, "min_version is above max_version");
  // The two modes that check a certificate against the CAs. Without a client_ca_file they would
  // have nothing to check against, so that pairing is refused below.
  const bool verifies = config->client_auth == ClientAuth::kVerifyIfGiven ||
                        config->client_auth == ClientAuth::kRequireAndVerify;
  if (!config->client_ca_file.empty() && config->client_auth == ClientAuth::kNone)
    return reader.Fail(node,
                       "client_ca_file is given without a client_auth_type that asks for a "
                       "certificate (VerifyClientCertIfGiven or "
                       "RequireAndVerifyClientCert)");
  if (verifies && config->client_ca_file.empty())
    return reader.Fail(node, "client_auth_type " + client_auth +
                                 " checks the clients' certificates against client_ca_file, "
                                 "which is not given");
  // Done last, once the checks on empty names are over; an absent client_ca_file comes through
  // Resolve still empty.
  config->cert_file = Resolve(config->cert_file, folder);
  config->key_file = Resolve(config->key_file, folder);
  config->client_ca_file = Resolve(config->client_ca_file, folder);
  return true;
}

bool ReadUsers(Reader& reader, yaml_node_t* node, WebConfig* config) {
  // The mapping's keys are the user names, so Mapping's refusal of repeated keys keeps each user
  // to one entry.
  return reader.Mapping(node, "basic_auth_users", [&](const std::string& user, yaml_node_t* value) {
    std::string hash;
    // The phrase stands in for the key name, so that a list given here reads as "the password of
    // user ... is not a single value".
    if (!reader.Scalar(value, "the password of user " + Reader::Quoted(user), &hash)) return false;
    if (user.empty()) return reader.Fail(value, "basic_auth_users: a user has no name");
    // Basic authentication sends user:password, split at the first colon, so such a name could not
    // match.
    if (user.find(':') != std::string::npos)
      return reader.Fail(value, "basic_auth_users: user " + Reader::Quoted(user) +
                                    " holds a colon, which basic authentication cannot send");
    // A null password arrives as "" and fails here, so no user gets in without a hash. The message
    // names the user but does not repeat the value.
    if (!IsBcryptHash(hash))
      return reader.Fail(value, "basic_auth_users: the password of user " + Reader::Quoted(user) +
                                    " is not a bcrypt hash ($2y$, $2b$ or $2a$, as htpasswd -B "
                                    "makes)");
    config->users.emplace_back(user, hash);
    return true;
  });
}

}  // namespace

bool IsBcryptHash(std::string_view hash) {
  // The length is tested first, since the indexes up to 6 and the scan from 7 rely on it.
  // "$2b$10$" takes 7 characters, leaving 53 for salt and hash.
  if (hash.size() != 60 || hash.substr(0, 2) != "$2" || hash[3] != '$' || hash[6] != '$')
    return false;
  if (hash[2] != 'a' && hash[2] != 'b' && hash[2] != 'y') return false;
  if (hash[4] < '0' || hash[4] > '3' || hash[5] < '0' || hash[5] > '9') return false;
  const int cost = (hash[4] - '0') * 10 + (hash[5] - '0');
  // The digit test above lets 00 to 39 through; this narrows it to bcrypt's costs, 04 to 31.
  if (cost < 4 || cost > 31) return false;
  return std::all_of(hash.begin() + 7, hash.end(), [](char c) {
    return c == '.' || c == '/' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
           (c >= '0' && c <= '9');
  });
}

bool ParseWebConfig(std::string_view text, const std::string& folder, WebConfig* config,
                    std::string* error) {
  *config = WebConfig{};
  yaml_parser_t parser;
  if (yaml_parser_initialize(&parser) == 0) {
    *error = "out of memory";
    return false;
  }
  // The parser reads `text` in place, so the bytes must stay valid until the last load.
  yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.data()),
                               text.size());
  // The parser's reason, once a load has failed.
  const auto not_yaml = [&] {
    *error = std::string("not YAML: ") + (parser.problem != nullptr ? parser.problem : "error") +
             " at " + Where(static_cast<int>(parser.problem_mark.line));
    // Comes after the message is built, because deleting wipes the parser's fields. It also means
    // a caller of not_yaml must return at once and not delete the parser again.
    yaml_parser_delete(&parser);
    return false;
  };
  Document document;
  if (yaml_parser_load(&parser, &document.doc) == 0) return not_yaml();
  document.loaded = true;
  // A second document in the file is not read: refuse it rather than
  // ignore it.
  yaml_document_t next;
  // At the end of the input this load succeeds with a document that has no root node; that is how
  // a single document is recognised. Bad YAML after the first document fails here.
  if (yaml_parser_load(&parser, &next) == 0) return not_yaml();
  const bool empty = yaml_document_get_root_node(&next) == nullptr;
  yaml_document_delete(&next);
  yaml_parser_delete(&parser);
  if (!empty) {
    *error = "more than one YAML document";
    return false;
  }
  yaml_node_t* root = yaml_document_get_root_node(&document.doc);
  if (root == nullptr) return true;  // an empty file: plain HTTP, no authentication
  // `document` outlives the reader, and the configuration takes copies of the texts, so no node is
  // needed after the return.
  Reader reader(document, error);
  // When a key is refused, *config may already hold what was read before it, so it is of use only
  // after true.
  return reader.Mapping(root, "the web config", [&](const std::string& key, yaml_node_t* value) {
    if (key == "tls_server_config") return ReadTls(reader, value, folder, config);
    if (key == "basic_auth_users") return ReadUsers(reader, value, config);
    if (key == "http_server_config")
      return reader.Fail(value,
                         "http_server_config is not supported by orvane serve (it speaks "
                         "HTTP/1.1 only and sets its own headers)");
    return reader.Fail(value, "unknown key " + Reader::Quoted(key));
  });
}

bool LoadWebConfig(const std::string& path, WebConfig* config, std::string* error) {
  std::string text, why;
  if (!ReadSmallFile(path, &text, &why)) {
    *error = "cannot read the web config " + why;
    return false;
  }
  const std::size_t slash = path.rfind('/');
  const std::string folder =
      slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
  if (!ParseWebConfig(text, folder, config, &why)) {
    *error = "web config " + path + ": " + why;
    return false;
  }
  // Without TLS no further file is named, so there is nothing more to read.
  if (!config->tls) return true;
  // Pairs each name with the field its content goes to. The texts are only loaded here;
  // TlsContext::Make finds out whether they hold certificates and a key.
  const std::pair<const std::string*, std::string*> files[] = {
      {&config->cert_file, &config->cert_pem},
      {&config->key_file, &config->key_pem},
      {&config->client_ca_file, &config->client_ca_pem}};
  for (const auto& [name, data] : files) {
    // Only client_ca_file can be empty here: ReadTls refuses TLS without the other two.
    if (name->empty()) continue;
    // `why` already begins with the path of the file that failed.
    if (!ReadSmallFile(*name, data, &why)) {
      *error = "web config " + path;
      *error += ": cannot read ";
      *error += why;
      return false;
    }
  }
  return true;
}

}  // namespace orvane::serve
