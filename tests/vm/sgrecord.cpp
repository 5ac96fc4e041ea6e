// Records what SG_IO answers to the library's ATA PASS-THROUGH commands on
// one node, in the format of tests/fixtures/sat (a "cdb", an "sg" and a
// "sense" line per command, with the first bytes of the data area as a
// note), so that real answers, through the guest's USB bridge too, become
// fixtures of the SAT tests.
//
//   orvane_vm_sgrecord /dev/sgN
#include <fcntl.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

struct Command {
  const char* name;
  std::uint8_t cdb[16];
  unsigned char length;
};

// As the library builds them (src/platform/sat/sat.cpp).
const Command kCommands[] = {
    {"IDENTIFY DEVICE", {0x85, 0x08, 0x0E, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0xEC, 0}, 16},
    {"SMART READ DATA", {0x85, 0x08, 0x0E, 0, 0xD0, 0, 1, 0, 0, 0, 0x4F, 0, 0xC2, 0, 0xB0, 0}, 16},
    {"READ LOG EXT log 0x00 page 0",
     {0x85, 0x09, 0x0E, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0x2F, 0},
     16},
    {"TRUSTED RECEIVE protocol 1 SP 0x0100",
     {0x85, 0x08, 0x0E, 0, 0x01, 0, 1, 0, 0, 0, 0x01, 0, 0, 0, 0x5C, 0},
     16},
    {"IDENTIFY DEVICE as ATA PASS-THROUGH (12)",
     {0xA1, 0x08, 0x0E, 0, 1, 0, 0, 0, 0, 0xEC, 0, 0},
     12},
};

void PrintHex(const char* label, const std::uint8_t* bytes, std::size_t n) {
  std::printf("%s", label);
  for (std::size_t i = 0; i < n; ++i) std::printf(" %02x", bytes[i]);
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s /dev/sgN\n", argv[0]);
    return 2;
  }
  const int fd = open(argv[1], O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    std::fprintf(stderr, "open %s: %s\n", argv[1], std::strerror(errno));
    return 1;
  }
  int n = 0;
  for (const Command& c : kCommands) {
    std::uint8_t data[512] = {};
    std::uint8_t sense[64] = {};
    std::uint8_t cdb[16];
    std::memcpy(cdb, c.cdb, sizeof cdb);
    sg_io_hdr_t io{};
    io.interface_id = 'S';
    io.cmdp = cdb;
    io.cmd_len = c.length;
    io.dxfer_direction = SG_DXFER_FROM_DEV;
    io.dxferp = data;
    io.dxfer_len = sizeof data;
    io.sbp = sense;
    io.mx_sb_len = sizeof sense;
    io.timeout = 30000;
    std::printf("\n# %d) %s\n", ++n, c.name);
    if (ioctl(fd, SG_IO, &io) != 0) {
      std::printf("# SG_IO failed: %s\n", std::strerror(errno));
      continue;
    }
    PrintHex("cdb  ", cdb, c.length);
    std::printf("sg    scsi_status=0x%x host_status=0x%x driver_status=0x%x info=0x%x resid=%d\n",
                io.status, io.host_status, io.driver_status, io.info, io.resid);
    PrintHex("sense", sense, io.sb_len_wr);
    PrintHex("# data", data, 16);
  }
  close(fd);
  return 0;
}
