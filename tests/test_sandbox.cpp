// The sandbox launcher. Sandbox_Launcher cases run on the host and start
// sandboxes; Sandbox_World cases run inside one (--tty --gpio --net, the
// binds below, --path SANDBOX_TOOL_DIR, --setenv ORVEL_SANDBOX_CHECK=set).

#include "gpio_sim_state.h"

#include "test_util.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/gpio.h>
#include <linux/magic.h>
#include <map>
#include <memory>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <set>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <vector>

namespace {

// One SRC and DST pair for the launcher's --bind. board_Options turns each pair into arguments,
// Host_State::take walks up from each target, and BoundPathsAreTheHostsSources compares both ends
// from inside. Targets must be absolute, since that walk ends only on reaching "/".
struct Bind_Case {
    const char* source;
    const char* target;
};

// The board's paths as the sandbox tests bind them, whatever this machine
// has there.
const Bind_Case board_binds[] = {
    {SANDBOX_BOUND_FILE, "/usr/local/share/orvel/efi_entry"},
    {SANDBOX_BOUND_FILE, "/dev/mem"},
    {SANDBOX_BOUND_DIR, "/etc/netplan"},
    {SANDBOX_BOUND_DIR, "/sys/firmware/efi/efivars"},
};

// A bind mount shows the source's own device and inode, so equal ids mean the same file whatever
// path led to it. The decimal "DEV:INODE" form has to stay as find's %D:%i prints it, because the
// two are compared as text.
std::string id_Of(const struct stat& st)
{
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

// Follows symbolic links. A path that cannot be read gives "missing PATH", which never equals a
// "DEV:INODE" text, so comparing a missing target with an existing source fails and the message
// names the path.
std::string id_Of(const std::string& path)
{
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return "missing " + path;
    return id_Of(st);
}

// ---------------------------------------------------------------- host side

struct Run_Result {
    // Killed by SIGKILL (9), for instance, this is 137. The -1 stands only until Launch::wait
    // fills it in.
    int status = -1; // exit status, or 128 + the signal that killed it
    std::string out;
    std::string err;
};

// The file has no name, so it vanishes with its last descriptor and needs no cleaning up.
// O_CLOEXEC keeps the original descriptor out of the launcher; the copies that dup2 makes do not
// carry the flag and survive the exec.
int open_Temp_File() { return open("/tmp", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600); }

// One launcher process, its output kept in files until it ends.
class Launch {
public:
    // Starts the launcher at once and does not wait for it. With as_user 0 the child keeps the
    // identity of the test process; any other value needs a test running as root.
    explicit Launch(const std::vector<std::string>& args, uid_t as_user = 0,
                    const char* launcher = ORVEL_SANDBOX_PATH)
    {
        std::vector<std::string> all{launcher};
        all.insert(all.end(), args.begin(), args.end());
        // argv holds pointers into the strings of all, so all must be complete before this loop
        // and stay unchanged until execv. The null pointer after the last argument ends the list
        // for execv.
        std::vector<char*> argv;
        for (std::string& arg : all)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        out_fd = open_Temp_File();
        err_fd = open_Temp_File();
        // Empties the stdio buffers before they are duplicated by fork, so the child starts with
        // no pending output of the test's.
        fflush(nullptr);
        pid = fork();
        if (pid == 0) {
            dup2(out_fd, STDOUT_FILENO);
            dup2(err_fd, STDERR_FILENO);
            // Groups and gid have to go before the uid: once setuid has given up root, the other
            // two calls would be refused. The change to "/" comes first because the new user may
            // have no access to the current directory. Status 120 reports a failure here, 121 a
            // failed execv.
            if (as_user != 0 && (chdir("/") != 0 || setgroups(0, nullptr) != 0 || setgid(as_user) != 0 ||
                                 setuid(as_user) != 0))
                _exit(120);
            execv(argv[0], argv.data());
            // Reached only if execv failed. _exit rather than exit, so that the child does not run
            // the test process's exit handlers.
            _exit(121);
        }
    }
    // A test that gave up early must not wait for a long command.
    ~Launch()
    {
        // pid is -1 once wait() has reaped the child, and also if fork failed. The check matters
        // beyond tidiness: kill with -1 would signal every process the test may signal.
        if (pid > 0) {
            kill(pid, SIGKILL);
            wait();
        }
    }
    // A copy would own the same pid and descriptors, and both destructors would kill and reap one
    // process.
    Launch(const Launch&) = delete;
    Launch& operator=(const Launch&) = delete;

    // Blocks until the launcher ends, then gives up everything the object owns. Call it at most
    // once: afterwards pid is -1, which waitpid would take as "any child", and both descriptors
    // are closed.
    Run_Result wait()
    {
        Run_Result result;
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        // From here the kernel may give the number to another process, so the destructor must not
        // signal it any more.
        pid = -1;
        result.status = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
        // The child wrote through a duplicate of this descriptor, which shares one file offset
        // with it. The offset now stands behind the output, so the read has to start again from
        // the beginning.
        result.out = read_From_Start(out_fd);
        result.err = read_From_Start(err_fd);
        close(out_fd);
        close(err_fd);
        return result;
    }

    // Looks without reaping: WNOWAIT leaves the ended child for wait() to collect with its status.
    // With WNOHANG, waitid also returns 0 when nothing has ended yet, and then si_pid is still the
    // zero set here, hence the second comparison.
    bool has_Ended() const
    {
        siginfo_t info{};
        return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
               info.si_pid == pid;
    }

    // Public so that a test can signal the launcher itself. It is valid only until wait() has
    // returned.
    pid_t pid = -1;

private:
    int out_fd = -1;
    int err_fd = -1;
};

// The temporary Launch lives to the end of the full expression, so wait() has copied out status
// and output before the destructor runs and finds nothing left to kill.
Run_Result run_Launcher(const std::vector<std::string>& args) { return Launch(args).wait(); }

// Not root and no user namespace: the launcher says skip; so do we.
#define SKIP_WITHOUT_SANDBOX(result)                                                                         \
    do {                                                                                                     \
        if ((result).status == 77 && geteuid() != 0)                                                         \
            GTEST_SKIP() << (result).err;                                                                    \
    } while (0)

// Holds options only, without the "--" that ends them, so the result is meant to go through
// with_Command.
std::vector<std::string> board_Options()
{
    std::vector<std::string> args{"--tty", "--gpio", "--net"};
    for (const Bind_Case& bind : board_binds) {
        args.push_back("--bind");
        args.push_back(std::string(bind.source) + ":" + bind.target);
    }
    return args;
}

// Everything behind "--" belongs to the command, so its own dashed arguments, such as the "-c" of
// /bin/sh, are not read as launcher options. args is taken by value, so the caller's list stays as
// it was.
std::vector<std::string> with_Command(std::vector<std::string> args, const std::vector<std::string>& command)
{
    args.push_back("--");
    args.insert(args.end(), command.begin(), command.end());
    return args;
}

// A directory that cannot be opened gives an empty set, the same as an empty directory. Sorted
// sets let callers compare listings whatever order readdir returns.
std::set<std::string> list_Names(const std::string& dir)
{
    std::set<std::string> names;
    std::unique_ptr<DIR, int (*)(DIR*)> stream(opendir(dir.c_str()), closedir);
    if (!stream)
        return names;
    while (const dirent* entry = readdir(stream.get())) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.insert(name);
    }
    return names;
}

// What a sandbox might leave behind on the host.
struct Host_State {
    // The whole text of mountinfo as this process sees it, so a mount that leaked into the test's
    // namespace, a vanished one or changed options all show as a difference.
    std::string mounts;
    std::set<std::string> interfaces;
    std::set<std::string> dev_entries;
    std::set<std::string> existing_targets;

