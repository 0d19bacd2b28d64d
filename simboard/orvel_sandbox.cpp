// orvel-sandbox: runs a command in a private mount and network namespace
// dressed up as the board, so that the daemon's fixed paths lead to the
// simulated hardware. Everything it makes lives in those namespaces and
// vanishes with them; the host is never written to.

#include "board_wiring.h"
#include "gpio_sim_state.h"
#include "unique_fd.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <getopt.h>
#include <memory>
#include <set>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

// Parsed options drive one process through three stages: it moves itself into new namespaces and
// builds the mounts and network there, then sets the environment, then forks and waits for the
// command. Helpers report failure by throwing Usage_Error or Setup_Error, which main turns into
// exit statuses. Mount_Builder makes the mounts and remembers which tmpfs instances are its own,
// so that later binds know where they can create paths directly. The order of the build matters:
// host files are opened before a mount covers them, and the user's binds come last. The
// pseudo-terminal master travels as a Unique_Fd from the builder to the forked child.
extern char** environ;

namespace {

constexpr int exit_usage = 2;
constexpr int exit_setup_failed = 1;
constexpr int exit_skipped = 77;

constexpr const char* pty_fd_env = "ORVEL_SIM_PTY_FD";
constexpr const char* gpio_sim_dir = "/dev/orvel-gpio-sim";
// Valid line offsets are thus 0 to 7; create_Chip accepts 1 to 64 lines.
constexpr unsigned int gpio_sim_num_lines = 8;

constexpr const char* help_text =
    "Usage: orvel-sandbox [OPTIONS] -- COMMAND [ARGS...]\n"
    "Runs COMMAND in a private mount and network namespace that looks like the\n"
    "board: a fresh /dev and /run, /usr read-only, loopback up, and what the\n"
    "options add. Nothing on the host changes. Exits with COMMAND's status\n"
    "(128 + N when signal N killed it).\n"
    "\n"
    "  --tty             pseudo-terminal slave at /dev/ttyAMA1; the master is an\n"
    "                    inherited descriptor whose number is in ORVEL_SIM_PTY_FD\n"
    "  --gpio            simulated GPIO chip 0 with 8 lines; sets ORVEL_GPIO_SIM_DIR\n"
    "                    and preloads the GPIO stand-in\n"
    "  --net             eth0 (02:42:c0:00:02:0a, 192.0.2.10/24) on a veth pair with\n"
    "                    its peer at 192.0.2.1/24 and the default route through it\n"
    "  --bind SRC:DST    bind the host's SRC at DST; DST is made inside when missing\n"
    "                    or of the other kind (a file for a directory, a dead link)\n"
    "  --path DIR        put DIR first on PATH (repeatable; first given, first on PATH)\n"
    "  --setenv NAME=VALUE\n"
    "                    set an environment variable for COMMAND\n"
    "  --help            show this text\n"
    "\n"
    "Exit status when the sandbox cannot be built: 1 as root; 77 (skip) when not\n"
    "root and a user namespace cannot provide it. 2 for bad options, 126/127 when\n"
    "COMMAND cannot be run.\n";

// A bad command line: exit 2 with the reason.
class Usage_Error : public std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A sandbox that could not be built: exit 1 (or 77 without root).
class Setup_Error : public std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Reads errno, so it belongs directly after the failing call. Failures that leave no meaningful
// errno throw Setup_Error themselves.
[[noreturn]] void fail(const std::string& what) { throw Setup_Error(what + ": " + strerror(errno)); }

struct Bind {
    std::string source;
    std::string target;
};

struct Options {
    bool help = false;
    bool tty = false;
    bool gpio = false;
    bool net = false;
    std::vector<Bind> binds;
    std::vector<std::string> paths;
    std::vector<std::pair<std::string, std::string>> variables;
    // The pointers lead into main's argv and are not owned here. parse_Options adds the closing
    // null after its check for a missing command.
    std::vector<char*> command; // null-terminated for execvp
};

// Works on the text alone and follows no links: "/mnt//a/../b/" becomes "/mnt/b". The trailing
// slash has to go because make_Target asks for the parent path, and the parent of "/mnt/b/" would
// be "/mnt/b" itself. A lone "/" is kept for parse_Bind to refuse.
std::string normalise_Target(const std::string& target)
{
    std::string path = std::filesystem::path(target).lexically_normal().string();
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

Bind parse_Bind(const std::string& text)
{
    // The first colon splits, so SRC cannot contain one but DST can: "a:b:c" gives source "a" and
    // target "b:c".
    const size_t colon = text.find(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size())
        throw Usage_Error("--bind wants SRC:DST, got '" + text + "'");
    Bind bind{text.substr(0, colon), normalise_Target(text.substr(colon + 1))};
    // front() needs a non-empty string. An empty DST was refused above, and normalising a
    // non-empty path leaves at least ".".
    if (bind.target.front() != '/')
        throw Usage_Error("--bind target must be an absolute path, got '" + bind.target + "'");
    // Checked after normalising, so "/mnt/.." is refused as well.
    if (bind.target == "/")
        throw Usage_Error("--bind cannot cover /");
    return bind;
}

std::pair<std::string, std::string> parse_Variable(const std::string& text)
{
    const size_t equals = text.find('=');
    if (equals == std::string::npos || equals == 0)
        throw Usage_Error("--setenv wants NAME=VALUE, got '" + text + "'");
    // Only the first '=' splits: "A=b=c" sets A to "b=c", and "A=" sets it to an empty string.
    return {text.substr(0, equals), text.substr(equals + 1)};
}

Options parse_Options(int argc, char** argv)
{
    // Starting at 1 keeps these clear of 0, which getopt_long returns for options that set a flag,
    // while the small values cannot collide with its ':' and '?' error returns.
    enum { TTY = 1, GPIO, NET, BIND, PATH, SETENV, HELP };
    static const option long_options[] = {
        {"tty", no_argument, nullptr, TTY},         {"gpio", no_argument, nullptr, GPIO},
        {"net", no_argument, nullptr, NET},         {"bind", required_argument, nullptr, BIND},
        {"path", required_argument, nullptr, PATH}, {"setenv", required_argument, nullptr, SETENV},
        {"help", no_argument, nullptr, HELP},       {nullptr, 0, nullptr, 0},
    };
    Options options;
    // Keeps getopt_long from printing its own messages; the exceptions below carry them. The ':'
    // in the option string makes a missing argument come back as ':' instead of '?'.
    opterr = 0;
    int choice;
    // '+': stop at COMMAND so that its own options stay its own.
    while ((choice = getopt_long(argc, argv, "+:", long_options, nullptr)) != -1) {
        switch (choice) {
        case TTY:
            options.tty = true;
            break;
        case GPIO:
            options.gpio = true;
            break;
        case NET:
            options.net = true;
            break;
        case BIND:
            options.binds.push_back(parse_Bind(optarg));
            break;
        case PATH:
            // Made absolute against the launcher's working directory, so the entry keeps its
            // meaning when COMMAND changes directory.
            options.paths.push_back(std::filesystem::absolute(optarg).lexically_normal().string());
            break;
        case SETENV:
            options.variables.push_back(parse_Variable(optarg));
            break;
        case HELP:
            options.help = true;
            break;
        case ':':
            throw Usage_Error(std::string("option ") + argv[optind - 1] + " requires an argument");
        default:
            throw Usage_Error(std::string("unrecognized option '") + argv[optind - 1] + "'");
        }
    }
    for (int i = optind; i < argc; ++i)
        options.command.push_back(argv[i]);
    if (options.command.empty() && !options.help)
        throw Usage_Error("no command given");
    // Has to follow the emptiness check, which this null would otherwise defeat.
    options.command.push_back(nullptr);
    return options;
}

// The kernel resolves this link straight to the open file, so a mount can still use it as its
// source after another mount has covered the original path. It needs /proc to be mounted.
std::string fd_Path(const Unique_Fd& fd) { return "/proc/self/fd/" + std::to_string(fd.get()); }

Unique_Fd open_Path(const std::string& path)
{
    // O_PATH takes a reference without opening the device or needing read permission. A plain open
    // of /dev/tty, for example, fails in a process without a controlling terminal.
    Unique_Fd fd(open(path.c_str(), O_PATH | O_CLOEXEC));
    if (!fd.is_Valid())
        fail("cannot open " + path);
    return fd;
}

void write_File(const std::string& path, const std::string& text)
{
    // There is no O_CREAT, so the file must exist. The text goes out in a single write, as the
    // kernel demands for the id maps, and a short write counts as failure.
    Unique_Fd fd(open(path.c_str(), O_WRONLY | O_CLOEXEC));
    if (!fd.is_Valid() || write(fd.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        fail("cannot write " + path);
}

void make_Empty_File(const std::string& path)
{
    // The file serves as a mount point, since a bind of anything but a directory needs a target
    // that is not one. O_EXCL turns an existing path into an error.
    Unique_Fd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!fd.is_Valid())
        fail("cannot create " + path);
}

void make_Directory(const std::string& path, mode_t mode)
{
    if (mkdir(path.c_str(), mode) != 0)
        fail("cannot create " + path);
}

void make_Symlink(const std::string& link_target, const std::string& path)
{
    if (symlink(link_target.c_str(), path.c_str()) != 0)
        fail("cannot create " + path);
}

void mount_Filesystem(const char* type, const std::string& target, unsigned long flags,
                      const std::string& data)
{
    if (mount(type, target.c_str(), type, flags, data.c_str()) != 0)
        fail(std::string("cannot mount ") + type + " on " + target);
}

// MS_REC carries the mounts below source along, so a bound directory looks
// as it does on the host.
void bind_Mount(const std::string& source, const std::string& target)
{
    if (mount(source.c_str(), target.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
        fail("cannot bind " + source + " at " + target);
}

// A remount keeps these as they are; in a user namespace it may not clear
// them.
unsigned long get_Mount_Flags(const std::string& path)
{
    struct statvfs fs;
    if (statvfs(path.c_str(), &fs) != 0)
        fail("cannot read the mount flags of " + path);
    static const std::pair<unsigned long, unsigned long> kept[] = {
        {ST_NOSUID, MS_NOSUID},   {ST_NODEV, MS_NODEV},           {ST_NOEXEC, MS_NOEXEC},
        {ST_NOATIME, MS_NOATIME}, {ST_NODIRATIME, MS_NODIRATIME}, {ST_RELATIME, MS_RELATIME},
    };
    unsigned long flags = 0;
    for (const auto& flag : kept) {
        if (fs.f_flag & flag.first)
            flags |= flag.second;
    }
    return flags;
}

struct stat stat_Path(const std::string& path)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        fail("cannot stat " + path);
    return st;
}

// Not root: a user namespace maps the caller to root, which owns the new
// mount and network namespaces.
void enter_Namespaces(bool as_root)
{
    if (as_root) {
        if (unshare(CLONE_NEWNS | CLONE_NEWNET) != 0)
            fail("cannot create the mount and network namespaces");
        return;
    }
    // Read before unshare: inside the new user namespace the ids show as the overflow id until the
    // maps are written.
    const uid_t uid = getuid();
    const gid_t gid = getgid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS | CLONE_NEWNET) != 0)
        fail("cannot create a user namespace with mount and network namespaces");
    // The kernel refuses a gid_map from an unprivileged process until setgroups is denied, so this
    // comes before the maps.
    write_File("/proc/self/setgroups", "deny");
    // The fields are inside id, outside id and length: for uid 1000, "0 1000 1" makes that one
    // user root inside.
    write_File("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
    write_File("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
}

// Takes its arguments by value because it puts the program in front of them and hands out writable
// pointers to their text. It must run after enter_Namespaces, or it would change the host's
// interfaces.
void run_Ip(std::vector<std::string> args)
{
    // PATH is not consulted, so ip is found even when an ordinary user's PATH leaves out the sbin
    // directories.
    static const char* const candidates[] = {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"};
    const char* ip = nullptr;
    for (const char* candidate : candidates) {
        if (access(candidate, X_OK) == 0) {
            ip = candidate;
            break;
        }
    }
    if (ip == nullptr)
        throw Setup_Error("cannot find ip (package iproute2)");

    args.insert(args.begin(), ip);
    // These pointers lead into the strings of args, so args must not change from here on; that is
    // why the program is inserted first.
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    std::string line;
    for (size_t i = 1; i < args.size(); ++i)
        line += (i > 1 ? " " : "") + args[i];
    pid_t pid;
    // posix_spawn returns its error instead of setting errno, so the result is stored there for
    // fail to report. The child gets the caller's environment, as set_Environment has not run yet.
    errno = posix_spawn(&pid, ip, nullptr, nullptr, argv.data(), environ);
    if (errno != 0)
        fail("cannot run ip " + line);
    int status;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            fail("cannot wait for ip " + line);
    }
    // A non-zero exit or a death by signal leaves nothing useful in errno, hence the direct throw.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw Setup_Error("ip " + line + " failed");
}

void set_Up_Network(bool with_eth0)
{
    // A new network namespace starts with its loopback interface down.
    run_Ip({"link", "set", "lo", "up"});
    if (!with_eth0)
        return;
    // Both ends stay in the namespace: a real link with real ioctls and
    // routes, and no traffic can leave.
    run_Ip(
        {"link", "add", "eth0", "address", "02:42:c0:00:02:0a", "type", "veth", "peer", "name", "eth0-peer"});
    run_Ip({"address", "add", "192.0.2.10/24", "dev", "eth0"});
    run_Ip({"address", "add", "192.0.2.1/24", "dev", "eth0-peer"});
    run_Ip({"link", "set", "eth0-peer", "up"});
    run_Ip({"link", "set", "eth0", "up"});
    // Comes last because the kernel accepts a gateway only when it is reachable, which takes the
    // address on eth0 and the link being up.
    run_Ip({"route", "add", "default", "via", "192.0.2.1", "dev", "eth0"});
}

// The mounts of the sandbox and the tmpfs instances it made itself, where
// new paths may be created freely.
class Mount_Builder {
public:
    explicit Mount_Builder(bool as_root) : as_root(as_root) {}

    void make_Private()
    {
        // Without this our mounts would propagate to shared host mounts.
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            fail("cannot make the mounts private");
    }

    // Mounts a tmpfs that takes its permissions from like, and as root its owner too, then records
    // it as one where paths can be created. A directory with st_mode 040755 gives "mode=755". The
    // longest option string has 39 characters, so data has room.
    void mount_Own_Tmpfs(const std::string& target, const struct stat& like, unsigned long flags)
    {
        char data[64];
        if (as_root)
            snprintf(data, sizeof data, "mode=%o,uid=%u,gid=%u", like.st_mode & 07777, like.st_uid,
                     like.st_gid);
        else // a user namespace cannot name host ids it does not map
            snprintf(data, sizeof data, "mode=%o", like.st_mode & 07777);
        mount_Filesystem("tmpfs", target, flags, data);
        // Has to follow the mount: before it, the path would still give the covered directory's
        // device number. Each tmpfs instance has a number of its own, which is how is_Own
        // recognises it.
        own_devices.insert(stat_Path(target).st_dev);
    }

    void build_Dev()
    {
        // Bound from the host rather than created, because a user namespace is not allowed to make
        // device nodes. A name missing on the host fails the build.
        static const char* const host_nodes[] = {"null", "zero", "full", "random", "urandom", "tty"};
        std::vector<Unique_Fd> nodes;
        for (const char* name : host_nodes)
            nodes.push_back(open_Path(std::string("/dev/") + name));
        // The host's /dev stays as it is underneath; only the nodes opened
        // above are reachable again.
        mount_Own_Tmpfs("/dev", stat_Path("/dev"), MS_NOSUID);
        for (size_t i = 0; i < nodes.size(); ++i) {
            const std::string path = std::string("/dev/") + host_nodes[i];
            make_Empty_File(path);
            bind_Mount(fd_Path(nodes[i]), path);
        }
        // A private devpts instance keeps our pseudo-terminals off the host.
        make_Directory("/dev/pts", 0755);
        // Without ptmxmode the instance's own ptmx has no permissions at all. Slaves get mode
        // 0620: read and write for the owner, write for the group.
        mount_Filesystem("devpts", "/dev/pts", MS_NOSUID | MS_NOEXEC, "newinstance,ptmxmode=0666,mode=0620");
        make_Empty_File("/dev/ptmx");
        // Opening /dev/ptmx now allocates from the private instance, so build_Dev has to run
        // before make_Serial_Pty.
        bind_Mount("/dev/pts/ptmx", "/dev/ptmx");
        make_Directory("/dev/shm", 01777);
        // Covers the directory just made, whose mode the umask may have reduced; mode=1777 here is
        // the one that counts. This tmpfs is not recorded in own_devices, so a bind that needs a
        // new path directly in it shadows it first.
        mount_Filesystem("tmpfs", "/dev/shm", MS_NOSUID | MS_NODEV, "mode=1777");
        make_Symlink("/proc/self/fd", "/dev/fd");
        make_Symlink("/proc/self/fd/0", "/dev/stdin");
        make_Symlink("/proc/self/fd/1", "/dev/stdout");
        make_Symlink("/proc/self/fd/2", "/dev/stderr");
    }

    // Returns the master; the slave is bound at the serial port's path.
    Unique_Fd make_Serial_Pty()
    {
        // O_NOCTTY keeps the terminal from becoming the launcher's controlling one. Close-on-exec
        // stays set until exec_Command clears it in the child.
        Unique_Fd master(open("/dev/ptmx", O_RDWR | O_NOCTTY | O_CLOEXEC));
        if (!master.is_Valid())
            fail("cannot open /dev/ptmx");
        char slave[64];
        // The slave cannot be opened until it is unlocked. Its name is a path below /dev/pts,
        // valid in the private instance.
        if (unlockpt(master.get()) != 0 || ptsname_r(master.get(), slave, sizeof slave) != 0)
            fail("cannot set up the pseudo-terminal");
        // Raw from the start, so that nothing the peer sends before the
        // daemon sets up the port comes back as an echo.
        termios settings;
        // On Linux these calls on the master act on the slave's settings, so the slave need not be
        // opened here.
        if (tcgetattr(master.get(), &settings) != 0)
            fail("cannot read the pseudo-terminal's settings");
        cfmakeraw(&settings);
        if (tcsetattr(master.get(), TCSANOW, &settings) != 0)
            fail("cannot make the pseudo-terminal raw");
        make_Empty_File(board_uart_path);
        bind_Mount(slave, board_uart_path);
        return master;
    }

    // Nothing run inside installs anything, but tools leave caches in /usr
    // as they go (Python's byte code beside netplan's modules).
    void make_Usr_Read_Only()
    {
        bind_Mount("/usr", "/usr");
        if (mount(nullptr, "/usr", nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY | get_Mount_Flags("/usr"),
                  nullptr) != 0)
            fail("cannot make /usr read-only");
    }

    // The managers' tools write below /run (netplan's generator its networkd
    // and NetworkManager files, ifupdown its state): a fresh tmpfs keeps all
    // of it off the host's, which the host's own managers read.
    void build_Run()
    {
        mount_Own_Tmpfs("/run", stat_Path("/run"), MS_NOSUID | MS_NODEV);
        make_Directory("/run/lock", 0755);
        if (chmod("/run/lock", 01777) != 0)
            fail("cannot make /run/lock writable");
        make_Symlink("/dev/shm", "/run/shm");
    }

    void bind(const Unique_Fd& source, const std::string& target)
    {
        // The descriptor decides whether a file or a directory is needed as mount point, since the
        // two kinds cannot be bound over each other.
        struct stat st;
        if (fstat(source.get(), &st) != 0)
            fail("cannot stat the source of " + target);
        make_Target(target, S_ISDIR(st.st_mode));
        bind_Mount(fd_Path(source), target);
    }

private:
    bool is_Own(const std::string& path) { return own_devices.count(stat_Path(path).st_dev) != 0; }

    // Whether path leads, through links too, to a directory (or to anything
    // else when directory is false); false when nothing is there.
    static bool leads_To(const std::string& path, bool directory)
    {
        struct stat st;
        if (stat(path.c_str(), &st) == 0)
            return S_ISDIR(st.st_mode) == directory;
        if (errno != ENOENT && errno != ENOTDIR && errno != ELOOP)
            fail("cannot stat " + path);
        return false;
    }

    // Whatever the host has at target, a mount point of the source's kind is
    // there afterwards: an entry of that kind is bound over as it is; in
    // place of a missing or other entry (a file, a directory, a dangling
    // link) one is made in a tmpfs over the nearest directory above it.
    void make_Target(const std::string& target, bool directory)
    {
        if (leads_To(target, directory))
            return;
        namespace fs = std::filesystem;
        std::vector<std::string> made{target};
        fs::path base = fs::path(target).parent_path();
        while (!leads_To(base, true)) {
            made.push_back(base.string());
            base = base.parent_path();
        }
        const std::string& first = made.back();
        struct stat st;
        const bool taken = lstat(first.c_str(), &st) == 0;
        if (is_Own(base.string())) {
            if (taken)
                remove_Entry(first);
        } else {
            shadow_Directory(base.string(), taken ? fs::path(first).filename().string() : "");
        }
        for (size_t i = made.size() - 1; i > 0; --i)
            make_Directory(made[i], 0755);
        if (directory)
            make_Directory(target, 0755);
        else
            make_Empty_File(target);
    }

    // An entry of one of our tmpfs instances, with whatever is mounted on it.
    static void remove_Entry(const std::string& path)
    {
        while (umount2(path.c_str(), MNT_DETACH | UMOUNT_NOFOLLOW) == 0) {
        }
        struct stat st;
        if (lstat(path.c_str(), &st) != 0 ||
            (S_ISDIR(st.st_mode) ? rmdir(path.c_str()) : unlink(path.c_str())) != 0)
            fail("cannot replace " + path);
    }

    static std::vector<std::string> list_Directory(const std::string& dir)
    {
        std::unique_ptr<DIR, int (*)(DIR*)> stream(opendir(dir.c_str()), closedir);
        if (!stream)
            fail("cannot list " + dir);
        std::vector<std::string> names;
        while (const dirent* entry = readdir(stream.get())) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        return names;
    }

    // A tmpfs over dir lets us add entries to it inside the namespace only;
    // the original entries but left_out are bound back so the rest looks as
    // it was.
    void shadow_Directory(const std::string& dir, const std::string& left_out)
    {
        if (dir == "/")
            throw Setup_Error("cannot add entries to / itself; bind below an existing directory");
        const Unique_Fd original = open_Path(dir);
        const std::vector<std::string> names = list_Directory(dir);
        mount_Own_Tmpfs(dir, stat_Path(dir), MS_NOSUID);
        for (const std::string& name : names) {
            if (name != left_out)
                bind_Back(original, dir + "/" + name, name);
        }
    }

    static void bind_Back(const Unique_Fd& original, const std::string& path, const std::string& name)
    {
        struct stat st;
        // Looks at the entry itself rather than at what a link points to, so that links reach the
        // branch below.
        if (fstatat(original.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            fail("cannot stat " + path);
        if (S_ISLNK(st.st_mode)) {
            // A bind would follow the link; a copy of it behaves the same.
            std::string link_target(static_cast<size_t>(st.st_size) + 1, '\0');
            // readlinkat adds no terminator and returns the length, to which the string is then
            // cut.
            const ssize_t length =
                readlinkat(original.get(), name.c_str(), link_target.data(), link_target.size());
            if (length < 0)
                fail("cannot read the link " + path);
            link_target.resize(static_cast<size_t>(length));
            make_Symlink(link_target, path);
            return;
        }
        if (S_ISDIR(st.st_mode))
            make_Directory(path, 0755);
        else
            make_Empty_File(path);
        // The source goes through the handle to the covered directory. Naming it by its usual path
        // would reach the empty mount point just made.
        bind_Mount(fd_Path(original) + "/" + name, path);
    }

    bool as_root;
    std::set<dev_t> own_devices;
};

// Each directory gets a colon after it: "/a" and "/b" before "/usr/bin" give "/a:/b:/usr/bin".
std::string join_Paths(const std::vector<std::string>& dirs, const char* rest)
{
    std::string joined;
    for (const std::string& dir : dirs)
        joined += dir + ":";
    return joined + rest;
}

// Changes the launcher's own environment, which the command inherits. It runs after the build, so
// the ip calls see neither the preload nor the new PATH, and before execvp, which looks for
// COMMAND on that PATH.
void set_Environment(const Options& options, const Unique_Fd& pty_master)
{
    if (pty_master.is_Valid())
        setenv(pty_fd_env, std::to_string(pty_master.get()).c_str(), 1);
    if (options.gpio) {
        setenv(gpio_sim::dir_env, gpio_sim_dir, 1);
        const char* preload = getenv("LD_PRELOAD");
        const std::string value = std::string(GPIO_SIM_LIBRARY) +
                                  (preload != nullptr && *preload != '\0' ? std::string(":") + preload : "");
        setenv("LD_PRELOAD", value.c_str(), 1);
        // AddressSanitizer wants its runtime first in the library list; the
        // stand-in does not mind coming before it.
        const char* asan = getenv("ASAN_OPTIONS");
        const std::string asan_options =
            (asan != nullptr && *asan != '\0' ? std::string(asan) + ":" : "") + "verify_asan_link_order=0";
        setenv("ASAN_OPTIONS", asan_options.c_str(), 1);
    }
    if (!options.paths.empty()) {
        const char* path = getenv("PATH");
        setenv("PATH", join_Paths(options.paths, path != nullptr ? path : "/usr/bin:/bin").c_str(), 1);
    }
    // Applied last, so --setenv overrides what was set above: --setenv PATH=/x discards the --path
    // entries. For a repeated name the last one wins.
    for (const auto& variable : options.variables)
        setenv(variable.first.c_str(), variable.second.c_str(), 1);
}

// Opened in the new mount namespace (a bind takes its source only from
// there) but before any of our mounts can hide them.
std::vector<Unique_Fd> open_Bind_Sources(const std::vector<Bind>& binds)
{
    std::vector<Unique_Fd> sources;
    for (const Bind& bind : binds) {
        // Does not use open_Path, whose Setup_Error would end as a skip without root; a wrong
        // source is reported as a bad option instead.
        Unique_Fd fd(open(bind.source.c_str(), O_PATH | O_CLOEXEC));
        if (!fd.is_Valid())
            throw Usage_Error("--bind source " + bind.source + ": " + strerror(errno));
        sources.push_back(std::move(fd));
    }
    return sources;
}

Unique_Fd build_Sandbox(const Options& options, bool as_root)
{
    enter_Namespaces(as_root);
    Mount_Builder mounts(as_root);
    mounts.make_Private();
    const std::vector<Unique_Fd> sources = open_Bind_Sources(options.binds);
    set_Up_Network(options.net);
    mounts.build_Dev();
    mounts.build_Run();
    mounts.make_Usr_Read_Only();
    Unique_Fd pty_master;
    if (options.tty)
        pty_master = mounts.make_Serial_Pty();
    if (options.gpio) {
        make_Directory(gpio_sim_dir, 0755);
        if (!gpio_sim::create_Chip(std::string(gpio_sim_dir) + "/" + get_Board_GPIO_Chip_Name(),
                                   gpio_sim_num_lines))
            fail("cannot create the simulated GPIO chip");
    }
    for (size_t i = 0; i < options.binds.size(); ++i)
        mounts.bind(sources[i], options.binds[i].target);
    return pty_master;
}

// Written by run_Command and read by the signal handler, hence the type. While it is 0 the handler
// sends nothing, as kill with pid 0 would signal the whole process group.
volatile sig_atomic_t command_pid = 0;

void forward_Signal(int signal)
{
    // The handler can interrupt code between a failing call and its look at errno, such as the
    // waitpid loop in run_Command.
    const int saved_errno = errno;
    if (command_pid > 0)
        kill(command_pid, signal);
    errno = saved_errno;
}

[[noreturn]] void exec_Command(const Options& options, const Unique_Fd& pty_master, pid_t launcher,
                               const sigset_t& forwarded)
{
    // Dies with the launcher, so a killed launcher leaves no orphan behind.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // A launcher that died before the prctl call sends no death signal any more; the changed
    // parent shows that it is gone.
    if (getppid() != launcher)
        _exit(exit_setup_failed);
    // The signal mask survives exec, so COMMAND would otherwise start with these signals blocked.
    sigprocmask(SIG_UNBLOCK, &forwarded, nullptr);
    // Clears close-on-exec, in the child alone, so that the number in ORVEL_SIM_PTY_FD is open in
    // COMMAND.
    if (pty_master.is_Valid() && fcntl(pty_master.get(), F_SETFD, 0) != 0)
        _exit(exit_setup_failed);
    execvp(options.command[0], options.command.data());
    // execvp returns only on failure, and printing may change errno, so it is saved for the exit
    // status.
    const int error = errno;
    fprintf(stderr, "orvel-sandbox: cannot run %s: %s\n", options.command[0], strerror(error));
    // _exit skips the exit handlers and stdio buffers copied from the launcher.
    _exit(error == ENOENT ? 127 : 126);
}

int run_Command(const Options& options, Unique_Fd pty_master)
{
    sigset_t forwarded;
    sigemptyset(&forwarded);
    for (int signal : {SIGHUP, SIGINT, SIGQUIT, SIGTERM})
        sigaddset(&forwarded, signal);
    // Blocked across the fork: a signal that comes before the handler and command_pid are in place
    // stays pending and is forwarded once unblocked, instead of killing the launcher.
    sigprocmask(SIG_BLOCK, &forwarded, nullptr);

    const pid_t launcher = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        perror("orvel-sandbox: fork");
        return exit_setup_failed;
    }
    if (pid == 0)
        exec_Command(options, pty_master, launcher, forwarded);

    // The command holds the only master, so its close hangs up the slave.
    pty_master.reset();
    command_pid = pid;
    struct sigaction action {};
    // No SA_RESTART is set, so a forwarded signal can interrupt waitpid; the loop below then waits
    // again.
    action.sa_handler = forward_Signal;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGHUP, SIGINT, SIGQUIT, SIGTERM})
        sigaction(signal, &action, nullptr);
    sigprocmask(SIG_UNBLOCK, &forwarded, nullptr);

    int status;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            perror("orvel-sandbox: waitpid");
            return exit_setup_failed;
        }
    }
    // A command killed by SIGTERM (15) gives 143. Without WUNTRACED, waitpid reports only ended
    // children, so one not killed by a signal has exited.
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

} // namespace

int main(int argc, char** argv)
{
    // Asked before the namespaces exist, since inside a user namespace an ordinary caller would
    // also appear as 0.
    const bool as_root = geteuid() == 0;
    Options options;
    Unique_Fd pty_master;
    try {
        options = parse_Options(argc, argv);
        // Answered before any namespace is made, so --help works where a sandbox cannot be built.
        if (options.help) {
            fputs(help_text, stdout);
            return 0;
        }
        pty_master = build_Sandbox(options, as_root);
    } catch (const Usage_Error& error) {
        fprintf(stderr, "orvel-sandbox: %s\nTry 'orvel-sandbox --help'.\n", error.what());
        return exit_usage;
    } catch (const Setup_Error& error) {
        fprintf(stderr, "orvel-sandbox: %s\n", error.what());
        if (as_root)
            return exit_setup_failed;
        fprintf(stderr, "orvel-sandbox: not root and no user namespace can build the sandbox; skipping\n");
        return exit_skipped;
    }
    set_Environment(options, pty_master);
    return run_Command(options, std::move(pty_master));
}
