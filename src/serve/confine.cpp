// The kernel's confinement of orvane-exporter's two processes.
#include "serve/confine.h"

#include <grp.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/sched.h>
#include <linux/seccomp.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

// Under AddressSanitizer the leak check at exit reads /proc and ptraces the
// process' threads, which the serving side's confinement refuses.
#if defined(__SANITIZE_ADDRESS__)
#define ORVANE_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORVANE_LEAK_CHECK 1
#endif
#endif
#ifdef ORVANE_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

namespace orvane::serve {
namespace {

std::string Errno(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

#if defined(__x86_64__)
constexpr std::uint32_t kNativeArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t kNativeArch = AUDIT_ARCH_AARCH64;
#else
constexpr std::uint32_t kNativeArch = 0;  // no filter on this architecture
#endif

// The system calls the serving side is refused.
std::vector<long> ServingSideRefusals() {
  return {
#ifdef __NR_open
      __NR_open,
#endif
#ifdef __NR_creat
      __NR_creat,
#endif
      __NR_openat,
#ifdef __NR_openat2
      __NR_openat2,
#endif
      __NR_open_by_handle_at,
      __NR_name_to_handle_at,
      __NR_truncate,
      // A descriptor it was handed (a log file) is not cut short either.
      __NR_ftruncate,
      __NR_fallocate,
#ifdef __NR_rename
      __NR_rename,
#endif
#ifdef __NR_renameat
      __NR_renameat,
#endif
      __NR_renameat2,
#ifdef __NR_link
      __NR_link,
#endif
      __NR_linkat,
#ifdef __NR_symlink
      __NR_symlink,
#endif
      __NR_symlinkat,
#ifdef __NR_unlink
      __NR_unlink,
#endif
      __NR_unlinkat,
#ifdef __NR_mkdir
      __NR_mkdir,
#endif
      __NR_mkdirat,
#ifdef __NR_rmdir
      __NR_rmdir,
#endif
#ifdef __NR_mknod
      __NR_mknod,
#endif
      __NR_mknodat,
#ifdef __NR_chmod
      __NR_chmod,
#endif
      __NR_fchmodat,
#ifdef __NR_fchmodat2
      __NR_fchmodat2,
#endif
#ifdef __NR_chown
      __NR_chown,
#endif
#ifdef __NR_lchown
      __NR_lchown,
#endif
      __NR_fchownat,
#ifdef __NR_utime
      __NR_utime,
#endif
#ifdef __NR_utimes
      __NR_utimes,
#endif
#ifdef __NR_futimesat
      __NR_futimesat,
#endif
      __NR_utimensat,
      __NR_setxattr,
      __NR_lsetxattr,
      __NR_removexattr,
      __NR_lremovexattr,
      __NR_execve,
      __NR_execveat,
      __NR_ptrace,
      __NR_process_vm_readv,
      __NR_process_vm_writev,
#ifdef __NR_pidfd_getfd
      __NR_pidfd_getfd,
#endif
#ifdef __NR_io_uring_setup
      __NR_io_uring_setup,
      __NR_io_uring_enter,
      __NR_io_uring_register,
#endif
#ifdef __NR_open_tree
      __NR_open_tree,
      __NR_move_mount,
      __NR_fsopen,
      __NR_fsconfig,
      __NR_fsmount,
      __NR_fspick,
#endif
      __NR_mount,
      __NR_umount2,
      __NR_chroot,
      __NR_pivot_root,
      __NR_acct,
      __NR_swapon,
      __NR_swapoff,
      // No namespace of its own (a user and network namespace would give
      // it raw sockets), nor another's.
      __NR_unshare,
      __NR_setns,
  };
}

constexpr std::uint32_t kRefuse = SECCOMP_RET_ERRNO | (EACCES & SECCOMP_RET_DATA);

// The namespaces a clone() could create.
constexpr std::uint32_t kNewNamespaces = CLONE_NEWNS | CLONE_NEWCGROUP | CLONE_NEWUTS |
                                         CLONE_NEWIPC | CLONE_NEWUSER | CLONE_NEWPID | CLONE_NEWNET;

// A filter: system calls of another architecture refused, then each of
// `refused` refused, and socket() allowed only for the families in
// `socket_allowed` (when `socket_allowed_only`) or refused for those in
// `socket_refused`. With `serving`, also: the ioctls that type into a
// terminal (TIOCSTI, TIOCLINUX), a clone() that makes a namespace, clone3
// (ENOSYS: the C library then starts its threads by clone()), and memory
// mapped or made writable and executable at once.
bool InstallFilter(const std::vector<long>& refused, const std::vector<int>& socket_allowed,
                   const std::vector<int>& socket_refused, bool serving, std::string* error) {
  if (kNativeArch == 0) return true;
  std::vector<sock_filter> program;
  const auto stmt = [&](std::uint16_t code, std::uint32_t k) {
    program.push_back(BPF_STMT(code, k));
  };
  const auto jump = [&](std::uint16_t code, std::uint32_t k, std::uint8_t jt, std::uint8_t jf) {
    program.push_back(BPF_JUMP(code, k, jt, jf));
  };
  stmt(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch));
  jump(BPF_JMP | BPF_JEQ | BPF_K, kNativeArch, 1, 0);
  stmt(BPF_RET | BPF_K, kRefuse);
  stmt(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr));
#if defined(__x86_64__)
  // The x32 numbers of the same calls.
  jump(BPF_JMP | BPF_JGE | BPF_K, 0x40000000U, 0, 1);
  stmt(BPF_RET | BPF_K, kRefuse);
#endif
  for (const long nr : refused) {
    jump(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(nr), 0, 1);
    stmt(BPF_RET | BPF_K, kRefuse);
  }
  // The low word of argument `i` (both architectures here are
  // little-endian).
  const auto argument = [](int i) {
    return static_cast<std::uint32_t>(offsetof(seccomp_data, args) +
                                      8 * static_cast<std::size_t>(i));
  };
  if (serving) {
    jump(BPF_JMP | BPF_JEQ | BPF_K, __NR_ioctl, 0, 5);
    stmt(BPF_LD | BPF_W | BPF_ABS, argument(1));
    jump(BPF_JMP | BPF_JEQ | BPF_K, TIOCSTI, 2, 0);
    jump(BPF_JMP | BPF_JEQ | BPF_K, TIOCLINUX, 1, 0);
    stmt(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
    stmt(BPF_RET | BPF_K, kRefuse);
    jump(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone, 0, 4);
    stmt(BPF_LD | BPF_W | BPF_ABS, argument(0));
    jump(BPF_JMP | BPF_JSET | BPF_K, kNewNamespaces, 1, 0);
    stmt(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
    stmt(BPF_RET | BPF_K, kRefuse);
#ifdef __NR_clone3
    jump(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone3, 0, 1);
    stmt(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA));
#endif
    for (const long nr : {static_cast<long>(__NR_mmap), static_cast<long>(__NR_mprotect),
                          static_cast<long>(__NR_pkey_mprotect)}) {
      jump(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(nr), 0, 5);
      stmt(BPF_LD | BPF_W | BPF_ABS, argument(2));
      stmt(BPF_ALU | BPF_AND | BPF_K, PROT_WRITE | PROT_EXEC);
      jump(BPF_JMP | BPF_JEQ | BPF_K, PROT_WRITE | PROT_EXEC, 1, 0);
      stmt(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
      stmt(BPF_RET | BPF_K, kRefuse);
    }
  }
  // socket(family, ...): the family is the low word of the first argument
  // (both architectures here are little-endian).
  const std::vector<int>& families = socket_allowed.empty() ? socket_refused : socket_allowed;
  const std::uint32_t on_match = socket_allowed.empty() ? kRefuse : SECCOMP_RET_ALLOW;
  const std::uint32_t otherwise = socket_allowed.empty() ? SECCOMP_RET_ALLOW : kRefuse;
  const auto n = static_cast<std::uint8_t>(families.size());
  jump(BPF_JMP | BPF_JEQ | BPF_K, __NR_socket, 0, static_cast<std::uint8_t>(n + 3));
  stmt(BPF_LD | BPF_W | BPF_ABS, argument(0));
  for (std::uint8_t i = 0; i < n; ++i) {
    // Matched: to the on_match return, past the rest and `otherwise`.
    jump(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(families[i]),
         static_cast<std::uint8_t>(n - i), 0);
  }
  stmt(BPF_RET | BPF_K, otherwise);
  stmt(BPF_RET | BPF_K, on_match);
  stmt(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
  sock_fprog fprog{static_cast<unsigned short>(program.size()), program.data()};
  if (prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &fprog) != 0) {
    *error = Errno("seccomp");
    return false;
  }
  return true;
}

// Landlock, by the kernel's ABI version: the attribute grew with it.
struct LandlockRuleset {
  std::uint64_t handled_access_fs = 0;
  std::uint64_t handled_access_net = 0;
  std::uint64_t scoped = 0;
};

// A domain with no rule: no file may be opened, made or removed by path.
// 0 when the kernel has no Landlock, the ABI version when it holds, -1 on
// a failure (*error).
long ConfineByLandlock(std::string* error) {
#ifdef SYS_landlock_create_ruleset
  const long abi = syscall(SYS_landlock_create_ruleset, nullptr, 0, 1U /* VERSION */);
  if (abi < 1) return 0;  // ENOSYS, or EOPNOTSUPP when it is built but off
  LandlockRuleset ruleset;
  ruleset.handled_access_fs = (1ULL << 13) - 1;           // ABI 1: execute .. make_sym
  if (abi >= 2) ruleset.handled_access_fs |= 1ULL << 13;  // refer
  if (abi >= 3) ruleset.handled_access_fs |= 1ULL << 14;  // truncate
  if (abi >= 5) ruleset.handled_access_fs |= 1ULL << 15;  // ioctl on devices
  std::size_t size = sizeof ruleset.handled_access_fs;
  // No TCP connection out, to loopback services either (ABI 4); it binds
  // and accepts as before.
  if (abi >= 4) {
    ruleset.handled_access_net = 1ULL << 1;  // connect_tcp
    size += sizeof ruleset.handled_access_net;
  }
  if (abi >= 6) {
    ruleset.scoped = 0x1 | 0x2;  // abstract UNIX sockets and signals out of the domain
    size += sizeof ruleset.scoped;
  }
  const long fd = syscall(SYS_landlock_create_ruleset, &ruleset, size, 0U);
  if (fd < 0) {
    *error = Errno("landlock_create_ruleset");
    return -1;
  }
  const long done = syscall(SYS_landlock_restrict_self, fd, 0U);
  const int saved = errno;
  close(static_cast<int>(fd));
  if (done != 0) {
    errno = saved;
    *error = Errno("landlock_restrict_self");
    return -1;
  }
  return abi;
#else
  (void)error;
  return 0;
#endif
}

}  // namespace

bool ConfineServingSide(std::string* summary, std::string* error) {
  summary->clear();
#ifdef ORVANE_LEAK_CHECK
  // So it runs now, once, and not at exit, where it could not.
  __lsan_do_leak_check();
#endif
  if (geteuid() == 0 || getuid() == 0) {
    uid_t uid = 65534;
    gid_t gid = 65534;
    if (const passwd* pw = getpwnam("nobody"); pw != nullptr && pw->pw_uid != 0) {
      uid = pw->pw_uid;
      gid = pw->pw_gid;
    }
    if (setgroups(0, nullptr) != 0 || setresgid(gid, gid, gid) != 0 ||
        setresuid(uid, uid, uid) != 0) {
      *error = Errno("dropping root");
      return false;
    }
    if (setuid(0) == 0) {
      *error = "dropping root: still root";
      return false;
    }
  }
  // Not root, it keeps its groups (the `disk` group of the unit): dropping
  // them takes CAP_SETGID, which it has not, and setgroups is a call the
  // unit's system call filter ends the process for. Landlock and the
  // filter below hold without it.
  *summary = "uid " + std::to_string(getuid());
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
    *error = Errno("no_new_privs");
    return false;
  }
  const long abi = ConfineByLandlock(error);
  if (abi < 0) return false;
  *summary += abi > 0 ? ", landlock ABI " + std::to_string(abi) : ", no landlock";
  if (!InstallFilter(ServingSideRefusals(), {AF_INET, AF_INET6}, {}, true, error)) return false;
  if (kNativeArch != 0) *summary += ", seccomp";
  return true;
}

bool ConfineReadingSide(std::string* error) {
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
    *error = Errno("no_new_privs");
    return false;
  }
  return InstallFilter({}, {}, {AF_INET, AF_INET6, AF_PACKET}, false, error);
}

}  // namespace orvane::serve
