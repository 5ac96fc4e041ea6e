// orvane serve over TLS (--web.config.file): a real Prometheus scraping it
// with basic authentication and with a client certificate, what it
// refuses, the web config's errors at start, and attacks on the handshake.
// Keys and certificates are made at test time with the openssl command.
#include <crypt.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/bio.h>

#include <atomic>
#include <nlohmann/json.hpp>

#include "process.h"
#include "serve/http_server.h"
#include "server_clock.h"
#include "tls_client.h"

namespace orvane::serve_test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A bcrypt hash of `password` at `cost`.
std::string BcryptOf(const std::string& password, int cost = 5) {
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  if (crypt_gensalt_rn("$2y$", cost, nullptr, 0, setting, sizeof setting) == nullptr) return {};
  crypt_data data{};
  const char* hash = crypt_rn(password.c_str(), setting, &data, sizeof data);
  return hash != nullptr ? hash : "";
}

std::string NewDir(const std::string& name) {
  const std::string dir =
      (fs::temp_directory_path() / ("orvane-tls-" + name + "-" + std::to_string(getpid())))
          .string();
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// orvane serve --web.config.file DIR/web.yml, with `web` written there.
class TlsServer {
 public:
  TlsServer(const std::string& dir, const std::string& name, const std::string& web,
            int interval = 3600)
      : log_(dir + "/" + name + ".log") {
    std::ofstream(dir + "/" + name + ".yml") << web;
    fs::create_directories(dir + "/" + name);
    child_.emplace(std::vector<std::string>{ORVANE_CLI, "serve", "--listen", "127.0.0.1:0",
                                            "--interval", std::to_string(interval), "--state-dir",
                                            dir + "/" + name, "--simulate", ORVANE_EXAMPLE_DRIVES,
                                            "--web.config.file", dir + "/" + name + ".yml"},
                   dir, log_);
    port_ = NumberInLog(*child_, log_, "serving https://127.0.0.1:");
  }
  int port() const { return port_; }
  std::string log() const { return ReadFile(log_); }
  Child& child() { return *child_; }

 private:
  std::string log_;
  std::optional<Child> child_;
  int port_ = 0;
};

std::string Get(const std::string& path, const std::string& credentials = {}) {
  std::string request = "GET " + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n";
  if (!credentials.empty()) {
    std::string encoded(4 * ((credentials.size() + 2) / 3) + 1, '\0');
    EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                    reinterpret_cast<const unsigned char*>(credentials.data()),
                    static_cast<int>(credentials.size()));
    encoded.resize(std::strlen(encoded.c_str()));
    request += "Authorization: Basic " + encoded + "\r\n";
  }
  return request + "\r\n";
}

std::string Status(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

// Scrapes /metrics over TLS with the test's password every 200 ms, on a
// fresh connection as Prometheus does, until `until`: how many were sent
// and answered, and the slowest.
struct TlsScrapes {
  int sent = 0, answered = 0;
  long slowest_ms = 0;
};
TlsScrapes TlsScrapeUntil(int port, const TlsOptions& options, Clock::time_point until) {
  TlsScrapes s;
  while (Clock::now() < until) {
    const auto start = Clock::now();
    ++s.sent;
    s.answered += Status(TlsExchange(port, options, Get("/metrics", "prometheus:secret"))) ==
                  "HTTP/1.1 200 OK";
    s.slowest_ms = std::max<long>(
        s.slowest_ms,
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
    std::this_thread::sleep_for(200ms);
  }
  return s;
}

class Tls : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = NewDir("pki");
    pki_ = MakePki(dir_);
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }
  void SetUp() override { ASSERT_EQ(pki_.error, "") << pki_.error; }

  // TLS with basic authentication (prometheus:secret), and TLS asking for
  // a client certificate of the test CA.
  static std::string AuthConfig() {
    return "tls_server_config:\n  cert_file: " + pki_.server_cert +
           "\n  key_file: " + pki_.server_key +
           "\nbasic_auth_users:\n  prometheus: " + BcryptOf("secret") + "\n";
  }
  static std::string CertConfig() {
    return "tls_server_config:\n  cert_file: server.crt\n  key_file: server.key\n"
           "  client_auth_type: RequireAndVerifyClientCert\n  client_ca_file: ca.crt\n";
  }

  static std::string dir_;
  static Pki pki_;
};
std::string Tls::dir_;
Pki Tls::pki_;