    static Host_State take()
    {
        Host_State state;
        state.mounts = read_File("/proc/self/mountinfo");
        // The array has no length: an entry with index 0 ends it. It is the library's allocation
        // and goes back through if_freenameindex.
        if (struct if_nameindex* names = if_nameindex()) {
            for (struct if_nameindex* name = names; name->if_index != 0; ++name)
                state.interfaces.insert(name->if_name);
            if_freenameindex(names);
        }
        state.dev_entries = list_Names("/dev");
        for (const Bind_Case& bind : board_binds) {
            // The shallowest path that a shadowing mount or a made directory
            // could show up at.
            for (std::filesystem::path path = bind.target; path != "/"; path = path.parent_path()) {
                // Records the target and each parent below "/" that exists. For
                // /usr/local/share/orvel/efi_entry that is five checks, down to /usr. If the host
                // has no orvel directory and one is made there, the later set holds an extra path
                // and the comparison fails.
                if (access(path.c_str(), F_OK) == 0)
                    state.existing_targets.insert(path.string());
            }
        }
        return state;
    }
};

// Takes a fresh snapshot and compares it whole, so both additions and removals count. EXPECT
// rather than ASSERT lets one run report all four kinds of leftover.
void expect_Same_Host(const Host_State& before, const char* when)
{
    const Host_State now = Host_State::take();
    EXPECT_EQ(now.mounts, before.mounts) << when;
    EXPECT_EQ(now.interfaces, before.interfaces) << when;
    EXPECT_EQ(now.dev_entries, before.dev_entries) << when;
    EXPECT_EQ(now.existing_targets, before.existing_targets) << when;
}

class Sandbox_Launcher : public Temp_Dir_Test {};

TEST_F(Sandbox_Launcher, PassesTheCommandsStatusAndLeavesNothingBehind)
{
    struct Case {
        const char* name;
        std::vector<std::string> command;
        int status;
    } cases[] = {
        {"success", {"/bin/true"}, 0},
        {"failure", {"/bin/sh", "-c", "exit 3"}, 3},
        {"terminated", {"/bin/sh", "-c", "kill -TERM $$"}, 128 + SIGTERM},
        {"killed", {"/bin/sh", "-c", "kill -KILL $$"}, 128 + SIGKILL},
        {"missing command", {"/nonexistent/command"}, 127},
    };
    // Taken once, before the first case, and not renewed: something an early case leaves behind
    // also fails the later ones instead of becoming the new normal.
    const Host_State before = Host_State::take();
    for (const Case& c : cases) {
        const Run_Result result = run_Launcher(with_Command(board_Options(), c.command));
        SKIP_WITHOUT_SANDBOX(result);
        // The status passes through two layers. A command ended by SIGTERM (15) must make the
        // launcher exit with 143; a command that cannot be found gives 127, as in a shell.
        EXPECT_EQ(result.status, c.status) << c.name << ": " << result.err;
        expect_Same_Host(before, c.name);
    }
}

// The first three words of /proc/PID/stat are the pid, the name in brackets and the state, so the
// name must contain no space, which holds for the sh and sleep used here. If the file is missing
// the extraction fails, and that counts as gone.
bool is_Gone(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string skip, state;
    // A zombie waiting for init to reap it is gone as well.
    return !(stat >> skip >> skip >> state) || state == "Z";
}

// Waits (boundedly) for the command to start and say its pid.
pid_t read_Pid_File(const Launch& launch, const std::string& path)
{
    // At most 3000 rounds of 10 ms, about 30 seconds. A launcher that ended early stops the wait,
    // and the caller then gets -1 and can read its status and messages.
    for (int i = 0; i < 3000 && !launch.has_Ended(); ++i) {
        const std::string text = read_File(path);
        // The shell may have created the file without having written to it yet. Only the newline
        // at the end shows that the number is complete; until then the file is read again.
        if (!text.empty() && text.back() == '\n')
            return static_cast<pid_t>(std::stol(text));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

TEST_F(Sandbox_Launcher, LeavesNothingBehindWhenKilledFromOutside)
{
    struct Case {
        const char* name;
        const char* set_up;   // before it writes its pid: a signal may come from then on
        const char* script;   // after it has written its pid
        bool signal_launcher; // else the command
        int signal;
        int status;
    } cases[] = {
        {"command killed", "", "exec sleep 60", false, SIGKILL, 128 + SIGKILL},
        // The launcher hands the signal on and passes the command's answer.
        {"launcher terminated", "trap 'exit 7' TERM; ", "while :; do sleep 0.1; done", true, SIGTERM, 7},
        {"launcher killed", "", "exec sleep 60", true, SIGKILL, 128 + SIGKILL},
    };
    const Host_State before = Host_State::take();
    for (const Case& c : cases) {
        const std::string pid_file = path(std::string(c.name) + ".pid");
        // $$ is the shell's pid, and exec keeps it for sleep, so the number in the file names the
        // process to be killed. The trap case loops over short sleeps instead, because a shell
        // runs a trap only once its foreground command has ended, here within about 0.1 seconds.
        Launch launch(with_Command(
            board_Options(),
            {"/bin/sh", "-c", std::string(c.set_up) + "echo $$ > '" + pid_file + "'; " + c.script}));
        // The number is used outside as it stands, with kill and /proc, so the test relies on the
        // command sharing its pid namespace.
        const pid_t command = read_Pid_File(launch, pid_file);
        if (command < 0) {
            const Run_Result result = launch.wait();
            SKIP_WITHOUT_SANDBOX(result);
            FAIL() << c.name << ": the command never started: " << result.err;
        }
        // The first comparison comes while the sandbox is still running: its mounts, interfaces
        // and device nodes must be invisible to the host even then, not just cleaned up at the
        // end.
        expect_Same_Host(before, c.name);

        kill(c.signal_launcher ? launch.pid : command, c.signal);
        const Run_Result result = launch.wait();
        // 137 is reached in two ways. With the command killed, the launcher exits normally with
        // 137; with the launcher killed, Launch::wait itself computes 128 + 9 from the signal.
        EXPECT_EQ(result.status, c.status) << c.name << ": " << result.err;
        // The command may outlive the launcher for a moment, above all when the launcher was
        // killed and could do nothing more itself, so its end is polled for up to about 30
        // seconds.
        for (int i = 0; i < 3000 && !is_Gone(command); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_TRUE(is_Gone(command)) << c.name;
        expect_Same_Host(before, c.name);
    }
}

// name -> "l TARGET" for a symbolic link, "DEV:INODE" otherwise, as
// find -printf prints them below.
std::map<std::string, std::string> describe_Host_Entries(const std::string& dir)
{
    std::map<std::string, std::string> entries;
    for (const std::string& name : list_Names(dir)) {
        const std::string path = dir + "/" + name;
        struct stat st {};
        lstat(path.c_str(), &st);
        // lstat above describes a link itself and not what it points to, matching find, which does
        // not follow links by default.
        entries[name] = S_ISLNK(st.st_mode) ? "l " + std::filesystem::read_symlink(path).string() : id_Of(st);
    }
    return entries;
}

// Splits each line at its first space only, so "stdin l /proc/self/fd/0" becomes the name "stdin"
// with the value "l /proc/self/fd/0". Entry names must therefore hold no space, while link targets
// may.
std::map<std::string, std::string> parse_Entries(const std::string& text)
{
    std::map<std::string, std::string> entries;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t space = line.find(' ');
        entries[line.substr(0, space)] = line.substr(space + 1);
    }
    return entries;
}

TEST_F(Sandbox_Launcher, BindShowsTheSourceAndKeepsTheNeighbours)
{
    const std::string existing = path("existing");
    {
        // The enclosing braces close the stream, so the text is on disk before a sandbox binds
        // over the file.
        std::ofstream(existing) << "host text\n";
    }
    struct Case {
        const char* source;
        std::string target;
        std::string listed_dir; // the deepest directory the host has
    } cases[] = {
        {SANDBOX_BOUND_FILE, "/usr/local/share/orvel/efi_entry", "/usr/local/share"},
        {SANDBOX_BOUND_DIR, "/etc/netplan", "/etc"},
        {SANDBOX_BOUND_DIR, "/sys/firmware/efi/efivars", "/sys/firmware"},
        {SANDBOX_BOUND_FILE, existing, dir},
    };
    for (const Case& c : cases) {
        std::map<std::string, std::string> expected = describe_Host_Entries(c.listed_dir);
        // The first path component below listed_dir. For /usr/local/share/orvel/efi_entry listed
        // from /usr/local/share it is "orvel", a directory on the way to the target; for
        // /etc/netplan listed from /etc it is the target itself, and direct is true.
        const std::string child =
            std::filesystem::path(c.target).lexically_relative(c.listed_dir).begin()->string();
        const bool direct = c.listed_dir + "/" + child == c.target;
        // find lists one level from inside the sandbox, links as "NAME l TARGET" and the rest as
        // "NAME DEV:INODE". The doubled backslash leaves the \n for find to interpret.
        const Run_Result result =
            run_Launcher({"--bind", std::string(c.source) + ":" + c.target, "--", "find", c.listed_dir,
                          "-mindepth", "1", "-maxdepth", "1", "(", "-type", "l", "-printf", "%f l %l\\n", ")",
                          "-o", "-printf", "%f %D:%i\\n"});
        SKIP_WITHOUT_SANDBOX(result);
        ASSERT_EQ(result.status, 0) << c.target << ": " << result.err;

        std::map<std::string, std::string> seen = parse_Entries(result.out);
        // Has to come before seen[child] is read, because operator[] would quietly insert an empty
        // entry for a missing name.
        ASSERT_EQ(seen.count(child), 1u) << c.target << " in:\n" << result.out;
        if (direct) {
            EXPECT_EQ(seen[child], id_Of(c.source)) << c.target;
        }
        // Only this entry may differ from the host, so it is taken over from what was seen. The
        // rest must match by device and inode, which shows that the neighbours are the host's own
        // entries and not copies of them.
        expected[child] = seen[child]; // checked above, or a directory made inside
        EXPECT_EQ(seen, expected) << c.target;
    }
    // The last case bound over this file; the bind must have hidden its content without writing
    // through to it.
    EXPECT_EQ(read_File(existing), "host text\n");
}

TEST_F(Sandbox_Launcher, RejectsBadCommandLines)
{
    struct Case {
        std::vector<std::string> args;
        const char* reason;
    } cases[] = {
        {{}, "no command given"},
        {{"--net"}, "no command given"},
        {{"--frobnicate", "--", "true"}, "unrecognized option '--frobnicate'"},
        {{"--bind"}, "option --bind requires an argument"},
        {{"--bind", "/tmp", "--", "true"}, "--bind wants SRC:DST, got '/tmp'"},
        {{"--bind", "/tmp:", "--", "true"}, "--bind wants SRC:DST"},
        {{"--bind", "/tmp:relative/dir", "--", "true"}, "--bind target must be an absolute path"},
        {{"--bind", "/tmp:/", "--", "true"}, "--bind cannot cover /"},
        {{"--bind", "/nonexistent/source:/etc/x", "--", "true"},
         "--bind source /nonexistent/source: No such file"},
        {{"--setenv", "NOVALUE", "--", "true"}, "--setenv wants NAME=VALUE"},
        {{"--setenv", "=x", "--", "true"}, "--setenv wants NAME=VALUE"},
    };
    for (const Case& c : cases) {
        const Run_Result result = run_Launcher(c.args);
        // Usage errors have a status of their own: 2, against 1 for a sandbox that could not be
        // built and 77 for a skip. They must leave stdout empty.
        EXPECT_EQ(result.status, 2) << c.reason;
        EXPECT_EQ(result.out, "") << c.reason;
        // Looks for the launcher's name directly followed by the reason, so a reason may be just
        // the beginning of the message, as with "--bind wants SRC:DST".
        EXPECT_NE(result.err.find(std::string("orvel-sandbox: ") + c.reason), std::string::npos)
            << c.reason << " in: " << result.err;
    }
    const Run_Result help = run_Launcher({"--help"});
    EXPECT_EQ(help.status, 0);
    // rfind with position 0 can match only at the very start, so the usage line has to open the
    // output. Help that was asked for goes to stdout with status 0.
    EXPECT_EQ(help.out.rfind("Usage: orvel-sandbox [OPTIONS] -- COMMAND [ARGS...]\n", 0), 0u) << help.out;
}

TEST_F(Sandbox_Launcher, FailsWithTheReasonWhenTheSandboxCannotBeBuilt)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "without root these are reported as skips (77)";
    // Room for a new entry of / itself would need a tmpfs over the root.
    const std::string target = "/orvel-sandbox-missing-" + std::to_string(getpid());
    // The pid in the name makes a clash unlikely, and this check makes the last one meaningful: a
    // path found there afterwards can only have appeared during the run.
    ASSERT_FALSE(std::filesystem::exists(target));
    const Run_Result result =
        run_Launcher({"--bind", std::string(SANDBOX_BOUND_FILE) + ":" + target, "--", "true"});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("orvel-sandbox: cannot add entries to / itself"), std::string::npos)
        << result.err;
    EXPECT_FALSE(std::filesystem::exists(target));
}

// A private mount namespace for this test process, with host directories
// covered by overlays whose upper layers lie in the test's directory: the
// test gives a host path whatever shape it likes, and anything written there
// in this namespace, by the launcher or its command, lands in the upper
// layer and never on the host.
class Sandbox_Launcher_Shaped_Host : public Temp_Dir_Test {
protected:
    void SetUp() override
    {
        Temp_Dir_Test::SetUp();
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root to cover host directories with overlays";
        // Moves the whole test process into a copy of the mount namespace, and nothing moves it
        // back: later tests in the same process run there too.
        ASSERT_EQ(unshare(CLONE_NEWNS), 0) << strerror(errno);
        // The copied mounts may still share propagation with the host's, and then an overlay
        // mounted here would appear there as well. The order matters: before the unshare this call
        // would change the host's own mounts.
        ASSERT_EQ(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << strerror(errno);
    }
    void TearDown() override
    {
        // Undone in reverse order, so that a mount lying over an earlier one goes first. It has to
        // precede the base TearDown, as the overlays' upper layers lie in the test's directory.
        // MNT_DETACH works even if something still uses the mount.
        for (auto covered = covered_dirs.rbegin(); covered != covered_dirs.rend(); ++covered)
            umount2(covered->c_str(), MNT_DETACH);
        Temp_Dir_Test::TearDown();
    }

    // Returns the upper layer of the overlay now over host_dir.
    std::string cover(const std::string& host_dir)
    {
        const std::string layers = path("layers" + std::to_string(layer_count++));
        // The empty name creates the layers directory itself and so must stay first; the other two
        // go inside it.
        for (const char* name : {"", "/upper", "/work"})
            EXPECT_EQ(mkdir((layers + name).c_str(), 0755), 0) << layers << name;
        // Overlayfs wants the upper and work directories on one filesystem, so they are made side
        // by side. The lower layer is the very directory about to be covered: the host's content
        // stays visible and each change goes to the upper layer.
        const std::string options =
            "lowerdir=" + host_dir + ",upperdir=" + layers + "/upper,workdir=" + layers + "/work";
        // The ASSERT macros return without a value and cannot be used in a function that returns a
        // string, so a failure is only recorded here and the caller goes on.
        EXPECT_EQ(mount("overlay", host_dir.c_str(), "overlay", 0, options.c_str()), 0)
            << host_dir << ": " << strerror(errno);
        covered_dirs.push_back(host_dir);
        return layers + "/upper";
    }

    std::vector<std::string> covered_dirs;
    int layer_count = 0;
};

// Relative path -> "l TARGET", "d", "c" or "f CONTENT" for everything below
// dir, links not followed.
std::map<std::string, std::string> describe_Tree(const std::string& dir)
{
    namespace fs = std::filesystem;
    std::map<std::string, std::string> entries;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir)) {
        const std::string name = entry.path().lexically_relative(dir).string();
        // Links have to be tested first, because is_directory and is_regular_file look through a
        // link at its target. A dangling link would otherwise end up in the last branch as "c".
        if (entry.is_symlink())
            entries[name] = "l " + fs::read_symlink(entry.path()).string();
        else if (entry.is_directory())
            entries[name] = "d";
        else if (entry.is_regular_file())
            entries[name] = "f " + read_File(entry.path().string());
        else
            entries[name] = "c"; // an overlay's whiteout
    }
    return entries;
}

