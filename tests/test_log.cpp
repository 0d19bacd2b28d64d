/*
 * Checks the exact bytes the log macros write, where they go, and how the level switches and the
 * rate limit hold lines back. Small emitter functions do much of the logging, because the calling
 * function's name is part of a line, and Output_Capture collects what reaches the two standard
 * streams until stop(). Switches and output target belong to the whole process, so the fixture
 * sets them before a test and leads the log back to the standard streams after it. Settings made
 * before main() are seen through a separate probe process, and the rate limit runs on a tick that
 * the tests move by hand.
 */
#include "log.h"

#include "test_util.h"

#include <fcntl.h>
#include <string>
#include <thread>
#include <vector>

// The log macros take the tag from this name in the scope where they are used; it appears as
// [Test] in the expected lines.
static const char* const __log_tag = "Test";

namespace {

// Each emitter logs from a function of known name.
void emit_Info() { LOG_INFO("value %d of %s", 7, "eth0"); }
void emit_Error() { LOG_ERROR("failed: %s", "No such file"); }
// Even an empty text must give a full line with prefix, colour codes and newline.
void emit_Empty_Error() { LOG_ERROR(""); }
void emit_Debug() { LOG_DEBUG("Ping Request Packet"); }
// Body of the two competing threads; 300 lines from each make the 600 counted at the end of that
// test.
void emit_Numbered(int id, const char* text)
{
    for (int i = 0; i < 300; ++i)
        LOG_INFO("%d %s", id, text);
}

// Counts how often a macro evaluates its argument. The first call after a reset to 0 returns 1,
// which is then also the number printed.
int evaluations = 0;
int count_Evaluation() { return ++evaluations; }

class Log_Test : public Temp_Dir_Test {
protected:
    void SetUp() override
    {
        Temp_Dir_Test::SetUp();
        set_Info_Log(true);
        set_Error_Log(true);
        set_Debug_Log(true);
    }
    void TearDown() override
    {
        // The only way back to the standard streams is a failing open.
        set_Log_Output_File("/nonexistent-dir/log", "w");
        // Debug alone is switched off again; info and error stay on.
        set_Debug_Log(false);
        Temp_Dir_Test::TearDown();
    }
};

TEST_F(Log_Test, LinesAreByteExactOnTheirStreams)
{
    struct Case {
        const char* name;
        // A function pointer, so that the line carries the emitter's name and not TestBody.
        void (*emit)();
        const char* out;
        const char* err;
    } cases[] = {
        {"info", emit_Info, "[INFO]\t[Test] emit_Info: value 7 of eth0\n", ""},
        {"error", emit_Error, "", "\x1b[31m[ERROR]\t[Test] emit_Error: failed: No such file\x1b[0m\n"},
        {"empty error", emit_Empty_Error, "", "\x1b[31m[ERROR]\t[Test] emit_Empty_Error: \x1b[0m\n"},
        {"debug", emit_Debug, "\x1b[32m[DEBUG]\t[Test] emit_Debug: Ping Request Packet\x1b[0m\n", ""},
    };
    for (const Case& c : cases) {
        Output_Capture capture;
        c.emit();
        capture.stop();
        // Both streams are compared for each row, so a line sent to the wrong stream, or to both,
        // fails.
        EXPECT_EQ(capture.out, c.out) << c.name;
        EXPECT_EQ(capture.err, c.err) << c.name;
    }
}

TEST_F(Log_Test, SwitchedOffLevelPrintsAndEvaluatesNothing)
{
    set_Info_Log(false);
    set_Error_Log(false);
    set_Debug_Log(false);
    evaluations = 0;
    Output_Capture capture;
    // The argument has a side effect on purpose: a macro that formatted first and tested the
    // switch later would print nothing too, but would raise the counter.
    LOG_INFO("%d", count_Evaluation());
    LOG_ERROR("%d", count_Evaluation());
    LOG_DEBUG("%d", count_Evaluation());
    capture.stop();
    EXPECT_EQ(evaluations, 0);
    EXPECT_EQ(capture.out, "");
    EXPECT_EQ(capture.err, "");

    // The counter check: with the level on, the same call evaluates its argument exactly once. The
    // name in the line is TestBody, the method in which GoogleTest puts a test's code.
    set_Info_Log(true);
    Output_Capture on;
    LOG_INFO("%d", count_Evaluation());
    on.stop();
    EXPECT_EQ(evaluations, 1);
    EXPECT_EQ(on.out, "[INFO]\t[Test] TestBody: 1\n");
}

TEST_F(Log_Test, SwitchesReadBackWhatWasStored)
{
    set_Warn_Log(false);
    EXPECT_FALSE(get_Warn_Log_Status());
    set_Warn_Log(true);
    EXPECT_TRUE(get_Warn_Log_Status());
    set_Info_Log(false);
    EXPECT_FALSE(get_Info_Log_Status());
    set_Error_Log(false);
    EXPECT_FALSE(get_Error_Log_Status());
    set_Info_Log(true);
    set_Error_Log(true);
}

// init_Log_Output() can turn debug on but not off: the value "1" sets the switch, and other values
// leave it as it was. So "0" with the switch on before leaves it on, and "11" or " 1" does not
// turn it on.
TEST_F(Log_Test, DebugSwitchFollowsOnlyExactlyOne)
{
    struct Case {
        const char* value; // nullptr: unset
        bool before;
        bool after;
    } cases[] = {
        {nullptr, false, false}, {"1", false, true}, {"0", false, false},
        {"11", false, false},    {"", false, false}, {" 1", false, false},
        {"true", false, false},  {"0", true, true}, // never cleared by init
        {nullptr, true, true},
    };
    for (const Case& c : cases) {
        if (c.value == nullptr)
            unsetenv("DEBUG");
        else
            setenv("DEBUG", c.value, 1);
        set_Debug_Log(c.before);
        init_Log_Output();
        EXPECT_EQ(get_Debug_Log_Status(), c.after) << (c.value ? c.value : "(unset)");

        Output_Capture capture;
        emit_Debug();
        capture.stop();
        // The status alone could be right while the macro ignored it, so a real line is tried as
        // well.
        EXPECT_EQ(!capture.out.empty(), c.after) << (c.value ? c.value : "(unset)");
    }
    unsetenv("DEBUG");
}

TEST_F(Log_Test, FileTakesAllLevelsInOrderAndSwitches)
{
    const std::string first = path("first.log");
    const std::string second = path("second.log");

    ASSERT_EQ(set_Log_Output_File(first.c_str(), "w"), 0);
    // Once a file is open, both getters give the same stream, which keeps lines of different
    // levels in the order they were written.
    EXPECT_EQ(get_stdout(), get_stderr());
    EXPECT_NE(fcntl(fileno(get_stdout()), F_GETFD) & FD_CLOEXEC, 0) << "children would inherit it";
    // Started after the file is open; that it stays empty to the end shows that nothing leaks to
    // the standard streams, even across the switch of files.
    Output_Capture capture;
    emit_Info();
    emit_Error();
    emit_Debug();
    const std::string first_lines = "[INFO]\t[Test] emit_Info: value 7 of eth0\n"
                                    "\x1b[31m[ERROR]\t[Test] emit_Error: failed: No such file\x1b[0m\n"
                                    "\x1b[32m[DEBUG]\t[Test] emit_Debug: Ping Request Packet\x1b[0m\n";
    EXPECT_EQ(read_File(first), first_lines)
        << "line-buffered: every line is in the file as soon as it is written";

    // Switches straight from one file to the other, without going back to the standard streams
    // between.
    ASSERT_EQ(set_Log_Output_File(second.c_str(), "a"), 0);
    emit_Error();
    capture.stop();
    EXPECT_EQ(read_File(second), "\x1b[31m[ERROR]\t[Test] emit_Error: failed: No such file\x1b[0m\n");
    EXPECT_EQ(read_File(first), first_lines) << "the first file gets nothing more";
    EXPECT_EQ(capture.out, "");
    EXPECT_EQ(capture.err, "");
}

TEST_F(Log_Test, FailedOpenFallsBackToStandardStreams)
{
    ASSERT_EQ(set_Log_Output_File(path("a.log").c_str(), "w"), 0);
    // The directory does not exist, so the open fails. The call returns 1 and also gives up a.log,
    // which therefore stays empty below.
    EXPECT_EQ(set_Log_Output_File(path("missing/b.log").c_str(), "w"), 1);
    EXPECT_EQ(get_stdout(), stdout);
    EXPECT_EQ(get_stderr(), stderr);

    Output_Capture capture;
    emit_Info();
    emit_Error();
    capture.stop();
    EXPECT_EQ(capture.out, "[INFO]\t[Test] emit_Info: value 7 of eth0\n");
    EXPECT_EQ(capture.err, "\x1b[31m[ERROR]\t[Test] emit_Error: failed: No such file\x1b[0m\n");
    EXPECT_EQ(read_File(path("a.log")), "");

    // With no file open, a failed open leaves the streams as they are.
    EXPECT_EQ(set_Log_Output_File(path("missing/c.log").c_str(), "w"), 1);
    EXPECT_EQ(get_stdout(), stdout);
}

// A tool whose standard output carries its results sends the log to
// standard error; a log file open before gets nothing more.
TEST_F(Log_Test, StreamTakesAllLevelsUntilTheStandardStreamsReturn)
{
    const std::string file = path("before.log");
    ASSERT_EQ(set_Log_Output_File(file.c_str(), "w"), 0);
    Output_Capture capture;
    set_Log_Output_Stream(stderr);
    emit_Info();
    emit_Error();
    emit_Debug();
    // Ends the redirection to standard error: the info line after it goes to standard output. That
    // is why the same info line is expected once on each stream.
    init_Log_Output();
    emit_Info();
    capture.stop();
    EXPECT_EQ(capture.out, "[INFO]\t[Test] emit_Info: value 7 of eth0\n");
    EXPECT_EQ(capture.err, "[INFO]\t[Test] emit_Info: value 7 of eth0\n"
                           "\x1b[31m[ERROR]\t[Test] emit_Error: failed: No such file\x1b[0m\n"
                           "\x1b[32m[DEBUG]\t[Test] emit_Debug: Ping Request Packet\x1b[0m\n");
    EXPECT_EQ(read_File(file), "");
}

TEST_F(Log_Test, LinesFromTwoThreadsStayWhole)
{
    const std::string file = path("threads.log");
    ASSERT_EQ(set_Log_Output_File(file.c_str(), "w"), 0);
    const std::string long_text(3000, 'x'); // longer than one buffer refill
    // The threads get a bare pointer into long_text, which is valid because both are joined before
    // the string goes out of scope.
    std::thread a(emit_Numbered, 1, long_text.c_str());
    std::thread b(emit_Numbered, 2, long_text.c_str());
    a.join();
    b.join();

    std::istringstream lines(read_File(file));
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        ++count;
        // The order of the two threads is not fixed, so a line may come from either, but it must
        // match one of them in full.
        EXPECT_TRUE(line == "[INFO]\t[Test] emit_Numbered: 1 " + long_text ||
                    line == "[INFO]\t[Test] emit_Numbered: 2 " + long_text)
            << "torn line " << count;
    }
    EXPECT_EQ(count, 600);
}

