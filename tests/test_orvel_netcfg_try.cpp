// orvel-netcfg's tried changes on the simulated board: recorded before they
// are made, reverted by the timer (the fake systemd-run's, which outlives
// the run as systemd's does), by --cancel, or at boot, kept by --confirm;
// one lock for every run; the dry run's diffs and commands; and the JSON
// report.
#include "orvel_netcfg_test_util.h"
#include "unique_fd.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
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

    std::string before;
    mode_t before_mode = 0;
};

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
        EXPECT_TRUE(
            has_In_Order(get_Calls_After(manager.tool, calls_before), manager.apply_then_revert_calls));
        // Nothing is pending any more: a new change may be made.
        EXPECT_EQ(run_Netcfg({"--confirm"}).status >> 8, 1);
        std::filesystem::remove(manager.file);
        std::filesystem::remove(path("systemctl.out"));
        std::filesystem::remove(path("nmcli.daemon"));
    }
}

// The revert is the timer's: a run killed while the manager applies the
// change leaves it to the timer, which puts the old files back.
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
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status));
    std::filesystem::remove(path("apply.hang"));

    ASSERT_TRUE(wait_Until_Not_Pending(10));
    EXPECT_EQ(read_File(netplan_path), before);
}

TEST_F(Orvel_Netcfg_Try, ConfirmedChangeStaysAndCancelledOneGoesAtOnce)
{
    ASSERT_NO_FATAL_FAILURE(set_Manager(manager_cases[1]));
    // Long enough for a slow build to confirm inside the window.
    std::vector<std::string> args = get_Try_Args("4");
    ASSERT_EQ(run_Netcfg(args).status, 0);
    const std::string tried = read_File(ifupdown_eth0_path);
    Tool_Run run = run_Netcfg({"--confirm"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "confirmed: the tried change stays\n");
    EXPECT_FALSE(exists(pending_path));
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
// generator.
TEST_F(Orvel_Netcfg_Try, BootRevertsWhatTheTimerDidNot)
{
    for (const Manager_Case& manager : manager_cases) {
        SCOPED_TRACE(manager.name);
        ASSERT_NO_FATAL_FAILURE(set_Manager(manager));
        std::vector<std::string> args = get_Try_Args("60");
        ASSERT_EQ(run_Netcfg(args).status, 0);
        const Json pending = Json::parse(run_Netcfg({"--json"}).out)["pending"];
        ASSERT_TRUE(pending.is_object());
        // The power goes: the timer with it.
        kill(-std::stoi(read_File(path(pending["unit"].get<std::string>() + ".service.pid"))), SIGKILL);
        std::filesystem::remove(path(pending["unit"].get<std::string>() + ".service.pid"));
        const size_t calls = get_Calls(manager.tool).size();

        const Tool_Run run = run_Netcfg({"--revert-at-boot"});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(read_File(manager.file), before);
        EXPECT_FALSE(exists(pending_path));
        const std::vector<Call> after = get_Calls_After(manager.tool, calls);
        if (std::string(manager.name) == "netplan")
            EXPECT_EQ(after, (std::vector<Call>{{"generate"}}));
        else
            EXPECT_TRUE(after.empty()) << after.size();
        // With nothing pending the boot's unit changes nothing.
        EXPECT_EQ(run_Netcfg({"--revert-at-boot"}).status, 0);
        std::filesystem::remove(manager.file);
        std::filesystem::remove(path("systemctl.out"));
        std::filesystem::remove(path("nmcli.daemon"));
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
    EXPECT_TRUE(get_Calls("netplan").empty());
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

} // namespace
