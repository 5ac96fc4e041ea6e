// TLS for the orvane serve tests: keys and certificates made at test time
// with the openssl command, a TLS client (OpenSSL), and a proxy that takes
// plain connections on loopback and carries each over TLS to the server,
// so that the attacks of the plain tests run over TLS as they are.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "loopback_client.h"

namespace orvane::serve_test {

// A test CA, a server certificate for 127.0.0.1 and localhost, client
// certificates (a valid one, an expired one, one of another CA), all
// P-256, in `dir`.
struct Pki {
  std::string dir;
  std::string ca, server_cert, server_key;
  std::string client_cert, client_key, expired_cert, stranger_cert, stranger_key;
  std::string error;  // non-empty: the openssl command failed
};

inline Pki MakePki(const std::string& dir) {
  Pki p;
  p.dir = dir;
  p.ca = dir + "/ca.crt";
  p.server_cert = dir + "/server.crt";
  p.server_key = dir + "/server.key";
  p.client_cert = dir + "/client.crt";
  p.client_key = dir + "/client.key";
  p.expired_cert = dir + "/expired.crt";
  p.stranger_cert = dir + "/stranger.crt";
  p.stranger_key = dir + "/stranger.key";
  std::ofstream(dir + "/ca.cnf") << "[ca]\ndefault_ca = test\n[test]\ndir = ca\n"
                                    "database = ca/index.txt\nserial = ca/serial\n"
                                    "new_certs_dir = ca/new\ndefault_md = sha256\npolicy = any\n"
                                    "[any]\ncommonName = supplied\n";
  std::ofstream(dir + "/san.ext") << "subjectAltName=IP:127.0.0.1,DNS:localhost\n";
  const std::string script =
      "set -e; cd '" + dir +
      "'; ec='-newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes';"
      "ca='-addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign';"
      "openssl req -x509 $ec -keyout ca.key -out ca.crt -subj /CN=orvane-test-ca -days 2 $ca;"
      "openssl req -x509 $ec -keyout other-ca.key -out other-ca.crt -subj /CN=other-ca -days 2 "
      "$ca;"
      "openssl req $ec -keyout server.key -out server.csr -subj /CN=localhost;"
      "openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 2 "
      "-extfile san.ext -out server.crt;"
      "openssl req $ec -keyout client.key -out client.csr -subj /CN=prometheus;"
      "openssl x509 -req -in client.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 2 "
      "-out client.crt;"
      "openssl req $ec -keyout stranger.key -out stranger.csr -subj /CN=stranger;"
      "openssl x509 -req -in stranger.csr -CA other-ca.crt -CAkey other-ca.key "
      "-CAcreateserial -days 2 -out stranger.crt;"
      "mkdir -p ca/new; : > ca/index.txt; echo 01 > ca/serial;"
      "openssl ca -batch -config ca.cnf -cert ca.crt -keyfile ca.key -in client.csr "
      "-out expired.crt -startdate 20200101000000Z -enddate 20200102000000Z -notext";
  std::ofstream(dir + "/pki.sh") << script << "\n";
  const std::string command = "sh '" + dir + "/pki.sh' > '" + dir + "/openssl.log' 2>&1";
  if (std::system(command.c_str()) != 0) {
    std::ifstream in(dir + "/openssl.log");
    p.error = "openssl failed: " +
              std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  return p;
}

struct TlsOptions {
  std::string ca;         // verify the server's certificate with this CA; empty: no check
  std::string cert, key;  // the client's certificate, when set
  int min_version = TLS1_2_VERSION;
  int max_version = 0;         // 0: the library's highest
  bool old_protocols = false;  // allow TLS 1.0 and 1.1 on this side (security level 0)
};

// A TLS client connection over a blocking loopback socket.
class TlsClient {
 public:
  TlsClient(int port, const TlsOptions& o,
            std::chrono::milliseconds timeout = std::chrono::seconds(8)) {
    ctx_ = SSL_CTX_new(TLS_client_method());
    if (o.old_protocols) SSL_CTX_set_cipher_list(ctx_, "DEFAULT:@SECLEVEL=0");
    SSL_CTX_set_min_proto_version(ctx_, o.min_version);
    if (o.max_version != 0) SSL_CTX_set_max_proto_version(ctx_, o.max_version);
    if (!o.ca.empty()) {
      SSL_CTX_load_verify_locations(ctx_, o.ca.c_str(), nullptr);
      SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
    }
    if (!o.cert.empty() &&
        (SSL_CTX_use_certificate_file(ctx_, o.cert.c_str(), SSL_FILETYPE_PEM) != 1 ||
         SSL_CTX_use_PrivateKey_file(ctx_, o.key.c_str(), SSL_FILETYPE_PEM) != 1)) {
      error_ = "cannot load " + o.cert;
      return;
    }
    fd_ = Connect(port);
    if (fd_ < 0) {
      error_ = "connect failed";
      return;
    }
    timeval tv{static_cast<time_t>(timeout.count() / 1000),
               static_cast<suseconds_t>((timeout.count() % 1000) * 1000)};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ssl_ = SSL_new(ctx_);
    SSL_set_fd(ssl_, fd_);
    SSL_set_tlsext_host_name(ssl_, "localhost");
    if (SSL_connect(ssl_) != 1) {
      error_ = LastError("handshake");
      return;
    }
    ok_ = true;
  }
  ~TlsClient() {
    if (ssl_ != nullptr) SSL_free(ssl_);
    if (fd_ >= 0) close(fd_);
    SSL_CTX_free(ctx_);
  }
  TlsClient(const TlsClient&) = delete;
  TlsClient& operator=(const TlsClient&) = delete;

  bool ok() const { return ok_; }
  const std::string& error() const { return error_; }
  SSL* ssl() const { return ssl_; }
  int fd() const { return fd_; }

  bool Send(const std::string& data) {
    std::size_t done = 0;
    return ok_ && (data.empty() || SSL_write_ex(ssl_, data.data(), data.size(), &done) == 1);
  }
  // Reads until the server closes, the timeout passes or an error.
  std::string ReadAll() {
    std::string out;
    char buffer[16384];
    std::size_t n = 0;
    while (ok_ && SSL_read_ex(ssl_, buffer, sizeof buffer, &n) == 1) out.append(buffer, n);
    if (out.empty()) error_ = LastError("read");
    return out;
  }

  static std::string LastError(const char* what) {
    std::string text = what;
    unsigned long code;
    while ((code = ERR_get_error()) != 0) {
      char buffer[256];
      ERR_error_string_n(code, buffer, sizeof buffer);
      text += std::string(": ") + buffer;
    }
    return text;
  }

 private:
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  int fd_ = -1;
  bool ok_ = false;
  std::string error_;
};

// One request over a fresh TLS connection; what came back, or "" with
// *error set when the connection failed.
inline std::string TlsExchange(int port, const TlsOptions& o, const std::string& request,
                               std::string* error = nullptr) {
  TlsClient client(port, o);
  if (!client.ok() || !client.Send(request)) {
    if (error != nullptr) *error = client.error();
    return {};
  }
  std::string answer = client.ReadAll();
  if (error != nullptr) *error = client.error();
  return answer;
}

// Plain connections on a loopback port, each carried over TLS to the
// server's port: a thread per connection, which stops reading one side
// while the other does not take what it has (the client's pace is the
// server's). The handshake waits for the client's first byte. A client's
// half-close is passed on as the TCP end; the server's close closes the
// client's connection.
class TlsProxy {
 public:
  TlsProxy(int server_port, const std::string& ca) : server_port_(server_port) {
    // OpenSSL writes to the socket with write(2): a server's close must not
    // end the test.
    (void)std::signal(SIGPIPE, SIG_IGN);
    if (pipe2(stop_pipe_, O_CLOEXEC) != 0) return;
    ctx_ = SSL_CTX_new(TLS_client_method());
    SSL_CTX_load_verify_locations(ctx_, ca.c_str(), nullptr);
    SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int yes = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(listener_, 4096) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      return;
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { Accept(); });
  }
  ~TlsProxy() {
    stop_ = true;
    (void)!write(stop_pipe_[1], "x", 1);  // wakes every thread
    if (acceptor_.joinable()) acceptor_.join();
    std::vector<std::thread> threads;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      threads.swap(threads_);
    }
    for (auto& t : threads) t.join();
    close(listener_);
    close(stop_pipe_[0]);
    close(stop_pipe_[1]);
    SSL_CTX_free(ctx_);
  }
  TlsProxy(const TlsProxy&) = delete;
  TlsProxy& operator=(const TlsProxy&) = delete;
  int port() const { return port_; }

