// The tool-driven queries run on the host with the fake tools first on PATH.
// The System_Info_Board cases read /etc/os-release and /proc/meminfo and run
// on the simulated board, where each case mounts its own file over them.
#include "system_info.h"

#include "extra_command_handling.h"
#include "fake_tools.h"
#include "log_line.h"
#include "test_util.h"

#include <cstdint>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <vector>

namespace {

std::string error_Line(const std::string& function, const std::string& message)
{
    return Log_Lines("System Info").error(function, message);
}

// Any failure of stat() counts as absent, not just a missing file.
bool exists(const std::string& path)
{
    struct stat status;
    return stat(path.c_str(), &status) == 0;
}

// The full command line expected on each listing. -p gives device names as whole paths, -n leaves
// out the header line, which would otherwise be parsed as a row, and --exclude takes major device
// numbers.
const std::vector<std::string> lsblk_arguments = {"-p", "-o", "NAME,SIZE,TYPE", "-n", "--exclude", "1,7"};

class System_Info_Disks : public Fake_Tools_Test {};

// The three "before" fields are loaded into the outputs ahead of the call, because get_Disk_Info()
// adds to what the caller already holds. The last three are what the outputs must be afterwards.
struct Disk_Case {
    const char* name;
    const char* answer; // nullptr: the fake's two disks and a partition
    int exit_status;
    uint8_t count_before;
    const char* names_before;
    const char* sizes_before;
    uint8_t count;
    const char* names;
    const char* sizes;
};

TEST_F(System_Info_Disks, JoinsTheWholeDisksOfTheListing)
{
    // Only rows of exactly three words ending in "disk" count. With count 0 the first disk
    // replaces the old texts, and without any disk they stay as they were. With count 1 the names
    // are appended after a "|": one disk before and two found give 3.
    const Disk_Case cases[] = {
        {"two disks and a partition", nullptr, 0, 0, "", "", 2, "/dev/sda|/dev/nvme0n1", "238.5G|1.8T"},
        {"partitions and optical drives only", "`-/dev/sda1 512M part\n/dev/sr0 1024M rom\n", 0, 0, "old",
         "old", 0, "old", "old"},
        {"no output", "", 0, 0, "old", "old", 0, "old", "old"},
        {"lsblk failing", "", 32, 0, "old", "old", 0, "old", "old"},
        {"short and empty lines skipped", "/dev/sdb 1T\n\n/dev/sdc\n/dev/sda 238.5G disk\n", 0, 0, "", "", 1,
         "/dev/sda", "238.5G"},
        {"tabs and runs of blanks", "\t/dev/sda \t 238.5G\t\tdisk \n", 0, 0, "", "", 1, "/dev/sda", "238.5G"},
        {"type must be exactly disk", "/dev/sdb 1T disks\n/dev/sdc 1T Disk\n/dev/sdd 1T disk extra\n", 0, 0,
         "", "", 1, "/dev/sdd", "1T"},
        {"exit status not examined", "/dev/vda 20G disk\n", 1, 0, "", "", 1, "/dev/vda", "20G"},
        {"count 0 replaces the texts", "/dev/sda 238.5G disk\n", 0, 0, "old", "old", 1, "/dev/sda", "238.5G"},
        {"count 1 appends", nullptr, 0, 1, "/dev/mmcblk0", "29.1G", 3, "/dev/mmcblk0|/dev/sda|/dev/nvme0n1",
         "29.1G|238.5G|1.8T"},
    };
    for (const Disk_Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A null answer relies on the fake's built-in listing, so the answer file of the case
        // before has to go. ENOENT is fine, since the first case has nothing to remove.
        ASSERT_TRUE(unlink(path("lsblk.out").c_str()) == 0 || errno == ENOENT);
        // Without this the calls of earlier cases would still be listed, and the check for exactly
        // one call would fail.
        ASSERT_TRUE(unlink(path("lsblk.calls").c_str()) == 0 || errno == ENOENT);
        if (c.answer != nullptr)
            set_Answer("lsblk", c.answer);
        // Set for each case, including 0, so that the 32 of the failing case doesn't carry over to
        // the next ones.
        set_Status("lsblk", c.exit_status);
        uint8_t count = c.count_before;
        std::string names = c.names_before;
        std::string sizes = c.sizes_before;

        // True even when lsblk fails or prints nothing. The result tells whether the listing could
        // be started, not whether it found a disk.
        EXPECT_TRUE(System_Info::get_Disk_Info(&count, &names, &sizes));
        EXPECT_EQ(count, c.count);
        EXPECT_EQ(names, c.names);
        EXPECT_EQ(sizes, c.sizes);
        EXPECT_EQ(get_Calls("lsblk"), std::vector<Call>{lsblk_arguments});
    }
}

TEST_F(System_Info_Disks, MissingLsblkLeavesTheOutputs)
{
    // popen() starts /bin/sh by its full path, so the shell runs and only then fails to find
    // lsblk. That looks like an empty listing to get_Disk_Info(), which is why the result is still
    // true.
    const Scoped_Env empty_path("PATH", dir);
    uint8_t count = 0;
    std::string names = "old";
    std::string sizes = "old";
    Output_Capture capture;
    EXPECT_TRUE(System_Info::get_Disk_Info(&count, &names, &sizes));
    capture.stop();

    EXPECT_EQ(count, 0);
    EXPECT_EQ(names, "old");
    EXPECT_EQ(sizes, "old");
    EXPECT_NE(capture.err.find("lsblk"), std::string::npos); // the shell's own complaint
    EXPECT_EQ(capture.out, "");
}

TEST_F(System_Info_Disks, ListingThatCannotStartIsLogged)
{
    uint8_t count = 1;
    std::string names = "/dev/sda";
    std::string sizes = "238.5G";
    // Starts as true so that the false checked below must come from the call.
    bool result = true;
    // The capture opens temporary files, so it has to exist before No_Descriptors makes new
    // descriptors unavailable.
    Output_Capture capture;
    {
        No_Descriptors guard;
        ASSERT_TRUE(guard.is_Active());
        result = System_Info::get_Disk_Info(&count, &names, &sizes);
    }
    capture.stop();

    EXPECT_FALSE(result);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(names, "/dev/sda");
    EXPECT_EQ(sizes, "238.5G");
    EXPECT_EQ(capture.err, error_Line("get_Disk_Info", "popen() Error"));
    // An empty call list shows that the failure came before lsblk was run at all.
    EXPECT_TRUE(get_Calls("lsblk").empty());
}

// uname, uptime and hostname replaced by scripts that print what they were
// asked followed by the given line end.
class System_Info_Queries : public Fake_Tools_Test {
protected:
    void SetUp() override
    {
        // The base class goes first because path() needs the temporary directory it creates.
        Fake_Tools_Test::SetUp();
        ASSERT_EQ(mkdir(path("tools").c_str(), 0755), 0);
        // The scripts' directory goes in front of the current PATH, so they are found before the
        // real tools while the rest stays reachable.
        tools_path.emplace("PATH", path("tools") + ":" + get_Env("PATH"));
    }
    void TearDown() override
    {
        // Undone in the reverse order of SetUp(), before the base class removes the directory that
        // PATH points into.
        tools_path.reset();
        Fake_Tools_Test::TearDown();
    }
    // May be called again for the same name: the script is written anew, which is how each case
    // changes the answer.
    void write_Tool(const std::string& name, const std::string& body)
    {
        const std::string file = path("tools/" + name);
        write_Text_File(file, "#!/bin/sh\n" + body + "\n");
        // A newly written file isn't executable, and the shell can run a script by name only if it
        // is.
        ASSERT_EQ(chmod(file.c_str(), 0755), 0);
    }

