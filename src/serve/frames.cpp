/*
 * Carries renderings over a pipe as frames: a header with two sizes, then the metrics and the
 * page. FitFrame cuts oversized parts before WriteFrame sends them, since ReadFrame refuses such a
 * frame. On the receiving end, Receive runs in its own thread and puts each frame in latest_,
 * while Next sends the go byte once and then waits on changed_ for something newer. mutex_ guards
 * the rendering, the counters and the flags the two share.
 */
#include "serve/frames.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <utility>

namespace orvane::serve {
namespace {

struct FrameHeader {
  std::uint64_t metrics = 0;
  std::uint64_t page = 0;
};

// True when `fd` has something to read (data, end of file or an error)
// within `ms` (-1: no limit).
bool Readable(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  int n;
  do {
    n = poll(&p, 1, ms);
  } while (n < 0 && errno == EINTR);
  return n > 0;
}

// Reads `size` bytes, each piece within kFrameStallMs; false at end of
// file, on an error or a stall.
bool ReadAll(int fd, char* data, std::size_t size) {
  // The stall limit starts again with each piece, so a slow but steady frame may take longer in
  // all. A size of 0 succeeds without touching the pipe, which lets a part be empty.
  while (size > 0) {
    if (!Readable(fd, kFrameStallMs)) return false;
    const ssize_t n = read(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::string FitFrame(Rendering* rendering) {
  std::string said;
  const auto too_large = [](const char* what, std::size_t size) {
    return std::string(what) + " of this reading is larger than " +
           std::to_string(kMaxFramePart >> 20) + " MiB (" + std::to_string(size) + " bytes)";
  };
  // The page goes first because its notice reuses said, minus the leading "the status page ",
  // while said holds nothing else.
  if (rendering->page.size() > kMaxFramePart) {
    said = too_large("the status page", rendering->page.size());
    rendering->page =
        "<!doctype html>\n<html lang=\"en\"><meta charset=\"utf-8\"><title>orvane</title>\n<p>The "
        "status page " +
        said.substr(std::string("the status page ").size()) +
        ": it is not shown. The metrics at <a href=\"/metrics\">/metrics</a> hold every "
        "drive.</p>\n";
  }
  if (rendering->metrics.size() > kMaxFramePart) {
    const std::string what = too_large("the metrics", rendering->metrics.size());
    said += (said.empty() ? "" : "; ") + what;
    rendering->metrics = "# orvane: " + what + ": they are not served\n";
  }
  return said;
}

bool WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool WriteFrame(int fd, const Rendering& rendering) {
  FrameHeader header;
  header.metrics = rendering.metrics.size();
  header.page = rendering.page.size();
  return WriteAll(fd, reinterpret_cast<const char*>(&header), sizeof header) &&
         WriteAll(fd, rendering.metrics.data(), rendering.metrics.size()) &&
         WriteAll(fd, rendering.page.data(), rendering.page.size());
}

bool ReadFrame(int fd, Rendering* rendering) {
  FrameHeader header;
  if (!ReadAll(fd, reinterpret_cast<char*>(&header), sizeof header)) return false;
  // Checked before the strings are allocated, so a bad header cannot ask for a huge buffer.
  if (header.metrics > kMaxFramePart || header.page > kMaxFramePart) return false;
  std::string metrics(header.metrics, '\0');
  std::string page(header.page, '\0');
  if (!ReadAll(fd, metrics.data(), metrics.size()) || !ReadAll(fd, page.data(), page.size()))
    return false;
  rendering->metrics = std::move(metrics);
  rendering->page = std::move(page);
  return true;
}

bool FrameSource::Start() {
  if (pipe2(wake_, O_CLOEXEC) != 0) return false;
  thread_ = std::thread([this] { Receive(); });
  return true;
}

Rendering FrameSource::Next() {
  std::unique_lock<std::mutex> lock(mutex_);
  // Counters rather than a flag: with received_ 3 and handed_ 1, Next returns the third rendering
  // at once and the second is skipped.
  const auto fresh = [&] { return lost_ || received_ > handed_; };
  if (!started_) {
    started_ = true;
    // The server listens: the reader may read the drives.
    if (!WriteAll(go_, "g", 1)) LostLocked();
    // No time limit here, as there is no earlier rendering to fall back on; a frame or the loss of
    // the reader ends the wait.
    changed_.wait(lock, fresh);
  } else {
    changed_.wait_for(lock, std::chrono::milliseconds(kNextFrameMs), fresh);
  }
  handed_ = received_;
  return latest_;
}

bool FrameSource::lost() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lost_;
}

void FrameSource::Stop() {
  if (thread_.joinable()) {
    (void)!write(wake_[1], "x", 1);
    thread_.join();
  }
  // Closed only after the join, as the thread polls two of these; the -1 lets the destructor call
  // Stop again.
  for (int* fd : {&frames_, &go_, &wake_[0], &wake_[1]}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
}

void FrameSource::Receive() {
  for (;;) {
    pollfd fds[2] = {{frames_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // Looked at before the frames, so that a requested stop returns without reporting the reader
    // lost.
    if (fds[1].revents != 0) return;
    if (fds[0].revents == 0) continue;
    Rendering next;
    // A failed read may leave the pipe in the middle of a frame, with no way to find the next
    // header, so the source gives up.
    if (!ReadFrame(frames_, &next)) break;
    std::lock_guard<std::mutex> lock(mutex_);
    latest_ = std::move(next);
    ++received_;
    changed_.notify_all();
  }
  std::lock_guard<std::mutex> lock(mutex_);
  LostLocked();
}

// The caller holds mutex_, also while on_lost_ runs: a callback that calls lost() or Next() would
// deadlock.
void FrameSource::LostLocked() {
  if (!lost_ && on_lost_) on_lost_();
  lost_ = true;
  changed_.notify_all();
}

}  // namespace orvane::serve