 private:
  void Accept() {
    while (!stop_) {
      pollfd p[2] = {{listener_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
      if (poll(p, 2, -1) <= 0 || p[1].revents != 0) continue;
      const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::lock_guard<std::mutex> lock(mutex_);
      threads_.emplace_back([this, fd] { Carry(fd); });
    }
  }

  void Carry(int plain) {
    // A client that sends its request at once has its connection made and
    // its hello sent together, as a scraper's (the hello made before the
    // connection, so that nothing comes between them); one that sends
    // nothing is a connection that sends the server nothing, as it is
    // without TLS, until its first byte. The server's close of it closes
    // the client's.
    // (A quarter of a second to tell them apart: a scraper descheduled
    // between its connect and its send, on a loaded machine or under the
    // sanitizers, is no idle connection.)
    pollfd first{plain, POLLIN, 0};
    const bool prompt = poll(&first, 1, 250) > 0;
    SSL* ssl = SSL_new(ctx_);
    std::string hello;
    if (prompt) {
      SSL_set_bio(ssl, BIO_new(BIO_s_mem()), BIO_new(BIO_s_mem()));
      (void)SSL_connect(ssl);  // the hello, then it wants the server's answer
      char* data = nullptr;
      const long size = BIO_get_mem_data(SSL_get_wbio(ssl), &data);
      hello.assign(data, static_cast<std::size_t>(size));
    }
    const int tls = Connect(server_port_);
    bool open = tls >= 0 && (hello.empty() || SendAll(tls, hello));
    while (open && !stop_ && !prompt) {
      pollfd fds[3] = {{plain, POLLIN, 0}, {tls, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
      if (poll(fds, 3, -1) <= 0 || fds[2].revents != 0) continue;
      open = fds[1].revents == 0;
      if (fds[0].revents != 0) break;
    }
    open = open && !stop_;
    if (open) {
      BIO* socket = BIO_new_socket(tls, BIO_NOCLOSE);
      SSL_set_bio(ssl, socket, socket);
      timeval tv{10, 0};
      setsockopt(tls, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      open = SSL_connect(ssl) == 1;
    }
    if (open) {
      fcntl(plain, F_SETFL, fcntl(plain, F_GETFL) | O_NONBLOCK);
      fcntl(tls, F_SETFL, fcntl(tls, F_GETFL) | O_NONBLOCK);
      Relay(plain, tls, ssl);
    }
    SSL_free(ssl);
    if (tls >= 0) close(tls);
    close(plain);
  }

  void Relay(int plain, int tls, SSL* ssl) {
    constexpr std::size_t kRoom = 65536;
    std::string up, down;  // to the server, to the client
    bool client_ended = false, up_closed = false;
    char buffer[16384];
    while (!stop_) {
      bool tls_in = false, tls_out = false, plain_in = false, plain_out = false;
      // The server's bytes to the client.
      while (down.size() < kRoom) {
        std::size_t n = 0;
        if (SSL_read_ex(ssl, buffer, sizeof buffer, &n) == 1) {
          down.append(buffer, n);
          continue;
        }
        const int e = SSL_get_error(ssl, 0);
        ERR_clear_error();
        if (e == SSL_ERROR_WANT_READ) {
          tls_in = true;
        } else if (e == SSL_ERROR_WANT_WRITE) {
          tls_out = true;
        } else {
          // The server closed: what it sent, then the close.
          fcntl(plain, F_SETFL, fcntl(plain, F_GETFL) & ~O_NONBLOCK);
          (void)SendAll(plain, down);
          return;
        }
        break;
      }
      while (!down.empty()) {
        const ssize_t n = send(plain, down.data(), down.size(), MSG_NOSIGNAL);
        if (n > 0) {
          down.erase(0, static_cast<std::size_t>(n));
          continue;
        }
        if (n < 0 && errno == EAGAIN) {
          plain_out = true;
          break;
        }
        return;  // the client is gone
      }
      // The client's bytes to the server.
      while (!client_ended && up.size() < kRoom) {
        const ssize_t n = recv(plain, buffer, sizeof buffer, 0);
        if (n > 0) {
          up.append(buffer, static_cast<std::size_t>(n));
          continue;
        }
        if (n == 0) {
          client_ended = true;
        } else if (errno == EAGAIN) {
          plain_in = true;
        } else {
          return;
        }
        break;
      }
      while (!up.empty()) {
        std::size_t n = 0;
        if (SSL_write_ex(ssl, up.data(), up.size(), &n) == 1) {
          up.erase(0, n);
          continue;
        }
        const int e = SSL_get_error(ssl, 0);
        ERR_clear_error();
        if (e == SSL_ERROR_WANT_WRITE || e == SSL_ERROR_WANT_READ) {
          tls_out = e == SSL_ERROR_WANT_WRITE || tls_out;
          tls_in = e == SSL_ERROR_WANT_READ || tls_in;
          break;
        }
        return;
      }
      if (client_ended && up.empty() && !up_closed) {
        shutdown(tls, SHUT_WR);
        up_closed = true;
      }
      pollfd fds[3] = {
          {plain, static_cast<short>((plain_in ? POLLIN : 0) | (plain_out ? POLLOUT : 0)), 0},
          {tls, static_cast<short>((tls_in ? POLLIN : 0) | (tls_out ? POLLOUT : 0)), 0},
          {stop_pipe_[0], POLLIN, 0}};
      poll(fds, 3, -1);
    }
  }

  int server_port_;
  SSL_CTX* ctx_ = nullptr;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  int stop_pipe_[2] = {-1, -1};
  std::thread acceptor_;
  std::mutex mutex_;
  std::vector<std::thread> threads_;
};

}  // namespace orvane::serve_test