// Debian's Prometheus scrapes one server with basic authentication and
// another with a client certificate; with a wrong password, no
// certificate or an expired one its scrapes fail, and say why.
TEST_F(Tls, PrometheusScrapesWithBasicAuthAndWithAClientCertificate) {
  ASSERT_STRNE(ORVANE_PROMETHEUS, "")
      << "no Prometheus server (scripts/promtool --server fetches it)";
  TlsServer auth(dir_, "auth", AuthConfig(), 5);
  TlsServer cert(dir_, "cert", CertConfig(), 5);
  ASSERT_NE(auth.port(), 0) << auth.log();
  ASSERT_NE(cert.port(), 0) << cert.log();
  const int port = FreePort();
  const std::string config = dir_ + "/prometheus.yml";
  {
    std::ofstream out(config);
    out << "global:\n  scrape_interval: 1s\nscrape_configs:\n";
    const auto job = [&](const std::string& name, int target, const std::string& extra) {
      out << "  - job_name: " << name
          << "\n    scheme: https\n    tls_config:\n      ca_file: " << pki_.ca << "\n"
          << extra << "    static_configs:\n      - targets: ['127.0.0.1:" << target << "']\n";
    };
    job("auth", auth.port(),
        "    basic_auth:\n      username: prometheus\n      password: secret\n");
    job("wrong", auth.port(),
        "    basic_auth:\n      username: prometheus\n      password: Secret\n");
    job("none", auth.port(), "");
    job("cert", cert.port(),
        "      cert_file: " + pki_.client_cert + "\n      key_file: " + pki_.client_key + "\n");
    job("nocert", cert.port(), "");
    job("expired", cert.port(),
        "      cert_file: " + pki_.expired_cert + "\n      key_file: " + pki_.client_key + "\n");
    job("stranger", cert.port(),
        "      cert_file: " + pki_.stranger_cert + "\n      key_file: " + pki_.stranger_key + "\n");
  }
  Child prometheus(
      {ORVANE_PROMETHEUS, "--config.file=" + config, "--storage.tsdb.path=" + dir_ + "/data",
       "--web.listen-address=127.0.0.1:" + std::to_string(port), "--log.level=warn"},
      dir_, dir_ + "/prometheus.log");
  httplib::Client api("127.0.0.1", port);
  api.set_read_timeout(5, 0);
  // Every target scraped at least once, and the two that should be up seen
  // up, within 40 s (a scrape on a loaded machine may time out once).
  std::map<std::string, nlohmann::json> targets;
  const auto up = [&](const char* job) {
    return targets.count(job) != 0 && targets[job]["health"] == "up";
  };
  for (int i = 0; i < 400; ++i) {
    ASSERT_TRUE(prometheus.Running()) << ReadFile(dir_ + "/prometheus.log");
    std::this_thread::sleep_for(100ms);
    const auto res = api.Get("/api/v1/targets");
    if (!res || res->status != 200) continue;
    targets.clear();
    const nlohmann::json answer = nlohmann::json::parse(res->body);
    for (const auto& t : answer["data"]["activeTargets"]) {
      if (t["health"] != "unknown") targets[t["labels"]["job"]] = t;
    }
    if (targets.size() == 7 && up("auth") && up("cert")) break;
  }
  ASSERT_EQ(targets.size(), 7u) << ReadFile(dir_ + "/prometheus.log");
  struct Expect {
    const char* job;
    bool up;
    std::vector<const char*> error;  // one of them in Prometheus' lastError
  };
  const Expect expects[] = {
      {"auth", true, {""}},
      {"wrong", false, {"401 Unauthorized"}},
      {"none", false, {"401 Unauthorized"}},
      {"cert", true, {""}},
      // TLS 1.3: the client's request may be sent before the refusal comes,
      // and the close of a connection with its request unread resets it.
      {"nocert", false, {"certificate required", "connection reset by peer"}},
      {"expired", false, {"expired certificate"}},
      {"stranger", false, {"unknown certificate authority"}},
  };
  for (const Expect& e : expects) {
    SCOPED_TRACE(e.job);
    const nlohmann::json& t = targets[e.job];
    EXPECT_EQ(t["health"], e.up ? "up" : "down") << t.dump();
    const std::string error = t["lastError"];
    EXPECT_TRUE(std::any_of(e.error.begin(), e.error.end(), [&](const char* one) {
      return error.find(one) != std::string::npos;
    })) << t.dump();
    if (e.up) {
      EXPECT_EQ(error, "");
    }
  }
  // What the scrapes brought: every drive's up series, from both servers.
  const auto res = api.Get("/api/v1/query", httplib::Params{{"query", "orvane_drive_up == 1"}},
                           httplib::Headers{});
  ASSERT_TRUE(res);
  std::map<std::string, int> drives;
  const nlohmann::json series = nlohmann::json::parse(res->body);
  for (const auto& s : series["data"]["result"]) {
    ++drives[s["metric"]["job"]];
  }
  EXPECT_GE(drives["auth"], 4);
  EXPECT_EQ(drives["auth"], drives["cert"]);
  EXPECT_EQ(drives.count("wrong") + drives.count("nocert") + drives.count("expired"), 0u);
  EXPECT_TRUE(prometheus.Stop(10s));
}