    // Optional because its value depends on the temporary directory, which exists only once
    // SetUp() runs.
    std::optional<Scoped_Env> tools_path;
};

TEST_F(System_Info_Queries, EachQueryGivesItsCommandsLastLineWithoutTheLineEnd)
{
    // The doubled backslashes leave a backslash and a letter in the script, and the shell's printf
    // turns them into the control character.
    struct Case {
        const char* name;
        const char* answer; // printf format; %s is "TOOL ARGUMENTS"
        std::string uname, uptime, hostname;
    };
    // Called as "uname -r", the script prints its own name and arguments, so the answer also
    // proves which command was used. The expected "hostname " ends in a blank because that tool
    // gets no arguments. With "\rrest\n" behind it, the text is cut at the carriage return and
    // "rest" is dropped.
    const Case cases[] = {
        {"line feed", "%s\\n", "uname -r", "uptime -p", "hostname "},
        {"carriage return and line feed", "%s\\r\\n", "uname -r", "uptime -p", "hostname "},
        {"cut at the first carriage return", "%s\\rrest\\n", "uname -r", "uptime -p", "hostname "},
        {"last of several lines", "first\\n%s\\n", "uname -r", "uptime -p", "hostname "},
        {"no line end", "%s", "uname -r", "uptime -p", "hostname "},
        {"nothing printed", "", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* tool : {"uname", "uptime", "hostname"})
            write_Tool(tool, std::string("printf '") + c.answer + "' \"${0##*/} $*\"");
        EXPECT_EQ(System_Info::get_Kernel_Version(), c.uname);
        EXPECT_EQ(System_Info::get_Uptime(), c.uptime);
        EXPECT_EQ(System_Info::get_Hostname(), c.hostname);
    }
}

TEST_F(System_Info_Queries, QueriesThatCannotStartAreEmpty)
{
    // Filled with "x" so that an empty string afterwards is a real answer and not the initial
    // value.
    std::string answers[4] = {"x", "x", "x", "x"};
    Output_Capture capture;
    {
        No_Descriptors guard;
        ASSERT_TRUE(guard.is_Active());
        answers[0] = System_Info::get_OS_Info();
        answers[1] = System_Info::get_Kernel_Version();
        answers[2] = System_Info::get_Uptime();
        answers[3] = System_Info::get_Hostname();
    }
    capture.stop();

    for (const std::string& answer : answers)
        EXPECT_EQ(answer, "");
    // Expected four times, once per query. get_OS_Info() is among them, so it depends on starting
    // a command as well.
    const std::string report = "set_Command: Too many open files\n";
    EXPECT_EQ(capture.err, report + report + report + report);
}

class System_Info_Hostname : public Fake_Tools_Test {};

TEST_F(System_Info_Hostname, NameReachesHostnamectlAsOneArgument)
{
    // This file appears only if the shell runs part of a name as a command, so its absence is
    // checked at the end.
    const std::string marker = path("injected");
    // Each name holds something the shell would treat specially outside quotes, or a single quote
    // that would end the quoting early. The empty name must still arrive as an argument of its own
    // and not vanish.
    const std::string names[] = {
        "board-01",
        "two words",
        "a;touch " + marker,
        "it's",
        "say \"hi\"",
        "x'; touch " + marker + "; echo '",
        "$(touch " + marker + ")",
        "`touch " + marker + "`",
        "",
    };
    std::vector<Call> expected;
    Output_Capture capture;
    for (const std::string& name : names) {
        // set_Hostname() returns nothing, so the recorded calls and the captured output are the
        // evidence.
        System_Info::set_Hostname(name);
        expected.push_back({"set-hostname", name});
    }
    set_Status("hostnamectl", 1); // whether hostnamectl succeeded is not examined
    System_Info::set_Hostname("-bad-");
    expected.push_back({"set-hostname", "-bad-"});
    capture.stop();

    EXPECT_EQ(get_Calls("hostnamectl"), expected);
    EXPECT_FALSE(exists(marker));
    EXPECT_EQ(capture.err, "");
    EXPECT_EQ(capture.out, "");
}

// The line is built in 128 bytes; one that does not fit is refused rather
// than cut, since a cut line would carry an unterminated or shortened name.
TEST_F(System_Info_Hostname, NameWhoseLineDoesNotFitIsRefused)
{
    // One of the 128 bytes is for the terminating zero, which leaves 127. The fixed text with its
    // two quotes takes 27, so a plain name may have 100 characters.
    const size_t room = 127 - strlen("hostnamectl set-hostname ''");
    struct Case {
        const char* name;
        std::string value;
        bool runs;
    };
    // A single quote inside the name grows to four bytes when escaped. One quote and 96 letters
    // make 4 + 96 = 100 and fit, while 97 letters make 101 and don't. The last name carries a
    // touch command behind its 500 letters, which must not run either.
    const Case cases[] = {
        {"fits exactly", std::string(room, 'h'), true},
        {"one too many", std::string(room + 1, 'h'), false},
        {"a quote takes four", "'" + std::string(room - 4, 'h'), true},
        {"a quote that tips it over", "'" + std::string(room - 3, 'h'), false},
        {"far too long", std::string(500, 'h') + "';touch " + path("injected") + ";'", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A refused name must leave no call behind, so the record of the previous case is removed
        // first.
        ASSERT_TRUE(unlink(path("hostnamectl.calls").c_str()) == 0 || errno == ENOENT);
        Output_Capture capture;
        System_Info::set_Hostname(c.value);
        capture.stop();

        std::vector<Call> expected;
        if (c.runs)
            expected.push_back({"set-hostname", c.value});
        EXPECT_EQ(get_Calls("hostnamectl"), expected);
        // A refused line is reported once by set_Hostname(). A name that fits leaves the log
        // empty.
        EXPECT_EQ(capture.err, c.runs ? "" : error_Line("set_Hostname", "set_Command() Error"));
    }
    EXPECT_FALSE(exists(path("injected")));
}

TEST_F(System_Info_Hostname, CommandThatCannotStartIsLogged)
{
    Output_Capture capture;
    {
        No_Descriptors guard;
        ASSERT_TRUE(guard.is_Active());
        System_Info::set_Hostname("board-01");
    }
    capture.stop();

    // Two reports here: set_Command() names the system's reason and set_Hostname() adds its own
    // line. A line that is too long gives just the second.
    EXPECT_EQ(capture.err,
              "set_Command: Too many open files\n" + error_Line("set_Hostname", "set_Command() Error"));
    EXPECT_TRUE(get_Calls("hostnamectl").empty());
}

// On the simulated board: the launcher binds fixtures over /etc/os-release
// and /proc/meminfo (a CR LF os-release and a MemTotal of 16303428 kB); each
// case stacks its own file on top in the sandbox's private mount namespace.
class System_Info_Board : public Temp_Dir_Test {
protected:
    void SetUp() override
    {
        // Comes before the skip because TearDown() runs for skipped tests too and removes the
        // directory created here.
        Temp_Dir_Test::SetUp();
        // Mounting over the host's own files is never acceptable.
        if (getenv("ORVEL_SYSTEM_INFO_BOARD") == nullptr)
            GTEST_SKIP() << "needs the simulated board (run through ctest)";
    }

    // Shows text at target until the returned guard goes away.
    class Board_File {
    public:
        // The text is written first, since a bind mount needs an existing source file. The mount
        // hides the target without changing it.
        Board_File(const std::string& source, const std::string& target, const std::string& text)
            : target(target)
        {
            write_Text_File(source, text);
            mounted = mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) == 0;
        }
        // Unmounts only what this object mounted. After a failed mount, umount() would take away
        // the launcher's fixture underneath.
        ~Board_File()
        {
            if (mounted)
                umount(target.c_str());
        }
        // A copy would unmount the same target a second time and so uncover what lies below the
        // fixture.
        Board_File(const Board_File&) = delete;
        Board_File& operator=(const Board_File&) = delete;

        bool is_Mounted() const { return mounted; }

    private:
        std::string target;
        bool mounted = false;
    };
};

TEST_F(System_Info_Board, LauncherFixturesAreRead)
{
    EXPECT_EQ(System_Info::get_OS_Info(), "Corvane Linux 12");
    // 16303428 kB divided by 1048576 kB per GiB is about 15.5, and the fraction is dropped.
    EXPECT_EQ(System_Info::get_Memory_Total_Size(), 15u);
}

TEST_F(System_Info_Board, OsInfoIsThePrettyName)
{
    struct Case {
        const char* name;
        const char* os_release;
        const char* expected;
    };
    // Quotes and a carriage return at the line end must not reach the answer. Without a
    // PRETTY_NAME line the answer is empty, and NAME is not used in its place.
    const Case cases[] = {
        {"quoted", "NAME=\"Corvane\"\nPRETTY_NAME=\"Corvane Linux 12 (ember)\"\nID=corvane\n",
         "Corvane Linux 12 (ember)"},
        {"CR LF lines", "NAME=\"Corvane\"\r\nPRETTY_NAME=\"Corvane Linux 13\"\r\nID=corvane\r\n",
         "Corvane Linux 13"},
        {"unquoted", "PRETTY_NAME=Corvane\n", "Corvane"},
        {"no PRETTY_NAME", "NAME=\"Corvane\"\nID=corvane\n", ""},
        {"empty file", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Lives for one pass of the loop, so each file is unmounted before the next is put at the
        // same place.
        const Board_File file(path("os-release"), "/etc/os-release", c.os_release);
        ASSERT_TRUE(file.is_Mounted()) << strerror(errno);
        EXPECT_EQ(System_Info::get_OS_Info(), c.expected);
    }
}

TEST_F(System_Info_Board, MemoryIsMemTotalInWholeGiB)
{
    struct Case {
        const char* name;
        const char* meminfo;
        uint64_t expected;
    };
    // The value is divided by 1048576 and rounded down: 1048575 gives 0 and 1048576 gives 1.
    // 4294967296 is one more than 32 bits can hold and gives 4096. A MemTotal without a number
    // must give 0 and not pick up the MemFree value of the next line, which would give 8.
    const Case cases[] = {
        {"a 16 GB board", "MemTotal:       16303428 kB\nMemFree:         9120344 kB\n", 15},
        {"just under 1 GiB", "MemTotal:        1048575 kB\nMemFree:          524288 kB\n", 0},
        {"exactly 1 GiB", "MemTotal:        1048576 kB\nMemFree:          524288 kB\n", 1},
        {"8 GiB", "MemTotal:        8388608 kB\n", 8},
        {"4 TiB needs more than 32 bits", "MemTotal:     4294967296 kB\n", 4096},
        {"not the first line", "MemFree:        9120344 kB\nMemTotal:        2097152 kB\n", 2},
        {"no MemTotal line", "MemFree:         9120344 kB\nMemAvailable:   12000000 kB\n", 0},
        {"MemTotal without a value", "MemTotal:\nMemFree:         9120344 kB\n", 0},
        {"empty file", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Board_File file(path("meminfo"), "/proc/meminfo", c.meminfo);
        ASSERT_TRUE(file.is_Mounted()) << strerror(errno);
        EXPECT_EQ(System_Info::get_Memory_Total_Size(), c.expected);
    }
}

TEST_F(System_Info_Board, MeminfoThatCannotBeOpenedGivesZeroQuietly)
{
    // Starts at 1 so that the 0 below must be the function's answer.
    uint64_t size = 1;
    Output_Capture capture;
    {
        No_Descriptors guard;
        ASSERT_TRUE(guard.is_Active());
        size = System_Info::get_Memory_Total_Size();
    }
    capture.stop();

    EXPECT_EQ(size, 0u);
    EXPECT_EQ(capture.err, "");
    EXPECT_EQ(capture.out, "");
    // Read again once descriptors are available, which shows that the 0 came from the shortage and
    // wasn't remembered.
    EXPECT_EQ(System_Info::get_Memory_Total_Size(), 15u); // the launcher's fixture again
}

} // namespace
