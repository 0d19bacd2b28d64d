// orvel-netcfg's tried changes on the simulated board: recorded before they
// are made, reverted by the timer (the fake systemd-run's, which outlives
// the run as systemd's does), by --cancel, or at boot, kept by --confirm;
// one lock for every run; the dry run's diffs and commands; and the JSON
// report.
#include "orvel_netcfg_test_util.h"
#include "unique_fd.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sys/file.h>
#include <sys/wait.h>
#include <thread>

namespace {

using namespace orvel_netcfg_test;
using Json = nlohmann::json;

constexpr const char* pending_path = "/var/lib/orvel-netcfg/pending";
constexpr const char* lock_path = "/var/lib/orvel-netcfg/lock";
const char* const uuid = "2f6c4a1e-8d3b-4c5e-9a7f-0b1c2d3e4f50";

const std::vector<std::string> try_settings = {"mode=static", "address=192.0.2.20", "netmask=255.255.255.0",
                                               "gateway=192.0.2.1"};

// "--try SECONDS --no-wait" and the settings.
std::vector<std::string> get_Try_Args(const std::string& seconds)
{
    std::vector<std::string> args = {"--try", seconds, "--no-wait"};
    args.insert(args.end(), try_settings.begin(), try_settings.end());
    return args;
}

// One manager's configuration of eth0 as the case starts, the call of its
// tool that applies the tried change, and what the revert has it run once
// the files are back.
// text with from, which it must hold, replaced by to.
std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from << " in " << text;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

struct Manager_Case {
    const char* name;
    const char* file;
    std::vector<std::vector<std::string>> apply_then_revert_calls;
    const char* tool;
};

const Manager_Case manager_cases[] = {
    {"netplan", network_config_test::netplan_path, {{"apply"}, {"apply"}}, "netplan"},
    {"ifupdown",
     network_config_test::ifupdown_eth0_path,
     {{"restart", "networking.service"}, {"stop", "networking.service"}, {"start", "networking.service"}},
     "systemctl"},
    {"network manager",
     network_config_test::profile_eth0_path,
     {{"device", "reapply", "eth0"}, {"connection", "reload"}, {"connection", "up", uuid, "ifname", "eth0"}},
     "nmcli"},
};

class Orvel_Netcfg_Try : public Orvel_Netcfg {
protected:
    // eth0 configured by the manager of the case, its file's text kept.
    void set_Manager(const Manager_Case& manager)
    {
        if (std::string(manager.name) == "netplan") {
            set_Answer("systemctl", "inactive\n");
            ASSERT_NO_FATAL_FAILURE(write_File(netplan_path, default_document));
        } else if (std::string(manager.name) == "ifupdown") {
            ASSERT_NO_FATAL_FAILURE(write_File(ifupdown_eth0_path, static_interface, 0644));
        } else {
            // The profile with its UUID, active on eth0.
            std::string profile = eth0_profile;
            profile.insert(profile.find('\n') + 1, std::string("uuid=") + uuid + "\n");
            ASSERT_NO_FATAL_FAILURE(write_File(profile_eth0_path, profile));
            write_Text_File(path("nmcli.daemon"), std::string("eth0 ") + uuid + "\n");
        }
        before = read_File(manager.file);
        before_mode = get_Mode(manager.file);
    }

    // The calls of the tool after the first n.
    std::vector<Call> get_Calls_After(const std::string& tool, size_t n)
    {
        std::vector<Call> calls = get_Calls(tool);
        calls.erase(calls.begin(), calls.begin() + static_cast<long>(std::min(n, calls.size())));
        return calls;
    }

    // Whether the pending change is gone within seconds: the revert has run.
    static bool wait_Until_Not_Pending(int seconds)
    {
        for (int i = 0; i < seconds * 20; ++i) {
            if (!exists(pending_path))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    // The revert commands the manager ran, among its calls after the first n.
    static bool has_In_Order(const std::vector<Call>& calls, const std::vector<Call>& wanted)
    {
        auto position = calls.begin();
        for (const Call& call : wanted) {
            position = std::find(position, calls.end(), call);
            if (position == calls.end())
                return false;
            ++position;
        }
        return true;
    }

    // The fake systemd-run's revert services that have not ended.
    std::vector<std::string> get_Timers() const
    {
        std::vector<std::string> timers;
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            const std::string name = entry.path().filename().string();
            if (name.size() > 12 && name.compare(name.size() - 12, 12, ".service.pid") == 0)
                timers.push_back(name);
        }
        return timers;
    }

    // orvel-netcfg started with the arguments, its output dropped; the
    // case waits for it or kills it.
    static pid_t start_Netcfg(const std::vector<std::string>& args)
    {
        std::string command = std::string("exec ") + ORVEL_NETCFG_PATH;
        for (const std::string& arg : args)
            command += " " + shell_Quote(arg);
        const pid_t pid = fork();
        if (pid == 0) {
            execl("/bin/sh", "sh", "-c", (command + " >/dev/null 2>&1").c_str(), nullptr);
            _exit(127);
        }
        return pid;
    }

    static bool wait_For(const std::function<bool()>& done, int seconds)
    {
        for (int i = 0; i < seconds * 20; ++i) {
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return done();
    }

    // What the revert services of the case logged.
    std::string get_Service_Logs() const
    {
        std::string logs;
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            const std::string name = entry.path().string();
            if (name.size() > 12 && name.compare(name.size() - 12, 12, ".service.log") == 0)
                logs += read_File(name);
        }
        return logs;
    }

    // Their logs gone, for the case's next round.
    void remove_Service_Logs() const
    {
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            if (entry.path().extension() == ".log")
                std::filesystem::remove(entry.path());
        }
    }

    std::string before;
    mode_t before_mode = 0;
};

size_t count_Of(const std::string& text, const std::string& piece)
{
    size_t count = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
        ++count;
    return count;
}

TEST_F(Orvel_Netcfg_Try, UnconfirmedChangeIsRevertedAtTheDeadline)
{
    for (const Manager_Case& manager : manager_cases) {
        SCOPED_TRACE(manager.name);
        ASSERT_NO_FATAL_FAILURE(set_Manager(manager));
        std::vector<std::string> args = get_Try_Args("1");
        // The revert may run before this run has ended: its calls are
        // looked for after those of the apply.
        const size_t calls_before = get_Calls(manager.tool).size();
        const Tool_Run run = run_Netcfg(args);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.out.find("\npending: reverts at "), std::string::npos) << run.out;

        ASSERT_TRUE(wait_Until_Not_Pending(10));
        EXPECT_EQ(read_File(manager.file), before);
        EXPECT_EQ(get_Mode(manager.file), before_mode);
        // Every revert step succeeded, the manager's apply too.
        ASSERT_TRUE(
            wait_For([this] { return get_Service_Logs().find(" reverted\n") != std::string::npos; }, 5));
        EXPECT_EQ(get_Service_Logs().find("failed"), std::string::npos) << get_Service_Logs();
        EXPECT_TRUE(
            has_In_Order(get_Calls_After(manager.tool, calls_before), manager.apply_then_revert_calls));
        // Nothing is pending any more: a new change may be made.
        EXPECT_EQ(run_Netcfg({"--confirm"}).status >> 8, 1);
        std::filesystem::remove(manager.file);
        std::filesystem::remove(path("systemctl.out"));
        std::filesystem::remove(path("nmcli.daemon"));
        remove_Service_Logs();
    }
}

