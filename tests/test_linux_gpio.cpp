/*
 * Checks Linux_GPIO, and then the simulated GPIO chip beneath it, without hardware: a preloaded
 * library answers calls on /dev/gpiochipN from chip files in the test's temporary directory. The
 * fixture creates the file for chip 0, names the directory in an environment variable and opens a
 * Chip on the same file. A test then acts through Linux_GPIO or raw ioctls on one side, and reads
 * or drives the same lines through Chip on the other. A held line is one open descriptor, so many
 * tests also compare the process's descriptors before and after to see that nothing leaked and
 * nothing foreign was closed.
 */
#include "linux_gpio.h"

#include "gpio_sim_state.h"
#include "log.h"
#include "test_util.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <fcntl.h>
#include <linux/gpio.h>
#include <memory>
#include <poll.h>
#include <set>
#include <string>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using gpio_sim::Chip;

namespace {

// Builds the complete line, colour codes and line feed included, because the tests compare the
// whole captured text. One stray message or a missing line feed makes them fail.
std::string error_Line(const std::string& function, const std::string& message)
{
    return "\x1b[31m[ERROR]\t[GPIO] " + function + ": " + message + "\x1b[0m\n";
}

// Every descriptor open in this process (the tests stay far below 1024).
std::set<int> open_Fds()
{
    std::set<int> fds;
    // F_GETFD only reads the flags and fails on a number that is not open, so the scan adds no
    // descriptor of its own to the set.
    for (int fd = 0; fd < 1024; ++fd)
        if (fcntl(fd, F_GETFD) != -1)
            fds.insert(fd);
    return fds;
}

// The one descriptor in after that is not in before, or -1.
int new_Fd(const std::set<int>& before, const std::set<int>& after)
{
    // Two or more new descriptors give -1 as well, so a leaked chip descriptor is not mistaken for
    // the line's. With before {0, 1, 2} and after {0, 1, 2, 5} the result is 5; with {0, 1, 2, 5,
    // 6} it is -1.
    std::vector<int> added;
    for (int fd : after)
        if (before.count(fd) == 0)
            added.push_back(fd);
    return added.size() == 1 ? added[0] : -1;
}

// Chip 0 with 8 lines, reached through the preloaded stand-in.
class Gpio_Test : public Temp_Dir_Test {
protected:
    // The order counts: the chip file must exist before Chip opens it, and the variable must be
    // set before a test opens /dev/gpiochip0. A failed ASSERT here keeps the test body from
    // running.
    void SetUp() override
    {
        Temp_Dir_Test::SetUp();
        // Without the library the requests would go to the machine's own /dev.
        const char* preload = getenv("LD_PRELOAD");
        ASSERT_TRUE(preload != nullptr && std::string(preload).find("libgpio_sim") != std::string::npos)
            << "run through ctest: these tests need the GPIO stand-in preloaded";
        // A line descriptor must never land on 0, which does not count as held.
        if (fcntl(STDIN_FILENO, F_GETFD) == -1) {
            // open returns the lowest free number, so with standard input closed this takes 0 and
            // keeps it for the rest of the process.
            ASSERT_EQ(open("/dev/null", O_RDONLY), STDIN_FILENO);
        }
        // Debug lines would break the checks that captured standard output is empty, and error
        // lines have to be on because several tests compare them.
        set_Debug_Log(false);
        set_Error_Log(true);
        ASSERT_TRUE(gpio_sim::create_Chip(path("gpiochip0"), 8));
        setenv(gpio_sim::dir_env, dir.c_str(), 1);
        chip = std::make_unique<Chip>(path("gpiochip0"));
        ASSERT_TRUE(chip->is_Open());
    }
    // Undoes SetUp in reverse. GoogleTest also calls this after a SetUp that stopped early, when
    // chip may still be null; reset and unsetenv then do nothing.
    void TearDown() override
    {
        chip.reset();
        unsetenv(gpio_sim::dir_env);
        Temp_Dir_Test::TearDown();
    }