// What each server refuses, and how, from a client of each kind.
TEST_F(Tls, RefusesWrongPasswordsCertificatesAndOldProtocols) {
  TlsServer auth(dir_, "refuse-auth", AuthConfig());
  TlsServer cert(dir_, "refuse-cert", CertConfig());
  ASSERT_NE(auth.port(), 0) << auth.log();
  ASSERT_NE(cert.port(), 0) << cert.log();
  TlsOptions checked;
  checked.ca = pki_.ca;
  TlsOptions client = checked;
  client.cert = pki_.client_cert;
  client.key = pki_.client_key;
  TlsOptions expired = client;
  expired.cert = pki_.expired_cert;
  TlsOptions stranger = checked;
  stranger.cert = pki_.stranger_cert;
  stranger.key = pki_.stranger_key;
  TlsOptions tls10;
  tls10.min_version = TLS1_VERSION;
  tls10.max_version = TLS1_VERSION;
  tls10.old_protocols = true;
  TlsOptions tls11 = tls10;
  tls11.min_version = tls11.max_version = TLS1_1_VERSION;
  TlsOptions tls12 = checked;
  tls12.max_version = TLS1_2_VERSION;
  TlsOptions tls13 = checked;
  tls13.min_version = TLS1_3_VERSION;
  struct Case {
    const char* what;
    int port;
    TlsOptions options;
    std::string request;
    const char* status;  // "": no HTTP answer at all
  };
  const std::vector<Case> cases = {
      {"the right password", auth.port(), checked, Get("/metrics", "prometheus:secret"),
       "HTTP/1.1 200 OK"},
      {"TLS 1.2", auth.port(), tls12, Get("/healthz", "prometheus:secret"), "HTTP/1.1 200 OK"},
      {"TLS 1.3", auth.port(), tls13, Get("/healthz", "prometheus:secret"), "HTTP/1.1 200 OK"},
      {"no password", auth.port(), checked, Get("/metrics"), "HTTP/1.1 401 Unauthorized"},
      {"a wrong password", auth.port(), checked, Get("/metrics", "prometheus:secret "),
       "HTTP/1.1 401 Unauthorized"},
      {"another user", auth.port(), checked, Get("/", "root:secret"), "HTTP/1.1 401 Unauthorized"},
      {"healthz too", auth.port(), checked, Get("/healthz"), "HTTP/1.1 401 Unauthorized"},
      {"TLS 1.0", auth.port(), tls10, Get("/healthz", "prometheus:secret"), ""},
      {"TLS 1.1", auth.port(), tls11, Get("/healthz", "prometheus:secret"), ""},
      {"a client certificate", cert.port(), client, Get("/metrics"), "HTTP/1.1 200 OK"},
      {"no client certificate", cert.port(), checked, Get("/metrics"), ""},
      {"an expired certificate", cert.port(), expired, Get("/metrics"), ""},
      {"another CA's certificate", cert.port(), stranger, Get("/metrics"), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string error;
    const std::string answer = TlsExchange(c.port, c.options, c.request, &error);
    EXPECT_EQ(Status(answer), c.status) << error;
    if (std::string(c.status).find("401") != std::string::npos) {
      EXPECT_NE(answer.find("\r\nWWW-Authenticate: Basic\r\n"), std::string::npos) << answer;
      EXPECT_EQ(answer.find("orvane_"), std::string::npos);
    }
  }
  // Plain HTTP to the TLS port: told so in plain HTTP, and nothing served.
  const std::string plain = RawExchange(auth.port(), Get("/healthz", "prometheus:secret"), 3s);
  EXPECT_EQ(plain.rfind("HTTP/1.0 400 Bad Request\r\n", 0), 0u) << plain;
  EXPECT_NE(plain.find("\r\n\r\nClient sent an HTTP request to an HTTPS server.\n"),
            std::string::npos)
      << plain;
  EXPECT_EQ(plain.find("ok\n"), std::string::npos) << plain;
  EXPECT_TRUE(auth.child().Running());
  EXPECT_TRUE(cert.child().Running());
}

// A web config that cannot be served ends the start with the reason, and
// nothing is served.
TEST_F(Tls, TheWebConfigsErrorsAtStart) {
  const std::string tls = "tls_server_config:\n  cert_file: server.crt\n  key_file: server.key\n";
  std::ofstream(dir_ + "/not-pem.crt") << "not a certificate\n";
  struct Case {
    const char* what;
    std::string web;  // "": no file at all
    std::string says;
  };
  const std::vector<Case> cases = {
      {"a missing file", "", "cannot read the web config"},
      {"bad YAML", "tls_server_config:\n  cert_file: [server.crt\n", "not YAML"},
      {"an unknown key", tls + "  key_password: x\n", "unknown key \"key_password\""},
      {"a hash that is not bcrypt", "basic_auth_users:\n  prometheus: secret\n",
       "is not a bcrypt hash"},
      {"TLS 1.0", tls + "  min_version: TLS10\n", "min_version TLS10 is not offered"},
      {"a missing key file", "tls_server_config:\n  cert_file: server.crt\n  key_file: none.key\n",
       "cannot read " + dir_ + "/none.key: No such file or directory"},
      {"not a certificate",
       "tls_server_config:\n  cert_file: not-pem.crt\n  key_file: server.key\n",
       "holds no PEM certificate"},
      {"another certificate's key",
       "tls_server_config:\n  cert_file: client.crt\n  key_file: server.key\n",
       "is not the key of cert_file"},
      {"an unknown cipher suite", tls + "  cipher_suites: [TLS_RSA_WITH_NOTHING]\n",
       "cipher_suites: TLS_RSA_WITH_NOTHING is not a TLS 1.2 cipher suite"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file = dir_ + "/start.yml";
    fs::remove(file);
    if (!c.web.empty()) std::ofstream(file) << c.web;
    const std::string log = dir_ + "/start.log";
    fs::remove(log);
    Child child({ORVANE_CLI, "serve", "--listen", "127.0.0.1:0", "--state-dir", dir_, "--simulate",
                 ORVANE_EXAMPLE_DRIVES, "--web.config.file", file},
                dir_, log);
    const auto status = child.Wait(10s);
    ASSERT_TRUE(status) << "still running: " << ReadFile(log);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << *status;
    EXPECT_NE(ReadFile(log).find(c.says), std::string::npos) << ReadFile(log);
    EXPECT_EQ(ReadFile(log).find("serving"), std::string::npos) << ReadFile(log);
  }
  // An expired certificate is served, with a warning: clients refuse it.
  TlsServer expired(dir_, "expired-server",
                    "tls_server_config:\n  cert_file: expired.crt\n  key_file: client.key\n");
  EXPECT_NE(expired.port(), 0) << expired.log();
  EXPECT_NE(expired.log().find("warning: the certificate of cert_file " + dir_ +
                               "/expired.crt has expired"),
            std::string::npos)
      << expired.log();
}

// A client's first flight (its ClientHello), as a TLS client sends it.
std::string ClientHello() {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL* ssl = SSL_new(ctx);
  BIO* in = BIO_new(BIO_s_mem());
  BIO* out = BIO_new(BIO_s_mem());
  SSL_set_bio(ssl, in, out);
  (void)SSL_connect(ssl);  // wants the server's answer
  char* data = nullptr;
  const long size = BIO_get_mem_data(out, &data);
  std::string hello(data, static_cast<std::size_t>(size));
  SSL_free(ssl);
  SSL_CTX_free(ctx);
  return hello;
}

// Handshakes that never end, whether the client sends nothing, half its
// hello or its hello a byte at a time: each connection is closed within
// the handshake's time, and scrapes beside them are answered.
TEST_F(Tls, HandshakesThatStallOrTrickleAreClosedAndScrapesAnswered) {
  TlsServer server(dir_, "stall", AuthConfig());
  ASSERT_NE(server.port(), 0) << server.log();
  const std::string hello = ClientHello();
  ASSERT_GT(hello.size(), 100u);
  std::atomic<int> closed{0}, open_long{0};
  const auto end = Clock::now() + 6s;
  const auto attack = [&](int kind) {
    const int fd = Connect(server.port());
    if (fd < 0) return;
    const auto start = Clock::now();
    if (kind == 1) SendAll(fd, hello.substr(0, hello.size() / 2));
    std::size_t at = 0;
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      const int ready = poll(&p, 1, kind == 2 ? 100 : 200);
      char b[256];
      if (ready > 0 && recv(fd, b, sizeof b, 0) <= 0) {
        ++closed;
        break;
      }
      if (Clock::now() > end) {
        ++open_long;  // never closed
        break;
      }
      if (kind == 2 && at < hello.size()) SendAll(fd, hello.substr(at++, 1));
    }
    if (Clock::now() - start > 4s) ++open_long;
    close(fd);
  };
  std::vector<std::thread> threads;
  for (int i = 0; i < 150; ++i) threads.emplace_back(attack, i % 3);
  std::this_thread::sleep_for(500ms);
  TlsOptions o;
  o.ca = pki_.ca;
  const auto [sent, answered, slowest] = TlsScrapeUntil(server.port(), o, end - 1s);
  for (auto& t : threads) t.join();
  std::printf(
      "150 stalled handshakes: %d closed by the server, %d open over 4 s; %d of %d "
      "scrapes answered, the slowest in %ld ms\n",
      closed.load(), open_long.load(), answered, sent, slowest);
  EXPECT_EQ(closed.load(), 150);
  EXPECT_EQ(open_long.load(), 0);
  EXPECT_GT(sent, 5);
  EXPECT_EQ(answered, sent);
  EXPECT_LT(slowest, 2500);
  EXPECT_TRUE(server.child().Running());
}

// A TLS 1.2 client that asks to renegotiate is refused, and the server
// goes on serving.
TEST_F(Tls, RenegotiationIsRefused) {
  TlsServer server(dir_, "renegotiate", AuthConfig());
  ASSERT_NE(server.port(), 0) << server.log();
  TlsOptions o;
  o.ca = pki_.ca;
  o.max_version = TLS1_2_VERSION;
  for (int i = 0; i < 20; ++i) {
    TlsClient client(server.port(), o, 3s);
    ASSERT_TRUE(client.ok()) << client.error();
    ASSERT_EQ(SSL_renegotiate(client.ssl()), 1);
    // The client's new hello is answered with the refusal (an alert), and
    // no second handshake is made.
    EXPECT_NE(SSL_do_handshake(client.ssl()), 1);
    const std::string error = TlsClient::LastError("renegotiation");
    EXPECT_NE(error.find("no renegotiation"), std::string::npos) << error;
  }
  TlsOptions fresh;
  fresh.ca = pki_.ca;
  EXPECT_EQ(Status(TlsExchange(server.port(), fresh, Get("/healthz", "prometheus:secret"))),
            "HTTP/1.1 200 OK");
  EXPECT_TRUE(server.child().Running());
}

// Clients that send wrong passwords as fast as they are answered delay no
// scrape whose password was checked once: its verdict is kept, and the
// checks run beside the server's loop, never in it.
TEST_F(Tls, WrongPasswordsDelayNoScrape) {
  // Cost 10: each check takes tens of milliseconds, as a real hash's does.
  TlsServer server(dir_, "flood",
                   "tls_server_config:\n  cert_file: server.crt\n  key_file: "
                   "server.key\nbasic_auth_users:\n  prometheus: " +
                       BcryptOf("secret", 10) + "\n");
  ASSERT_NE(server.port(), 0) << server.log();
  TlsOptions o;
  o.ca = pki_.ca;
  ASSERT_EQ(Status(TlsExchange(server.port(), o, Get("/metrics", "prometheus:secret"))),
            "HTTP/1.1 200 OK");
  std::atomic<int> granted{0}, refused{0}, busy{0};
  const auto end = Clock::now() + 5s;
  std::vector<std::thread> flood;
  for (int t = 0; t < 16; ++t) {
    flood.emplace_back([&, t] {
      for (int i = 0; Clock::now() < end; ++i) {
        const std::string status = Status(
            TlsExchange(server.port(), o,
                        Get("/metrics", "prometheus:guess" + std::to_string(t * 100000 + i))));
        ++(status == "HTTP/1.1 200 OK"             ? granted
           : status == "HTTP/1.1 401 Unauthorized" ? refused
                                                   : busy);
      }
    });
  }
  std::this_thread::sleep_for(500ms);
  const auto [sent, answered, slowest] = TlsScrapeUntil(server.port(), o, end - 500ms);
  for (auto& t : flood) t.join();
  std::printf(
      "wrong passwords: %d refused, %d busy, %d granted; %d of %d scrapes answered, the "
      "slowest in %ld ms\n",
      refused.load(), busy.load(), granted.load(), answered, sent, slowest);
  EXPECT_EQ(granted.load(), 0);
  EXPECT_GT(refused.load(), 0);
  EXPECT_GT(sent, 5);
  EXPECT_EQ(answered, sent);
  EXPECT_LT(slowest, 1000);
  EXPECT_TRUE(server.child().Running());
}

// The HTTP server in this process over TLS, its clock moved by the test.
class InProcessServer : public ClockedServer {
 public:
  explicit InProcessServer(const Pki& pki) : ClockedServer(Routes(), Settings(pki)) {}

 private:
  static std::vector<serve::Route> Routes() {
    std::vector<serve::Route> routes(1);
    routes[0].path = "/healthz";
    routes[0].content_type = "text/plain; charset=utf-8";
    routes[0].body = [ok = serve::FixedBody("ok\n")] { return ok; };
    return routes;
  }
  static serve::ServerSettings Settings(const Pki& pki) {
    serve::WebConfig config;
    config.tls = true;
    config.cert_file = pki.server_cert;
    config.key_file = pki.server_key;
    config.cert_pem = ReadFile(pki.server_cert);
    config.key_pem = ReadFile(pki.server_key);
    std::string error;
    auto security = std::make_shared<serve::WebSecurity>();
    security->tls = serve::TlsContext::Make(config, &error);
    if (!security->tls) ADD_FAILURE() << error;
    serve::ServerSettings settings;
    settings.security = security;
    return settings;
  }
};

// True when the server closed `fd` within `timeout` (whatever it sent).
bool ClosedWithin(int fd, std::chrono::milliseconds timeout) {
  const auto end = Clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char b[4096];
    if (recv(fd, b, sizeof b, 0) <= 0) return true;
  }
}

