// no_netlink COMMAND [ARGS...]: runs COMMAND with sockets of the netlink
// family refused with EAFNOSUPPORT, as a service manager's restriction of
// address families refuses them, by a seccomp filter the command inherits.
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

#if defined(__x86_64__)
constexpr unsigned int native_arch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr unsigned int native_arch = AUDIT_ARCH_AARCH64;
#else
#error "no seccomp architecture for this machine"
#endif

constexpr unsigned int load_word = BPF_LD | BPF_W | BPF_ABS;
constexpr unsigned int jump_equal = BPF_JMP | BPF_JEQ | BPF_K;
constexpr unsigned int ret = BPF_RET | BPF_K;

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: no_netlink COMMAND [ARGS...]\n");
        return 2;
    }
    sock_filter filter[] = {
        // Calls of another architecture's numbering are not ours to judge.
        BPF_STMT(load_word, offsetof(seccomp_data, arch)),
        BPF_JUMP(jump_equal, native_arch, 1, 0),
        BPF_STMT(ret, SECCOMP_RET_KILL_PROCESS),
        BPF_STMT(load_word, offsetof(seccomp_data, nr)),
        BPF_JUMP(jump_equal, __NR_socket, 0, 3),
        // The family is the low word of the first argument.
        BPF_STMT(load_word, offsetof(seccomp_data, args[0])),
        BPF_JUMP(jump_equal, AF_NETLINK, 0, 1),
        BPF_STMT(ret, SECCOMP_RET_ERRNO | EAFNOSUPPORT),
        BPF_STMT(ret, SECCOMP_RET_ALLOW),
    };
    sock_fprog program = {static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
        fprintf(stderr, "no_netlink: seccomp: %s\n", strerror(errno));
        return 1;
    }
    execv(argv[1], argv + 1);
    fprintf(stderr, "no_netlink: %s: %s\n", argv[1], strerror(errno));
    return 127;
}
