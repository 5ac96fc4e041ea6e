// Basic authentication of the exporter's requests against the bcrypt
// hashes of the web configuration's basic_auth_users, with libxcrypt.
//
// A bcrypt check takes tens of milliseconds, by design: the server's loop
// never runs one. Each is done by a thread of its own, one at a time, and
// its verdict kept (for the user, password and hash), so that a scraper
// that sends the same password at every scrape costs one check in all, and
// a client that sends many wrong ones delays no answer but its own. An
// unknown user is checked against a hash of the same cost, so that the time
// of a refusal does not tell which users exist.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace orvane::serve {

// The user and password of an Authorization header's value ("Basic
// BASE64"); false when it is not one.
bool ParseBasicCredentials(std::string_view authorization, std::string* user,
                           std::string* password);

class BasicAuth {
 public:
  // `users`: the user names and their bcrypt hashes (IsBcryptHash).
  explicit BasicAuth(std::vector<std::pair<std::string, std::string>> users);
  ~BasicAuth();
  BasicAuth(const BasicAuth&) = delete;
  BasicAuth& operator=(const BasicAuth&) = delete;

  enum class Verdict {
    kAllowed,
    kRefused,  // no credentials, or wrong ones: 401
    kPending,  // being checked: Done() gives the verdict of `tag` later
    kBusy,     // too many checks waiting: 503, try again later
  };

  // The verdict on a request with this Authorization value (empty: none).
  // The thread that checks starts at the first check (in the confined
  // serving side, whose confinement it inherits).
  Verdict Check(std::string_view authorization, std::uint64_t tag);
  // Readable (an eventfd) while Done() has verdicts to give.
  int wake_fd() const { return shared_->wake; }
  // The tags whose check has ended since the last call, and whether each
  // was allowed.
  std::vector<std::pair<std::uint64_t, bool>> Done();

 private:
  struct Job {
    std::uint64_t tag;
    std::string key;
    std::string password;
    std::string hash;
    bool known_user;
  };
  std::string CacheKey(const std::string& user, const std::string& password) const;

  // What the checking thread shares with the server's: it outlives this
  // object while a check of a high cost ends (the thread is let go of, not
  // waited for, when the users change or the server stops).
  struct Shared {
    ~Shared();
    int wake = -1;
    std::mutex mutex;
    std::condition_variable work;
    std::deque<Job> jobs;
    std::vector<std::pair<std::uint64_t, bool>> done;
    std::vector<std::pair<std::string, bool>> learnt;  // for the cache
    bool stopping = false;
  };
  static void Work(const std::shared_ptr<Shared>& shared);

  std::vector<std::pair<std::string, std::string>> users_;
  std::string unknown_user_hash_;  // of the first user's cost
  unsigned char key_[32] = {};     // the cache's keys are keyed digests: no password is kept
  std::unordered_map<std::string, bool> cache_;  // the server's thread only
  std::shared_ptr<Shared> shared_;
  bool started_ = false;
};

}  // namespace orvane::serve
