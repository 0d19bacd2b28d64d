// Notifications to the service manager, against a socket the test binds.
#include "fake_tools.h"
#include "log_line.h"
#include "notify_socket.h"
#include "service_notify.h"

#include <atomic>
#include <filesystem>
#include <future>
#include <optional>
#include <thread>

using namespace std::chrono_literals;

namespace {

// Variables a test must not inherit from whatever runs it. SetUp() clears each one, and saved
// holds one slot per entry at the same index.
const char* const manager_variables[] = {"NOTIFY_SOCKET", "WATCHDOG_USEC", "WATCHDOG_PID"};

// The iterator's own descriptor on /proc/self/fd is part of the count, so a single result means
// little. Compare two calls instead, as get_Output_Of() does.
size_t get_Open_Descriptor_Count()
{
    size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

std::string error_Line(const std::string& function, const std::string& message)
{
    return Log_Lines("Service Notify").error(function, message);
}

// Each case starts without the manager's variables, whatever ran the tests.
class Service_Notify_Test : public Temp_Dir_Test {
protected:
    void SetUp() override
    {
        Temp_Dir_Test::SetUp();
        for (size_t i = 0; i < std::size(manager_variables); ++i) {
            // The Scoped_Env is made before unsetenv(), so it meets the inherited value and not a
            // variable that is already gone.
            saved[i].emplace(manager_variables[i], "");
            unsetenv(manager_variables[i]);
        }
    }
    void TearDown() override
    {
        for (auto& variable : saved)
            variable.reset();
        Temp_Dir_Test::TearDown();
    }

    // Runs step with the log captured; returns what it wrote, checking that
    // it left no descriptor open.
    template <typename Step>
    std::string get_Output_Of(Step step)
    {
        // Counted before the capture opens its files and again after stop() has closed them, so
        // the capture itself never shows up as a leak.
        const size_t descriptors = get_Open_Descriptor_Count();
        Output_Capture capture;
        step();
        // out and err are filled by stop(), so they can't be read before it.
        capture.stop();
        EXPECT_EQ(get_Open_Descriptor_Count(), descriptors);
        return capture.out + capture.err;
    }

    std::optional<Scoped_Env> saved[std::size(manager_variables)];
};

TEST_F(Service_Notify_Test, SendsToASocketPathOrAnAbstractName)
{
    // A leading @ selects the abstract socket namespace, which has no file to clean up. The
    // process id keeps test runs side by side from binding the same name.
    for (const std::string& name : {path("notify.sock"), "@orvel-notify-" + std::to_string(getpid())}) {
        Notify_Socket manager(name);
        ASSERT_TRUE(manager.is_Bound()) << name;
        Scoped_Env socket_env("NOTIFY_SOCKET", name);
        const std::string output = get_Output_Of([] { EXPECT_EQ(set_Service_Notify("READY=1"), 0); });
        EXPECT_EQ(output, "") << name;
        EXPECT_EQ(manager.receive(1000ms), "READY=1") << name;
    }
}

TEST_F(Service_Notify_Test, WithoutAManagerNothingHappens)
{
    // The null pointer stands for an unset variable and "" for one set to nothing. Both mean that
    // no manager is there, which is a success (0) and not an error.
    for (const char* value : {static_cast<const char*>(nullptr), ""}) {
        std::optional<Scoped_Env> socket_env;
        if (value != nullptr)
            socket_env.emplace("NOTIFY_SOCKET", value);
        // An interval alone must not start the watchdog: without a socket to ping,
        // get_Service_Watchdog_Usec() has to answer 0 even though 30000000 is set.
        Scoped_Env usec_env("WATCHDOG_USEC", "30000000");
        const std::string output = get_Output_Of([] {
            EXPECT_EQ(set_Service_Notify("READY=1"), 0);
            EXPECT_EQ(get_Service_Watchdog_Usec(), 0u);
        });
        EXPECT_EQ(output, "");
    }
}

TEST_F(Service_Notify_Test, AFailedSendLogsOneErrorLine)
{
    // A Unix socket address on Linux holds 108 bytes of path, so the 120 letters are too long even
    // before the directory is added.
    const std::string long_path = path(std::string(120, 'n'));
    // The first two names are refused for their form or length, and the message says so. The last
    // two are well formed and fail with the system's own reason: no such file for the path,
    // connection refused for the abstract name nobody bound.
    struct Case {
        std::string socket_name;
        std::string message;
    } cases[] = {
        {"notify.sock", "READY=1 not sent: NOTIFY_SOCKET \"notify.sock\" is neither a "
                        "socket path nor an abstract name"},
        {long_path, "READY=1 not sent: NOTIFY_SOCKET \"" + long_path +
                        "\" is neither a socket path nor an abstract name"},
        {path("missing.sock"), "READY=1 not sent to the service manager at " + path("missing.sock") +
                                   ": No such file or directory"},
        {"@orvel-notify-nobody-" + std::to_string(getpid()),
         "READY=1 not sent to the service manager at @orvel-notify-nobody-" + std::to_string(getpid()) +
             ": Connection refused"},
    };
    for (const Case& c : cases) {
        Scoped_Env socket_env("NOTIFY_SOCKET", c.socket_name);
        // Both kinds of failure return 1. The whole output is compared below, so a second log line
        // would fail the case too.
        const std::string output = get_Output_Of([] { EXPECT_EQ(set_Service_Notify("READY=1"), 1); });
        EXPECT_EQ(output, error_Line("set_Service_Notify", c.message)) << c.socket_name;
    }
}

TEST_F(Service_Notify_Test, WatchdogIntervalIsOnlyForThisProcess)
{
    const std::string own_pid = std::to_string(getpid());
    const std::string other_pid = std::to_string(getpid() + 1);
    // A null usec or pid leaves that variable unset. An interval meant for another process is a
    // normal situation and gives 0 without a log line, and so does the malformed pid "1x". A
    // malformed interval is reported.
    struct Case {
        const char* usec;
        const char* pid;
        uint64_t expected;
        std::string output;
    } cases[] = {
        {nullptr, nullptr, 0, ""},
        {"30000000", nullptr, 30000000, ""},
        {"30000000", own_pid.c_str(), 30000000, ""},
        {"30000000", other_pid.c_str(), 0, ""},
        {"30000000", "1x", 0, ""},
        {"30 s", nullptr, 0,
         error_Line("get_Service_Watchdog_Usec", "no watchdog: WATCHDOG_USEC \"30 s\" is not a number of "
                                                 "microseconds")},
        {"-1", nullptr, 0,
         error_Line("get_Service_Watchdog_Usec", "no watchdog: WATCHDOG_USEC \"-1\" is not a number of "
                                                 "microseconds")},
    };
    // Nothing is bound at this path and nothing is sent. The variable is set because the interval
    // reads as 0 whenever there is no manager socket.
    Scoped_Env socket_env("NOTIFY_SOCKET", path("notify.sock"));
    for (const Case& c : cases) {
        // Declared inside the loop so that a value from one case is gone before the next one,
        // which may need the variable unset.
        std::optional<Scoped_Env> usec_env;
        std::optional<Scoped_Env> pid_env;
        if (c.usec != nullptr)
            usec_env.emplace("WATCHDOG_USEC", c.usec);
        if (c.pid != nullptr)
            pid_env.emplace("WATCHDOG_PID", c.pid);
        const std::string output =
            get_Output_Of([&c] { EXPECT_EQ(get_Service_Watchdog_Usec(), c.expected); });
        EXPECT_EQ(output, c.output) << (c.usec ? c.usec : "-") << " " << (c.pid ? c.pid : "-");
    }
}

// Service_Watchdog is given plain functions, which can't carry state, so the fake state lives in
// globals. They outlast a test, and each test sets the ones it relies on before constructing its
// watchdog.
uint32_t fake_pass_count = 0;
bool fake_waiting = false;
uint32_t get_Fake_Pass_Count() { return fake_pass_count; }
bool get_Fake_Waiting() { return fake_waiting; }

TEST_F(Service_Notify_Test, WatchdogPingsWhileTheThreadSleepsOrItsCounterMoves)
{
    Notify_Socket manager(path("notify.sock"));
    ASSERT_TRUE(manager.is_Bound());
    Scoped_Env socket_env("NOTIFY_SOCKET", manager.name);
    Scoped_Env usec_env("WATCHDOG_USEC", "30000000");
    // The count at construction is the baseline. The first update() still sees 7 with the thread
    // not waiting, so there is no progress to report and no ping.
    fake_pass_count = 7;
    fake_waiting = false;
    Service_Watchdog watchdog(get_Fake_Pass_Count, get_Fake_Waiting);
    watchdog.update();
    EXPECT_EQ(manager.receive_Now(), "") << "busy in one pass since the start";
    // Each count is compared with the one at the previous update(): 7 to 8 pings, 8 to 8 doesn't,
    // unless the thread is waiting. The step from 9 to 0 shows that the test is for a different
    // count, not a larger one.
    struct Step {
        uint32_t count;
        bool waiting;
        bool ping;
        const char* what;
    } steps[] = {
        {8, false, true, "a pass ended"},
        {8, false, false, "busy in one pass since"},
        {8, true, true, "asleep"},
        {8, true, true, "still asleep"},
        {9, false, true, "woke for a new pass"},
        {9, false, false, "stuck in it"},
        {0, false, true, "the counter wrapped"},
        {0, false, false, "stuck again"},
    };
    for (const Step& step : steps) {
        fake_pass_count = step.count;
        fake_waiting = step.waiting;
        watchdog.update();
        // An expected ping may take up to a second to be read, while silence is checked without
        // waiting.
        EXPECT_EQ(step.ping ? manager.receive(1000ms) : manager.receive_Now(), step.ping ? "WATCHDOG=1" : "")
            << step.what;
    }
}

// The count differs on each call, so the watchdog never takes the thread for stuck and the pings
// can't stop for that reason.
uint32_t get_Moving_Pass_Count() { return ++fake_pass_count; }

// Work on another thread that outlasts the grace: pings every step, the step
// cut to a third of the 600 ms interval, until the grace is over; then none,
// and the wait still lasts until the work ends.
TEST_F(Service_Notify_Test, WaitingForWorkPingsEachStepUntilTheGrace)
{
    Notify_Socket manager(path("notify.sock"));
    ASSERT_TRUE(manager.is_Bound());
    Scoped_Env socket_env("NOTIFY_SOCKET", manager.name);
    Scoped_Env usec_env("WATCHDOG_USEC", "600000");
    fake_waiting = false;
    Service_Watchdog watchdog(get_Moving_Pass_Count, get_Fake_Waiting);
    // Atomic because the worker thread writes it while the test thread reads it.
    std::atomic<bool> ended{false};
    std::future<void> work = std::async(std::launch::async, [&ended] {
        std::this_thread::sleep_for(2000ms);
        ended = true;
    });
    watchdog.wait_For(work, 2000ms, 1000ms);
    EXPECT_TRUE(ended) << "returned before the work ended";

    // One ping per 200 ms step of the 1000 ms grace, and none after it.
    int pings = 0;
    // The pings queued up in the socket during wait_For(), so they are drained here until a read
    // comes back empty.
    for (std::string message; !(message = manager.receive_Now()).empty(); ++pings)
        EXPECT_EQ(message, "WATCHDOG=1");
    // 1000 ms of grace in steps of 200 ms allows 5 pings. The lower bound of 3 leaves room for a
    // slow machine.
    EXPECT_GE(pings, 3) << "the step was not cut to a third of the interval";
    EXPECT_LE(pings, 5) << "pinged on after the grace";
}

TEST_F(Service_Notify_Test, WatchdogIsSilentWithoutAnInterval)
{
    Notify_Socket manager(path("notify.sock"));
    ASSERT_TRUE(manager.is_Bound());
    Scoped_Env socket_env("NOTIFY_SOCKET", manager.name);
    // The counter moves from 0 to 1 and the thread is waiting, so both reasons to ping hold. The
    // silence can then only be due to the unset WATCHDOG_USEC.
    fake_pass_count = 0;
    Service_Watchdog watchdog(get_Fake_Pass_Count, get_Fake_Waiting);
    fake_pass_count = 1;
    fake_waiting = true;
    watchdog.update();
    EXPECT_EQ(manager.receive_Now(), "");
}

} // namespace
