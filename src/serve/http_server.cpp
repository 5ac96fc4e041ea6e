// The exporter's HTTP server: one epoll loop over non-blocking sockets.
//
// A connection is in one of five states: idle (waiting for the first byte
// of a request), reading (a request has begun), writing (an answer is under
// way), draining (an answer is handed to the kernel, and the next one waits
// until the client has taken all of it) and lingering (a closing answer is
// sent; what the client still sends is read and dropped for a moment, so
// that the close does not reset the connection before the client has read
// the answer). Each state has its
// bound of time, the reading state one for the whole connection, and the
// connections have a bound of count: when it is reached, the connection
// that has waited longest on its client goes first, an idle one before one
// in the middle of a request.
//
// Over TLS a connection begins in one more state, the handshake, bounded in
// time as a request is; a request whose password is being checked waits in
// another, reading nothing more, until the check's thread has its verdict.
#include "serve/http_server.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <linux/sockios.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include "serve/basic_auth.h"
#include "serve/http_request.h"

namespace orvane::serve {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A scrape or a page asks for nothing: a request announcing a body larger
// than this is refused (413); no body is ever read.
constexpr long long kMaxBody = 1024;
// How long a connection may wait for the first byte of a request, its
// first or the next one on a keep-alive connection. Prometheus scrapes a
// target every 15 s or more over a fresh connection: keeping one longer
// would gain nothing.
constexpr milliseconds kIdle{1000};
// All of a connection's requests, each from its first byte to its last,
// must have arrived within this much time in all, however the client
// spaces its bytes and however many requests it sends: a scraper or a
// browser sends a request in one piece, a client that trickles one is
// dropped once the connection's time is spent.
constexpr milliseconds kReadBudget{2000};
// How long a TLS handshake may take from the connection's start, however
// the client spaces its messages: a scraper's takes a few milliseconds.
constexpr milliseconds kHandshake{2000};
// How long a request may wait for the check of its password (tens of
// milliseconds each, one at a time, at most 64 waiting).
constexpr milliseconds kAuthorizing{10000};
// How long an answer may take to be taken by the client, all of it: the
// next answer on the connection starts only once the client has
// acknowledged every byte of the last one.
constexpr milliseconds kWrite{5000};
// The kernel's send buffer of each accepted socket, fixed (the kernel
// doubles it for its own bookkeeping): left to itself it grows to
// megabytes for a client that does not read, for every such client.
constexpr int kSendBuffer = 64 * 1024;
// After a closing answer, how long and how much of what the client still
// sends is read and dropped before the close.
constexpr milliseconds kLinger{1000};
constexpr std::size_t kLingerBytes = std::size_t{64} * 1024;
// Connections open at once, and the descriptors kept apart from them for
// the refresh (drives, the history file, the library).
constexpr rlim_t kReservedDescriptors = 64;
// Connections the kernel queues until they are accepted (as many as it
// takes): every ready one is accepted at once, so this only covers a burst
// between two turns of the loop. A short queue would drop the connect of a
// scrape behind a flood of them, for a second until it is sent again.
constexpr int kListenQueue = 4096;
// How often the bounds of time are checked: each is kept to within this.
constexpr milliseconds kSweep{50};

enum class State {
  kHandshake,
  kIdle,
  kReading,
  kAuthorizing,
  kWriting,
  kDraining,
  kLingering,
  kClosed
};

struct Connection {
  int fd = -1;
  State state = State::kIdle;
  Clock::time_point since;     // when the current state began
  Clock::time_point deadline;  // when the connection is dropped in it
  Clock::duration budget = kReadBudget;
  std::string in;  // received and not yet taken as a request
  // The answer under way: its head, and its body in the text it holds.
  std::string head;
  Body hold;
  std::string_view body;
  std::size_t sent = 0;
  bool close_after = false;
  bool ended = false;  // the client has sent all it will (its half-close)
  std::size_t drained = 0;
  std::uint32_t events = 0;         // what epoll waits for
  std::unique_ptr<TlsSession> tls;  // over TLS
  bool answered = false;            // an answer has been sent
  // A request whose password is being checked: its head, whether it is the
  // last before the client's end, and the check's tag.
  std::string waiting_head;
  bool waiting_last = false;
  std::uint64_t tag = 0;
};

const char* Reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 413:
      return "Content Too Large";
    case 414:
      return "URI Too Long";
    case 431:
      return "Request Header Fields Too Large";
    case 503:
      return "Service Unavailable";
    case 505:
      return "HTTP Version Not Supported";
    default:
      return "Error";
  }
}

