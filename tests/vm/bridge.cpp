// A USB mass-storage bridge for the test guest: a Bulk-Only Transport device
// on FunctionFS (over the dummy_hcd loopback controller) that hands every CDB
// it receives through SG_IO to a disk's SCSI generic node, as a USB-to-SATA
// bridge hands it to its SATA drive. The guest's usb-storage driver binds it,
// and the disk appears a second time, on the USB bus.
//
//   orvane_vm_bridge FFS_DIR SG_NODE MODE
//
// FFS_DIR is a mounted functionfs instance (ep0 there); MODE says how the
// bridge behaves, as bridges in the field do:
//   normal         the drive's SCSI status and sense, the residue of SG_IO;
//   empty-sense    a failed command answered with empty sense (NO SENSE,
//                  no ATA status return);
//   only-12        ATA PASS-THROUGH (16) refused as an invalid opcode; (12)
//                  passed on;
//   ignore-length  the transfer length of neither the CDB nor the drive
//                  counted: the whole CBW length moved, a residue of 0
//                  reported whatever arrived. (The CDB goes to the drive as
//                  it came: libata, like such a bridge, takes the length
//                  from the request and not from the CDB's T_LENGTH and
//                  COUNT, and it refuses a data command whose T_LENGTH is
//                  cleared.)
// Whatever the mode, the data phase of a data-in command moves the bridge's
// buffer, which holds the last data that arrived (as a bridge's RAM does).
// It runs until killed; the host's resets and disconnections are waited out.
#include <fcntl.h>
#include <linux/usb/ch9.h>
#include <linux/usb/functionfs.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

enum class Mode { kNormal, kEmptySense, kOnly12, kIgnoreLength };

constexpr std::uint32_t kCbwSignature = 0x43425355;  // "USBC"
constexpr std::uint32_t kCswSignature = 0x53425355;  // "USBS"
constexpr std::size_t kCbwSize = 31;
constexpr std::size_t kCswSize = 13;
constexpr std::uint32_t kMaxTransfer = 1u << 20;