enum Host_Shape { NOTHING, A_FILE, A_DIRECTORY, A_DANGLING_LINK, A_LINK_TO_A_DIRECTORY, A_LINK_TO_A_FILE };

// Makes shape at path, with a neighbour file beside it; links point beside
// it too, so that whatever follows them stays under the overlay.
void give_Shape(const std::string& path, Host_Shape shape)
{
    namespace fs = std::filesystem;
    // Clears whatever the host has, without following a link at path. The parents are made next
    // because a directory such as /usr/local/share/orvel need not exist on this machine.
    fs::remove_all(path);
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(fs::path(path).parent_path() / "orvel-test-neighbour") << "neighbour\n";
    switch (shape) {
    case NOTHING:
        break;
    case A_FILE:
        std::ofstream(path) << "host file\n";
        break;
    case A_DIRECTORY:
        fs::create_directory(path);
        std::ofstream(path + "/host-entry") << "host entry\n";
        break;
    case A_DANGLING_LINK:
        fs::create_symlink(path + "-nowhere", path);
        break;
    case A_LINK_TO_A_DIRECTORY:
        fs::create_directory(path + "-elsewhere");
        fs::create_symlink(path + "-elsewhere", path);
        break;
    case A_LINK_TO_A_FILE:
        std::ofstream(path + "-elsewhere") << "host file\n";
        fs::create_symlink(path + "-elsewhere", path);
        break;
    }
}