const char* ErrorBody(int status) {
  switch (status) {
    case 401:
      return "Unauthorized\n";
    case 405:
      return "only GET and HEAD\n";
    case 413:
      return "a request body is at most 1024 bytes, and none is read\n";
    case 414:
      return "request line too long\n";
    case 431:
      return "request headers too long\n";
    case 505:
      return "only HTTP/1.0 and HTTP/1.1\n";
    default:
      return "bad request\n";
  }
}

// The Date header's value: IMF-fixdate, in the C locale whatever the
// process's.
std::string HttpDate() {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  return fmt::format("{}, {:02} {} {} {:02}:{:02}:{:02} GMT", kDays[tm.tm_wday % 7], tm.tm_mday,
                     kMonths[tm.tm_mon % 12], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// Raises the soft limit of descriptors to the hard one; returns the limit
// now in force.
rlim_t RaiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    // An unlimited hard limit is not one the kernel takes for descriptors.
    if (raised.rlim_max == RLIM_INFINITY) raised.rlim_max = 1 << 20;
    raised.rlim_cur = raised.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) return raised.rlim_cur;
  }
  return limit.rlim_cur;
}

}  // namespace

class HttpServer::Impl {
 public:
  Impl(int listener, int port, std::vector<Route> routes, std::size_t cap,
       std::function<Clock::time_point()> now, std::shared_ptr<const WebSecurity> security)
      : listener_(listener),
        port_(port),
        routes_(std::move(routes)),
        cap_(cap),
        now_(now ? std::move(now) : [] { return Clock::now(); }),
        security_(std::move(security)) {
    // "not found; orvane serves /, /metrics and /healthz"
    not_found_ = "not found; orvane serves ";
    for (std::size_t i = 0; i < routes_.size(); ++i) {
      if (i > 0) not_found_ += i + 1 == routes_.size() ? " and " : ", ";
      not_found_ += routes_[i].path;
    }
    not_found_ += "\n";
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
    wake_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  }
  ~Impl() {
    for (auto& [fd, c] : connections_) close(fd);
    if (wake_ >= 0) close(wake_);
    if (epoll_ >= 0) close(epoll_);
    close(listener_);
  }
  bool ok() const { return epoll_ >= 0 && wake_ >= 0; }
  int port() const { return port_; }

  void Stop() {
    const std::uint64_t one = 1;
    (void)!write(wake_, &one, sizeof one);
  }

  void Run() {
    Watch(wake_, EPOLLIN, EPOLL_CTL_ADD);
    Watch(listener_, EPOLLIN, EPOLL_CTL_ADD);
    if (security_ && !security_->users.empty()) {
      // Its thread starts at the first check, in this thread's confinement.
      auth_ = std::make_unique<BasicAuth>(security_->users);
      Watch(auth_->wake_fd(), EPOLLIN, EPOLL_CTL_ADD);
    }
    bool listening = true;
    Clock::time_point resume{};
    Clock::time_point swept = Clock::now();
    epoll_event events[128];
    for (;;) {
      const int n = epoll_wait(epoll_, events, 128, static_cast<int>(kSweep.count()));
      if (n < 0 && errno != EINTR) break;
      for (int i = 0; i < n; ++i) {
        const int fd = events[i].data.fd;
        if (fd == wake_) return Close();
        if (auth_ && fd == auth_->wake_fd()) {
          Verdicts();
          continue;
        }
        if (fd == listener_) {
          if (!Accept()) {
            // Out of descriptors with nothing to close: stop accepting for
            // a moment rather than spin on the ready listener.
            Watch(listener_, 0, EPOLL_CTL_MOD);
            listening = false;
            resume = Clock::now() + milliseconds(100);
          }
          continue;
        }
        auto it = connections_.find(fd);
        if (it == connections_.end()) continue;
        Connection& c = it->second;
        if (c.state == State::kAuthorizing) continue;  // nothing is read meanwhile
        if (c.state == State::kHandshake) {
          Shake(c);
        } else if (c.state == State::kWriting) {
          Flush(c);
        } else {
          Receive(c);
        }
        Progress(c);
        Drain(c);
        if (c.state == State::kClosed) connections_.erase(it);
      }
      const Clock::time_point now = Clock::now();
      if (!listening && now >= resume) {
        Watch(listener_, EPOLLIN, EPOLL_CTL_MOD);
        listening = true;
      }
      if (now - swept >= kSweep) {
        swept = now;
        Sweep(now_());
      }
    }
    Close();
  }

