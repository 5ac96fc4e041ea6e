#include "platform/linux/disk_bus.h"

#include <cctype>
#include <filesystem>
#include <system_error>

namespace orvane::platform::linux_backend {
namespace {

namespace fs = std::filesystem;

// "usb1", "ata12": the prefix and at least one digit, nothing else.
bool Numbered(const std::string& name, const std::string& prefix) {
  if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return false;
  for (std::size_t i = prefix.size(); i < name.size(); ++i) {
    if (std::isdigit(static_cast<unsigned char>(name[i])) == 0) return false;
  }
  return true;
}

}  // namespace

std::string DiskBus(const std::string& root, const std::string& disk) {
  if (disk.empty() || disk == "." || disk == ".." || disk.find('/') != std::string::npos) {
    return {};
  }
  std::error_code ec;
  const fs::path base = fs::canonical(root.empty() ? fs::path("/") : fs::path(root), ec);
  if (ec) return {};
  const fs::path device = fs::canonical(base / "sys/block" / disk / "device", ec);
  if (ec) return {};
  // Only the part below the root counts: a root named "usb1" says nothing.
  const fs::path below = device.lexically_relative(base);
  if (below.empty() || *below.begin() == "..") return {};
  bool ata = false;
  for (const fs::path& part : below) {
    if (Numbered(part.string(), "usb")) return "usb";
    if (Numbered(part.string(), "ata")) ata = true;
  }
  return ata ? "ata" : "scsi";
}

}  // namespace orvane::platform::linux_backend