// The switch and the line buffering are set before main() runs: a probe
// process logs one line of each level, standard error joined to standard
// output through a pipe.
TEST(Log_Start_Up, DebugAndLineBufferingAreSetBeforeMain)
{
    struct Case {
        const char* debug;
        const char* expected;
    } cases[] = {
        {"1", "[INFO]\t[Probe] main: info\n"
              "\x1b[32m[DEBUG]\t[Probe] main: debug\x1b[0m\n"
              "\x1b[31m[ERROR]\t[Probe] main: error\x1b[0m\n"
              "[INFO]\t[Probe] main: last\n"},
        {"0", "[INFO]\t[Probe] main: info\n"
              "\x1b[31m[ERROR]\t[Probe] main: error\x1b[0m\n"
              "[INFO]\t[Probe] main: last\n"},
    };
    for (const Case& c : cases) {
        // The assignment before the command sets DEBUG for the probe alone. The expected order
        // also tests the buffering: standard output to a pipe is fully buffered by default, so
        // without line buffering the error line would come out ahead of the info line written
        // before it.
        const std::string command = std::string("DEBUG=") + c.debug + " " LOG_PROBE_PATH " 2>&1";
        int status;
        const std::string output = run_Command(command, &status);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(output, c.expected) << "DEBUG=" << c.debug;
    }
}

} // namespace