 private:
  void Watch(int fd, std::uint32_t events, int op) {
    epoll_event e{};
    e.events = events;
    e.data.fd = fd;
    epoll_ctl(epoll_, op, fd, &e);
  }
  void Want(Connection& c, std::uint32_t events) {
    if (c.events == events) return;
    c.events = events;
    Watch(c.fd, events, EPOLL_CTL_MOD);
  }

  void Close() {
    for (auto& [fd, c] : connections_) close(fd);
    connections_.clear();
  }

  void Drop(Connection& c) {
    if (c.state == State::kClosed) return;
    if (c.state == State::kAuthorizing) waiting_.erase(c.tag);
    c.tls.reset();
    close(c.fd);
    c.state = State::kClosed;
    c.hold.reset();
  }

  // The checks of passwords that have ended: their requests answered.
  void Verdicts() {
    for (const auto& [tag, allowed] : auth_->Done()) {
      const auto at = waiting_.find(tag);
      if (at == waiting_.end()) continue;
      const auto it = connections_.find(at->second);
      waiting_.erase(at);
      if (it == connections_.end()) continue;
      Connection& c = it->second;
      if (c.state != State::kAuthorizing || c.tag != tag) continue;
      c.state = State::kReading;
      c.since = now_();
      Want(c, EPOLLIN);
      Answer(c, Parse(c.waiting_head), c.waiting_last, allowed ? 0 : 401);
      Progress(c);
      Drain(c);
      if (c.state == State::kClosed) connections_.erase(it);
    }
  }

  // A step of the TLS handshake; once done, the connection is idle.
  void Shake(Connection& c) {
    const TlsSession::Io step = c.tls->Handshake();
    if (step == TlsSession::Io::kDone) {
      const Clock::time_point now = now_();
      c.state = State::kIdle;
      c.since = now;
      c.deadline = now + kIdle;
      Want(c, EPOLLIN);
      // The request may have come with the handshake's last message.
      Receive(c);
      return;
    }
    if (step != TlsSession::Io::kWantRead && step != TlsSession::Io::kWantWrite) {
      if (c.tls->PlainHttp()) {
        // Said in plain HTTP, as Prometheus' exporters say it: a user who
        // typed http:// learns why.
        static constexpr char kPlain[] =
            "HTTP/1.0 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\n"
            "Connection: close\r\n\r\nClient sent an HTTP request to an HTTPS server.\n";
        (void)!send(c.fd, kPlain, sizeof kPlain - 1, MSG_NOSIGNAL);
      }
      // The alert (or the plain answer) reaches the client only if what it
      // sent meanwhile is read: closed with it unread, the connection would
      // be reset, and a reset loses what the client had not read yet.
      c.tls.reset();
      return Linger(c, now_());
    }
    if (c.tls->Begun()) c.deadline = c.since + kHandshake;
    Want(c, step == TlsSession::Io::kWantRead ? EPOLLIN : EPOLLOUT);
  }

  // More of what TLS holds decrypted, which epoll does not show: read once
  // the request buffer has room again.
  void Drain(Connection& c) {
    for (int i = 0; i < 8 && c.tls && (c.state == State::kIdle || c.state == State::kReading) &&
                    !c.ended && c.in.size() < kMaxHead && c.tls->Pending();
         ++i) {
      Receive(c);
      Progress(c);
    }
  }