// The launcher dresses the board's paths whatever the host has there, and
// changes nothing of the host's while it does.
TEST_F(Sandbox_Launcher_Shaped_Host, BindsWhateverTheHostHasAtTheTarget)
{
    const char* const efi_entry = "/usr/local/share/orvel/efi_entry";
    const char* const orvel_dir = "/usr/local/share/orvel";
    // shaped and target differ when the obstacle lies above the target: a file at
    // /usr/local/share/orvel, for instance, while the bind goes to efi_entry below it.
    struct Case {
        const char* name;
        const char* covered; // the host directory the test may shape
        const char* shaped;  // the target or a directory above it
        Host_Shape shape;
        const char* source;
        const char* target;
    } cases[] = {
        {"a directory at a file's target", "/usr/local", efi_entry, A_DIRECTORY, SANDBOX_BOUND_FILE,
         efi_entry},
        {"a file at a directory's target", "/usr/local", efi_entry, A_FILE, SANDBOX_BOUND_DIR, efi_entry},
        {"a dangling link at a file's target", "/usr/local", efi_entry, A_DANGLING_LINK, SANDBOX_BOUND_FILE,
         efi_entry},
        {"a dangling link at a directory's target", "/usr/local", efi_entry, A_DANGLING_LINK,
         SANDBOX_BOUND_DIR, efi_entry},
        {"a link to a directory at a file's target", "/usr/local", efi_entry, A_LINK_TO_A_DIRECTORY,
         SANDBOX_BOUND_FILE, efi_entry},
        {"a link to a file at a file's target", "/usr/local", efi_entry, A_LINK_TO_A_FILE, SANDBOX_BOUND_FILE,
         efi_entry},
        {"nothing at a file's target", "/usr/local", efi_entry, NOTHING, SANDBOX_BOUND_FILE, efi_entry},
        {"a file where the target's directory goes", "/usr/local", orvel_dir, A_FILE, SANDBOX_BOUND_FILE,
         efi_entry},
        {"a dangling link where the target's directory goes", "/usr/local", orvel_dir, A_DANGLING_LINK,
         SANDBOX_BOUND_DIR, efi_entry},
        {"a file at /etc/netplan", "/etc", "/etc/netplan", A_FILE, SANDBOX_BOUND_DIR, "/etc/netplan"},
        {"a dangling link at /etc/network", "/etc", "/etc/network", A_DANGLING_LINK, SANDBOX_BOUND_DIR,
         "/etc/network/interfaces.d"},
        {"a file at /var/lib/orvel-netcfg", "/var/lib", "/var/lib/orvel-netcfg", A_FILE, SANDBOX_BOUND_DIR,
         "/var/lib/orvel-netcfg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a new overlay, so the shape given by one case never shows in the next.
        const std::string upper = cover(c.covered);
        give_Shape(c.shaped, c.shape);
        // Taken after the shaping and before the launch. The upper layer holds only what was
        // changed through the overlay, so a difference afterwards means that the launcher or its
        // command wrote to the host's path.
        const std::map<std::string, std::string> host = describe_Tree(upper);

        const bool directory = std::filesystem::is_directory(c.source);
        const std::string neighbour = std::filesystem::path(c.shaped).parent_path() / "orvel-test-neighbour";
        // The word "sh" becomes $0, so $1 is the bound file and $2 the neighbour; passed as
        // arguments, the paths need no quoting in the script. cat fails if either is missing,
        // which checks the bind and the surviving neighbour in one run.
        const Run_Result result = run_Launcher(
            {"--bind", std::string(c.source) + ":" + c.target, "--", "/bin/sh", "-c", "cat \"$1\" \"$2\"",
             "sh", directory ? std::string(c.target) + "/entry" : c.target, neighbour});
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, (directory ? "bound entry\n" : "bound file\n") + std::string("neighbour\n"));
        EXPECT_EQ(describe_Tree(upper), host);

        // The entry leaves covered_dirs only after a successful unmount. If this fails, TearDown
        // still has it to try; if it stayed after a success, TearDown would unmount whatever lies
        // beneath.
        ASSERT_EQ(umount2(c.covered, MNT_DETACH), 0) << strerror(errno);
        covered_dirs.pop_back();
    }
}

