// The web configuration's reading, and basic authentication's checks.
#include <crypt.h>
#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "serve/basic_auth.h"
#include "serve/web_config.h"

namespace orvane::serve {
namespace {

namespace fs = std::filesystem;

// A bcrypt hash of `password`, cost 4 (the least: a test's checks stay fast).
std::string BcryptOf(const std::string& password) {
  // With no random bytes passed in, libcrypt takes the salt from the system, so two calls with the
  // same password give different hashes. Tests can check a password against the result but can't
  // compare it with a fixed text.
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  EXPECT_NE(crypt_gensalt_rn("$2b$", 4, nullptr, 0, setting, sizeof setting), nullptr);
  // crypt_rn needs this area zeroed before its first use, which the braces do.
  crypt_data data{};
  const char* hash = crypt_rn(password.c_str(), setting, &data, sizeof data);
  EXPECT_NE(hash, nullptr);
  // `hash` points into `data`, which ends with this function; returning a std::string copies the
  // text out in time.
  return hash != nullptr ? hash : "";
}

// A well-formed hash of 60 characters with cost 10. The parser tests use it as text to keep, cut
// or alter, and the busy test uses it for its slow cost; no test here needs the password behind
// it.
const std::string kHash = "$2y$10$QOauhQNbBCuQDKes6eFzPeMqBSjb7Mr5DUmpZ/VcEd00UAV/LDeSi";

TEST(WebConfig, ReadsTheFormatsKeys) {
  WebConfig c;
  std::string error;
  ASSERT_TRUE(
      ParseWebConfig("tls_server_config:\n"
                     "  cert_file: server.crt\n"
                     "  key_file: /etc/keys/server.key\n"
                     "  client_auth_type: RequireAndVerifyClientCert\n"
                     "  client_ca_file: clients.crt\n"
                     "  min_version: TLS13\n"
                     "  cipher_suites:\n"
                     "    - TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256\n"
                     "  prefer_server_cipher_suites: false\n"
                     "  curve_preferences: [X25519, CurveP256]\n"
                     "basic_auth_users:\n"
                     "  prometheus: " +
                         kHash + "\n  'second': '" + kHash + "'\n",
                     "/etc/orvane", &c, &error))
      << error;
  EXPECT_TRUE(c.tls);
  EXPECT_EQ(c.cert_file, "/etc/orvane/server.crt");  // relative: to the file's folder
  EXPECT_EQ(c.key_file, "/etc/keys/server.key");
  EXPECT_EQ(c.client_ca_file, "/etc/orvane/clients.crt");
  EXPECT_EQ(c.client_auth, ClientAuth::kRequireAndVerify);
  // Only min_version is given above, as TLS13; max_version is left out and still reads as 13, so
  // the range is never empty.
  EXPECT_EQ(c.min_version, 13);
  EXPECT_EQ(c.max_version, 13);
  // A TLS 1.2 suite is kept as written even though min_version leaves only TLS 1.3.
  EXPECT_EQ(c.cipher_suites, std::vector<std::string>{"TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256"});
  EXPECT_FALSE(c.prefer_server_cipher_suites);
  // Curves are stored under OpenSSL's names: CurveP256 becomes P-256, while X25519 is the same in
  // both.
  EXPECT_EQ(c.curves, (std::vector<std::string>{"X25519", "P-256"}));
  // Asserted, not expected, because the next lines index into the list. Users keep the file's
  // order, and the quotes around the second name and hash are YAML's, not part of the values.
  ASSERT_EQ(c.users.size(), 2u);
  EXPECT_EQ(c.users[0], std::make_pair(std::string("prometheus"), kHash));
  EXPECT_EQ(c.users[1].first, "second");
}

// Empty text, a lone comment, an empty document and keys with no value all count as nothing
// configured. The last text shows that a TLS setting alone doesn't turn TLS on: that takes a
// certificate and key.
TEST(WebConfig, PlainHttpWithoutCertificateOrKey) {
  for (const char* text : {"", "# nothing\n", "---\n", "tls_server_config:\n",
                           "tls_server_config: {}\nbasic_auth_users: {}\n",
                           "tls_server_config:\n  min_version: TLS12\n"}) {
    SCOPED_TRACE(text);
    WebConfig c;
    std::string error;
    ASSERT_TRUE(ParseWebConfig(text, ".", &c, &error)) << error;
    EXPECT_FALSE(c.tls);
    EXPECT_TRUE(c.users.empty());
  }
}

// Each mistake is refused with the key and the reason.
TEST(WebConfig, RefusesWhatTheFormatRefusesWithTheReason) {
  // A valid section on its own, so a line appended with two spaces of indent lands inside it and
  // is the only mistake in the text.
  const std::string tls = "tls_server_config:\n  cert_file: a.crt\n  key_file: a.key\n";
  struct Case {
    std::string text;
    // A part of the expected message, matched anywhere in it.
    const char* says;
  };
  // Two hashes are spoiled by the smallest step: substr(0, 59) drops the last of 60 characters,
  // and "$2y$03$" + substr(7) keeps salt and digest but sets cost 3, one below bcrypt's least of
  // 4.
  const std::vector<Case> cases = {
      {"tls_config:\n  cert_file: a\n", "line 2: unknown key \"tls_config\""},
      {tls + "  certfile: b\n", "unknown key \"certfile\" in tls_server_config"},
      {tls + "  cert_file: b\n", "key \"cert_file\" is given twice in tls_server_config"},
      {"tls_server_config: [\n", "not YAML"},
      {"tls_server_config:\n  cert_file: \"a\n", "not YAML"},
      {"tls_server_config:\n\tcert_file: a\n", "not YAML"},
      {"just text\n", "the web config is not a mapping"},
      {"a: 1\n---\nb: 2\n", "more than one YAML document"},
      {"tls_server_config: yes\n", "tls_server_config is not a mapping"},
      {"basic_auth_users:\n  alice: secret\n", "user \"alice\" is not a bcrypt hash"},
      {"basic_auth_users:\n  alice: $1$abc$Wdn4p8BhXmK3Zyx3VJlGb/\n", "is not a bcrypt hash"},
      {"basic_auth_users:\n  alice: " + kHash.substr(0, 59) + "\n", "is not a bcrypt hash"},
      {"basic_auth_users:\n  alice: $2y$03$" + kHash.substr(7) + "\n", "is not a bcrypt hash"},
      {"basic_auth_users:\n  alice:\n", "is not a bcrypt hash"},
      {"basic_auth_users:\n  'a:b': " + kHash + "\n", "holds a colon"},
      {"basic_auth_users:\n  alice: [" + kHash + "]\n", "is not a single value"},
      {"basic_auth_users:\n  alice: " + kHash + "\n  alice: " + kHash + "\n", "given twice"},
      {tls + "  min_version: TLS10\n", "min_version TLS10 is not offered"},
      {tls + "  max_version: TLS11\n", "max_version TLS11 is not offered"},
      {tls + "  min_version: SSL3\n", "min_version is \"SSL3\", not TLS12 or TLS13"},
      {tls + "  min_version: TLS13\n  max_version: TLS12\n", "min_version is above max_version"},
      {"tls_server_config:\n  cert_file: a.crt\n", "has no key_file"},
      {"tls_server_config:\n  key_file: a.key\n", "has no cert_file"},
      {tls + "  client_ca_file: ca.crt\n", "client_ca_file is given without a client_auth_type"},
      {tls + "  client_auth_type: RequireAndVerifyClientCert\n", "client_ca_file, which is not"},
      {tls + "  client_auth_type: VerifyClientCertIfGiven\n", "client_ca_file, which is not"},
      {tls + "  client_auth_type: Always\n", "client_auth_type \"Always\" is none of"},
      {tls + "  cipher_suites: TLS_AES_128_GCM_SHA256\n", "cipher_suites is not a list"},
      {tls + "  curve_preferences: [P256]\n", "\"P256\" is none of CurveP256"},
      {tls + "  prefer_server_cipher_suites: maybe\n", "is \"maybe\", not true or false"},
      {tls + "  client_allowed_sans: [a]\n", "client_allowed_sans is not supported"},
      {"http_server_config:\n  http2: false\n", "http_server_config is not supported"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Fresh for each case, so a message left by an earlier one can't satisfy the check below.
    WebConfig config;
    std::string error;
    EXPECT_FALSE(ParseWebConfig(c.text, ".", &config, &error));
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
  }
}

// Takes one folder through three states: no web config, a web config whose key file is missing,
// and all files present.
TEST(WebConfig, LoadNamesTheFileThatCannotBeRead) {
  const fs::path dir = fs::temp_directory_path() / ("orvane-webconfig-" + std::to_string(getpid()));
  fs::create_directories(dir);
  WebConfig c;
  std::string error;
  EXPECT_FALSE(LoadWebConfig((dir / "none.yml").string(), &c, &error));
  EXPECT_NE(error.find("cannot read the web config " + (dir / "none.yml").string() +
                       ": No such file or directory"),
            std::string::npos)
      << error;
  // Each temporary stream is closed at the end of its statement, so the content is on disk before
  // the next load reads it.
  std::ofstream(dir / "web.yml") << "tls_server_config:\n  cert_file: s.crt\n  key_file: s.key\n";
  std::ofstream(dir / "s.crt") << "certificate";
  // s.crt is found and s.key is not, though both names are relative: they are looked up beside
  // web.yml, not in the working directory.
  EXPECT_FALSE(LoadWebConfig((dir / "web.yml").string(), &c, &error));
  EXPECT_NE(error.find("cannot read " + (dir / "s.key").string()), std::string::npos) << error;
  std::ofstream(dir / "s.key") << "key";
  // Neither file holds PEM, yet the load succeeds: it only reads the bytes, and their content is
  // not judged at this step.
  EXPECT_TRUE(LoadWebConfig((dir / "web.yml").string(), &c, &error)) << error;
  EXPECT_EQ(c.cert_pem, "certificate");
  EXPECT_EQ(c.key_pem, "key");
  fs::remove_all(dir);
}

TEST(BasicAuth, CredentialsOfTheHeader) {
  struct Case {
    const char* value;
    bool ok;
    const char* user;
    const char* password;
  };
  // The scheme's case and a second space don't matter, but the base64 must come in whole groups of
  // four. The 12 bytes of alice:secret fill 16 characters exactly, so one more "=" makes 17 and is
  // refused. An empty user or an empty password still parses.
  const Case cases[] = {
      {"Basic YWxpY2U6c2VjcmV0", true, "alice", "secret"},
      {"basic  YWxpY2U6c2VjcmV0", true, "alice", "secret"},
      {"Basic YWxpY2U6OnM=", true, "alice", ":s"},  // the first colon splits
      {"Basic OnNlY3JldA==", true, "", "secret"},
      {"Basic YWxpY2U6", true, "alice", ""},
      {"Basic YWxpY2U", false, "", ""},  // not padded
      {"Basic YWxpY2U6c2VjcmV0=", false, "", ""},
      {"Basic YWxp*2U6c2VjcmV0", false, "", ""},
      {"Basic YWxpY2U=", false, "", ""},  // no colon
      {"Basic YQBiOmM=", false, "", ""},  // a NUL
      {"Bearer YWxpY2U6c2VjcmV0", false, "", ""},
      {"BasicYWxpY2U6c2VjcmV0", false, "", ""},
      {"", false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    std::string user, password;
    ASSERT_EQ(ParseBasicCredentials(c.value, &user, &password), c.ok);
    if (c.ok) {
      EXPECT_EQ(user, c.user);
      EXPECT_EQ(password, c.password);
    }
  }
}

// Waits for the verdict on `tag`.
std::optional<bool> VerdictOf(BasicAuth& auth, std::uint64_t tag) {
  // At most 500 rounds of 10 ms, about 5 s. The result of poll is ignored because Done() is asked
  // in every round anyway. Verdicts for other tags are passed over and not kept, so a caller
  // should wait for one check before starting the next.
  for (int i = 0; i < 500; ++i) {
    pollfd p{auth.wake_fd(), POLLIN, 0};
    poll(&p, 1, 10);
    for (const auto& [done, allowed] : auth.Done()) {
      if (done == tag) return allowed;
    }
  }
  // An empty optional equals neither true nor false, so a timeout fails the caller's comparison
  // and can't pass for a refusal.
  return std::nullopt;
}

TEST(BasicAuth, ChecksTheHashOffTheCallersThreadAndKeepsTheVerdict) {
  BasicAuth auth({{"alice", BcryptOf("secret")}, {"bob", BcryptOf("other")}});
  const std::string alice = "Basic YWxpY2U6c2VjcmV0";  // alice:secret
  // A header that yields no credentials is refused at once without a hash check. No verdict
  // follows, so tag 1 can be used twice.
  EXPECT_EQ(auth.Check("", 1), BasicAuth::Verdict::kRefused);
  EXPECT_EQ(auth.Check("Basic !!!!", 1), BasicAuth::Verdict::kRefused);
  ASSERT_EQ(auth.Check(alice, 2), BasicAuth::Verdict::kPending);
  EXPECT_EQ(VerdictOf(auth, 2), true);
  EXPECT_EQ(auth.Check(alice, 3), BasicAuth::Verdict::kAllowed);  // kept
  struct Case {
    const char* value;
    bool allowed;
  };
  const Case cases[] = {
      {"Basic YWxpY2U6U2VjcmV0", false},      // alice:Secret
      {"Basic YWxpY2U6c2VjcmV0IA==", false},  // alice:"secret "
      {"Basic Ym9iOnNlY3JldA==", false},      // bob:secret, alice's password
      {"Basic Ym9iOm90aGVy", true},           // bob:other
      {"Basic ZXZlOnNlY3JldA==", false},      // eve:secret, no such user
      {"Basic QWxpY2U6c2VjcmV0", false},      // Alice:secret: names are exact
  };
  // Starts above the tags used so far and grows before each use: the first case checks with 11 and
  // repeats with 12, so a verdict can't be taken for another check's.
  std::uint64_t tag = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // An unknown user is pending too, like a wrong password, so the first answer doesn't tell
    // which names exist.
    ASSERT_EQ(auth.Check(c.value, ++tag), BasicAuth::Verdict::kPending);
    EXPECT_EQ(VerdictOf(auth, tag), c.allowed);
    // The same header again is answered at once: refusals are kept as well as grants.
    EXPECT_EQ(auth.Check(c.value, ++tag),
              c.allowed ? BasicAuth::Verdict::kAllowed : BasicAuth::Verdict::kRefused);
  }
}

TEST(BasicAuth, TooManyWaitingChecksAreBusyNotRefused) {
  BasicAuth auth({{"alice", kHash}});  // cost 10: each check takes a while
  int pending = 0, busy = 0;
  for (int i = 0; i < 100; ++i) {
    // A fixed start for alice, then one group of four that varies: i = 27 ends the value in
    // "Bb==". The text differs on each pass, and no verdict is collected in the loop, so the
    // checks pile up.
    const std::string value = "Basic YWxpY2U6" + std::string(1, static_cast<char>('A' + i % 26)) +
                              std::string(1, static_cast<char>('a' + i / 26)) + "==";
    const BasicAuth::Verdict v = auth.Check(value, static_cast<std::uint64_t>(i));
    pending += v == BasicAuth::Verdict::kPending;
    busy += v == BasicAuth::Verdict::kBusy;
  }
  // At least 64 checks must be taken on before any bound shows. The exact split is left open, but
  // the sum of 100 proves that no request was refused or allowed outright.
  EXPECT_GE(pending, 64);
  EXPECT_GT(busy, 0);
  EXPECT_EQ(pending + busy, 100);
}

TEST(BasicAuth, NoUsersAllowsEveryRequest) {
  // With an empty user list even a missing header is allowed at once; the same header is refused
  // as soon as one user exists.
  BasicAuth auth({});
  EXPECT_EQ(auth.Check("", 1), BasicAuth::Verdict::kAllowed);
}

}  // namespace
}  // namespace orvane::serve