  // Accepts every connection ready; false when out of descriptors with no
  // connection left to close for one.
  bool Accept() {
    for (int i = 0; i < 256; ++i) {
      const int fd = accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
          if (connections_.empty()) return false;
          Evict(1);
          continue;
        }
        return true;  // EAGAIN: none left
      }
      if (connections_.size() >= cap_) Evict(cap_ / 32 + 1);
      int yes = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
      setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kSendBuffer, sizeof kSendBuffer);
      const Clock::time_point now = now_();
      Connection& c = connections_.insert_or_assign(fd, Connection{}).first->second;
      c.fd = fd;
      c.state = State::kIdle;
      c.since = now;
      c.deadline = now + kIdle;
      c.events = EPOLLIN;
      Watch(fd, EPOLLIN, EPOLL_CTL_ADD);
      if (security_ && security_->tls) {
        c.tls = std::make_unique<TlsSession>(security_->tls, fd);
        c.state = State::kHandshake;
        // Idle until its first byte (the deadline above), as without TLS;
        // then the handshake's time from the connection's start.
        if (!c.tls->ok()) {
          Drop(c);
        } else {
          // The client's hello usually came with the connection.
          Shake(c);
        }
      } else {
        // The request usually came with the connection: answer it now.
        Receive(c);
      }
      Progress(c);
      Drain(c);
      if (c.state == State::kClosed) connections_.erase(fd);
    }
    return true;
  }

  // Closes the `count` connections that have waited longest on their
  // clients: the ones done with their answer first, then the idle ones,
  // then the others. One look over them all for a batch, so that a flood of
  // connections costs the loop little.
  void Evict(std::size_t count) {
    // Over TLS, a handshake the client has begun is a request begun, and so
    // is the wait for the first request after it: both go after the idle
    // connections, those that sent nothing (or nothing more after an
    // answer), since a scraper's TLS request comes a round trip after its
    // connection, not with it.
    auto rank = [](const Connection& c) {
      const State s = c.state;
      const bool begun = c.tls && ((s == State::kHandshake && c.tls->Begun()) ||
                                   (s == State::kIdle && !c.answered));
      if (s == State::kLingering) return 0;
      if ((s == State::kIdle || s == State::kHandshake) && !begun) return 1;
      if (s == State::kReading || begun) return 2;
      return 3;
    };
    std::vector<std::pair<std::pair<int, Clock::time_point>, int>> order;
    order.reserve(connections_.size());
    for (const auto& [fd, c] : connections_) order.push_back({{rank(c), c.since}, fd});
    count = std::min(count, order.size());
    std::nth_element(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(count),
                     order.end());
    for (std::size_t i = 0; i < count; ++i) {
      const auto it = connections_.find(order[i].second);
      Drop(it->second);
      connections_.erase(it);
    }
  }

  // Drops each connection past its deadline, and lets each drained one go
  // on.
  void Sweep(Clock::time_point now) {
    for (auto it = connections_.begin(); it != connections_.end();) {
      Connection& c = it->second;
      if (c.deadline <= now) {
        Drop(c);
      } else if (c.state == State::kDraining) {
        Progress(c);
      }
      if (c.state == State::kClosed) {
        it = connections_.erase(it);
      } else {
        ++it;
      }
    }
  }

  // True once the client has acknowledged every byte sent to it.
  static bool Drained(const Connection& c) {
    int unsent = 0;
    return ioctl(c.fd, SIOCOUTQ, &unsent) != 0 || unsent <= 0;
  }

  // Ends the server's side of the connection and reads what the client
  // still sends, into nothing, until its end (or enough, or kLinger): a
  // close with unread bytes would reset the connection, losing what the
  // client had yet to read of the last answer.
  void Linger(Connection& c, Clock::time_point now) {
    shutdown(c.fd, SHUT_WR);
    c.since = now;
    c.state = State::kLingering;
    c.deadline = now + kLinger;
    c.drained = 0;
    Want(c, EPOLLIN);
    Receive(c);
  }

  // Reads what has arrived: into the request buffer, up to a head's size,
  // or into nothing while lingering.
  void Receive(Connection& c) {
    char scratch[4096];
    for (;;) {
      if (c.state == State::kLingering) {
        const ssize_t n = recv(c.fd, scratch, sizeof scratch, 0);
        if (n > 0) {
          c.drained += static_cast<std::size_t>(n);
          if (c.drained <= kLingerBytes) continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
        return Drop(c);  // the client's end, an error, or enough
      }
      if (c.in.size() >= kMaxHead || c.ended) return;
      const std::size_t room = std::min(sizeof scratch, kMaxHead - c.in.size());
      if (c.tls) {
        std::size_t got = 0;
        switch (c.tls->Read(scratch, room, &got)) {
          case TlsSession::Io::kDone:
            c.in.append(scratch, got);
            continue;
          case TlsSession::Io::kWantRead:
            if ((c.events & EPOLLOUT) != 0) Want(c, c.events & ~std::uint32_t{EPOLLOUT});
            return;
          case TlsSession::Io::kWantWrite:
            // A message the library must answer (a key update) waits for
            // room in the socket.
            return Want(c, c.events | EPOLLOUT);
          case TlsSession::Io::kClosed:
            c.ended = true;
            return;
          default:
            return Drop(c);
        }
      }
      const ssize_t n = recv(c.fd, scratch, room, 0);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN) return;
        return Drop(c);
      }
      if (n == 0) {
        // The requests it sent before are still answered, then the close.
        c.ended = true;
        return;
      }
      c.in.append(scratch, static_cast<std::size_t>(n));
    }
  }

  // Takes the requests in the buffer and sends their answers, as far as
  // the client lets it without waiting.
  void Progress(Connection& c) {
    for (;;) {
      if (c.state == State::kWriting) {
        if (!Flush(c)) return;
        continue;
      }
      if (c.state == State::kDraining) {
        if (!Drained(c)) return;
        const Clock::time_point now = now_();
        c.state = State::kIdle;
        c.since = now;
        c.deadline = now + kIdle;
        Want(c, EPOLLIN);
      }
      if (c.state == State::kIdle && !c.in.empty()) {
        const Clock::time_point now = now_();
        c.state = State::kReading;
        c.since = now;
        c.deadline = now + c.budget;
      }
      if (c.state == State::kIdle && c.ended) return Drop(c);
      if (c.state != State::kReading) return;
      const std::size_t end = HeadEnd(c.in);
      if (end == std::string::npos) {
        if (c.ended) return Drop(c);         // it will never be whole
        if (c.in.size() < kMaxHead) return;  // more to come, within its time
        Answer(c, Refused(c.in.find('\n') == std::string::npos ? 414 : 431), true);
        continue;
      }
      // The last request of a client that has ended its side: the requests
      // it sent before its end are each answered, then the close.
      const bool last =
          c.ended && HeadEnd(std::string_view(c.in).substr(end)) == std::string_view::npos;
      const std::string_view head = std::string_view(c.in).substr(0, end);
      const Request r = Parse(head);
      int refused = 0;
      if (r.status == 0 && auth_) {
        const std::uint64_t tag = ++next_tag_;
        switch (auth_->Check(r.authorization, tag)) {
          case BasicAuth::Verdict::kAllowed:
            break;
          case BasicAuth::Verdict::kRefused:
            refused = 401;
            break;
          case BasicAuth::Verdict::kBusy:
            refused = 503;
            break;
          case BasicAuth::Verdict::kPending: {
            const Clock::time_point now = now_();
            c.budget -= now - c.since;
            c.since = now;
            c.waiting_head.assign(head);
            c.waiting_last = last;
            c.in.erase(0, end);
            c.tag = tag;
            waiting_[tag] = c.fd;
            c.state = State::kAuthorizing;
            c.deadline = now + kAuthorizing;
            Want(c, 0);
            return;
          }
        }
      }
      Answer(c, r, last, refused);
      c.in.erase(0, end);
    }
  }

  // Starts the answer to a request; `refused`, when not 0, is the answer
  // of basic authentication (401, or 503 when too many checks wait).
  void Answer(Connection& c, const Request& r, bool last, int refused = 0) {
    const Clock::time_point now = now_();
    c.budget -= now - c.since;
    int status = r.status != 0 ? r.status : refused;
    std::string_view type = "text/plain; charset=utf-8";
    std::string extra;
    c.hold.reset();
    c.body = {};
    const bool get = r.method == "GET", head = r.method == "HEAD";
    if (status == 0 && !get && !head) {
      // Refused before any body is read: nothing of it is taken.
      status = r.has_length && r.length > kMaxBody ? 413 : 405;
    }
    if (status == 0) {
      std::string_view path = r.target;
      if (path.substr(0, 7) == "http://" || path.substr(0, 8) == "https://") {
        const std::size_t slash = path.find('/', path.find("://") + 3);
        path = slash == std::string_view::npos ? std::string_view("/") : path.substr(slash);
      }
      path = path.substr(0, path.find('?'));
      const auto route = std::find_if(routes_.begin(), routes_.end(), [&](const Route& candidate) {
        return candidate.path == path;
      });
      if (route != routes_.end() && route->body) c.hold = route->body();
      if (route == routes_.end()) {
        status = 404;
        c.body = not_found_;
      } else if (!c.hold) {
        status = 503;
        c.body = route->unavailable;
      } else {
        status = 200;
        type = route->content_type;
        c.body = *c.hold;
        extra += route->headers;
      }
    }
    if (status == 503 && refused == 503) {
      c.body = "too many passwords are being checked; try again in a moment\n";
      extra += "Retry-After: 1\r\n";
    }
    if (status != 200 && status != 404 && status != 503) c.body = ErrorBody(status);
    if (status == 405) extra += "Allow: GET, HEAD\r\n";
    if (status == 401) extra += "WWW-Authenticate: Basic\r\n";
    // The whole body, whatever Range asks for.
    if (status == 200) extra += "Accept-Ranges: none\r\n";
    // Closed after the answer: a refused request, whose bytes after the
    // head cannot be told from the next request; a request that announces
    // a body, which is never read (it is not taken for the next request);
    // a client that asks for it; and a connection whose time is spent.
    c.close_after = r.status != 0 || (!get && !head) || r.has_length || r.has_encoding ||
                    r.http10 || r.wants_close || last || c.budget <= Clock::duration::zero();
    c.head = fmt::format(
        "HTTP/1.1 {} {}\r\nContent-Type: {}\r\nContent-Length: {}\r\nDate: {}\r\n{}"
        "Connection: {}\r\n\r\n",
        status, Reason(status), type, c.body.size(), HttpDate(), extra,
        c.close_after ? "close" : "keep-alive");
    if (head) c.body = {};
    c.sent = 0;
    c.state = State::kWriting;
    c.since = now;
    c.deadline = now + kWrite;
    if (c.close_after) c.in.clear();
  }

  // Sends what the socket takes of the answer; true once it is all sent
  // (the connection then idle, or lingering before its close).
  bool Flush(Connection& c) {
    for (;;) {
      const std::size_t total = c.head.size() + c.body.size();
      if (c.sent >= total) break;
      iovec parts[2];
      int count = 0;
      if (c.sent < c.head.size()) {
        parts[count++] = {c.head.data() + c.sent, c.head.size() - c.sent};
        parts[count++] = {const_cast<char*>(c.body.data()), c.body.size()};
      } else {
        const std::size_t at = c.sent - c.head.size();
        parts[count++] = {const_cast<char*>(c.body.data() + at), c.body.size() - at};
      }
      if (c.tls) {
        std::size_t put = 0;
        switch (c.tls->Write(static_cast<const char*>(parts[0].iov_base), parts[0].iov_len, &put)) {
          case TlsSession::Io::kDone:
            c.sent += put;
            continue;
          case TlsSession::Io::kWantWrite:
            Want(c, EPOLLOUT);
            return false;
          case TlsSession::Io::kWantRead:
            Want(c, EPOLLIN);
            return false;
          default:
            Drop(c);
            return false;
        }
      }
      msghdr message{};
      message.msg_iov = parts;
      message.msg_iovlen = static_cast<std::size_t>(count);
      const ssize_t n = sendmsg(c.fd, &message, MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN) {
          Want(c, EPOLLOUT);
          return false;
        }
        Drop(c);
        return false;
      }
      c.sent += static_cast<std::size_t>(n);
    }
    const Clock::time_point now = now_();
    c.hold.reset();
    c.body = {};
    c.head.clear();
    c.answered = true;
    if (c.close_after) {
      if (c.tls) c.tls->Shutdown();  // close_notify, then the TCP end
      Linger(c, now);
      return false;
    }
    // Within the answer's deadline still: the client takes the rest, or is
    // dropped. New bytes wake it once each (a sweep sees the
    // acknowledgements).
    c.state = State::kDraining;
    Want(c, EPOLLIN | EPOLLET);
    return true;
  }

  int listener_;
  int port_;
  std::vector<Route> routes_;
  std::string not_found_;
  std::size_t cap_;
  std::function<Clock::time_point()> now_;
  int epoll_ = -1;
  int wake_ = -1;
  std::unordered_map<int, Connection> connections_;
  // The web configuration's TLS and users, and their checks.
  std::shared_ptr<const WebSecurity> security_;
  std::unique_ptr<BasicAuth> auth_;
  // The requests waiting for the check of their password, by its tag.
  std::unordered_map<std::uint64_t, int> waiting_;
  std::uint64_t next_tag_ = 0;
};