std::uint32_t Le32(const std::uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
void PutLe32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The FunctionFS descriptors: one interface, mass storage, SCSI transparent
// command set, Bulk-Only Transport; a bulk IN and a bulk OUT endpoint, at
// full and high speed.
struct __attribute__((packed)) Endpoints {
  usb_interface_descriptor interface;
  usb_endpoint_descriptor_no_audio in;
  usb_endpoint_descriptor_no_audio out;
};
struct __attribute__((packed)) Descriptors {
  usb_functionfs_descs_head_v2 header;
  std::uint32_t fs_count;
  std::uint32_t hs_count;
  Endpoints fs;
  Endpoints hs;
};

Endpoints EndpointsOf(std::uint16_t max_packet) {
  Endpoints e{};
  e.interface.bLength = sizeof e.interface;
  e.interface.bDescriptorType = USB_DT_INTERFACE;
  e.interface.bNumEndpoints = 2;
  e.interface.bInterfaceClass = USB_CLASS_MASS_STORAGE;
  e.interface.bInterfaceSubClass = 0x06;  // SCSI transparent
  e.interface.bInterfaceProtocol = 0x50;  // Bulk-Only
  e.interface.iInterface = 1;
  e.in.bLength = sizeof e.in;
  e.in.bDescriptorType = USB_DT_ENDPOINT;
  e.in.bEndpointAddress = 1 | USB_DIR_IN;
  e.in.bmAttributes = USB_ENDPOINT_XFER_BULK;
  e.in.wMaxPacketSize = max_packet;
  e.out = e.in;
  e.out.bEndpointAddress = 2 | USB_DIR_OUT;
  return e;
}

bool WriteAll(int fd, const void* data, std::size_t size) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool ReadAll(int fd, void* data, std::size_t size) {
  auto* p = static_cast<std::uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = read(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool WriteDescriptors(int ep0) {
  Descriptors d{};
  d.header.magic = FUNCTIONFS_DESCRIPTORS_MAGIC_V2;
  d.header.length = sizeof d;
  d.header.flags = FUNCTIONFS_HAS_FS_DESC | FUNCTIONFS_HAS_HS_DESC;
  d.fs_count = 3;
  d.hs_count = 3;
  d.fs = EndpointsOf(64);
  d.hs = EndpointsOf(512);
  if (!WriteAll(ep0, &d, sizeof d)) return false;
  static const char kName[] = "Orvane VM bridge";
  struct __attribute__((packed)) {
    usb_functionfs_strings_head header;
    std::uint16_t language;
    char name[sizeof kName];
  } s{};
  s.header.magic = FUNCTIONFS_STRINGS_MAGIC;
  s.header.length = sizeof s;
  s.header.str_count = 1;
  s.header.lang_count = 1;
  s.language = 0x0409;
  std::memcpy(s.name, kName, sizeof kName);
  return WriteAll(ep0, &s, sizeof s);
}

// The control requests of the interface: Get Max LUN (one LUN) and
// Bulk-Only Mass Storage Reset; anything else is stalled.
void ServeEp0(int ep0) {
  usb_functionfs_event events[4];
  for (;;) {
    const ssize_t n = read(ep0, events, sizeof events);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    for (std::size_t i = 0; i < static_cast<std::size_t>(n) / sizeof events[0]; ++i) {
      if (events[i].type != FUNCTIONFS_SETUP) continue;
      const usb_ctrlrequest& setup = events[i].u.setup;
      if (setup.bRequest == 0xFE && (setup.bRequestType & USB_DIR_IN) != 0) {
        const std::uint8_t max_lun = 0;
        (void)!write(ep0, &max_lun, 1);
      } else if (setup.bRequest == 0xFF && (setup.bRequestType & USB_DIR_IN) == 0) {
        (void)!read(ep0, nullptr, 0);
      } else if ((setup.bRequestType & USB_DIR_IN) != 0) {
        (void)!read(ep0, nullptr, 0);  // the wrong direction stalls
      } else {
        (void)!write(ep0, nullptr, 0);
      }
    }
  }
}

struct Reply {
  std::uint8_t status = 0;  // SCSI status
  std::uint32_t residue = 0;
};

class Bridge {
 public:
  Bridge(int sg, Mode mode) : sg_(sg), mode_(mode), buffer_(kMaxTransfer, 0) {}

  // Carries out one command; the data of a data-in command is in buffer_.
  Reply Run(std::uint8_t* cdb, std::size_t cdb_length, bool data_in, std::uint32_t length) {
    Reply reply;
    if (cdb[0] == 0x03) {  // REQUEST SENSE: the sense of the last command
      const std::size_t n = std::min<std::size_t>(sense_.size(), length);
      std::memcpy(buffer_.data(), sense_.data(), n);
      reply.residue = length - static_cast<std::uint32_t>(n);
      sense_.assign(18, 0);
      sense_[0] = 0x70;
      sense_[7] = 10;
      return reply;
    }
    sense_.assign(18, 0);
    sense_[0] = 0x70;
    sense_[7] = 10;
    if (mode_ == Mode::kOnly12 && cdb[0] == 0x85) {
      // ILLEGAL REQUEST, INVALID COMMAND OPERATION CODE.
      sense_ = {0x70, 0, 0x05, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x20, 0, 0, 0, 0, 0};
      reply.status = 0x02;
      reply.residue = length;
      return reply;
    }

    std::uint8_t sense[96] = {};
    sg_io_hdr_t io{};
    io.interface_id = 'S';
    io.cmdp = cdb;
    io.cmd_len = static_cast<unsigned char>(cdb_length);
    io.dxfer_direction = length == 0 ? SG_DXFER_NONE
                         : data_in   ? SG_DXFER_FROM_DEV
                                     : SG_DXFER_TO_DEV;
    // The data comes in a buffer of its own: what the drive does not send
    // leaves the bridge's buffer as it was.
    std::vector<std::uint8_t> data(length);
    if (!data_in) std::memcpy(data.data(), buffer_.data(), length);
    io.dxferp = length == 0 ? nullptr : data.data();
    io.dxfer_len = length;
    io.sbp = sense;
    io.mx_sb_len = sizeof sense;
    io.timeout = 60000;
    if (ioctl(sg_, SG_IO, &io) != 0) {
      std::fprintf(stderr, "bridge: SG_IO: %s\n", std::strerror(errno));
      sense_ = {0x70, 0, 0x04, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x44, 0, 0, 0, 0, 0};
      reply.status = 0x02;
      reply.residue = length;
      return reply;
    }
    std::uint32_t moved = length;
    if (io.resid > 0)
      moved -= std::min<std::uint32_t>(static_cast<std::uint32_t>(io.resid), length);
    reply.residue = length - moved;
    reply.status = io.status;
    if (io.host_status != 0 && io.status == 0) reply.status = 0x02;
    // A failed command brings no data: the buffer keeps the last that came.
    if (data_in && reply.status == 0) std::memcpy(buffer_.data(), data.data(), moved);
    if (reply.status == 0x02) {
      sense_.assign(sense, sense + io.sb_len_wr);
      if (sense_.empty() || mode_ == Mode::kEmptySense) {
        sense_.assign(18, 0);
        sense_[0] = 0x70;
        sense_[7] = 10;
      }
    }
    if (mode_ == Mode::kIgnoreLength) reply.residue = 0;
    return reply;
  }

  std::uint8_t* buffer() { return buffer_.data(); }

 private:
  int sg_;
  Mode mode_;
  std::vector<std::uint8_t> buffer_;
  std::vector<std::uint8_t> sense_ = std::vector<std::uint8_t>(18, 0);
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s FFS_DIR SG_NODE normal|empty-sense|only-12|ignore-length\n",
                 argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  const std::string m = argv[3];
  Mode mode = Mode::kNormal;
  if (m == "empty-sense") {
    mode = Mode::kEmptySense;
  } else if (m == "only-12") {
    mode = Mode::kOnly12;
  } else if (m == "ignore-length") {
    mode = Mode::kIgnoreLength;
  } else if (m != "normal") {
    std::fprintf(stderr, "bridge: unknown mode %s\n", m.c_str());
    return 2;
  }
  const int sg = open(argv[2], O_RDWR | O_CLOEXEC);
  if (sg < 0) {
    std::fprintf(stderr, "bridge: open %s: %s\n", argv[2], std::strerror(errno));
    return 1;
  }
  const int ep0 = open((dir + "/ep0").c_str(), O_RDWR | O_CLOEXEC);
  if (ep0 < 0 || !WriteDescriptors(ep0)) {
    std::fprintf(stderr, "bridge: %s/ep0: %s\n", dir.c_str(), std::strerror(errno));
    return 1;
  }
  const int in = open((dir + "/ep1").c_str(), O_RDWR | O_CLOEXEC);
  const int out = open((dir + "/ep2").c_str(), O_RDWR | O_CLOEXEC);
  if (in < 0 || out < 0) {
    std::fprintf(stderr, "bridge: endpoints: %s\n", std::strerror(errno));
    return 1;
  }
  std::printf("bridge: ready, mode %s\n", m.c_str());
  std::fflush(stdout);
  std::thread control(ServeEp0, ep0);
  control.detach();

  Bridge bridge(sg, mode);
  std::uint8_t cbw[512];
  for (;;) {
    const ssize_t n = read(out, cbw, sizeof cbw);
    if (n < 0) {
      if (errno != EINTR) usleep(20000);  // not connected yet, or reset
      continue;
    }
    if (static_cast<std::size_t>(n) != kCbwSize || Le32(cbw) != kCbwSignature) continue;
    const std::uint32_t tag = Le32(cbw + 4);
    std::uint32_t length = Le32(cbw + 8);
    const bool data_in = (cbw[12] & 0x80) != 0;
    std::size_t cdb_length = cbw[14] & 0x1F;
    if (cdb_length == 0 || cdb_length > 16) cdb_length = 16;
    std::uint8_t cdb[16] = {};
    std::memcpy(cdb, cbw + 15, cdb_length);
    std::uint8_t status = 0;
    std::uint32_t residue = 0;
    if (length > kMaxTransfer) {
      status = 2;  // phase error
      residue = length;
      length = 0;
    } else {
      if (!data_in && length > 0 && !ReadAll(out, bridge.buffer(), length)) continue;
      const Reply reply = bridge.Run(cdb, cdb_length, data_in, length);
      status = reply.status == 0 ? 0 : 1;
      residue = reply.residue;
      // The whole length is sent, padded from the buffer, with the residue
      // in the status wrapper.
      if (data_in && length > 0 && !WriteAll(in, bridge.buffer(), length)) continue;
    }
    std::uint8_t csw[kCswSize] = {};
    PutLe32(csw, kCswSignature);
    PutLe32(csw + 4, tag);
    PutLe32(csw + 8, residue);
    csw[12] = status;
    (void)WriteAll(in, csw, sizeof csw);
  }
}
