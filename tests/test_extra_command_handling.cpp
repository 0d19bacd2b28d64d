#include "extra_command_handling.h"

#include "fake_tools.h"
#include "test_util.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

const std::string no_descriptors_line = "set_Command: Too many open files\n";

bool exists(const std::string& path)
{
    struct stat status;
    return stat(path.c_str(), &status) == 0;
}

size_t count_Open_Fds()
{
    size_t count = 0;
    for (int fd = 0; fd < 1024; ++fd)
        if (fcntl(fd, F_GETFD) != -1)
            ++count;
    return count;
}

// Values that break an unquoted or badly quoted command line; each must
// reach the tool as one argument, and the marker must never appear.
std::vector<std::string> hostile_Names(const std::string& marker)
{
    return {
        "",
        "two words",
        "unit;touch " + marker,
        "it's",
        "say \"hi\"",
        "x'; touch " + marker + "; echo '",
        "$(touch " + marker + ")",
        "`touch " + marker + "`",
        "back\\slash",
        "line\nbreak",
        "$HOME *",
    };
}

class Set_Command_Test : public Fake_Tools_Test {};

struct Output_Case {
    const char* name;
    const char* command;
    int length;
    std::string expected; // the buffer as a string afterwards; it starts as "before"
};

TEST_F(Set_Command_Test, KeepsTheLastPieceOfOutput)
{
    const std::string forty = "0123456789012345678901234567890123456789";
    const Output_Case cases[] = {
        {"two lines", "printf 'a\\nb\\n'", 32, "b\n"},
        {"no output", "true", 32, "before"},
        {"40 characters in pieces of 31", "printf '%s\\n' 0123456789012345678901234567890123456789", 32,
         "123456789\n"},
        {"40 characters fit in 63", "printf '%s\\n' 0123456789012345678901234567890123456789", 64,
         forty + "\n"},
        {"30 characters fill 31", "printf '%s\\n' 012345678901234567890123456789", 32,
         "012345678901234567890123456789\n"},
        {"last line without a line feed", "printf 'a\\nb'", 32, "b"},
        {"exit status not reported", "echo out; exit 3", 32, "out\n"},
        {"output larger than a pipe", "seq 100000", 32, "100000\n"},
        {"two bytes hold one character", "printf 'ab\\n'", 2, "\n"},
    };
    for (const Output_Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Exactly length bytes, so that the sanitizers catch a write past them.
        std::vector<char> buffer(static_cast<size_t>(c.length), '\0');
        strncpy(buffer.data(), "before", buffer.size() - 1);
        EXPECT_EQ(set_Command(c.command, buffer.data(), c.length), 0);
        EXPECT_EQ(std::string(buffer.data()), c.expected);
    }
}

TEST_F(Set_Command_Test, StandardErrorGoesToOurOwn)
{
    char buffer[32] = "before";
    Output_Capture capture;
    const int8_t result = set_Command("echo out; echo trouble >&2", buffer, sizeof buffer);
    capture.stop();

    EXPECT_EQ(result, 0);
    EXPECT_STREQ(buffer, "out\n");
    EXPECT_EQ(capture.err, "trouble\n");
    EXPECT_EQ(capture.out, "");
}

// fgets with a one-byte buffer never reports the end of the output.
TEST_F(Set_Command_Test, OneByteBufferEndsEmptyAndDoesNotHang)
{
    char buffer = 'z';
    EXPECT_EQ(set_Command("printf 'a\\nb\\n'", &buffer, 1), 0);
    EXPECT_EQ(buffer, '\0');

    buffer = 'z';
    EXPECT_EQ(set_Command("true", &buffer, 1), 0);
    EXPECT_EQ(buffer, 'z');
}

// Nothing reads the output, so a command that prints meets a closed pipe; the
// daemon ignores SIGPIPE, as its commands then do, so they still run to the end.
TEST_F(Set_Command_Test, WithoutABufferReadsNothingAndWaitsForTheCommand)
{
    const std::string marker = path("done");
    const std::string command = "sleep 0.2; echo text; touch " + get_Shell_Quoted(marker);
    char buffer[16] = "before";
    struct Case {
        char* result;
        int length;
    };
    const Case cases[] = {{nullptr, 0}, {nullptr, 16}, {buffer, 0}, {buffer, -1}};
    const auto previous = signal(SIGPIPE, SIG_IGN);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        unlink(marker.c_str());
        Output_Capture capture; // the shell's complaint about the closed pipe
        EXPECT_EQ(set_Command(command.c_str(), c.result, c.length), 0);
        EXPECT_TRUE(exists(marker)); // the command had ended before the call returned
        EXPECT_STREQ(buffer, "before");
    }
    signal(SIGPIPE, previous);
}

// A process cannot be limited as root (RLIMIT_NPROC is not enforced there),
// so the shell is kept from starting by leaving no descriptor for its pipe.
TEST_F(Set_Command_Test, ShellThatCannotStartIsReportedByEveryEntry)
{
    char buffer[32] = "before";
    Output_Capture capture;
    int8_t command_result = 0;
    int8_t service_result = 0;
    bool status = true;
    {
        No_Descriptors guard;
        ASSERT_TRUE(guard.is_Active());
        command_result = set_Command("echo never", buffer, sizeof buffer);
        service_result = set_Systemd_Service("unit", START);
        status = get_Systemd_Service_Status("unit");
    }
    capture.stop();

    EXPECT_EQ(command_result, -1);
    EXPECT_EQ(service_result, -1);
    EXPECT_FALSE(status);
    EXPECT_STREQ(buffer, "before");
    EXPECT_EQ(capture.err, no_descriptors_line + no_descriptors_line + no_descriptors_line);
    EXPECT_EQ(capture.out, "");
    EXPECT_TRUE(get_Calls("systemctl").empty());
}

