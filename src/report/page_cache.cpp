/*
 * Answers the repeated drive and volume questions of one report from memory. OpenDrive and
 * OpenDriveWide turn a path into a key; Open finds or makes the entry for it and returns a view
 * number mapped to that entry. DeliverAtaRequest follows the number back to the entry, then
 * replays a stored answer or sends the request to the entry's node and stores what comes back.
 * Release drops the answers and nodes of a drive index, so later requests reach the drive again.
 * The volume queries share one snapshot and keep their answers by letter.
 */
#include "report/page_cache.h"

#include <algorithm>
#include <cstring>

#include "platform/drive_path.h"
#include "wire/request_block.h"

namespace orvane::report {

using platform::DriveHandle;
using platform::kInvalidDrive;

// Nodes are closed here however many views are still out, since closing a view leaves its node
// open.
PageCache::~PageCache() {
  for (auto& [key, drive] : drives_) {
    if (drive->node != kInvalidDrive) target().CloseDrive(drive->node);
  }
}

bool PageCache::OpenNode(Drive& drive) {
  if (drive.wide) {
    // The path is kept as raw bytes, two for each UTF-16 unit, and is copied back rather than cast
    // because a char buffer need not be aligned for char16_t.
    std::u16string path(drive.path.size() / 2, u'\0');
    std::memcpy(path.data(), drive.path.data(), path.size() * 2);
    drive.node = target().OpenDriveWide(path);
  } else {
    drive.node = target().OpenDriveWithReason(drive.path, &drive.open_failure);
  }
  return drive.node != kInvalidDrive;
}

DriveHandle PageCache::Open(std::string key, bool wide, std::optional<std::int32_t> index,
                            std::string_view narrow, std::u16string_view wide_path) {
  auto found = drives_.find(key);
  if (found == drives_.end()) {
    auto drive = std::make_unique<Drive>();
    drive->wide = wide;
    drive->index = index;
    if (wide) {
      drive->path.assign(reinterpret_cast<const char*>(wide_path.data()), wide_path.size() * 2);
    } else {
      drive->path.assign(narrow);
    }
    found = drives_.emplace(std::move(key), std::move(drive)).first;
  }
  Drive& drive = *found->second;
  // A failed open is remembered, so the backend is not asked again until Release clears it.
  if (drive.open_failed) return kInvalidDrive;
  // The list is consulted before the first successful open only: a drive already open stays usable
  // when a list given later leaves it out.
  if (!drive.opened && !MayBePresent(drive.index)) {
    drive.open_failed = true;
    return kInvalidDrive;
  }
  if (!drive.opened) {
    if (!OpenNode(drive)) {
      drive.open_failed = true;
      return kInvalidDrive;
    }
    drive.opened = true;
  }
  const DriveHandle view = next_view_++;
  views_[view] = &drive;
  return view;
}

DriveHandle PageCache::OpenDrive(std::string_view path) {
  // The "n" and "w" prefixes keep narrow and wide paths apart, so one drive can have two entries
  // with the same index. That is why Release, OpenFailure and RejectsPassThrough search by index
  // and not by key.
  return Open("n" + std::string(path), false, platform::ParsePhysicalDrivePath(path), path, {});
}

DriveHandle PageCache::OpenDriveWide(std::u16string_view path) {
  std::string key = "w";
  key.append(reinterpret_cast<const char*>(path.data()), path.size() * 2);
  return Open(std::move(key), true, platform::ParsePhysicalDrivePath(path), {}, path);
}

bool PageCache::DeliverAtaRequest(DriveHandle view, std::uint8_t* block, std::uint32_t size,
                                  std::uint32_t* bytes_returned, std::uint32_t* error) {
  const auto found = views_.find(view);
  if (found == views_.end() || size < wire::kRequestHeaderSize) {
    return target().DeliverAtaRequest(view, block, size, bytes_returned, error);
  }
  Drive& drive = *found->second;
  const wire::RequestHeaderView header{block};
  const bool sends_data = (header.ata_flags() & wire::kAtaFlagsDataOut) != 0;
  // The request as the drive sees it; the time-out changes no answer.
  std::string key(reinterpret_cast<const char*>(block), size);
  // The key is copied from the block before sending, because the answer comes back in the same
  // memory. Requests that differ only in their time-out, say 5 and 10, end up with equal keys.
  std::memset(key.data() + wire::kHeaderTimeOutValue, 0, 4);
  if (!sends_data) {
    if (const auto answer = drive.answers.find(key); answer != drive.answers.end()) {
      const Answer& a = answer->second;
      // The key holds the whole block, so a stored answer found by it has exactly `size` bytes and
      // the copy stays in bounds.
      std::memcpy(block, a.block.data(), size);
      *bytes_returned = a.bytes_returned;
      *error = a.error;
      return a.delivered;
    }
  }
  // Release closes the node but leaves the views, so a request through one of them may have to
  // open the node again.
  if (drive.node == kInvalidDrive && !OpenNode(drive)) {
    *error = 0;  // the drive went away since it first opened
    return false;
  }
  ++requests_sent_;
  std::uint32_t returned = 0;
  std::uint32_t code = 0;
  const bool delivered = target().DeliverAtaRequest(drive.node, block, size, &returned, &code);
  *bytes_returned = returned;
  *error = code;
  if (!delivered && code == platform::kErrorNotAtaDevice) drive.not_ata = true;
  if (!sends_data) {
    Answer& a = drive.answers[std::move(key)];
    a.delivered = delivered;
    a.bytes_returned = returned;
    a.error = code;
    a.block.assign(block, block + size);
  }
  return delivered;
}

void PageCache::CloseDrive(DriveHandle view) {
  if (views_.erase(view) == 0) target().CloseDrive(view);
}

void PageCache::Release(std::int32_t index) {
  for (auto it = drives_.begin(); it != drives_.end();) {
    Drive& drive = *it->second;
    if (drive.index != index) {
      ++it;
      continue;
    }
    if (drive.node != kInvalidDrive) target().CloseDrive(drive.node);
    drive.node = kInvalidDrive;
    drive.answers.clear();
    drive.not_ata = false;
    drive.open_failure.clear();
    bool viewed = false;
    for (const auto& [view, viewed_drive] : views_) viewed = viewed || viewed_drive == &drive;
    // The view map holds plain pointers to entries, so an entry with a view out is reset in place;
    // erasing it would leave that view dangling.
    if (viewed) {
      drive.opened = false;
      drive.open_failed = false;
      ++it;
    } else {
      it = drives_.erase(it);
    }
  }
}

std::string PageCache::OpenFailure(std::int32_t index) const {
  for (const auto& [key, drive] : drives_) {
    // The text stays empty for a drive the system's list ruled out and for a wide path, as neither
    // route asks the backend for a reason.
    if (drive->index == index && drive->open_failed && !drive->open_failure.empty()) {
      return drive->open_failure;
    }
  }
  return {};
}

bool PageCache::RejectsPassThrough(std::int32_t index) const {
  for (const auto& [key, drive] : drives_) {
    if (drive->index == index && drive->not_ata) return true;
  }
  return false;
}

const std::optional<std::vector<std::int32_t>>& PageCache::PresentDrives() {
  if (!present_asked_) {
    present_ = target().ListDrives();
    present_asked_ = true;
  }
  return present_;
}

void PageCache::KnowPresentDrives(std::optional<std::vector<std::int32_t>> present) {
  present_ = std::move(present);
  present_asked_ = true;
}

bool PageCache::MayBePresent(const std::optional<std::int32_t>& index) const {
  // A path without a drive index, or a system that gives no list, rules nothing out. A list that
  // is present but empty rules out every index.
  if (!index || !present_) return true;
  return std::find(present_->begin(), present_->end(), *index) != present_->end();
}

platform::VolumeSnapshot& PageCache::Volumes() {
  if (volumes_ == nullptr) volumes_ = target().SnapshotVolumes();
  return *volumes_;
}

std::string PageCache::MountPoint(char letter) { return Volumes().MountPoint(letter); }

bool PageCache::GetVolumeDiskNumber(char letter, std::uint32_t* disk) {
  auto found = disk_numbers_.find(letter);
  if (found == disk_numbers_.end()) {
    std::uint32_t number = 0;
    // A failed query is stored as an empty optional, so it too is asked once per letter; the
    // clusters below are kept the same way.
    std::optional<std::uint32_t> answer;
    if (Volumes().GetVolumeDiskNumber(letter, &number)) answer = number;
    found = disk_numbers_.emplace(letter, answer).first;
  }
  if (!found->second) return false;
  *disk = *found->second;
  return true;
}

bool PageCache::GetVolumeClusters(char letter, platform::ClusterFigures* figures) {
  auto found = clusters_.find(letter);
  if (found == clusters_.end()) {
    platform::ClusterFigures answer;
    std::optional<platform::ClusterFigures> kept;
    if (Volumes().GetVolumeClusters(letter, &answer)) kept = answer;
    found = clusters_.emplace(letter, kept).first;
  }
  if (!found->second) return false;
  *figures = *found->second;
  return true;
}

}  // namespace orvane::report