// A second bind may land on what the first one's tmpfs bound back from the
// host; of the other kind, that entry is replaced inside the tmpfs.
TEST_F(Sandbox_Launcher_Shaped_Host, ASecondBindReplacesAnEntryTheFirstBoundBack)
{
    const std::string upper = cover("/usr/local");
    give_Shape("/usr/local/share/orvel/efi_entry", A_DIRECTORY);
    const std::map<std::string, std::string> host = describe_Tree(upper);
    const std::string neighbour = "/usr/local/share/orvel/orvel-test-neighbour";
    // Both targets are of the wrong kind on the host: a directory where a file is bound, and a
    // file, the neighbour, where a directory is bound. cat prints them in argument order, so the
    // output shows that each bind reached its own target.
    const Run_Result result =
        run_Launcher({"--bind", std::string(SANDBOX_BOUND_FILE) + ":/usr/local/share/orvel/efi_entry",
                      "--bind", std::string(SANDBOX_BOUND_DIR) + ":" + neighbour, "--", "cat",
                      "/usr/local/share/orvel/efi_entry", neighbour + "/entry"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "bound file\nbound entry\n");
    EXPECT_EQ(describe_Tree(upper), host);
}

// What the managers' tools write below /run (netplan's generator writes its
// networkd files there) stays in the sandbox: the host's /run, read by its
// own managers, never sees it.
TEST_F(Sandbox_Launcher_Shaped_Host, WritesBelowRunStayInTheSandbox)
{
    const std::string netplan = path("netplan");
    ASSERT_EQ(mkdir(netplan.c_str(), 0755), 0);
    {
        std::ofstream(netplan + "/01-test.yaml") << "network:\n  ethernets:\n    eth0:\n      dhcp4: true\n";
    }
    ASSERT_EQ(chmod((netplan + "/01-test.yaml").c_str(), 0600), 0);
    const std::string upper = cover("/run");
    // Whatever the host's managers have there, the test's view has none.
    std::filesystem::remove_all("/run/systemd/network");
    // Taken after the removal above, which itself leaves traces in the upper layer; an earlier
    // snapshot would blame them on the sandbox.
    const std::map<std::string, std::string> host = describe_Tree(upper);
    struct Case {
        const char* name;
        std::string script;
        const char* written;
    } cases[] = {
        {"netplan's generator", "netplan generate", "/run/systemd/network/10-netplan-eth0.network"},
        {"a plain write", "mkdir -p /run/systemd/network && echo x >/run/systemd/network/20-test.network",
         "/run/systemd/network/20-test.network"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Status 0 proves that the file was really written and visible inside, since the script
        // ends by testing for it. Without that, its absence outside would prove nothing.
        const Run_Result result = run_Launcher({"--bind", netplan + ":/etc/netplan", "--", "/bin/sh", "-c",
                                                c.script + " && test -f \"$1\"", "sh", c.written});
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(describe_Tree(upper), host);
        EXPECT_FALSE(std::filesystem::exists(c.written));
    }
}

// A user namespace as an unprivileged user: possible or not on this kernel.
bool can_Make_User_Namespace(uid_t user)
{
    // Done in a child because neither step can be taken back: a process that gave up root cannot
    // regain it, and unshare would move the test itself into the new namespaces. Exit status 0
    // means possible; 1, a refusal, and 2, a failed change of user, both count as not possible.
    const pid_t pid = fork();
    if (pid == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(user) != 0 || setuid(user) != 0)
            _exit(2);
        _exit(unshare(CLONE_NEWUSER | CLONE_NEWNS | CLONE_NEWNET) == 0 ? 0 : 1);
    }
    int status;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(Sandbox_Launcher, RunsWithoutRootInAUserNamespaceOrSaysSkip)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to become another user";
    const uid_t nobody = 65534;
    // A copy that the unprivileged user can reach, wherever the build is.
    const std::string launcher = path("orvel-sandbox");
    // copy_file carries the permissions over, so the copy stays executable.
    std::filesystem::copy_file(ORVEL_SANDBOX_PATH, launcher);
    const std::string source = path("source");
    {
        std::ofstream(source) << "bound\n";
    }
    // The other user needs search permission on this directory to reach both the launcher's copy
    // and the bound source.
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    ASSERT_EQ(chmod(source.c_str(), 0644), 0);

    // The command checks three things at once: the serial port is a character device, /dev/mem
    // shows the bound text, and the unprivileged user appears as uid 0 inside its namespace.
    const Run_Result result =
        Launch({"--tty", "--net", "--bind", source + ":/dev/mem", "--", "/bin/sh", "-c",
                "test -c /dev/ttyAMA1 && test \"$(cat /dev/mem)\" = bound && test \"$(id -u)\" = 0"},
               nobody, launcher.c_str())
            .wait();
    // The kernel's own answer decides which result is right, so a machine that forbids such
    // namespaces still tests something: the launcher must say so with 77 and not fail in another
    // way.
    if (can_Make_User_Namespace(nobody)) {
        EXPECT_EQ(result.status, 0) << result.err;
    } else {
        EXPECT_EQ(result.status, 77);
        EXPECT_NE(result.err.find("skipping"), std::string::npos) << result.err;
    }
}

// In a user namespace a remount may not clear the flags of the mount it
// copies: /usr is made read-only with its nosuid and nodev as they are.
TEST_F(Sandbox_Launcher_Shaped_Host, MakesUsrReadOnlyWithoutRootWhateverItsFlags)
{
    const uid_t nobody = 65534;
    const std::string launcher = path("orvel-sandbox");
    std::filesystem::copy_file(ORVEL_SANDBOX_PATH, launcher);
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    // Binding /usr onto itself makes it a mount point of its own, so its flags can be set without
    // touching the filesystem it belongs to.
    ASSERT_EQ(mount("/usr", "/usr", nullptr, MS_BIND | MS_REC, nullptr), 0) << strerror(errno);
    covered_dirs.push_back("/usr");
    // A separate call is needed because the bind above takes over the flags of the mount it
    // copies; only a remount with MS_BIND sets them for this one mount point.
    ASSERT_EQ(
        mount(nullptr, "/usr", nullptr, MS_REMOUNT | MS_BIND | MS_NOSUID | MS_NODEV | MS_RELATIME, nullptr),
        0)
        << strerror(errno);

    // Field 5 of mountinfo is the mount point and field 6 its per-mount options. The last matching
    // line wins, which is the mount on top. No option is given to the launcher, so /usr must
    // become read-only by default, gaining "ro" and losing none of the flags set above.
    const Run_Result result =
        Launch({"--", "/bin/sh", "-c",
                "awk '$5 == \"/usr\" { options = $6 } END { print options }' /proc/self/mountinfo"},
               nobody, launcher.c_str())
            .wait();
    if (can_Make_User_Namespace(nobody)) {
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, "ro,nosuid,nodev,relatime\n");
    } else {
        EXPECT_EQ(result.status, 77) << result.err;
    }
}