    // The outside view of chip 0: it tells who holds a line, its direction and its level, and
    // set_Pull drives the level as external hardware would. Tests use it to confirm what
    // Linux_GPIO reports about itself.
    std::unique_ptr<Chip> chip;
};

TEST_F(Gpio_Test, ChipNumberSelectsTheDevice)
{
    ASSERT_TRUE(gpio_sim::create_Chip(path("gpiochip12"), 8));
    Chip chip12(path("gpiochip12"));
    struct Case {
        int number;
        Chip* requested;
        Chip* untouched;
    } cases[] = {{0, chip.get(), &chip12}, {12, &chip12, chip.get()}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        Linux_GPIO line(c.number, 3, "probe", Linux_GPIO::OUT, Linux_GPIO::NONE, true);
        EXPECT_TRUE(c.requested->is_Requested(3));
        EXPECT_EQ(c.requested->get_Consumer(3), "probe");
        EXPECT_FALSE(c.untouched->is_Requested(3));
    }
}

TEST_F(Gpio_Test, OutputDrivesItsLineFromTheRequestOn)
{
    for (bool initial : {true, false}) {
        SCOPED_TRACE(initial);
        Linux_GPIO line(0, 4, "cpu uart ready", Linux_GPIO::OUT, Linux_GPIO::NONE, initial);
        EXPECT_TRUE(chip->is_Output(4));
        EXPECT_EQ(chip->get_Value(4), initial);
        EXPECT_EQ(line.get_Value(), initial);
        // Covers a change in both directions from either start; with initial false the sequence
        // true, false, false, true also writes one level twice. It ends on true so that the low
        // pull set afterwards would show if it won.
        for (bool value : {!initial, initial, false, true}) {
            EXPECT_EQ(line.set_Value(value), 0);
            EXPECT_EQ(line.get_Value(), value);
            EXPECT_EQ(chip->get_Value(4), value);
        }
        // The holder's level wins over anything driven from outside.
        chip->set_Pull(4, false);
        EXPECT_TRUE(line.get_Value());
    }
}

TEST_F(Gpio_Test, InputReadsTheLevelDrivenFromOutside)
{
    // Without an edge the line is requested as a handle, with one as a line event. The two take
    // different ioctls, so each kind has to pass the same reads and refusals.
    for (Linux_GPIO::EDGE edge :
         {Linux_GPIO::NONE, Linux_GPIO::RISING, Linux_GPIO::FALLING, Linux_GPIO::BOTH}) {
        SCOPED_TRACE(static_cast<int>(edge));
        const std::set<int> before = open_Fds();
        // The value is for outputs; an input ignores it.
        Linux_GPIO line(0, 5, "bmc uart ready", Linux_GPIO::IN, edge, true);
        EXPECT_TRUE(chip->is_Requested(5));
        EXPECT_FALSE(chip->is_Output(5));
        EXPECT_EQ(chip->get_Consumer(5), "bmc uart ready");
        EXPECT_FALSE(line.get_Value());
        chip->set_Pull(5, true);
        EXPECT_TRUE(line.get_Value());
        chip->set_Pull(5, false);
        EXPECT_FALSE(line.get_Value());
        // 1 means failure. The pull was set low just before, so a write that got through would
        // show as a high level on the chip.
        EXPECT_EQ(line.set_Value(true), 1);
        EXPECT_FALSE(chip->get_Value(5));

        // An edge asks for a line event, which refuses values outright;
        // without one it is an input handle.
        const int fd = new_Fd(before, open_Fds());
        // -1 would mean that the constructor left no new descriptor or more than one, for example
        // a chip descriptor it had not closed.
        ASSERT_GT(fd, 0);
        gpiohandle_data data{};
        EXPECT_EQ(ioctl(fd, GPIOHANDLE_SET_LINE_VALUES_IOCTL, &data), -1);
        EXPECT_EQ(errno, edge == Linux_GPIO::NONE ? EPERM : EINVAL);
    }
}

// A second request for a held line fails, and the refused object stays usable as one without a
// line: reads give false, writes give 1, and init may be tried again.
TEST_F(Gpio_Test, BusyLineIsReportedAndTheHolderKeepsIt)
{
    Linux_GPIO holder(0, 5, "bmc uart ready", Linux_GPIO::IN, Linux_GPIO::BOTH, false);
    // The line is high, so the false that the refused object reads below comes from its failure
    // and not from the level.
    chip->set_Pull(5, true);
    const std::set<int> before = open_Fds();
    {
        // Results are kept in variables and checked after stop(), so that a failure message from
        // the test cannot mix with the captured log.
        Output_Capture capture;
        Linux_GPIO second(0, 5, "second", Linux_GPIO::OUT, Linux_GPIO::NONE, false);
        const bool value = second.get_Value();
        const uint8_t set_result = second.set_Value(false);
        const uint8_t init_result = second.init(0, 5, "second", Linux_GPIO::IN, Linux_GPIO::NONE, false);
        capture.stop();

        EXPECT_FALSE(value);
        EXPECT_EQ(set_result, 1);
        EXPECT_EQ(init_result, 0); // only a chip that cannot be opened is reported
        const std::string busy = error_Line("init", "Request Failed, 16: Device or resource busy");
        // One message each for the constructor, get_Value and init, in the order of the calls.
        // set_Value on an object without a line fails silently, which is why it adds nothing here.
        EXPECT_EQ(capture.err, busy + error_Line("get_Value", "Read Failed, Bad file descriptor") + busy);
        EXPECT_EQ(capture.out, "");
        EXPECT_EQ(open_Fds(), before); // the chip descriptor is closed again
    }
    // Destroying the refused object closed nothing, the holder's line least of all.
    EXPECT_EQ(open_Fds(), before);
    EXPECT_EQ(chip->get_Consumer(5), "bmc uart ready");
    EXPECT_TRUE(holder.get_Value());
}

TEST_F(Gpio_Test, MissingChipKeepsTheOldLine)
{
    Linux_GPIO line(0, 3, "old", Linux_GPIO::OUT, Linux_GPIO::NONE, true);
    Output_Capture capture;
    const uint8_t result = line.init(7, 2, "new", Linux_GPIO::OUT, Linux_GPIO::NONE, false);
    capture.stop();

    EXPECT_EQ(result, 1);
    EXPECT_EQ(capture.err, error_Line("init", "gpiochip open error"));
    EXPECT_EQ(chip->get_Consumer(3), "old");
    EXPECT_TRUE(line.get_Value());
    EXPECT_EQ(line.set_Value(false), 0);
    EXPECT_FALSE(chip->get_Value(3));
}

TEST_F(Gpio_Test, InitReplacesTheLineItHolds)
{
    Linux_GPIO line(0, 3, "old", Linux_GPIO::OUT, Linux_GPIO::NONE, true);
    // Counted with one line held. Both calls of init swap one descriptor for another, so the count
    // has to be the same at the end.
    const size_t fd_count = open_Fds().size();
    Output_Capture capture;
    // The same line again is free only once the old request is gone.
    const uint8_t same = line.init(0, 3, "again", Linux_GPIO::OUT, Linux_GPIO::NONE, false);
    // The line was high under the old request; false shows that the new request applied its own
    // initial value.
    const bool value = line.get_Value();
    const uint8_t moved = line.init(0, 6, "moved", Linux_GPIO::IN, Linux_GPIO::BOTH, false);
    capture.stop();

    EXPECT_EQ(same, 0);
    EXPECT_FALSE(value);
    EXPECT_EQ(moved, 0);
    EXPECT_EQ(capture.err, "");
    EXPECT_FALSE(chip->is_Requested(3));
    EXPECT_EQ(chip->get_Consumer(6), "moved");
    EXPECT_EQ(open_Fds().size(), fd_count);
}

// A moved object takes the line along: the source holds none, and the target
// of an assignment gives up its own line first.
TEST_F(Gpio_Test, MovingHandsTheLineOver)
{
    // Taken before any line exists, so the count inside the block may be higher by exactly one
    // although three objects are alive.
    const size_t fd_count = open_Fds().size();
    {
        Linux_GPIO source(0, 3, "moved", Linux_GPIO::OUT, Linux_GPIO::NONE, true);
        const int fd = source.get_Fd();
        Linux_GPIO built(std::move(source));
        EXPECT_EQ(built.get_Fd(), fd);
        EXPECT_EQ(source.get_Fd(), -1);
        // The write fails and the level stays high, so the moved-from object cannot reach the line
        // through a descriptor number it still remembers.
        EXPECT_EQ(source.set_Value(false), 1) << "the source holds no line";
        EXPECT_TRUE(chip->get_Value(3));

        Linux_GPIO assigned(0, 6, "replaced", Linux_GPIO::IN, Linux_GPIO::BOTH, false);
        assigned = std::move(built);
        EXPECT_FALSE(chip->is_Requested(6));
        EXPECT_EQ(assigned.get_Fd(), fd);
        EXPECT_EQ(built.get_Fd(), -1);
        EXPECT_EQ(assigned.set_Value(false), 0);
        EXPECT_FALSE(chip->get_Value(3));
        EXPECT_EQ(chip->get_Consumer(3), "moved");
        EXPECT_EQ(open_Fds().size(), fd_count + 1);
    }
    // All three objects are destroyed by now, but only the last owner had a descriptor to close;
    // the two moved-from ones held -1.
    EXPECT_FALSE(chip->is_Requested(3));
    EXPECT_EQ(open_Fds().size(), fd_count);
}

TEST_F(Gpio_Test, DirectionOutsideInAndOutRequestsNothing)
{
    Linux_GPIO line(0, 3, "old", Linux_GPIO::OUT, Linux_GPIO::NONE, true);
    const size_t fd_count = open_Fds().size();
    Output_Capture capture;
    const uint8_t result =
        line.init(0, 3, "nothing", static_cast<Linux_GPIO::DIR>(2), Linux_GPIO::NONE, true);
    capture.stop();

    EXPECT_EQ(result, 0);
    EXPECT_EQ(capture.err, "");
    for (unsigned int offset = 0; offset < chip->get_Num_Lines(); ++offset)
        EXPECT_FALSE(chip->is_Requested(offset)) << offset;
    EXPECT_EQ(open_Fds().size(), fd_count - 1);
    EXPECT_EQ(line.set_Value(true), 1);
}

// Runs over an output handle, an input handle and a line event, since each is requested
// differently but must be given back the same way. Comparing the sets and not only their sizes
// also catches the wrong descriptor being closed.
TEST_F(Gpio_Test, DestroyingOrDeinitReleasesTheLine)
{
    struct Case {
        Linux_GPIO::DIR dir;
        Linux_GPIO::EDGE edge;
    } cases[] = {{Linux_GPIO::OUT, Linux_GPIO::NONE},
                 {Linux_GPIO::IN, Linux_GPIO::NONE},
                 {Linux_GPIO::IN, Linux_GPIO::BOTH}};
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.dir) * 10 + c.edge);
        const std::set<int> before = open_Fds();
        {
            Linux_GPIO line(0, 4, "line", c.dir, c.edge, true);
            EXPECT_TRUE(chip->is_Requested(4));
            EXPECT_EQ(open_Fds().size(), before.size() + 1);
        }
        EXPECT_FALSE(chip->is_Requested(4));
        EXPECT_EQ(open_Fds(), before);

        // This object outlives its deinit(), so its destructor at the end of the round is one more
        // release with nothing held. The next round's set would show if that closed something.
        Linux_GPIO line(0, 4, "line", c.dir, c.edge, true);
        line.deinit();
        EXPECT_FALSE(chip->is_Requested(4));
        EXPECT_EQ(open_Fds(), before);
        line.deinit(); // a second release closes nothing
        EXPECT_EQ(open_Fds(), before);
    }
}

