// Basic authentication, bcrypt by libxcrypt, digests and comparison by
// OpenSSL.
#include "serve/basic_auth.h"

#include <crypt.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstring>
#include <memory>

namespace orvane::serve {
namespace {

// Checks waiting at once; more are answered 503 at once.
constexpr std::size_t kMaxWaiting = 64;
// Verdicts kept; the cache starts again empty when it holds this many.
constexpr std::size_t kMaxCached = 4096;

// The 6-bit value of one base64 character; -1 lets the caller refuse everything outside the
// alphabet, a misplaced '=' included.
int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Standard base64, padded; false on any other byte or length.
bool DecodeBase64(std::string_view in, std::string* out) {
  out->clear();
  // Empty input passes here and decodes to nothing; ParseBasicCredentials then refuses it for want
  // of a colon.
  if (in.size() % 4 != 0) return false;
  for (std::size_t at = 0; at < in.size(); at += 4) {
    int v[4];
    int pad = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = in[at + i];
      // Padding counts only as the third or fourth character of the last group. An '=' anywhere
      // else falls through to the refusals below.
      if (c == '=' && at + 4 == in.size() && i >= 2) {
        v[i] = 0;
        ++pad;
        continue;
      }
      if (pad > 0) return false;  // a byte after padding
      v[i] = Base64Value(c);
      if (v[i] < 0) return false;
    }
    // Four 6-bit values make 24 bits, then up to three bytes. "dTpw" gives 29, 19, 41, 48, so
    // 0x753A70, the bytes "u:p". "dTo=" gives 0x753A00 with pad 1, so the last byte is dropped and
    // "u:" is left.
    const unsigned bits = (static_cast<unsigned>(v[0]) << 18) |
                          (static_cast<unsigned>(v[1]) << 12) | (static_cast<unsigned>(v[2]) << 6) |
                          static_cast<unsigned>(v[3]);
    out->push_back(static_cast<char>(bits >> 16));
    if (pad < 2) out->push_back(static_cast<char>((bits >> 8) & 0xff));
    if (pad < 1) out->push_back(static_cast<char>(bits & 0xff));
  }
  return true;
}

// bcrypt of `password` with the setting (cost and salt) of `hash`; true
// when it gives `hash`, compared in constant time.
bool Bcrypt(const std::string& password, const std::string& hash) {
  // crypt_data is tens of kilobytes, so it lives on the heap and not on the thread's stack.
  auto data = std::make_unique<crypt_data>();
  std::memset(data.get(), 0, sizeof *data);
  const char* out = crypt_rn(password.c_str(), hash.c_str(), data.get(), sizeof *data);
  // The length is compared first because CRYPTO_memcmp reads hash.size() bytes from both sides.
  const bool same = out != nullptr && std::strlen(out) == hash.size() &&
                    CRYPTO_memcmp(out, hash.data(), hash.size()) == 0;
  OPENSSL_cleanse(data.get(), sizeof *data);
  return same;
}

}  // namespace

bool ParseBasicCredentials(std::string_view authorization, std::string* user,
                           std::string* password) {
  // The scheme in any case, one or more spaces, the credentials.
  if (authorization.size() < 6) return false;
  const std::string_view scheme = authorization.substr(0, 5);
  if (!(scheme == "Basic" || scheme == "basic" || scheme == "BASIC") || authorization[5] != ' ')
    return false;
  std::string_view rest = authorization.substr(6);
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  std::string decoded;
  if (!DecodeBase64(rest, &decoded)) return false;
  // The first colon splits, so a password may hold colons: "u:a:b" is user "u", password "a:b".
  const std::size_t colon = decoded.find(':');
  // A zero byte is refused because crypt_rn reads a C string and would check only the part before
  // it, and because CacheKey uses that byte as its separator.
  if (colon == std::string::npos || decoded.find('\0') != std::string::npos) return false;
  *user = decoded.substr(0, colon);
  *password = decoded.substr(colon + 1);
  OPENSSL_cleanse(decoded.data(), decoded.size());
  return true;
}

BasicAuth::BasicAuth(std::vector<std::pair<std::string, std::string>> users)
    : users_(std::move(users)), shared_(std::make_shared<Shared>()) {
  shared_->wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (RAND_bytes(key_, sizeof key_) != 1) {
    // No random key: the digests are still of this process only.
    std::memset(key_, 0x5a, sizeof key_);
  }
  if (!users_.empty()) {
    // A password no one knows, hashed with the first user's setting: the
    // same cost as a real check.
    unsigned char random[18];
    std::string phrase = "unknown-user-";
    if (RAND_bytes(random, sizeof random) == 1) {
      for (const unsigned char c : random) phrase += static_cast<char>('a' + c % 26);
    }
    auto data = std::make_unique<crypt_data>();
    std::memset(data.get(), 0, sizeof *data);
    const char* out =
        crypt_rn(phrase.c_str(), users_.front().second.c_str(), data.get(), sizeof *data);
    // If hashing fails, the first user's own hash stands in. That lets no one in: Check queues an
    // unknown name with known_user false, and Work demands it be true.
    unknown_user_hash_ = out != nullptr ? out : users_.front().second;
  }
}