Body FixedBody(std::string text) { return std::make_shared<const std::string>(std::move(text)); }

HttpServer::HttpServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpServer::~HttpServer() = default;
int HttpServer::port() const { return impl_->port(); }
void HttpServer::Run() { impl_->Run(); }
void HttpServer::Stop() { impl_->Stop(); }

std::unique_ptr<HttpServer> HttpServer::Listen(const ListenAddress& address,
                                               std::vector<Route> routes, std::string* error,
                                               ServerSettings settings) {
  const rlim_t limit = RaiseDescriptorLimit();
  const std::size_t cap =
      limit > kReservedDescriptors + 8
          ? std::min<std::size_t>(std::max<std::size_t>(settings.max_connections, 1),
                                  static_cast<std::size_t>(limit - kReservedDescriptors))
          : 8;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string port = std::to_string(address.port);
  const int resolved = getaddrinfo(address.host.c_str(), port.c_str(), &hints, &found);
  if (resolved != 0) {
    *error = gai_strerror(resolved);
    return nullptr;
  }
  int listener = -1;
  int failure = 0;
  for (const addrinfo* a = found; a != nullptr && listener < 0; a = a->ai_next) {
    const int fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      failure = errno;
      continue;
    }
    // SO_REUSEADDR only: with SO_REUSEPORT a second server on the same
    // port would start and share the scrapes.
    int yes = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (bind(fd, a->ai_addr, a->ai_addrlen) != 0 || listen(fd, kListenQueue) != 0) {
      failure = errno;
      close(fd);
      continue;
    }
    listener = fd;
  }
  freeaddrinfo(found);
  if (listener < 0) {
    *error = std::strerror(failure != 0 ? failure : EADDRNOTAVAIL);
    return nullptr;
  }
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  int bound_port = address.port;
  if (getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &length) == 0) {
    bound_port = bound.ss_family == AF_INET6
                     ? ntohs(reinterpret_cast<const sockaddr_in6&>(bound).sin6_port)
                     : ntohs(reinterpret_cast<const sockaddr_in&>(bound).sin_port);
  }
  auto impl = std::make_unique<Impl>(listener, bound_port, std::move(routes), cap,
                                     std::move(settings.now), std::move(settings.security));
  if (!impl->ok()) {
    *error = std::strerror(errno);
    return nullptr;
  }
  return std::unique_ptr<HttpServer>(new HttpServer(std::move(impl)));
}

}  // namespace orvane::serve