// The label field has 32 bytes, the last of them for the terminating zero, so 31 characters fit
// whole, 32 lose one and 40 lose nine. Handles and line events have separate request records, each
// with its own label, so every direction is tried with and without edges.
TEST_F(Gpio_Test, LongDescriptionIsCutToTheLabel)
{
    for (const std::string& description :
         {std::string(31, 'a'), std::string(32, 'b'), std::string(40, 'c')}) {
        for (Linux_GPIO::DIR dir : {Linux_GPIO::OUT, Linux_GPIO::IN}) {
            for (Linux_GPIO::EDGE edge : {Linux_GPIO::NONE, Linux_GPIO::BOTH}) {
                SCOPED_TRACE(description.size() * 100 + dir * 10 + edge);
                Output_Capture capture;
                Linux_GPIO line(0, 2, description, dir, edge, true);
                capture.stop();
                EXPECT_EQ(capture.err, "");
                EXPECT_EQ(chip->get_Consumer(2), description.substr(0, 31));
            }
        }
    }
}

TEST_F(Gpio_Test, InitLogsTheLineNumberAtDebugLevel)
{
    set_Debug_Log(true);
    // The line is created and destroyed while the capture runs, so the exact comparison below also
    // shows that releasing it logs nothing.
    Output_Capture capture;
    {
        Linux_GPIO line(0, 5, "bmc uart ready", Linux_GPIO::IN, Linux_GPIO::BOTH, false);
    }
    capture.stop();
    set_Debug_Log(false);
    EXPECT_EQ(capture.out, "\x1b[32m[DEBUG]\t[GPIO] init: gpio line number: 5\x1b[0m\n");
    EXPECT_EQ(capture.err, "");
}