TEST_F(Set_Command_Test, EveryPathClosesItsPipeAndReapsItsShell)
{
    char buffer[8];
    set_Command("true", buffer, sizeof buffer); // let the C library make its lazy allocations
    const size_t before = count_Open_Fds();
    for (int i = 0; i < 20; ++i) {
        set_Command("seq 1000", buffer, sizeof buffer);
        set_Command("seq 1000", nullptr, 0);
        set_Command("exit 1", buffer, sizeof buffer);
        set_Systemd_Service("unit", RESTART);
        set_Systemd_Service("unit", INVALID);
        get_Systemd_Service_Status("unit");
        get_Systemd_Service_Status(std::string(300, 'u').c_str());
        Output_Capture capture;
        No_Descriptors guard;
        set_Command("true", buffer, sizeof buffer);
    }
    EXPECT_EQ(count_Open_Fds(), before);
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1); // no child left to reap
    EXPECT_EQ(errno, ECHILD);
}

class Systemd_Service_Test : public Fake_Tools_Test {};

TEST_F(Systemd_Service_Test, StatusIsTrueOnlyForAnAnswerBeginningWithActive)
{
    struct Case {
        const char* answer;
        bool active;
    };
    const Case cases[] = {
        {"active\n", true},
        {"inactive\n", false},
        {"activating\n", false},
        {"failed\n", false},
        {"", false},
        {"Active\n", false},
        {"activ\n", false},
        {"unknown\nactive\n", true},
        {"active\nfailed\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        ASSERT_EQ(unlink(path("systemctl.calls").c_str()) == 0 || errno == ENOENT, true);
        set_Answer("systemctl", c.answer);
        set_Status("systemctl", c.active ? 0 : 3);
        EXPECT_EQ(get_Systemd_Service_Status("ssh.service"), c.active);
        EXPECT_EQ(get_Calls("systemctl"), (std::vector<Call>{{"is-active", "ssh.service"}}));
    }
}

TEST_F(Systemd_Service_Test, EachVerbRunsSystemctlOnTheUnit)
{
    const std::pair<Systemd_Command, const char*> verbs[] = {
        {START, "start"},   {STOP, "stop"},       {RESTART, "restart"},
        {ENABLE, "enable"}, {DISABLE, "disable"}, {STATUS, "status"},
    };
    set_Answer("systemctl", "* ssh.service - OpenBSD Secure Shell server\n   Active: inactive (dead)\n");
    set_Status("systemctl", 3); // what "status" gives for a stopped unit
    std::vector<Call> expected;
    for (const auto& [command, verb] : verbs) {
        SCOPED_TRACE(verb);
        EXPECT_EQ(set_Systemd_Service("ssh.service", command), 0);
        expected.push_back({verb, "ssh.service"});
    }
    EXPECT_EQ(get_Calls("systemctl"), expected);
}

TEST_F(Systemd_Service_Test, CommandWithoutAVerbRunsNothing)
{
    for (const uint32_t value : {6u, 7u, 0x80000000u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(value);
        EXPECT_EQ(set_Systemd_Service("ssh.service", static_cast<Systemd_Command>(value)), -1);
    }
    EXPECT_EQ(set_Systemd_Service("ssh.service", INVALID), -1);
    EXPECT_TRUE(get_Calls("systemctl").empty());
}

TEST_F(Systemd_Service_Test, UnitNameReachesSystemctlAsOneArgument)
{
    const std::string marker = path("injected");
    std::vector<Call> expected;
    for (const std::string& name : hostile_Names(marker)) {
        SCOPED_TRACE(name);
        EXPECT_EQ(set_Systemd_Service(name.c_str(), STOP), 0);
        EXPECT_TRUE(get_Systemd_Service_Status(name.c_str()));
        expected.push_back({"stop", name});
        expected.push_back({"is-active", name});
    }
    EXPECT_EQ(get_Calls("systemctl"), expected);
    EXPECT_FALSE(exists(marker));
}

// A command line cut to 255 characters would lose the closing quote or part
// of the name, so one that does not fit is refused whole.
TEST_F(Systemd_Service_Test, CommandLineThatDoesNotFitIsRefused)
{
    // Room left for the name once the rest of the line and the quotes are in.
    const size_t status_room = 255 - strlen("systemctl status ''");
    const size_t active_room = 255 - strlen("systemctl is-active ''");
    struct Case {
        const char* name;
        std::string unit;
        bool status_runs;
        bool active_runs;
    };
    const Case cases[] = {
        {"fits both", std::string(active_room, 'u'), true, true},
        {"fits only the shorter verb", std::string(status_room, 'u'), true, false},
        {"one too many", std::string(status_room + 1, 'u'), false, false},
        {"a quote takes four", "'" + std::string(status_room - 4, 'u'), true, false},
        {"a quote that tips it over", "'" + std::string(status_room - 3, 'u'), false, false},
        {"far too long", std::string(1000, 'u') + ";touch " + path("injected"), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(unlink(path("systemctl.calls").c_str()) == 0 || errno == ENOENT, true);
        EXPECT_EQ(set_Systemd_Service(c.unit.c_str(), STATUS), c.status_runs ? 0 : -1);
        EXPECT_EQ(get_Systemd_Service_Status(c.unit.c_str()), c.active_runs);
        std::vector<Call> expected;
        if (c.status_runs)
            expected.push_back({"status", c.unit});
        if (c.active_runs)
            expected.push_back({"is-active", c.unit});
        EXPECT_EQ(get_Calls("systemctl"), expected);
    }
    EXPECT_FALSE(exists(path("injected")));
}

} // namespace
