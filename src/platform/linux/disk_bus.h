// The bus an sd disk hangs on, as sysfs shows it: the backend sends the same
// commands whatever it is, but a user told that a disk sits behind a USB
// bridge knows why some of its figures may be missing.
#pragma once

#include <string>

namespace orvane::platform::linux_backend {

// "usb" when a USB device is among the ancestors of /sys/block/<disk>/device
// (a USB bridge, by usb-storage or uas), else "ata" when a libata port is
// (ataN), else "scsi" for any other SCSI host; empty when sysfs has no such
// disk or `disk` is not a plain name. root is put before /sys ("" for the
// system's own).
std::string DiskBus(const std::string& root, const std::string& disk);

}  // namespace orvane::platform::linux_backend