// The revert is the timer's: a run killed while the manager applies the
// change (as the session it cuts off goes) leaves it to the timer, which
// puts the old files back, and leaves a file others made meanwhile: the
// tried files were noted before the apply.
TEST_F(Orvel_Netcfg_Try, KilledRunIsRevertedAllTheSame)
{
    ASSERT_NO_FATAL_FAILURE(set_Manager(manager_cases[0]));
    // The apply hangs, once the document is written, until the case lets it go.
    write_Text_File(path("apply.hang"), "");
    write_Text_File(path("netplan.run"),
                    "[ \"$1\" != apply ] || while [ -e " + path("apply.hang") + " ]; do sleep 0.1; done\n");
    std::string command = std::string(ORVEL_NETCFG_PATH) + " --try 2 --no-wait";
    for (const std::string& setting : try_settings)
        command += " " + setting;
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        execl("/bin/sh", "sh", "-c", ("exec " + command + " >/dev/null 2>&1").c_str(), nullptr);
        _exit(127);
    }
    for (int i = 0; i < 200 && read_File(netplan_path) == before; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_NE(read_File(netplan_path), before);
    // The apply runs.
    ASSERT_TRUE(wait_For([this] { return !get_Calls("netplan").empty(); }, 5));
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status));
    std::filesystem::remove(path("apply.hang"));
    const std::string others = "network:\n  ethernets:\n    eth2:\n      dhcp4: true\n";
    ASSERT_NO_FATAL_FAILURE(write_File("/etc/netplan/60-eth2.yaml", others));
    ASSERT_TRUE(exists(pending_path)) << "the window ended before the others' file was made";

    ASSERT_TRUE(wait_Until_Not_Pending(10));
    EXPECT_EQ(read_File(netplan_path), before);
    EXPECT_EQ(read_File("/etc/netplan/60-eth2.yaml"), others);
}