namespace {
// Time for Log_Limit, read through get_Fake_Tick(). It stands still until a test moves it, and
// both limit tests share it, so each sets its own start value.
clock_t fake_tick_ms = 0;
clock_t get_Fake_Tick() { return fake_tick_ms; }
} // namespace

TEST(Log_Limit_Test, WritesABurstPerSecondAndCountsTheRest)
{
    fake_tick_ms = 5000;
    Log_Limit limit(3, get_Fake_Tick);
    clock_t due_tick = 0;
    std::vector<bool> permissions;
    for (int i = 0; i < 5; ++i) {
        permissions.push_back(limit.get_Permission());
        // The first three calls use up the burst of 3, and the fourth (i = 3) is the first line
        // left out. The second began at tick 5000, so the count is due at 5000 + 1000 = 6000.
        EXPECT_EQ(limit.get_Left_Out_Due(&due_tick), i >= 3) << "due only once a line is left out";
    }
    EXPECT_EQ(permissions, (std::vector<bool>{true, true, true, false, false}));
    EXPECT_EQ(due_tick, 6000) << "at the end of the second";

    fake_tick_ms += 999;
    // At tick 5999 this refusal is counted too: two from the loop and this one make the 3 reported
    // at 6000.
    EXPECT_FALSE(limit.get_Permission()) << "still the same second";
    EXPECT_EQ(limit.get_Left_Out(), 0u) << "the count waits for the second to end";

    fake_tick_ms += 1;
    EXPECT_EQ(limit.get_Left_Out(), 3u);
    EXPECT_EQ(limit.get_Left_Out(), 0u) << "reported once";
    EXPECT_FALSE(limit.get_Left_Out_Due(&due_tick));
    EXPECT_TRUE(limit.get_Permission()) << "a new second has its own burst";
    EXPECT_TRUE(limit.get_Permission());
    EXPECT_TRUE(limit.get_Permission());
    EXPECT_FALSE(limit.get_Permission());
    // With true the count is given without waiting for the second to end. This does not renew the
    // burst, so the next call at the same tick is still refused.
    EXPECT_EQ(limit.get_Left_Out(true), 1u) << "all, at once";

    EXPECT_FALSE(limit.get_Permission());
    fake_tick_ms += 1000;
    // At tick 7000 a new second opens while one line of the old second is still unreported. Its
    // count is due now, not at the end of the new second.
    EXPECT_TRUE(limit.get_Permission()) << "lines that go on open the next second";
    ASSERT_TRUE(limit.get_Left_Out_Due(&due_tick));
    EXPECT_EQ(due_tick, fake_tick_ms);
    EXPECT_EQ(limit.get_Left_Out(), 1u) << "the count of the second that is over is due at once";

    limit.get_Permission();
    limit.get_Permission();
    EXPECT_FALSE(limit.get_Permission());
    // The burst of tick 7000 is used up and one line is counted. reset() drops both, so permission
    // comes back although the tick has not moved.
    limit.reset();
    EXPECT_EQ(limit.get_Left_Out(true), 0u);
    EXPECT_TRUE(limit.get_Permission());
}

TEST_F(Log_Test, LimitedLinesKeepTheirLayout)
{
    fake_tick_ms = 0;
    // A burst of 1 shared by both macros: frame 1 is written, 2 and 3 are left out at tick 0, and
    // frame 4 opens the next second at tick 1000. The limit counts across function names.
    Log_Limit limit(1, get_Fake_Tick);
    Output_Capture capture;
    LOG_ERROR_LIMITED(limit, "frame %d", 1);
    LOG_ERROR_LIMITED(limit, "frame %d", 2);
    LOG_ERROR_LIMITED_FROM(limit, "Other_Function", "frame %d", 3);
    fake_tick_ms = 1000;
    LOG_ERROR_LIMITED_FROM(limit, "Other_Function", "frame %d", 4);
    capture.stop();
    EXPECT_EQ(capture.err, "\x1b[31m[ERROR]\t[Test] TestBody: frame 1\x1b[0m\n"
                           "\x1b[31m[ERROR]\t[Test] Other_Function: frame 4\x1b[0m\n");
    // Writing frame 4 did not use up the count; the lines left out stay counted until they are
    // asked for.
    EXPECT_EQ(limit.get_Left_Out(true), 2u);
}