// The link sleeps on its BMC line's descriptor: an edge makes it readable
// until the edges are cleared; reading the level leaves them.
TEST_F(Gpio_Test, EventLineIsReadableAfterAnEdgeUntilCleared)
{
    Linux_GPIO line(0, 5, "bmc uart ready", Linux_GPIO::IN, Linux_GPIO::BOTH, false);
    ASSERT_GT(line.get_Fd(), 0);
    // With a timeout of 0 poll only asks for the present state: 1 when an edge is waiting, 0 when
    // none is.
    pollfd ready{line.get_Fd(), POLLIN, 0};
    EXPECT_EQ(poll(&ready, 1, 0), 0);
    EXPECT_EQ(line.clear_Events(), 0) << "nothing waits, and nothing blocks";
    for (const bool level : {true, false}) {
        chip->set_Pull(5, level);
        EXPECT_EQ(poll(&ready, 1, 0), 1) << level;
        EXPECT_EQ(line.get_Value(), level);
        EXPECT_EQ(poll(&ready, 1, 0), 1) << level;
        EXPECT_EQ(line.clear_Events(), 0) << level;
        EXPECT_EQ(poll(&ready, 1, 0), 0) << level;
    }
    // The level is low at this point, so the 20 alternating values are 20 edges, more than the 16
    // the simulated chip keeps. A single clear_Events has to empty the queue, or the descriptor
    // would stay readable and wake its owner again.
    for (int i = 0; i < 20; ++i)
        chip->set_Pull(5, i % 2 == 0);
    EXPECT_EQ(line.clear_Events(), 0);
    EXPECT_EQ(poll(&ready, 1, 0), 0) << "all the edges the kernel keeps go at once";

    Linux_GPIO output(0, 4, "cpu uart ready", Linux_GPIO::OUT, Linux_GPIO::NONE, false);
    EXPECT_GT(output.get_Fd(), 0);
    EXPECT_EQ(output.clear_Events(), 1) << "a line handle has no edges";
    output.deinit();
    EXPECT_EQ(output.get_Fd(), -1);
    // After deinit there is no descriptor at all, and the result is the same 1 as for a line
    // without edges.
    EXPECT_EQ(output.clear_Events(), 1);
}