TEST_F(Orvel_Netcfg_Try, ConfirmedChangeStaysAndCancelledOneGoesAtOnce)
{
    ASSERT_NO_FATAL_FAILURE(set_Manager(manager_cases[1]));
    // Long enough for a slow build to confirm inside the window.
    std::vector<std::string> args = get_Try_Args("4");
    ASSERT_EQ(run_Netcfg(args).status, 0);
    const std::string tried = read_File(ifupdown_eth0_path);
    ASSERT_EQ(get_Timers().size(), 1u);
    const pid_t service = std::stoi(read_File(path(get_Timers()[0])));
    Tool_Run run = run_Netcfg({"--confirm"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "confirmed: the tried change stays\n");
    EXPECT_FALSE(exists(pending_path));
    // Its service is stopped, not only forgotten.
    EXPECT_TRUE(wait_For([service] { return kill(-service, 0) != 0 && errno == ESRCH; }, 5));
    // Past the deadline: the timer was stopped with the confirmation.
    std::this_thread::sleep_for(std::chrono::seconds(5));
    EXPECT_EQ(read_File(ifupdown_eth0_path), tried);

    args[1] = "60";
    args.back() = "gateway=192.0.2.254";
    ASSERT_EQ(run_Netcfg(args).status, 0);
    EXPECT_NE(read_File(ifupdown_eth0_path), tried);
    run = run_Netcfg({"--cancel"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, std::string("put back: ") + ifupdown_eth0_path + "\n");
    EXPECT_EQ(read_File(ifupdown_eth0_path), tried);
    EXPECT_FALSE(exists(pending_path));
    EXPECT_TRUE(get_Timers().empty());
}

// While a change is pending, only it may be ended: no other change, no
// second try; reading is allowed and says so.
TEST_F(Orvel_Netcfg_Try, PendingChangeBlocksOtherChanges)
{
    ASSERT_NO_FATAL_FAILURE(set_Manager(manager_cases[0]));
    EXPECT_EQ(run_Netcfg({"--confirm"}).status >> 8, 1);
    EXPECT_EQ(get_Tool_Messages(run_Netcfg({"--cancel"}).err),
              "orvel-netcfg: no change tried with --try is pending\n");
    std::vector<std::string> args = get_Try_Args("60");
    ASSERT_EQ(run_Netcfg(args).status, 0);
    const std::string tried = read_File(netplan_path);
    for (const std::vector<std::string>& blocked :
         {args, std::vector<std::string>{"--no-wait", "mode=dhcp"}}) {
        const Tool_Run run = run_Netcfg(blocked);
        EXPECT_EQ(run.status >> 8, 1);
        EXPECT_NE(get_Tool_Messages(run.err).find("tried with --try is pending until "), std::string::npos)
            << run.err;
    }
    EXPECT_EQ(read_File(netplan_path), tried);
    const Tool_Run shown = run_Netcfg({});
    EXPECT_EQ(shown.status, 0) << shown.err;
    EXPECT_NE(shown.out.find("\npending: reverts at "), std::string::npos) << shown.out;
    EXPECT_EQ(run_Netcfg({"--cancel"}).status, 0);
    EXPECT_EQ(read_File(netplan_path), before);
}

// A reboot inside the window loses the timer; the boot's revert puts the
// files back before the managers start, and runs none of them but netplan's
// generator. Started again while the managers run (systemctl isolate), it
// has each apply them, as a revert in the window would.
TEST_F(Orvel_Netcfg_Try, BootRevertsWhatTheTimerDidNot)
{
    const std::vector<std::vector<Call>> running_calls = {
        {{"apply"}},
        {{"stop", "networking.service"}, {"start", "networking.service"}},
        {{"connection", "reload"}, {"connection", "up", uuid, "ifname", "eth0"}}};
    for (const bool managers_run : {false, true}) {
        for (size_t i = 0; i < 3; ++i) {
            const Manager_Case& manager = manager_cases[i];
            SCOPED_TRACE(std::string(manager.name) + (managers_run ? ", managers running" : ", at boot"));
            ASSERT_NO_FATAL_FAILURE(set_Manager(manager));
            std::vector<std::string> args = get_Try_Args("60");
            ASSERT_EQ(run_Netcfg(args).status, 0);
            const Json pending = Json::parse(run_Netcfg({"--json"}).out)["pending"];
            ASSERT_TRUE(pending.is_object());
            // The power goes: the timer with it.
            kill(-std::stoi(read_File(path(pending["unit"].get<std::string>() + ".service.pid"))), SIGKILL);
            std::filesystem::remove(path(pending["unit"].get<std::string>() + ".service.pid"));
            if (managers_run)
                std::filesystem::remove(path("systemctl.out"));
            else
                set_Answer("systemctl", "inactive\n");
            const size_t calls = get_Calls(manager.tool).size();

            const Tool_Run run = run_Netcfg({"--revert-at-boot"});
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_EQ(read_File(manager.file), before);
            EXPECT_FALSE(exists(pending_path));
            const std::vector<Call> after = get_Calls_After(manager.tool, calls);
            if (managers_run)
                EXPECT_TRUE(has_In_Order(after, running_calls[i])) << after.size();
            else if (i == 0)
                EXPECT_EQ(after, (std::vector<Call>{{"generate"}}));
            else
                EXPECT_TRUE(std::none_of(after.begin(), after.end(), [](const Call& call) {
                    return call.empty() || call[0] != "is-active";
                })) << after.size();
            // With nothing pending the boot's unit changes nothing.
            EXPECT_EQ(run_Netcfg({"--revert-at-boot"}).status, 0);
            EXPECT_TRUE(restore_Board_Link());
            std::filesystem::remove(manager.file);
            std::filesystem::remove(path("systemctl.out"));
            std::filesystem::remove(path("nmcli.daemon"));
        }
    }
}

// A change past its deadline that no timer reverted (one lost, or never
// started by a run killed just before) is reverted by the next run, even
// one that only reads.
TEST_F(Orvel_Netcfg_Try, OverdueChangeIsRevertedByTheNextRun)
{
    ASSERT_NO_FATAL_FAILURE(set_Manager(manager_cases[0]));
    // Long enough for a slow build to end its service inside the window.
    ASSERT_EQ(run_Netcfg(get_Try_Args("4")).status, 0);
    for (const std::string& timer : get_Timers()) {
        kill(-std::stoi(read_File(path(timer))), SIGKILL);
        std::filesystem::remove(path(timer));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(4500));
    ASSERT_TRUE(exists(pending_path));
    const Tool_Run run = run_Netcfg({});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(get_Tool_Messages(run.err).find("was not confirmed by "), std::string::npos) << run.err;
    EXPECT_EQ(read_File(netplan_path), before);
    EXPECT_FALSE(exists(pending_path));
    EXPECT_EQ(get_Shown(run.out, "mode"), "dhcp");
}

// A tried change that fails is not left for the timer: the files are put
// back at once and nothing stays pending.
TEST_F(Orvel_Netcfg_Try, FailedTryIsRevertedAtOnce)
{
    ASSERT_NO_FATAL_FAILURE(set_Manager(manager_cases[0]));
    // The first apply fails, the revert's succeeds.
    write_Text_File(path("netplan.run"),
                    "[ \"$1\" != apply ] || { rm -f \"$0\"; echo 'apply: no such device' >&2; exit 1; }\n");
    std::vector<std::string> args = get_Try_Args("60");
    const Tool_Run run = run_Netcfg(args);
    EXPECT_EQ(run.status >> 8, 1);
    EXPECT_EQ(get_Tool_Messages(run.err), "orvel-netcfg: cannot apply the settings: netplan apply failed: "
                                          "apply: no such device\n"
                                          "orvel-netcfg: the tried change was reverted at once\n");
    EXPECT_EQ(read_File(netplan_path), before);
    EXPECT_FALSE(exists(pending_path));
}

// A systemd that cannot take the timer means no change at all.
TEST_F(Orvel_Netcfg_Try, NoTimerNoChange)
{
    ASSERT_NO_FATAL_FAILURE(set_Manager(manager_cases[0]));
    set_Status("systemd-run", 1);
    set_Answer("systemd-run", "");
    std::vector<std::string> args = get_Try_Args("60");
    const Tool_Run run = run_Netcfg(args);
    EXPECT_EQ(run.status >> 8, 1);
    EXPECT_NE(get_Tool_Messages(run.err).find("cannot schedule the revert, so the change was not made"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(read_File(netplan_path), before);
    EXPECT_FALSE(exists(pending_path));
    for (const Call& call : get_Calls("netplan"))
        EXPECT_TRUE(call.empty() || call[0] != "apply");
}

// A second run waits for the one that holds the lock, then gives up.
TEST_F(Orvel_Netcfg_Try, SecondRunWaitsForTheLockThenFails)
{
    ASSERT_NO_FATAL_FAILURE(set_Manager(manager_cases[0]));
    ASSERT_EQ(run_Netcfg({}).status, 0);
    const Unique_Fd held(open(lock_path, O_RDWR | O_CLOEXEC));
    ASSERT_TRUE(held.is_Valid());
    ASSERT_EQ(flock(held.get(), LOCK_EX), 0);
    ASSERT_EQ(pwrite(held.get(), "4242\n", 5, 0), 5);
    const Tool_Run run = run_Netcfg({"mode=dhcp"});
    EXPECT_EQ(run.status >> 8, 1);
    EXPECT_EQ(
        get_Tool_Messages(run.err),
        "orvel-netcfg: another orvel-netcfg (process 4242) is reading or changing the network settings; "
        "try again when it has finished\n");
    EXPECT_EQ(read_File(netplan_path), before);
    EXPECT_TRUE(get_Calls("netplan").empty());
}

// --dry-run under each manager: the diff it prints, applied to the file as
// it was, gives the file the real run then writes, and the commands are the
// ones it runs; the dry run itself changes nothing and runs no apply.
TEST_F(Orvel_Netcfg_Try, DryRunShowsWhatTheChangeWouldDo)
{
    const char* const expected_commands[] = {
        "would run: netplan apply\n",
        "would run: systemctl restart networking.service\n",
        "would run: nmcli device reapply 'eth0'\n",
    };
    for (size_t i = 0; i < 3; ++i) {
        const Manager_Case& manager = manager_cases[i];
        SCOPED_TRACE(manager.name);
        ASSERT_NO_FATAL_FAILURE(set_Manager(manager));
        std::vector<std::string> args = {"--dry-run"};
        args.insert(args.end(), try_settings.begin(), try_settings.end());
        const size_t calls = get_Calls(manager.tool).size();
        const Tool_Run dry = run_Netcfg(args);
        ASSERT_EQ(dry.status, 0) << dry.err;
        EXPECT_EQ(read_File(manager.file), before);
        EXPECT_FALSE(exists(pending_path));
        for (const Call& call : get_Calls_After(manager.tool, calls))
            EXPECT_TRUE(call.empty() || (call[0] != "apply" && call[0] != "restart" && call[0] != "modify" &&
                                         call[0] != "mod" && call[0] != "up" && call[0] != "reapply"))
                << call[0];
        EXPECT_EQ(dry.out.rfind(std::string("--- ") + manager.file + "\n+++ " + manager.file + "\n", 0), 0u)
            << dry.out;
        EXPECT_NE(dry.out.find(expected_commands[i]), std::string::npos) << dry.out;

        write_Text_File(path("old"), before);
        write_Text_File(path("diff"), dry.out.substr(0, dry.out.find("would run: ")));
        ASSERT_EQ(system(("patch -s " + path("old") + " " + path("diff")).c_str()), 0) << dry.out;
        std::vector<std::string> real = {"--no-wait"};
        real.insert(real.end(), try_settings.begin(), try_settings.end());
        ASSERT_EQ(run_Netcfg(real).status, 0);
        EXPECT_EQ(read_File(path("old")), read_File(manager.file));
        EXPECT_TRUE(restore_Board_Link());
        std::filesystem::remove(manager.file);
        std::filesystem::remove(path("systemctl.out"));
        std::filesystem::remove(path("nmcli.daemon"));
    }
}

// A change the manager would refuse is refused by the dry run with the real
// run's reason; a host without configuration gets none made.
TEST_F(Orvel_Netcfg_Try, DryRunRefusesAndMakesNothing)
{
    set_Answer("systemctl", "inactive\n");
    Tool_Run run = run_Netcfg({"--dry-run", "mode=dhcp"});
    EXPECT_EQ(run.status >> 8, 1);
    EXPECT_NE(get_Tool_Messages(run.err).find("eth0 has no configuration yet"), std::string::npos) << run.err;
    EXPECT_TRUE(list_Directory("/etc/netplan").empty());
    // Not even the lock is made.
    EXPECT_TRUE(list_Directory("/var/lib/orvel-netcfg").empty());

    // A static method without an address, which ifupdown's parser refuses.
    const char* const bare_dhcp = "auto eth0\niface eth0 inet dhcp\n";
    ASSERT_NO_FATAL_FAILURE(write_File(ifupdown_eth0_path, bare_dhcp, 0644));
    run = run_Netcfg({"--dry-run", "mode=static"});
    EXPECT_EQ(run.status >> 8, 1);
    EXPECT_EQ(
        get_Tool_Messages(run.err).rfind("orvel-netcfg: the change would be refused: cannot set mode: ", 0),
        0u)
        << run.err;
    EXPECT_EQ(read_File(ifupdown_eth0_path), bare_dhcp);
    const Json report = Json::parse(run_Netcfg({"--dry-run", "--json", "mode=static"}).out);
    EXPECT_EQ(report["preview"]["accepted"], false);
    EXPECT_EQ(report["manager"], "ifupdown");
    EXPECT_EQ(report["status"], 1);
}

// --json: one object with the manager, its file, the settings and the live
// state, and on failure the error and the status.
TEST_F(Orvel_Netcfg_Try, JsonReportHoldsTheRunsFacts)
{
    ASSERT_NO_FATAL_FAILURE(set_Manager(manager_cases[0]));
    Tool_Run run = run_Netcfg({"--json"});
    ASSERT_EQ(run.status, 0) << run.err;
    Json report = Json::parse(run.out);
    EXPECT_EQ(report["interface"], "eth0");
    EXPECT_EQ(report["manager"], "netplan");
    EXPECT_EQ(report["location"], netplan_path);
    EXPECT_EQ(report["configured"], Json({{"mode", "dhcp"},
                                          {"address", "192.0.2.10"},
                                          {"netmask", "255.255.255.0"},
                                          {"gateway", "192.0.2.1"},
                                          {"dns1", "1.1.1.1"},
                                          {"dns2", "8.8.8.8"}}));
    ASSERT_EQ(report["live"]["default_routes"].size(), 1u);
    EXPECT_EQ(report["live"]["default_routes"][0]["gateway"], "192.0.2.1");
    ASSERT_EQ(report["live"]["addresses"].size(), 1u);
    EXPECT_EQ(report["live"]["addresses"][0]["address"], "192.0.2.10");
    EXPECT_EQ(report["live"]["addresses"][0]["prefix_length"], 24);
    EXPECT_TRUE(report["pending"].is_null());
    EXPECT_FALSE(report.contains("error"));
    EXPECT_EQ(report["status"], 0);

    struct Failure {
        std::vector<std::string> args;
        int status;
        std::string error;
    };
    const Failure failures[] = {
        {{"--json", "mode=bogus"}, 2, "invalid mode \"bogus\": dhcp or static"},
        {{"--json", "--confirm"}, 1, "no change tried with --try is pending"},
        {{"--json", "--interface", "a/b"}, 2, "invalid interface name \"a/b\""},
    };
    for (const Failure& failure : failures) {
        SCOPED_TRACE(failure.args[1]);
        run = run_Netcfg(failure.args);
        EXPECT_EQ(run.status >> 8, failure.status);
        report = Json::parse(run.out);
        EXPECT_EQ(report["error"], failure.error);
        EXPECT_EQ(report["status"], failure.status);
    }
}

// A managed file that is a symbolic link (to a file outside the managers'
// directories) is put back as it was: the link where it was, the old text
// in the file it leads to. NetworkManager's client replaces the link with a
// file of its own when it modifies the profile.
TEST_F(Orvel_Netcfg_Try, LinkedFileIsRevertedIntoItsTargetAndStaysALink)
{
    for (const Manager_Case& manager : manager_cases) {
        SCOPED_TRACE(manager.name);
        ASSERT_NO_FATAL_FAILURE(set_Manager(manager));
        const std::string target = path("kept/" + std::filesystem::path(manager.file).filename().string());
        std::filesystem::create_directories(path("kept"));
        std::filesystem::copy_file(manager.file, target);
        std::filesystem::remove(manager.file);
        std::filesystem::create_symlink(target, manager.file);

        const Tool_Run run = run_Netcfg(get_Try_Args("4"));
        ASSERT_EQ(run.status, 0) << run.err;
        // A link others make in the window is theirs, and stays.
        const std::string added = std::filesystem::path(manager.file).parent_path().string() + "/zz-added";
        write_Text_File(path("kept/added"), "added\n");
        std::filesystem::create_symlink(path("kept/added"), added);
        // Others' edit of the file (the link's target, or under
        // NetworkManager the file its client put in the link's place) stays.
        std::ofstream(manager.file, std::ios::app) << "# kept\n";
        ASSERT_TRUE(exists(pending_path)) << "the window ended before the link was made";
        ASSERT_TRUE(wait_Until_Not_Pending(10));
        EXPECT_TRUE(std::filesystem::is_symlink(added));
        std::filesystem::remove(added);
        EXPECT_EQ(read_File(path("kept/added")), "added\n");
        EXPECT_TRUE(std::filesystem::is_symlink(manager.file));
        EXPECT_EQ(std::filesystem::read_symlink(manager.file), target);
        EXPECT_EQ(read_File(target), before + "# kept\n");
        EXPECT_EQ(get_Mode(target), before_mode);
        EXPECT_TRUE(restore_Board_Link());
        std::filesystem::remove(manager.file);
        std::filesystem::remove_all(path("kept"));
        std::filesystem::remove(path("systemctl.out"));
        std::filesystem::remove(path("nmcli.daemon"));
    }
}

// Whether a process waits in the kernel's queue for the lock at path.
bool has_Lock_Waiter(const std::string& path)
{
    struct stat status = {};
    if (stat(path.c_str(), &status) != 0)
        return false;
    const std::string inode = ":" + std::to_string(status.st_ino) + " ";
    for (const std::string& line : split_Lines(read_File("/proc/locks"))) {
        if (line.find(" -> FLOCK ") != std::string::npos && line.find(inode) != std::string::npos)
            return true;
    }
    return false;
}

// A run that holds the lock past the deadline (one that waits long for the
// live state) keeps the revert waiting, in the lock's queue with no bound of
// its own; once that run is gone, the revert is made.
TEST_F(Orvel_Netcfg_Try, RevertWaitsForTheLockHoweverLong)
{
    ASSERT_NO_FATAL_FAILURE(set_Manager(manager_cases[0]));
    // A window long enough for a loaded machine to take the lock inside it.
    ASSERT_EQ(run_Netcfg(get_Try_Args("8")).status, 0);
    const Unique_Fd held(open(lock_path, O_RDWR | O_CLOEXEC));
    ASSERT_TRUE(held.is_Valid());
    ASSERT_EQ(flock(held.get(), LOCK_EX), 0);
    ASSERT_TRUE(exists(pending_path)) << "the window ended before the lock was taken";
    EXPECT_TRUE(wait_For([] { return has_Lock_Waiter(lock_path); }, 20));
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_TRUE(exists(pending_path));
    EXPECT_TRUE(has_Lock_Waiter(lock_path));
    ASSERT_EQ(flock(held.get(), LOCK_UN), 0);
    ASSERT_TRUE(wait_Until_Not_Pending(10));
    EXPECT_EQ(read_File(netplan_path), before);
}

// A revert service killed (not stopped) before it could revert is started
// again by systemd, and reverts.
TEST_F(Orvel_Netcfg_Try, KilledRevertServiceIsStartedAgain)
{
    // SIGTERM too, as kill, pkill and killall send it.
    for (const int signal : {SIGKILL, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        ASSERT_NO_FATAL_FAILURE(set_Manager(manager_cases[0]));
        ASSERT_EQ(run_Netcfg(get_Try_Args("4")).status, 0);
        ASSERT_EQ(get_Timers().size(), 1u);
        // The service's own process, below the fake's supervising shell.
        const std::string supervisor =
            read_File(path(get_Timers()[0])).substr(0, read_File(path(get_Timers()[0])).find('\n'));
        const std::vector<std::string> children =
            split_Words(read_File("/proc/" + supervisor + "/task/" + supervisor + "/children"));
        ASSERT_EQ(children.size(), 1u);
        ASSERT_EQ(kill(std::stoi(children[0]), signal), 0);

        ASSERT_TRUE(wait_Until_Not_Pending(15));
        EXPECT_EQ(read_File(netplan_path), before);
        ASSERT_TRUE(wait_For([this] { return get_Timers().empty(); }, 5));
        remove_Service_Logs();
    }
}

// A run reverting by itself (its own try failed, or --cancel) and killed
// while the manager applies the old settings leaves the revert to the
// change's service, which makes it at the deadline.
TEST_F(Orvel_Netcfg_Try, KilledRevertIsFinishedByTheService)
{
    // The try's own apply fails; the next apply, the revert's, hangs while
    // apply.hang exists; those after succeed.
    const std::string failing_try = "[ \"$1\" != apply ] && exit 0\n"
                                    "if [ ! -e " +
                                    path("applied.once") + " ]; then : >" + path("applied.once") +
                                    "; echo 'apply: no such device' >&2; exit 1; fi\n";
    const std::string hanging_revert = "[ \"$1\" != apply ] && exit 0\n"
                                       "[ -e " +
                                       path("hang.done") +
                                       " ] && exit 0\n"
                                       ": >" +
                                       path("hang.done") +
                                       "\n"
                                       "while [ -e " +
                                       path("apply.hang") + " ]; do sleep 0.1; done\n";
    struct Revert_Case {
        const char* name;
        bool cancelled;
    };
    for (const Revert_Case& revert : {Revert_Case{"failed try", false}, Revert_Case{"--cancel", true}}) {
        SCOPED_TRACE(revert.name);
        ASSERT_NO_FATAL_FAILURE(set_Manager(manager_cases[0]));
        // The fake systemctl's own answers, so that its stop ends a service.
        std::filesystem::remove(path("systemctl.out"));
        std::filesystem::remove(path("applied.once"));
        std::filesystem::remove(path("hang.done"));
        write_Text_File(path("apply.hang"), "");
        if (revert.cancelled) {
            ASSERT_EQ(run_Netcfg(get_Try_Args("4")).status, 0);
            write_Text_File(path("netplan.run"), hanging_revert);
        } else {
            write_Text_File(path("netplan.run"), failing_try + hanging_revert);
        }
        const pid_t pid =
            start_Netcfg(revert.cancelled ? std::vector<std::string>{"--cancel"} : get_Try_Args("4"));
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(wait_For([this] { return exists(path("hang.done")); }, 10));
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        std::filesystem::remove(path("apply.hang"));
        const size_t applies = get_Calls("netplan").size();

        ASSERT_TRUE(wait_Until_Not_Pending(10));
        EXPECT_EQ(read_File(netplan_path), before);
        // The service applied the old document again.
        EXPECT_TRUE(has_In_Order(get_Calls_After("netplan", applies), {{"apply"}}));
        std::filesystem::remove(path("netplan.run"));
    }
}

// A revert that fails (a file it cannot put back, a directory in its place
// as a full disk or a read-only directory would also fail it; the manager's
// apply of the old settings failing) keeps the change pending and is tried
// again until it succeeds, and says so once.
TEST_F(Orvel_Netcfg_Try, FailedRevertIsTriedAgainUntilItSucceeds)
{
    struct Failure {
        const char* name;
        std::string message;
        std::function<void()> make;
        std::function<void()> mend;
    };
    const std::string apply_fails = path("apply.fails");
    std::string tried_text;
    const Failure failures[] = {
        {"a directory in the file's place",
         "cannot put back " + std::string(netplan_path) +
             " (changed since the change was tried; left as it is); the change stays pending",
         [&] {
             tried_text = read_File(netplan_path);
             std::filesystem::remove(netplan_path);
             std::filesystem::create_directory(netplan_path);
         },
         [&] {
             std::filesystem::remove(netplan_path);
             write_Text_File(netplan_path, tried_text);
         }},
        {"the apply fails",
         "the files are back, but netplan apply failed: apply: no such device; the change stays pending",
         [&] {
             write_Text_File(apply_fails, "");
             write_Text_File(path("netplan.run"),
                             "[ \"$1\" != apply ] || [ ! -e " + apply_fails +
                                 " ] || { echo 'apply: no such device' >&2; exit 1; }\n");
         },
         [&] { std::filesystem::remove(apply_fails); }},
    };
    for (const Failure& failure : failures) {
        SCOPED_TRACE(failure.name);
        ASSERT_NO_FATAL_FAILURE(set_Manager(manager_cases[0]));
        ASSERT_EQ(run_Netcfg(get_Try_Args("4")).status, 0);
        failure.make();
        ASSERT_TRUE(exists(pending_path)) << "the window ended before the failure was made";
        const std::string said =
            "the revert of the tried change failed: " + failure.message + "; it is tried again";
        ASSERT_TRUE(wait_For([&] { return get_Service_Logs().find(said) != std::string::npos; }, 10))
            << get_Service_Logs();
        // Two tries at least have failed.
        std::this_thread::sleep_for(std::chrono::seconds(3));
        EXPECT_TRUE(exists(pending_path));
        failure.mend();

        ASSERT_TRUE(wait_Until_Not_Pending(15));
        EXPECT_EQ(read_File(netplan_path), before);
        ASSERT_TRUE(
            wait_For([this] { return get_Service_Logs().find(" reverted\n") != std::string::npos; }, 5));
        EXPECT_EQ(count_Of(get_Service_Logs(), "the revert of the tried change failed"), 1u)
            << get_Service_Logs();
        std::filesystem::remove(path("netplan.run"));
        remove_Service_Logs();
    }
}

// What others change inside the window is theirs: the revert undoes the
// tried change's own lines in a file others edited elsewhere, leaves the
// files they made, and refuses to guess where they changed those very
// lines, keeping the change pending and saying why.
TEST_F(Orvel_Netcfg_Try, RevertUndoesTheTriedEditAloneAndKeepsOthersChanges)
{
    const std::string eth2 = "\nauto eth2\niface eth2 inet dhcp\n";
    const std::string eth2_static = "\nauto eth2\niface eth2 inet static\n    address 198.51.100.2/24\n";
    const std::string eth1_document = "network:\n  ethernets:\n    eth1:\n      dhcp4: true\n";
    const std::string eth1_profile = "/etc/NetworkManager/system-connections/eth1.nmconnection";
    // Files the change never touched, which others remove or change the
    // mode of in the window.
    const std::string eth1_path = "/etc/netplan/40-eth1.yaml";
    const std::string eth3_path = "/etc/network/interfaces.d/eth3";
    const std::string notes_path = "/etc/netplan/README";
    for (const Manager_Case& manager : manager_cases) {
        SCOPED_TRACE(manager.name);
        ASSERT_NO_FATAL_FAILURE(set_Manager(manager));
        const bool ifupdown = std::string(manager.name) == "ifupdown";
        if (ifupdown) {
            ASSERT_NO_FATAL_FAILURE(write_File(ifupdown_eth0_path, static_interface + eth2, 0644));
        }
        ASSERT_NO_FATAL_FAILURE(write_File(eth1_path, eth1_document));
        ASSERT_NO_FATAL_FAILURE(write_File(eth3_path, "iface eth3 inet manual\n", 0644));
        // A file of an odd mode in a watched directory is no reason to refuse.
        ASSERT_NO_FATAL_FAILURE(write_File(notes_path, "notes\n", 01644));
        ASSERT_EQ(run_Netcfg(get_Try_Args("4")).status, 0);
        std::filesystem::remove(eth1_path);
        ASSERT_EQ(chmod(eth3_path.c_str(), 0640), 0);
        const std::string tried = read_File(manager.file);
        if (ifupdown) {
            ASSERT_NO_FATAL_FAILURE(write_File(ifupdown_eth0_path, replaced(tried, eth2, eth2_static), 0644));
        }
        ASSERT_NO_FATAL_FAILURE(write_File("/etc/netplan/02-eth1.yaml", eth1_document));
        ASSERT_NO_FATAL_FAILURE(write_File(eth1_profile, "[connection]\ninterface-name=eth1\n"));
        ASSERT_TRUE(exists(pending_path)) << "the window ended before the others' changes were made";
        ASSERT_TRUE(wait_Until_Not_Pending(10));
        EXPECT_EQ(read_File(manager.file), ifupdown ? static_interface + eth2_static : before);
        EXPECT_FALSE(exists(eth1_path));
        EXPECT_EQ(get_Mode(eth3_path), 0640u);
        EXPECT_EQ(get_Mode(notes_path), 01644u);
        std::filesystem::remove(notes_path);
        std::filesystem::remove(eth3_path);
        EXPECT_EQ(read_File("/etc/netplan/02-eth1.yaml"), eth1_document);
        EXPECT_EQ(read_File(eth1_profile), "[connection]\ninterface-name=eth1\n");
        std::filesystem::remove("/etc/netplan/02-eth1.yaml");
        std::filesystem::remove(eth1_profile);
        remove_Service_Logs();
    }
}

// Where others changed the tried lines themselves, the revert cannot tell
// whose lines are whose.
TEST_F(Orvel_Netcfg_Try, RevertLeavesTheTriedLinesOthersChanged)
{
    ASSERT_NO_FATAL_FAILURE(set_Manager(manager_cases[1]));
    ASSERT_EQ(run_Netcfg(get_Try_Args("2")).status, 0);
    const std::string theirs = replaced(read_File(ifupdown_eth0_path), "192.0.2.20", "192.0.2.30");
    ASSERT_NO_FATAL_FAILURE(write_File(ifupdown_eth0_path, theirs, 0644));
    const std::string said = "the revert of the tried change failed: cannot put back " +
                             std::string(ifupdown_eth0_path) +
                             " (changed since the change was tried; left as it is); the change stays pending";
    ASSERT_TRUE(wait_For([&] { return get_Service_Logs().find(said) != std::string::npos; }, 10))
        << get_Service_Logs();
    // Neither that try nor the next stops the network for nothing.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const std::vector<Call> calls = get_Calls("systemctl");
    EXPECT_EQ(std::count(calls.begin(), calls.end(), Call{"stop", "networking.service"}), 0);
    EXPECT_TRUE(exists(pending_path));
    EXPECT_EQ(read_File(ifupdown_eth0_path), theirs);
    // Once someone puts those lines right, the next try of the revert ends it.
    ASSERT_NO_FATAL_FAILURE(write_File(ifupdown_eth0_path, before, 0644));
    ASSERT_TRUE(wait_Until_Not_Pending(70));
    EXPECT_EQ(read_File(ifupdown_eth0_path), before);
}

// A dry run never reverts: an overdue change is reported with the way to
// revert it, and stays; a change in its window makes the dry run refuse, as
// the real run would.
TEST_F(Orvel_Netcfg_Try, DryRunLeavesAPendingChangeAlone)
{
    ASSERT_NO_FATAL_FAILURE(set_Manager(manager_cases[0]));
    ASSERT_EQ(run_Netcfg(get_Try_Args("60")).status, 0);
    const std::string tried = read_File(netplan_path);
    Tool_Run run = run_Netcfg({"--dry-run", "mode=dhcp"});
    EXPECT_EQ(run.status >> 8, 1);
    EXPECT_NE(
        get_Tool_Messages(run.err).find("the change would be refused: a change of eth0 tried with --try "
                                        "is pending until "),
        std::string::npos)
        << run.err;
    ASSERT_EQ(run_Netcfg({"--cancel"}).status, 0);

    // Its revert service lost inside the window.
    ASSERT_EQ(run_Netcfg(get_Try_Args("2")).status, 0);
    for (const std::string& timer : get_Timers()) {
        kill(-std::stoi(read_File(path(timer))), SIGKILL);
        std::filesystem::remove(path(timer));
    }
    ASSERT_TRUE(exists(pending_path)) << "the window ended before its service was lost";
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    const size_t calls = get_Calls("netplan").size();
    run = run_Netcfg({"--dry-run", "mode=dhcp"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(get_Tool_Messages(run.err).find("is not reverted yet: revert it with orvel-netcfg --cancel"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(read_File(netplan_path), tried);
    EXPECT_TRUE(exists(pending_path));
    for (const Call& call : get_Calls_After("netplan", calls))
        EXPECT_TRUE(call.empty() || call[0] != "apply");
    EXPECT_EQ(run_Netcfg({"--cancel"}).status, 0);
    EXPECT_EQ(read_File(netplan_path), before);
}

// A try the manager would refuse is refused before anything is recorded or
// started, and none refused before the manager applied anything runs one.
TEST_F(Orvel_Netcfg_Try, RefusedTryRunsNoManager)
{
    struct Refusal {
        const char* name;
        const char* file;
        const char* text;
        const char* tool;
    };
    const Refusal refusals[] = {
        // A method the module does not change.
        {"ifupdown", ifupdown_eth0_path, "auto eth0\niface eth0 inet manual\n", "systemctl"},
        // A key written twice, which the module refuses to rewrite.
        {"netplan", netplan_path,
         "network:\n  ethernets:\n    eth0:\n      dhcp4: true\n      dhcp4: false\n", "netplan"},
    };
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.name);
        set_Answer("systemctl", "inactive\n");
        ASSERT_NO_FATAL_FAILURE(write_File(refusal.file, refusal.text, 0600));
        const size_t calls = get_Calls(refusal.tool).size();
        const size_t services = get_Calls("systemd-run").size();
        const Tool_Run run = run_Netcfg(get_Try_Args("60"));
        EXPECT_EQ(run.status >> 8, 1);
        EXPECT_NE(get_Tool_Messages(run.err).find("; nothing was tried\n"), std::string::npos) << run.err;
        EXPECT_EQ(get_Calls("systemd-run").size(), services);
        EXPECT_EQ(read_File(refusal.file), refusal.text);
        EXPECT_FALSE(exists(pending_path));
        // The revert service is stopped; networking.service is not touched.
        for (const Call& call : get_Calls_After(refusal.tool, calls))
            EXPECT_TRUE(call.empty() ||
                        (call[0] != "apply" && (call.size() < 2 || call[1] != "networking.service")))
                << call[0] << (call.size() > 1 ? " " + call[1] : "");
        std::filesystem::remove(refusal.file);
    }
}

// An address, mask or gateway asked of an interface that stays on DHCP
// would show as taken and never take effect: every manager refuses it, in a
// change, a try and a dry run alike, and nothing changes.
TEST_F(Orvel_Netcfg_Try, AddressingOfADhcpInterfaceIsRefused)
{
    const std::string refusal = "cannot set gateway: eth0 is on DHCP, where it takes no effect; give "
                                "mode=static with it";
    for (const Manager_Case& manager : manager_cases) {
        SCOPED_TRACE(manager.name);
        ASSERT_NO_FATAL_FAILURE(set_Manager(manager));
        if (std::string(manager.name) == "ifupdown") {
            ASSERT_NO_FATAL_FAILURE(write_File(ifupdown_eth0_path, dhcp_interface, 0644));
        }
        const std::string text = read_File(manager.file);
        const struct {
            std::vector<std::string> args;
            std::string said;
        } runs[] = {
            {{"--no-wait", "gateway=192.0.2.254"}, refusal + "; nothing was applied"},
            {{"--try", "60", "--no-wait", "gateway=192.0.2.254"}, refusal + "; nothing was tried"},
            {{"--dry-run", "gateway=192.0.2.254"}, "the change would be refused: " + refusal},
        };
        for (const auto& run : runs) {
            SCOPED_TRACE(run.args[0]);
            const Tool_Run done = run_Netcfg(run.args);
            EXPECT_EQ(done.status >> 8, 1);
            EXPECT_NE(get_Tool_Messages(done.err).find("orvel-netcfg: " + run.said + "\n"), std::string::npos)
                << done.err;
            EXPECT_EQ(read_File(manager.file), text);
            EXPECT_FALSE(exists(pending_path));
        }
    }
}

// The interface's first configuration, which a change or a try makes, is
// part of the change: a refused change or try removes it again, and so does
// the revert.
TEST_F(Orvel_Netcfg_Try, FirstConfigurationGoesWithTheTry)
{
    set_Answer("systemctl", "inactive\n");
    ASSERT_FALSE(exists(netplan_path));
    const Tool_Run refused = run_Netcfg({"--no-wait", "mode=static", "address=10.9.8.7"});
    EXPECT_EQ(refused.status >> 8, 1);
    EXPECT_NE(get_Tool_Messages(refused.err).find("needs an address and a netmask"), std::string::npos)
        << refused.err;
    EXPECT_FALSE(exists(netplan_path));
    write_Text_File(path("netplan.run"), "[ \"$1\" != generate ] || { echo 'refused here' >&2; exit 1; }\n");
    Tool_Run run = run_Netcfg(get_Try_Args("60"));
    EXPECT_EQ(run.status >> 8, 1);
    EXPECT_NE(get_Tool_Messages(run.err).find("; nothing was tried\n"), std::string::npos) << run.err;
    EXPECT_FALSE(exists(netplan_path));
    EXPECT_FALSE(exists(pending_path));
    std::filesystem::remove(path("netplan.run"));

    run = run_Netcfg(get_Try_Args("2"));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(exists(netplan_path));
    ASSERT_TRUE(wait_Until_Not_Pending(10));
    EXPECT_FALSE(exists(netplan_path));
}

// A record that asks for what no tried change can (a file outside the
// managers' directories, a directory that is not watched, another unit, a
// manager or profile of another shape) is refused with the reason, and
// nothing it names is touched.
TEST_F(Orvel_Netcfg_Try, RecordIsCheckedBeforeItIsObeyed)
{
    ASSERT_NO_FATAL_FAILURE(set_Manager(manager_cases[0]));
    ASSERT_EQ(run_Netcfg(get_Try_Args("60")).status, 0);
    const std::string record_path = std::string(pending_path) + "/change";
    const std::string manifest_path = std::string(pending_path) + "/manifest";
    const std::string record = read_File(record_path);
    const std::string manifest = read_File(manifest_path);
    const std::string victim = path("victim");
    write_Text_File(victim, "kept\n");
    std::filesystem::create_directories(path("victims"));
    write_Text_File(path("victims/file"), "kept\n");
    // The copy an added entry would be put back from.
    const size_t entries = count_Of(manifest, std::string(1, '\0')) / 5;
    write_Text_File(std::string(pending_path) + "/files/" + std::to_string(entries), "overwritten\n");
    const auto entry = [](const std::string& kind, const std::string& path, const std::string& mode = "384") {
        return kind + '\0' + path + '\0' + mode + '\0' + "0" + '\0' + "0" + '\0';
    };
    const auto replaced = [&record](const std::string& key, const std::string& value) {
        const size_t start = record.find(key + "=");
        return record.substr(0, start) + key + "=" + value + record.substr(record.find('\n', start));
    };
    const std::string outside = " lies outside the managers' configuration directories";
    struct Tampering {
        const char* name;
        std::string record;
        std::string manifest;
        std::string reason;
    };
    const Tampering tamperings[] = {
        {"a file outside", record, manifest + entry("F", victim), victim + outside},
        {"an absent file outside", record, manifest + entry("A", victim), victim + outside},
        {"a path that climbs", record, manifest + entry("F", "/etc/netplan/../../" + victim.substr(1)),
         "is not a plain absolute path"},
        {"a directory", record, manifest + entry("D", path("victims")), path("victims") + outside},
        {"another unit", replaced("unit", "ssh"), manifest,
         "unit=ssh is not a revert service of orvel-netcfg"},
        {"another manager", replaced("manager", "sh"), manifest, "manager=sh is no network manager"},
        {"an option for a profile", replaced("profile", "--help"), manifest,
         "profile=--help is no profile UUID"},
        {"a mode beyond any file's", record, manifest + entry("F", "/etc/netplan/zz.yaml", "65536"),
         "/etc/netplan/zz.yaml has no mode of a configuration file"},
        {"a path named twice", record, manifest + entry("A", netplan_path),
         std::string(netplan_path) + " is named twice"},
    };
    for (const Tampering& tampering : tamperings) {
        SCOPED_TRACE(tampering.name);
        write_Text_File(record_path, tampering.record);
        write_Text_File(manifest_path, tampering.manifest);
        const size_t calls = get_Calls("systemctl").size();
        const Tool_Run run = run_Netcfg({"--cancel"});
        EXPECT_EQ(run.status >> 8, 1);
        EXPECT_NE(get_Tool_Messages(run.err).find(tampering.reason + "; the record is refused"),
                  std::string::npos)
            << run.err;
        EXPECT_EQ(read_File(victim), "kept\n");
        EXPECT_EQ(read_File(path("victims/file")), "kept\n");
        EXPECT_TRUE(get_Calls_After("systemctl", calls).empty());
        EXPECT_NE(read_File(netplan_path), before);
    }
    // State that others than root may write is never obeyed, whatever it
    // says.
    write_Text_File(record_path, record);
    write_Text_File(manifest_path, manifest);
    struct Exposure {
        const char* name;
        std::string path;
        std::function<void()> expose;
        std::function<void()> mend;
    };
    const std::string state = "/var/lib/orvel-netcfg";
    const mode_t state_mode = get_Mode(state);
    const Exposure exposures[] = {
        {"a state directory all may write", state, [&] { chmod(state.c_str(), 0777); },
         [&] { chmod(state.c_str(), state_mode); }},
        {"a record of another owner", record_path,
         [&] { ASSERT_EQ(chown(record_path.c_str(), 65534, 65534), 0); },
         [&] { ASSERT_EQ(chown(record_path.c_str(), 0, 0), 0); }},
        {"a group-writable manifest", manifest_path, [&] { chmod(manifest_path.c_str(), 0664); },
         [&] { chmod(manifest_path.c_str(), 0600); }},
    };
    for (const Exposure& exposure : exposures) {
        SCOPED_TRACE(exposure.name);
        exposure.expose();
        const size_t calls = get_Calls("systemctl").size();
        const Tool_Run run = run_Netcfg({"--cancel"});
        EXPECT_EQ(run.status >> 8, 1);
        EXPECT_NE(get_Tool_Messages(run.err).find(exposure.path +
                                                  " may be written by others than its owner, root; "
                                                  "the record is refused"),
                  std::string::npos)
            << run.err;
        EXPECT_TRUE(get_Calls_After("systemctl", calls).empty());
        EXPECT_NE(read_File(netplan_path), before);
        exposure.mend();
    }
    // Links of the record that stand nowhere lead the revert nowhere: the
    // files outside that they name are neither removed nor written.
    const size_t first = count_Of(manifest, std::string(1, '\0')) / 5;
    write_Text_File(std::string(pending_path) + "/files/" + std::to_string(first), victim);
    write_Text_File(std::string(pending_path) + "/files/" + std::to_string(first + 2), path("victims/file"));
    write_Text_File(std::string(pending_path) + "/files/" + std::to_string(first + 3), "overwritten\n");
    write_Text_File(record_path, record);
    write_Text_File(manifest_path, manifest + entry("L", "/etc/netplan/zz.yaml") + entry("A", victim) +
                                       entry("L", "/etc/netplan/zy.yaml") + entry("F", path("victims/file")));
    const Tool_Run run = run_Netcfg({"--cancel"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(read_File(victim), "kept\n");
    EXPECT_EQ(read_File(path("victims/file")), "kept\n");
    EXPECT_FALSE(exists("/etc/netplan/zz.yaml"));
    EXPECT_FALSE(exists("/etc/netplan/zy.yaml"));
    EXPECT_EQ(read_File(netplan_path), before);
}

} // namespace
