// The pipe between orvane-exporter's two processes: the drive reader writes
// each rendering as a frame, the serving side reads them as they come.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "serve/exporter.h"

namespace orvane::serve {

// A frame: the two sizes (native byte order: both ends are one program on
// one machine), then the metrics and the page. The serving side refuses a
// frame with a part above this.
inline constexpr std::uint64_t kMaxFramePart = std::uint64_t{64} << 20;
// How long a reading waits for the rest of a frame once it began.
inline constexpr int kFrameStallMs = 5000;

// Makes a rendering fit a frame: a part over kMaxFramePart (the page of
// tens of thousands of drives) is replaced by a short one that says so.
// Returns what was replaced, for the log, or an empty text.
std::string FitFrame(Rendering* rendering);

// All of `size` bytes to `fd`; false when the pipe broke first.
bool WriteAll(int fd, const char* data, std::size_t size);
bool WriteFrame(int fd, const Rendering& rendering);
// The next frame of `fd` into *rendering; false at the end of the pipe, on
// an error, a stall or a part over kMaxFramePart (*rendering untouched).
bool ReadFrame(int fd, Rendering* rendering);

// The renderings as the serving side receives them: a thread of its own
// reads each from the pipe as it comes, so that the reader never waits on
// a full pipe and its end is seen at once.
class FrameSource {
 public:
  // How long a refresh of the serving side waits for the reader's next
  // rendering before it keeps the one it has: the serving side's stop
  // waits for the refresh under way, so this bounds it.
  static constexpr int kNextFrameMs = 1000;

  // `frames`: the reader's frames; `go`: the byte that lets the reader
  // start, its close the reader's end. Both are closed by Stop. `lost` is
  // called once, from the source's thread, when the reader is gone.
  FrameSource(int frames, int go, std::function<void()> lost)
      : frames_(frames), go_(go), on_lost_(std::move(lost)) {}
  ~FrameSource() { Stop(); }
  FrameSource(const FrameSource&) = delete;
  FrameSource& operator=(const FrameSource&) = delete;

  // Starts the thread (in the confined process: it inherits the
  // confinement and the blocked stop signals).
  bool Start();

  // The latest rendering: at the first call the reader's first, waited
  // for; later the next one when it comes within kNextFrameMs, else the
  // one before. When the reader is gone the last rendering stays.
  Rendering Next();

  bool lost() const;

  // Ends the thread and closes the pipes: the reader ends then.
  void Stop();

 private:
  void Receive();
  void LostLocked();

  int frames_, go_;
  std::function<void()> on_lost_;
  int wake_[2] = {-1, -1};
  std::thread thread_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  Rendering latest_;
  std::uint64_t received_ = 0, handed_ = 0;
  bool started_ = false;
  bool lost_ = false;
};

}  // namespace orvane::serve