BasicAuth::~BasicAuth() {
  // The lock is released at the end of the body, before the member shared_ is, so the mutex is
  // never destroyed while held here.
  std::lock_guard<std::mutex> lock(shared_->mutex);
  shared_->stopping = true;
  shared_->work.notify_all();
  OPENSSL_cleanse(key_, sizeof key_);
}

// Runs when the last holder lets go, be it BasicAuth or the detached thread, and wipes the
// passwords of jobs never taken up.
BasicAuth::Shared::~Shared() {
  for (Job& job : jobs) OPENSSL_cleanse(job.password.data(), job.password.size());
  if (wake >= 0) close(wake);
}

std::string BasicAuth::CacheKey(const std::string& user, const std::string& password) const {
  std::string message = user;
  // The separator keeps "ab" with "c" apart from "a" with "bc".
  message.push_back('\0');
  message += password;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (HMAC(EVP_sha256(), key_, sizeof key_, reinterpret_cast<const unsigned char*>(message.data()),
           message.size(), digest, &length) == nullptr) {
    // A failed digest yields an empty key, which Check refuses, so unrelated credentials never
    // share a cache entry.
    length = 0;
  }
  OPENSSL_cleanse(message.data(), message.size());
  return std::string(reinterpret_cast<const char*>(digest), length);
}

BasicAuth::Verdict BasicAuth::Check(std::string_view authorization, std::uint64_t tag) {
  // With no users configured, every request is allowed, header or not.
  if (users_.empty()) return Verdict::kAllowed;
  std::string user, password;
  if (authorization.empty() || !ParseBasicCredentials(authorization, &user, &password))
    return Verdict::kRefused;
  {
    // What the thread learnt, into the cache.
    std::lock_guard<std::mutex> lock(shared_->mutex);
    // The worker never touches cache_; it leaves verdicts in learnt, and they are moved over here,
    // so the lock covers learnt alone. Refusals are cached as well as approvals.
    for (auto& [key, allowed] : shared_->learnt) {
      if (cache_.size() >= kMaxCached) cache_.clear();
      cache_[key] = allowed;
    }
    shared_->learnt.clear();
  }
  std::string key = CacheKey(user, password);
  if (key.empty()) return Verdict::kRefused;
  if (const auto it = cache_.find(key); it != cache_.end()) {
    OPENSSL_cleanse(password.data(), password.size());
    return it->second ? Verdict::kAllowed : Verdict::kRefused;
  }
  const std::string* hash = &unknown_user_hash_;
  bool known = false;
  // The loop goes on after a match, so of two entries with the same name the last one counts.
  for (const auto& [name, h] : users_) {
    if (name.size() == user.size() && CRYPTO_memcmp(name.data(), user.data(), name.size()) == 0) {
      hash = &h;
      known = true;
    }
  }
  std::lock_guard<std::mutex> lock(shared_->mutex);
  // The job being hashed has already left the queue and does not count towards the limit.
  if (shared_->jobs.size() >= kMaxWaiting) {
    OPENSSL_cleanse(password.data(), password.size());
    return Verdict::kBusy;
  }
  // The job takes its own copy of the hash, since the worker may outlive users_.
  shared_->jobs.push_back({tag, std::move(key), std::move(password), *hash, known});
  if (!started_) {
    started_ = true;
    // The thread's copy of the pointer keeps Shared alive after this object is gone.
    std::thread([shared = shared_] { Work(shared); }).detach();
  }
  shared_->work.notify_one();
  return Verdict::kPending;
}

std::vector<std::pair<std::uint64_t, bool>> BasicAuth::Done() {
  // The counter is reset before the verdicts are taken. In the other order, a verdict added in
  // between would lose its wake-up and sit in done until the next one.
  std::uint64_t count = 0;
  (void)!read(shared_->wake, &count, sizeof count);
  std::lock_guard<std::mutex> lock(shared_->mutex);
  std::vector<std::pair<std::uint64_t, bool>> out;
  out.swap(shared_->done);
  return out;
}

void BasicAuth::Work(const std::shared_ptr<Shared>& shared) {
  std::unique_lock<std::mutex> lock(shared->mutex);
  for (;;) {
    // The condition is tested before sleeping, so a job queued before the thread got here is not
    // missed.
    shared->work.wait(lock, [&] { return shared->stopping || !shared->jobs.empty(); });
    // Stopping wins over waiting jobs, which are left for ~Shared to wipe.
    if (shared->stopping) return;
    Job job = std::move(shared->jobs.front());
    shared->jobs.pop_front();
    // Hashing runs unlocked, so Check can queue and Done can collect meanwhile.
    lock.unlock();
    // Bcrypt comes first on purpose: with known_user in front, && would skip the hashing for
    // unknown names and their refusals would come back faster.
    const bool allowed = Bcrypt(job.password, job.hash) && job.known_user;
    OPENSSL_cleanse(job.password.data(), job.password.size());
    lock.lock();
    shared->done.emplace_back(job.tag, allowed);
    shared->learnt.emplace_back(std::move(job.key), allowed);
    const std::uint64_t one = 1;
    (void)!write(shared->wake, &one, sizeof one);
  }
}

}  // namespace orvane::serve