// The link thread reads its line while the main thread opens and closes
// other descriptors and lines.
TEST_F(Gpio_Test, ReadsGoOnWhileAnotherThreadOpensAndCloses)
{
    chip->set_Pull(5, true);
    std::atomic<bool> ready{false};
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0};
    std::atomic<int> wrong_reads{0};
    std::thread reader([&] {
        Linux_GPIO line(0, 5, "bmc uart ready", Linux_GPIO::IN, Linux_GPIO::BOTH, false);
        ready = true;
        while (!stop) {
            if (!line.get_Value())
                ++wrong_reads;
            ++reads;
        }
    });
    // Waits until the reader holds its line, so that the loop below really runs beside it.
    while (!ready)
        std::this_thread::yield();

    for (int i = 0; i < 300; ++i) {
        const bool value = i % 2 == 1;
        Linux_GPIO line(0, 1 + i % 3, "other", Linux_GPIO::OUT, Linux_GPIO::NONE, value);
        EXPECT_EQ(line.get_Value(), value);
        int fds[2];
        ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
        close(fds[0]);
        close(fds[1]);
    }
    // The loop above can finish before the reader has had much processor time; this guarantees at
    // least 100 reads before it is stopped.
    while (reads < 100)
        std::this_thread::yield();
    stop = true;
    reader.join();
    EXPECT_EQ(wrong_reads, 0);
    EXPECT_FALSE(chip->is_Requested(5));
}

// The stand-in itself, where Linux_GPIO does not reach.
class Gpio_Sim_Test : public Gpio_Test {
protected:
    void SetUp() override
    {
        // Has to come first: the open below is redirected only once the chip file and the
        // environment variable are in place.
        Gpio_Test::SetUp();
        chip_fd = open("/dev/gpiochip0", O_RDWR | O_CLOEXEC);
        ASSERT_GE(chip_fd, 0);
    }
    void TearDown() override
    {
        close(chip_fd);
        Gpio_Test::TearDown();
    }

    // The new descriptor, or minus the error number.
    int request(gpiohandle_request request_record)
    {
        // The ioctl writes the new descriptor into the record, which is why the record is taken by
        // value: the caller's copy stays as it was. A busy line gives -EBUSY, that is -16.
        return ioctl(chip_fd, GPIO_GET_LINEHANDLE_IOCTL, &request_record) == 0 ? request_record.fd : -errno;
    }
    int request(gpioevent_request request_record)
    {
        return ioctl(chip_fd, GPIO_GET_LINEEVENT_IOCTL, &request_record) == 0 ? request_record.fd : -errno;
    }
    int request_Handle(const std::vector<uint32_t>& offsets, uint32_t flags,
                       const std::vector<uint8_t>& values, const std::string& label)
    {
        // The record starts as zeros, so outputs without an entry in values begin low, and the
        // label ends in a zero because at most 31 of its 32 bytes are filled. Neither vector may
        // have more than 64 entries, the size of the record's arrays.
        gpiohandle_request record{};
        for (size_t i = 0; i < offsets.size(); ++i)
            record.lineoffsets[i] = offsets[i];
        for (size_t i = 0; i < values.size(); ++i)
            record.default_values[i] = values[i];
        record.flags = flags;
        record.lines = static_cast<uint32_t>(offsets.size());
        label.copy(record.consumer_label, sizeof record.consumer_label - 1);
        return request(record);
    }
    int request_Event(uint32_t offset, uint32_t event_flags = GPIOEVENT_REQUEST_BOTH_EDGES)
    {
        gpioevent_request record{};
        record.lineoffset = offset;
        record.handleflags = GPIOHANDLE_REQUEST_INPUT;
        record.eventflags = event_flags;
        return request(record);
    }
    static std::vector<int> values_Of(int fd, size_t count)
    {
        // A failure comes back as a single negative element, so a test can compare either outcome
        // with one vector. count may exceed the number of lines held, up to 64; the surplus
        // entries show what the call left there.
        gpiohandle_data data{};
        if (ioctl(fd, GPIOHANDLE_GET_LINE_VALUES_IOCTL, &data) != 0)
            return {-errno};
        return std::vector<int>(data.values, data.values + count);
    }
    static int set_Values(int fd, const std::vector<uint8_t>& values)
    {
        gpiohandle_data data{};
        for (size_t i = 0; i < values.size(); ++i)
            data.values[i] = values[i];
        return ioctl(fd, GPIOHANDLE_SET_LINE_VALUES_IOCTL, &data) == 0 ? 0 : -errno;
    }

    // The raw chip descriptor on which the requests are made. Closing it is not what frees lines:
    // each line has its own descriptor.
    int chip_fd = -1;
};