// ------------------------------------------------------------- inside world

int pty_Master()
{
    // The variable carries a descriptor number, not a path; the descriptor itself must have been
    // inherited. Without the variable the result is -1, which system calls refuse as a bad
    // descriptor.
    const char* text = getenv("ORVEL_SIM_PTY_FD");
    return text != nullptr ? atoi(text) : -1;
}

class Sandbox_World : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so these cases never examine
        // the host's own /dev or network by mistake.
        ASSERT_NE(getenv("ORVEL_SIM_PTY_FD"), nullptr) << "run through orvel-sandbox (ctest does)";
    }
};

TEST_F(Sandbox_World, DevIsAFreshTmpfsWithTheUsualNodes)
{
    struct statfs fs {};
    ASSERT_EQ(statfs("/dev", &fs), 0);
    // The type of f_type differs between architectures, so the constant is cast to it to avoid a
    // comparison of mixed signedness.
    EXPECT_EQ(fs.f_type, static_cast<decltype(fs.f_type)>(TMPFS_MAGIC));
    ASSERT_EQ(statfs("/dev/pts", &fs), 0);
    EXPECT_EQ(fs.f_type, static_cast<decltype(fs.f_type)>(DEVPTS_SUPER_MAGIC));
    ASSERT_EQ(statfs("/dev/shm", &fs), 0);
    EXPECT_EQ(fs.f_type, static_cast<decltype(fs.f_type)>(TMPFS_MAGIC));

    // Nothing of the host's /dev beyond these, plus what the options add.
    const std::set<std::string> expected{"fd",  "full",    "mem",     "null",   "orvel-gpio-sim", "ptmx",
                                         "pts", "random",  "shm",     "stderr", "stdin",          "stdout",
                                         "tty", "ttyAMA1", "urandom", "zero"};
    // Compares for equality, not inclusion, so a node that slipped in from the host fails as
    // surely as a missing one. A new launcher option or bind that adds an entry to /dev needs its
    // name in the set.
    EXPECT_EQ(list_Names("/dev"), expected);

    struct Node {
        const char* path;
        unsigned int major_number;
        unsigned int minor_number;
    } nodes[] = {{"/dev/null", 1, 3},    {"/dev/zero", 1, 5}, {"/dev/full", 1, 7}, {"/dev/random", 1, 8},
                 {"/dev/urandom", 1, 9}, {"/dev/tty", 5, 0},  {"/dev/ptmx", 5, 2}};
    for (const Node& node : nodes) {
        struct stat st {};
        // stat follows links, so a node may be reached through one; what counts is the character
        // device at the end and its Linux device number.
        ASSERT_EQ(stat(node.path, &st), 0) << node.path;
        EXPECT_TRUE(S_ISCHR(st.st_mode)) << node.path;
        EXPECT_EQ(major(st.st_rdev), node.major_number) << node.path;
        EXPECT_EQ(minor(st.st_rdev), node.minor_number) << node.path;
    }
    struct Link {
        const char* path;
        const char* target;
    } links[] = {{"/dev/fd", "/proc/self/fd"},
                 {"/dev/stdin", "/proc/self/fd/0"},
                 {"/dev/stdout", "/proc/self/fd/1"},
                 {"/dev/stderr", "/proc/self/fd/2"}};
    for (const Link& link : links)
        EXPECT_EQ(std::filesystem::read_symlink(link.path), link.target) << link.path;

    // shm_open works on a file in /dev/shm, so success shows that the mount is writable and not
    // merely present. O_EXCL demands a new object, and the unlink below frees the name for another
    // run.
    const int shm = shm_open("/orvel-sandbox-check", O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    EXPECT_GE(shm, 0) << strerror(errno);
    if (shm >= 0) {
        close(shm);
        shm_unlink("/orvel-sandbox-check");
    }
}

TEST_F(Sandbox_World, RunIsAFreshTmpfsOfItsOwn)
{
    struct statfs fs {};
    ASSERT_EQ(statfs("/run", &fs), 0);
    EXPECT_EQ(fs.f_type, static_cast<decltype(fs.f_type)>(TMPFS_MAGIC));
    EXPECT_EQ(list_Names("/run"), (std::set<std::string>{"lock", "shm"}));
    struct stat lock {};
    ASSERT_EQ(stat("/run/lock", &lock), 0);
    EXPECT_TRUE(S_ISDIR(lock.st_mode));
    // The mask keeps the permission and special bits; 01777 is writable for everyone with the
    // sticky bit, as for /tmp.
    EXPECT_EQ(lock.st_mode & 07777, 01777u);
    EXPECT_EQ(std::filesystem::read_symlink("/run/shm"), "/dev/shm");
}

TEST_F(Sandbox_World, SerialPortIsThePtySlaveOfTheInheritedMaster)
{
    const int master = pty_Master();
    ASSERT_GE(master, 0);
    // The flag must be clear, or the master would have been closed when the launcher executed this
    // program.
    EXPECT_EQ(fcntl(master, F_GETFD) & FD_CLOEXEC, 0);
    const int port = open("/dev/ttyAMA1", O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(port, 0) << strerror(errno);
    EXPECT_TRUE(isatty(port));
    struct stat port_stat {
    }, slave_stat{};
    // Compares st_rdev, the terminal's device number, and not the inode, so the port may be a
    // different name or node for the same pty slave.
    ASSERT_EQ(fstat(port, &port_stat), 0);
    ASSERT_EQ(stat(ptsname(master), &slave_stat), 0);
    EXPECT_EQ(port_stat.st_rdev, slave_stat.st_rdev);

    termios raw{};
    ASSERT_EQ(tcgetattr(port, &raw), 0);
    // In its usual mode the terminal would hold input back until a newline, echo it to the master
    // and treat some bytes as control characters. Raw mode lets the three bytes through at once
    // and unchanged.
    cfmakeraw(&raw);
    ASSERT_EQ(tcsetattr(port, TCSANOW, &raw), 0);
    char buffer[16] = {};
    ASSERT_EQ(write(master, "\x05\x81\x02", 3), 3);
    ASSERT_EQ(read(port, buffer, sizeof buffer), 3);
    EXPECT_EQ(std::string(buffer, 3), "\x05\x81\x02");
    ASSERT_EQ(write(port, "pong", 4), 4);
    ASSERT_EQ(read(master, buffer, sizeof buffer), 4);
    EXPECT_EQ(std::string(buffer, 4), "pong");
    close(port);
}

TEST_F(Sandbox_World, ClosingTheMasterHangsUpThePort)
{
    const int port = open("/dev/ttyAMA1", O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(port, 0) << strerror(errno);
    // The hangup comes only when the last copy of the master is closed, so this also shows that no
    // other process kept one. The descriptor is spent for the whole process: a case that runs
    // after this one in it can no longer use pty_Master.
    ASSERT_EQ(close(pty_Master()), 0);
    // A generous bound only so that a launcher that kept a copy of the
    // master fails here instead of hanging.
    pollfd waiting{port, POLLIN, 0};
    ASSERT_EQ(poll(&waiting, 1, 10000), 1);
    // poll reports POLLHUP although only POLLIN was asked for.
    EXPECT_NE(waiting.revents & POLLHUP, 0);
    char byte;
    const ssize_t n = read(port, &byte, 1);
    // Both an end of file and EIO are accepted as the answer of a terminal that was hung up.
    EXPECT_TRUE(n == 0 || (n < 0 && errno == EIO)) << n << " " << strerror(errno);
    close(port);
}

std::string get_Interface_Address(int sock, const char* name, unsigned long request)
{
    ifreq request_data{};
    // One byte less than the field, which was zeroed above, so the name always ends in a zero. The
    // helpers below rely on the same.
    strncpy(request_data.ifr_name, name, IFNAMSIZ - 1);
    if (ioctl(sock, request, &request_data) != 0)
        return std::string("failed: ") + strerror(errno);
    // The address and the netmask share a union in ifreq, so reading ifr_addr serves both
    // requests. A failed request has already returned its error as text, which then shows up in
    // the caller's comparison.
    const auto* address = reinterpret_cast<const sockaddr_in*>(&request_data.ifr_addr);
    return inet_ntoa(address->sin_addr);
}

// An interface that cannot be queried gives 0, so to the callers it looks the same as one that is
// down.
short get_Interface_Flags(int sock, const char* name)
{
    ifreq request{};
    strncpy(request.ifr_name, name, IFNAMSIZ - 1);
    return ioctl(sock, SIOCGIFFLAGS, &request) == 0 ? request.ifr_flags : 0;
}

TEST_F(Sandbox_World, Eth0AnswersAsOnTheBoard)
{
    const int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(sock, 0);
    EXPECT_EQ(get_Interface_Address(sock, "eth0", SIOCGIFADDR), "192.0.2.10");
    EXPECT_EQ(get_Interface_Address(sock, "eth0", SIOCGIFNETMASK), "255.255.255.0");
    EXPECT_EQ(get_Interface_Flags(sock, "eth0") & (IFF_UP | IFF_RUNNING), IFF_UP | IFF_RUNNING);

    ifreq hardware{};
    strncpy(hardware.ifr_name, "eth0", IFNAMSIZ - 1);
    ASSERT_EQ(ioctl(sock, SIOCGIFHWADDR, &hardware), 0);
    const unsigned char mac[] = {0x02, 0x42, 0xc0, 0x00, 0x02, 0x0a};
    EXPECT_EQ(memcmp(hardware.ifr_hwaddr.sa_data, mac, sizeof mac), 0);
    close(sock);
}

TEST_F(Sandbox_World, DefaultRouteGoesThroughEth0)
{
    std::istringstream table(read_File("/proc/net/route"));
    std::string line;
    std::getline(table, line); // header
    std::vector<std::string> defaults;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string name;
        unsigned int destination, gateway, flags;
        // std::hex stays in force for the following extractions, which matches the table:
        // destination, gateway and flags are all printed in hexadecimal.
        fields >> name >> std::hex >> destination >> gateway >> flags;
        if (destination != 0)
            continue;
        in_addr via{gateway};
        defaults.push_back(name + " via " + inet_ntoa(via) +
                           ((flags & RTF_UP) && (flags & RTF_GATEWAY) ? " UG" : ""));
    }
    // Comparing the whole list demands exactly one default route: a second one fails like a
    // missing one.
    EXPECT_EQ(defaults, std::vector<std::string>{"eth0 via 192.0.2.1 UG"});
}

TEST_F(Sandbox_World, LoopbackIsUpAndCarries)
{
    const int receiver = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int sender = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(receiver, 0);
    ASSERT_GE(sender, 0);
    EXPECT_NE(get_Interface_Flags(receiver, "lo") & IFF_UP, 0);

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is still 0, so the kernel picks a free one. getsockname then writes it into
    // address, which sendto uses as its destination; without that step the sender would not know
    // the port.
    ASSERT_EQ(bind(receiver, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(getsockname(receiver, reinterpret_cast<sockaddr*>(&address), &length), 0);
    ASSERT_EQ(sendto(sender, "hi", 2, 0, reinterpret_cast<sockaddr*>(&address), sizeof address), 2);
    // Two of the four bytes are filled, so the zeros behind them end the string built from the
    // buffer.
    char buffer[4] = {};
    EXPECT_EQ(recv(receiver, buffer, sizeof buffer, 0), 2);
    EXPECT_EQ(std::string(buffer), "hi");
    close(sender);
    close(receiver);
}

TEST_F(Sandbox_World, BoundPathsAreTheHostsSources)
{
    for (const Bind_Case& bind : board_binds) {
        // Both paths are looked up from inside the sandbox. Equal ids show that the target is the
        // source itself; the contents checked below would also match a copy.
        EXPECT_EQ(id_Of(bind.target), id_Of(bind.source)) << bind.target;
        struct stat st {};
        ASSERT_EQ(stat(bind.source, &st), 0);
        if (S_ISDIR(st.st_mode)) {
            EXPECT_EQ(list_Names(bind.target), std::set<std::string>{"entry"}) << bind.target;
            EXPECT_EQ(read_File(std::string(bind.target) + "/entry"), "bound entry\n") << bind.target;
        } else {
            EXPECT_EQ(read_File(bind.target), "bound file\n") << bind.target;
        }
    }
    // The directories shadowed to make room still hold what they held.
    EXPECT_NE(read_File("/etc/passwd").find("root:"), std::string::npos);
    // A neighbour of the efi directory that the binds cover. The check relies on a host kernel
    // that offers ACPI tables there.
    EXPECT_TRUE(std::filesystem::is_directory("/sys/firmware/acpi"));
}

TEST_F(Sandbox_World, GpioChipIsSimulatedAndTheStandInPreloaded)
{
    const char* dir = getenv(gpio_sim::dir_env);
    ASSERT_NE(dir, nullptr);
    // Opens the simulated chip's state directly, beside the device path used below, so what a
    // request does through /dev/gpiochip0 can be checked from the other side.
    gpio_sim::Chip chip(std::string(dir) + "/gpiochip0");
    ASSERT_TRUE(chip.is_Open());
    EXPECT_EQ(chip.get_Num_Lines(), 8u);

    const std::string preload = getenv("LD_PRELOAD") != nullptr ? getenv("LD_PRELOAD") : "";
    // Only the first library of the list is compared, so others may follow it. Without a colon
    // find returns npos, and substr then gives the whole text.
    EXPECT_EQ(preload.substr(0, preload.find(':')), GPIO_SIM_LIBRARY);

    // The stand-in answers the daemon's open of the chip.
    const int chip_fd = open("/dev/gpiochip0", O_RDWR | O_CLOEXEC);
    ASSERT_GE(chip_fd, 0) << strerror(errno);
    gpiohandle_request request{};
    request.lineoffsets[0] = 3;
    request.lines = 1;
    request.flags = GPIOHANDLE_REQUEST_OUTPUT;
    request.default_values[0] = 1;
    strncpy(request.consumer_label, "sandbox-check", sizeof request.consumer_label - 1);
    ASSERT_EQ(ioctl(chip_fd, GPIO_GET_LINEHANDLE_IOCTL, &request), 0) << strerror(errno);
    // Checked while request.fd is still open, because in the kernel's GPIO interface a line stays
    // requested only as long as its handle does.
    EXPECT_TRUE(chip.is_Requested(3));
    EXPECT_TRUE(chip.get_Value(3));
    EXPECT_EQ(chip.get_Consumer(3), "sandbox-check");
    close(request.fd);
    close(chip_fd);
}

TEST_F(Sandbox_World, EnvironmentCarriesPathAndVariables)
{
    const std::string path = getenv("PATH") != nullptr ? getenv("PATH") : "";
    // The tool directory must come first and be followed by more, so its programs are found ahead
    // of others with the same name while the rest of the path stays usable.
    EXPECT_EQ(path.rfind(std::string(SANDBOX_TOOL_DIR) + ":", 0), 0u) << path;
    // EXPECT_STREQ accepts a null pointer, so a variable that was not passed on fails the check
    // instead of crashing the test.
    EXPECT_STREQ(getenv("ORVEL_SANDBOX_CHECK"), "set");
}

} // namespace