// Over TLS, each connection's bounds of time as without it: a connection
// that sends nothing is idle (1 s), a handshake begun has 2 s from the
// connection's start, and after the handshake the idle and read bounds of
// any connection.
TEST_F(Tls, EachBoundOfTimeHoldsOverTlsAndNotBefore) {
  const std::string hello = ClientHello();
  struct Case {
    const char* what;
    int kind;  // 0: nothing sent; 1: half a hello; 2: a handshake and nothing; 3: a request begun
    std::chrono::milliseconds before, after;
  };
  const Case cases[] = {
      {"a connection that sends nothing", 0, 900ms, 1200ms},
      {"half a hello", 1, 1900ms, 2200ms},
      {"a handshake and no request", 2, 900ms, 1200ms},
      {"a request begun over TLS and never ended", 3, 1900ms, 2200ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    InProcessServer server(pki_);
    TlsOptions o;
    o.ca = pki_.ca;
    std::optional<TlsClient> client;
    int fd = -1;
    if (c.kind <= 1) {
      fd = Connect(server.port());
      ASSERT_GE(fd, 0);
      if (c.kind == 1) {
        ASSERT_TRUE(SendAll(fd, hello.substr(0, hello.size() / 2)));
      }
    } else {
      client.emplace(server.port(), o);
      ASSERT_TRUE(client->ok()) << client->error();
      fd = client->fd();
      if (c.kind == 3) {
        ASSERT_TRUE(client->Send("GET /healthz HTTP/1.1\r\nHo"));
      }
    }
    ASSERT_TRUE(server.Settle());
    ASSERT_TRUE(server.Advance(c.before));
    EXPECT_FALSE(ClosedWithin(fd, 300ms)) << "closed before its time";
    ASSERT_TRUE(server.Advance(c.after - c.before));
    EXPECT_TRUE(ClosedWithin(fd, 5s)) << "still open after its time";
    if (!client) close(fd);
  }
}

}  // namespace
}  // namespace orvane::serve_test