TEST_F(Gpio_Sim_Test, RefusesRequestsAsTheKernelDoes)
{
    // lines is given apart from offsets so that the two can disagree, as in the case that claims
    // 65 lines but fills in one offset.
    auto handle = [](std::vector<uint32_t> offsets, uint32_t lines, uint32_t flags) {
        gpiohandle_request record{};
        for (size_t i = 0; i < offsets.size(); ++i)
            record.lineoffsets[i] = offsets[i];
        record.lines = lines;
        record.flags = flags;
        return record;
    };
    auto event = [](uint32_t offset, uint32_t handle_flags, uint32_t event_flags) {
        gpioevent_request record{};
        record.lineoffset = offset;
        record.handleflags = handle_flags;
        record.eventflags = event_flags;
        return record;
    };
    const uint32_t in = GPIOHANDLE_REQUEST_INPUT;
    const uint32_t out = GPIOHANDLE_REQUEST_OUTPUT;
    const std::set<int> before = open_Fds();
    struct Case {
        const char* name;
        int result;
        int expected;
    } cases[] = {
        {"offset beyond the chip", request(handle({1, 8}, 2, out)), -EINVAL},
        {"no lines", request(handle({}, 0, in)), -EINVAL},
        {"more than 64 lines", request(handle({1}, 65, in)), -EINVAL},
        {"input and output", request(handle({1}, 1, in | out)), -EINVAL},
        {"unknown flag", request(handle({1}, 1, 1u << 12)), -EINVAL},
        {"one line twice", request(handle({1, 2, 1}, 3, out)), -EBUSY},
        {"event offset beyond the chip", request(event(8, in, GPIOEVENT_REQUEST_BOTH_EDGES)), -EINVAL},
        {"event on an output", request(event(1, out, GPIOEVENT_REQUEST_BOTH_EDGES)), -EINVAL},
        {"unknown edge", request(event(1, in, 1u << 2)), -EINVAL},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.result, c.expected) << c.name;
    // A refused request leaves nothing held, not even its first lines.
    for (unsigned int offset = 0; offset < chip->get_Num_Lines(); ++offset)
        EXPECT_FALSE(chip->is_Requested(offset)) << offset;
    EXPECT_EQ(open_Fds(), before);
    const int lines = request_Handle({1, 2}, GPIOHANDLE_REQUEST_OUTPUT, {}, "after");
    EXPECT_GT(lines, 0);
    close(lines);
}

TEST_F(Gpio_Sim_Test, LinesAnswerAsTheKernelDescribes)
{
    gpiochip_info info{};
    ASSERT_EQ(ioctl(chip_fd, GPIO_GET_CHIPINFO_IOCTL, &info), 0);
    EXPECT_STREQ(info.name, "gpiochip0");
    EXPECT_EQ(info.lines, 8u);

    const int pair = request_Handle({1, 2}, GPIOHANDLE_REQUEST_OUTPUT, {1, 0}, "pair");
    ASSERT_GT(pair, 0);
    EXPECT_EQ(fcntl(pair, F_GETFD), FD_CLOEXEC);
    EXPECT_EQ(chip->get_Consumer(1), "pair");
    EXPECT_EQ(chip->get_Consumer(2), "pair");
    // Asks for three values from a handle with two lines: the values come in the order of the
    // request, and the third stays 0.
    EXPECT_EQ(values_Of(pair, 3), (std::vector<int>{1, 0, 0}));
    EXPECT_EQ(set_Values(pair, {0, 7}), 0);
    EXPECT_FALSE(chip->get_Value(1));
    EXPECT_TRUE(chip->get_Value(2));

    const int input = request_Handle({3}, GPIOHANDLE_REQUEST_INPUT, {}, "");
    ASSERT_GT(input, 0);
    EXPECT_EQ(chip->get_Consumer(3), "?"); // the kernel's name for no label
    EXPECT_EQ(set_Values(input, {1}), -EPERM);
    chip->set_Pull(3, true);
    EXPECT_EQ(values_Of(input, 1), std::vector<int>{1});

    const int event = request_Event(4);
    ASSERT_GT(event, 0);
    EXPECT_EQ(fcntl(event, F_GETFD), FD_CLOEXEC);
    EXPECT_EQ(set_Values(event, {1}), -EINVAL);
    chip->set_Pull(4, true);
    EXPECT_EQ(values_Of(event, 1), std::vector<int>{1});

    // Line values are not a chip request, and chip requests not a line's.
    EXPECT_EQ(values_Of(chip_fd, 1), std::vector<int>{-EINVAL});
    EXPECT_EQ(ioctl(pair, GPIO_GET_CHIPINFO_IOCTL, &info), -1);
    EXPECT_EQ(errno, EINVAL);

    // Nothing is written to them: the kernel makes line descriptors
    // read-only, and a chip has no write.
    const char byte = 1;
    for (int fd : {pair, input, event}) {
        EXPECT_EQ(write(fd, &byte, 1), -1);
        EXPECT_EQ(errno, EBADF);
    }
    EXPECT_EQ(write(chip_fd, &byte, 1), -1);
    EXPECT_EQ(errno, EINVAL);

    for (int fd : {pair, input, event})
        close(fd);
    for (unsigned int offset = 0; offset < chip->get_Num_Lines(); ++offset)
        EXPECT_FALSE(chip->is_Requested(offset)) << offset;
    EXPECT_FALSE(chip->get_Value(1)); // a released output falls back to the pull
}

// The seconds are widened to 64 bits before the multiplication, so the product does not overflow
// where time_t is narrower. 2 s and 5 ns give 2000000005.
int64_t get_Monotonic_Ns()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Each edge a line event asked for is one record, stamped on the monotonic
// clock, that makes the descriptor readable until it is read.
TEST_F(Gpio_Sim_Test, LineEventsGiveTheEdgesAskedFor)
{
    const uint32_t rising = GPIOEVENT_EVENT_RISING_EDGE;
    const uint32_t falling = GPIOEVENT_EVENT_FALLING_EDGE;
    // Each case is driven with one rise and one fall; ids lists the records that should come out,
    // in order. Flags of 0 ask for no edge, so that line never becomes readable.
    struct Case {
        uint32_t flags;
        std::vector<uint32_t> ids;
    } cases[] = {
        {GPIOEVENT_REQUEST_RISING_EDGE, {rising}},
        {GPIOEVENT_REQUEST_FALLING_EDGE, {falling}},
        {GPIOEVENT_REQUEST_BOTH_EDGES, {rising, falling}},
        {0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        // Set before the request, so it leaves no record, and the next change to high is certain
        // to be a rising edge.
        chip->set_Pull(4, false);
        const int event = request_Event(4, c.flags);
        ASSERT_GT(event, 0);
        const int epoll_fd = epoll_create1(EPOLL_CLOEXEC);
        epoll_event wanted{};
        wanted.events = EPOLLIN;
        ASSERT_EQ(epoll_ctl(epoll_fd, EPOLL_CTL_ADD, event, &wanted), 0);
        epoll_event ready{};
        EXPECT_EQ(epoll_wait(epoll_fd, &ready, 1, 0), 0) << "no edge yet";

        const int64_t before_ns = get_Monotonic_Ns();
        chip->set_Pull(4, true);
        chip->set_Pull(4, true); // the level stays: no edge
        chip->set_Pull(4, false);
        EXPECT_EQ(epoll_wait(epoll_fd, &ready, 1, 0), c.ids.empty() ? 0 : 1);
        // One byte short of a record. The read must fail whether or not an edge is waiting, and
        // must not use up a record: the full read below still expects all of them.
        char small[sizeof(gpioevent_data) - 1];
        EXPECT_EQ(read(event, small, sizeof small), -1);
        EXPECT_EQ(errno, EINVAL);
        if (!c.ids.empty()) {
            // Room for four although at most two are due, so an extra record, such as one for the
            // repeated high level, would make the size wrong.
            gpioevent_data records[4] = {};
            ASSERT_EQ(read(event, records, sizeof records),
                      static_cast<ssize_t>(c.ids.size() * sizeof(gpioevent_data)));
            for (size_t i = 0; i < c.ids.size(); ++i) {
                EXPECT_EQ(records[i].id, c.ids[i]) << i;
                EXPECT_GE(records[i].timestamp, static_cast<uint64_t>(before_ns)) << i;
                EXPECT_LE(records[i].timestamp, static_cast<uint64_t>(get_Monotonic_Ns())) << i;
            }
        }
        EXPECT_EQ(epoll_wait(epoll_fd, &ready, 1, 0), 0) << "all read";
        close(epoll_fd);
        close(event);
    }

    // Edges beyond 16 unread ones are dropped, and none reaches a line
    // that was released.
    const int event = request_Event(4);
    ASSERT_GT(event, 0);
    for (int i = 0; i < 20; ++i)
        chip->set_Pull(4, i % 2 == 0);
    // Twice the 16 records expected, so it is the queue and not this buffer that limits the
    // result.
    gpioevent_data records[32];
    EXPECT_EQ(read(event, records, sizeof records), static_cast<ssize_t>(16 * sizeof(gpioevent_data)));
    close(event);
    chip->set_Pull(4, true);

    // A line handle has nothing to read.
    const int handle = request_Handle({3}, GPIOHANDLE_REQUEST_INPUT, {}, "handle");
    ASSERT_GT(handle, 0);
    EXPECT_EQ(read(handle, records, sizeof records), -1);
    EXPECT_EQ(errno, EINVAL);
    close(handle);
}

// Ownership follows the open line and not the descriptor number: it ends when the last process
// that has the line open closes it or exits. Two pipes keep the processes in step: the child
// reports on ready that it has the line, then waits on go while the parent looks at it.
TEST_F(Gpio_Sim_Test, LinesFollowTheProcessThatRequestedThem)
{
    int ready[2];
    int go[2];
    ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(go, O_CLOEXEC), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child leaves with _exit, so it does not run the fixture's teardown or the remaining
    // tests on the parent's files.
    if (child == 0) {
        char byte = request_Handle({2}, GPIOHANDLE_REQUEST_OUTPUT, {1}, "child") > 0 ? 'y' : 'n';
        ssize_t done = write(ready[1], &byte, 1);
        if (done == 1)
            done = read(go[0], &byte, 1);
        _exit(done == 1 ? 0 : 1); // the line is never closed: only the process's end frees it
    }
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    EXPECT_EQ(byte, 'y');
    EXPECT_EQ(chip->get_Consumer(2), "child");
    EXPECT_TRUE(chip->get_Value(2));
    EXPECT_EQ(request_Handle({2}, GPIOHANDLE_REQUEST_INPUT, {}, "parent"), -EBUSY);
    ASSERT_EQ(write(go[1], "x", 1), 1);
    int status = 0;
    // The line is sure to be free only once the child has ended, so the checks below have to wait
    // for this.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    for (int fd : {ready[0], ready[1], go[0], go[1]})
        close(fd);

    EXPECT_FALSE(chip->is_Requested(2));
    EXPECT_FALSE(chip->get_Value(2));
    const int line = request_Handle({2}, GPIOHANDLE_REQUEST_OUTPUT, {1}, "parent");
    ASSERT_GT(line, 0);
    EXPECT_EQ(chip->get_Consumer(2), "parent");

    // A forked copy closed in the child, and close-on-exec copies dropped by
    // a shell, leave the parent's line held.
    const pid_t closer = fork();
    ASSERT_GE(closer, 0);
    if (closer == 0)
        _exit(close(line) == 0 ? 0 : 1);
    ASSERT_EQ(waitpid(closer, &status, 0), closer);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // system returns a wait status, which holds the exit code in its second byte: 3 << 8 is 768.
    // The right value also shows that starting a shell and waiting for it still work under the
    // preloaded library.
    EXPECT_EQ(system("exit 3"), 3 << 8);
    EXPECT_EQ(chip->get_Consumer(2), "parent");
    EXPECT_EQ(values_Of(line, 1), std::vector<int>{1});
    close(line);
    EXPECT_FALSE(chip->is_Requested(2));
}

// The library sees every ioctl and close in the process, so a plain pipe must behave as usual
// while a line is held: 3 bytes pending, one successful close for each end, and EBADF for closing
// an end twice.
TEST_F(Gpio_Sim_Test, OtherDescriptorsPassThrough)
{
    const int line = request_Event(5);
    ASSERT_GT(line, 0);
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    ASSERT_EQ(write(fds[1], "abc", 3), 3);
    int pending = 0;
    EXPECT_EQ(ioctl(fds[0], FIONREAD, &pending), 0);
    EXPECT_EQ(pending, 3);
    EXPECT_EQ(close(fds[0]), 0);
    EXPECT_EQ(close(fds[1]), 0);
    EXPECT_EQ(close(fds[1]), -1);
    EXPECT_EQ(errno, EBADF);
    EXPECT_TRUE(chip->is_Requested(5));
    close(line);

    // Without the directory nothing is redirected.
    struct stat status;
    if (stat("/dev/gpiochip0", &status) == 0)
        GTEST_SKIP() << "this machine has a real /dev/gpiochip0";
    unsetenv(gpio_sim::dir_env);
    // Cleared first so that an ENOENT left by an earlier call cannot satisfy the check.
    errno = 0;
    EXPECT_EQ(open("/dev/gpiochip0", O_RDWR | O_CLOEXEC), -1);
    EXPECT_EQ(errno, ENOENT);
}

// Only gpiochip0 was created in the directory, so opening number 3 has to fail just as a device
// node that does not exist would.
TEST_F(Gpio_Sim_Test, MissingChipFileIsAMissingDevice)
{
    errno = 0;
    EXPECT_EQ(open("/dev/gpiochip3", O_RDWR | O_CLOEXEC), -1);
    EXPECT_EQ(errno, ENOENT);
}

// EXPECT_DEATH runs its statement in a child process, so the abort does not end the test, and the
// chip and line descriptors stay usable here. Both kinds are tried, because each answers its own
// set of requests.
TEST_F(Gpio_Sim_Test, UnknownRequestAborts)
{
    gpioline_info info{};
    EXPECT_DEATH(ioctl(chip_fd, GPIO_GET_LINEINFO_IOCTL, &info), "gpio_sim: unexpected ioctl request");
    const int line = request_Event(1);
    ASSERT_GT(line, 0);
    gpiohandle_config config{};
    EXPECT_DEATH(ioctl(line, GPIOHANDLE_SET_CONFIG_IOCTL, &config), "gpio_sim: unexpected ioctl request");
    close(line);
}

} // namespace
