// The link end to end on the simulated board: the real termios settings on
// the pty slave at /dev/ttyAMA1, real epoll, the readiness lines through the
// GPIO stand-in. The test plays the BMC on the pty master.
#include "board_test_util.h"
#include "notify_socket.h"
#include "service_notify.h"

#include <algorithm>
#include <condition_variable>
#include <fcntl.h>
#include <filesystem>
#include <future>
#include <mutex>
#include <sys/mount.h>
#include <sys/resource.h>
#include <termios.h>

using namespace BMC;
using namespace std::chrono_literals;

namespace {

struct Delivered {
    Bytes frame;
    bool cpu_ready_high;
};

// What the received-packet callback saw, shared with the link thread.
std::mutex delivered_mutex;
std::condition_variable delivered_changed;
std::vector<Delivered> delivered;
gpio_sim::Chip* link_chip = nullptr;

int record_Packet(const Packet& packet)
{
    const bool high = link_chip->get_Value(cpu_ready_line);
    std::lock_guard<std::mutex> lock(delivered_mutex);
    delivered.push_back({frame_Of(packet), high});
    delivered_changed.notify_all();
    return 0;
}

int ignore_Error(Packet*, unsigned char) { return 0; }

class Link_Test : public Board_Test {
protected:
    void SetUp() override
    {
        Board_Test::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        link_chip = chip.get();
        std::lock_guard<std::mutex> lock(delivered_mutex);
        delivered.clear();
    }

    void TearDown() override
    {
        Board_Test::TearDown();
        link_chip = nullptr;
    }

    void start(int (*handler)(const Packet&) = record_Packet)
    {
        ASSERT_EQ(init_UART_BMC_Packet_Thread(handler, ignore_Error), 0);
        ASSERT_TRUE(get_UART_BMC_Packet_Thread_Start_Flag());
    }

    bool wait_Delivered(size_t count, std::chrono::milliseconds timeout = 2000ms)
    {
        std::unique_lock<std::mutex> lock(delivered_mutex);
        return delivered_changed.wait_for(lock, timeout, [count] { return delivered.size() >= count; });
    }

    static std::string error_Prefix(const std::string& function, const std::string& message)
    {
        return Board_Test::error_Prefix("UART Packet", function, message);
    }
    static std::string error_Line(const std::string& function, const std::string& message)
    {
        return Board_Test::error_Line("UART Packet", function, message);
    }

    // The link in a state that lasts: asleep (waiting for work) or stuck in
    // one pass; either way its passes stand still.
    static bool wait_Still(bool waiting)
    {
        const auto deadline = std::chrono::steady_clock::now() + 3s;
        while (std::chrono::steady_clock::now() < deadline) {
            const uint32_t count = get_UART_BMC_Packet_Thread_Pass_Count();
            std::this_thread::sleep_for(300ms);
            if (get_UART_BMC_Packet_Thread_Waiting() == waiting &&
                get_UART_BMC_Packet_Thread_Pass_Count() == count)
                return true;
        }
        return false;
    }
    static bool wait_Asleep() { return wait_Still(true); }

    static std::string ignore_Line(int node, int address, int subaddress)
    {
        return error_Line("UART_BMC_Packet_Thread",
                          "[ Ignore Packet Detected: node id: " + std::to_string(node) + ", address: " +
                              std::to_string(address) + ", subaddress: " + std::to_string(subaddress) + " ]");
    }
};

uint8_t request(NODE_ID node, PACKET_TYPE type, bool response_require, ADDRESS address, uint8_t subaddress,
                const char* text = nullptr)
{
    Packet packet;
    init_Packet(&packet, node, false, type, response_require, address, subaddress, STRING, text,
                text == nullptr ? 0 : static_cast<uint8_t>(strlen(text) + 1));
    return set_UART_BMC_Packet_Request(packet);
}

TEST_F(Link_Test, StartsServesAndStops)
{
    EXPECT_EQ(init_UART_BMC_Packet_Thread(record_Packet, nullptr), 1) << "no error handler";
    EXPECT_FALSE(get_UART_BMC_Packet_Thread_Start_Flag());
    EXPECT_EQ(request(PEC_1, WRITE, false, DESCRIPTION, 1), 1) << "before start";

    start();
    EXPECT_TRUE(chip->is_Requested(bmc_ready_line));
    EXPECT_EQ(chip->get_Consumer(bmc_ready_line), "bmc uart ready");
    EXPECT_FALSE(chip->is_Output(bmc_ready_line));
    EXPECT_TRUE(chip->is_Output(cpu_ready_line));
    EXPECT_EQ(chip->get_Consumer(cpu_ready_line), "cpu uart ready");
    EXPECT_FALSE(chip->get_Value(cpu_ready_line)) << "low while idle";
    EXPECT_TRUE(wait_Log("[INFO]\t[UART Packet] UART_BMC_Packet_Thread: thread start\n"));

    EXPECT_EQ(request(PEC_1, WRITE, false, DESCRIPTION, SUBADDRESS_DESCRIPTION_OS, "Debian"), 0);
    EXPECT_EQ(read_Frame(), frame_For(PEC_1, WRITE, false, DESCRIPTION, SUBADDRESS_DESCRIPTION_OS, "Debian"));

    set_UART_BMC_Packet_Thread_Stop();
    EXPECT_FALSE(get_UART_BMC_Packet_Thread_Start_Flag());
    EXPECT_FALSE(chip->is_Requested(bmc_ready_line));
    EXPECT_FALSE(chip->is_Requested(cpu_ready_line));
    EXPECT_EQ(request(PEC_1, WRITE, false, DESCRIPTION, 1), 1) << "after stop";
    // The port is closed: the master sees the slave's last close.
    pollfd hang_up = {master, POLLIN, 0};
    EXPECT_EQ(poll(&hang_up, 1, 1000), 1);
    EXPECT_NE(hang_up.revents & POLLHUP, 0);

    // A second start serves again.
    start();
    EXPECT_EQ(request(PEC_2, PING, false, DESCRIPTION, 0), 0);
    EXPECT_EQ(read_Frame(), (Bytes{0x03, 0x02, 0x01}));
}

TEST_F(Link_Test, HoldsPacketsWhileBmcIsBusyThenDrainsInOrder)
{
    chip->set_Pull(bmc_ready_line, true);
    start();
    for (int i = 0; i < 200; ++i)
        ASSERT_EQ(request(PEC_3, WRITE, false, DESCRIPTION, static_cast<uint8_t>(i)), 0) << i;
    EXPECT_EQ(request(PEC_3, WRITE, false, DESCRIPTION, 200), 1) << "the queue holds 200";
    EXPECT_TRUE(read_Frame(300ms).empty()) << "nothing is written while the BMC line is high";

    chip->set_Pull(bmc_ready_line, false);
    for (int i = 0; i < 200; ++i)
        ASSERT_EQ(read_Frame(), frame_For(PEC_3, WRITE, false, DESCRIPTION, static_cast<uint8_t>(i))) << i;
    EXPECT_EQ(request(PEC_3, WRITE, false, DESCRIPTION, 201), 0) << "room again";
}

TEST_F(Link_Test, DeliversRequestTypesWhateverTheirFlags)
{
    start();
    struct Case {
        PACKET_TYPE type;
        bool response_require;
        bool broadcast;
    } cases[] = {
        {READ, false, false},
        {READ, true, true},
        {WRITE, false, true},
        {WRITE, true, false},
        {PING, false, false},
        {PING, true, true},
        {static_cast<PACKET_TYPE>(7), false, false},
    };
    size_t count = 0;
    for (const Case& c : cases) {
        const Bytes frame = frame_For(PEC_4, c.type, c.response_require, NETWORK, 2, nullptr, c.broadcast);
        send_Bytes(frame);
        ASSERT_TRUE(wait_Delivered(++count)) << int(c.type);
        std::lock_guard<std::mutex> lock(delivered_mutex);
        EXPECT_EQ(delivered.back().frame, frame);
        EXPECT_TRUE(delivered.back().cpu_ready_high) << "the host line is high while a frame is handled";
    }
    // The line drops once the callback has returned and the packet is gone.
    const auto deadline = std::chrono::steady_clock::now() + 1s;
    while (chip->get_Value(cpu_ready_line) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    EXPECT_FALSE(chip->get_Value(cpu_ready_line)) << "and low again afterwards";
}

TEST_F(Link_Test, IgnoresUnmatchedResponsesAndLengthZero)
{
    start();
    send_Bytes(frame_For(PEC_5, READ_RESPONSE, false, DESCRIPTION, 2, "10.0.0.1"));
    EXPECT_TRUE(wait_Log(ignore_Line(5, 0, 2)));
    send_Bytes({0x00});
    EXPECT_TRUE(wait_Log(ignore_Line(0, 0, 0)));
    send_Bytes(frame_For(PEC_5, WRITE, false, DESCRIPTION, 1));
    EXPECT_TRUE(wait_Delivered(1));
    std::lock_guard<std::mutex> lock(delivered_mutex);
    EXPECT_EQ(delivered.size(), 1u) << "only the WRITE was delivered";
}

// A line of zero bytes is a stream of length-0 frames: a flood of error lines
// unless they are capped.
TEST_F(Link_Test, ErrorLinesAreCappedAndTheRestCounted)
{
    start();
    send_Bytes(Bytes(300, 0x00));
    const std::string summary =
        error_Line("UART_BMC_Packet_Thread", "received frame errors: 290 more lines left out");
    EXPECT_TRUE(wait_Log(summary));
    const std::vector<std::string> lines = log_Lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), ignore_Line(0, 0, 0)), 10);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), summary), 1);

    send_Bytes(frame_For(PEC_5, WRITE, false, DESCRIPTION, 1));
    EXPECT_TRUE(wait_Delivered(1)) << "the next valid frame is still delivered";
    send_Bytes({0x00});
    EXPECT_TRUE(wait_Log(ignore_Line(0, 0, 0) + "\n" + ignore_Line(0, 0, 0) + "\n" + summary + "\n" +
                         ignore_Line(0, 0, 0)))
        << "a later second logs again";
}

TEST_F(Link_Test, LeftOutLinesAreReportedWhileGarbageGoesOnAndAllAreCounted)
{
    start();
    const std::string summary_prefix = error_Prefix("UART_BMC_Packet_Thread", "received frame errors: ");
    auto count_Lines = [&](int* ignored, int* left_out) {
        *ignored = 0;
        *left_out = 0;
        for (const std::string& line : log_Lines()) {
            if (line == ignore_Line(0, 0, 0))
                ++*ignored;
            else if (line.rfind(summary_prefix, 0) == 0)
                *left_out += atoi(line.c_str() + summary_prefix.size());
        }
    };

    // A zero byte every 2 ms for 2.5 s: the frames never pause.
    int sent = 0;
    for (const auto end = std::chrono::steady_clock::now() + 2500ms; std::chrono::steady_clock::now() < end;
         ++sent) {
        send_Bytes({0x00});
        std::this_thread::sleep_for(2ms);
    }
    int ignored = 0;
    int left_out = 0;
    count_Lines(&ignored, &left_out);
    EXPECT_GT(left_out, 0) << "a count is reported while the garbage goes on";

    const auto deadline = std::chrono::steady_clock::now() + 3s;
    do {
        std::this_thread::sleep_for(100ms);
        count_Lines(&ignored, &left_out);
    } while (ignored + left_out < sent && std::chrono::steady_clock::now() < deadline);
    EXPECT_EQ(ignored + left_out, sent) << "every frame is logged or counted";
    EXPECT_LE(ignored, 10 * 4) << "at most 10 lines in each second the frames span (3, or 4 when late)";
}

TEST_F(Link_Test, WithoutCallbackEveryPacketIsIgnored)
{
    start(nullptr);
    send_Bytes(frame_For(PEC_6, READ, true, POWER, 7));
    EXPECT_TRUE(wait_Log(ignore_Line(6, 2, 7)));
    send_Bytes(frame_For(PEC_6, PING, true, DESCRIPTION, 0));
    EXPECT_TRUE(wait_Log(ignore_Line(6, 0, 0)));
}

TEST_F(Link_Test, ResponsesMatchAwaitedRequestsAndTheRestTimeOut)
{
    start();
    // Two awaited requests to one target, and three to others.
    ASSERT_EQ(request(PEC_7, READ, true, FAN, 1), 0);
    ASSERT_EQ(request(PEC_7, READ, true, FAN, 1), 0);
    ASSERT_EQ(request(PEC_8, READ, true, FAN, 2), 0);
    ASSERT_EQ(request(PEC_8, READ, true, FAN, 3), 0);
    for (int i = 0; i < 4; ++i)
        ASSERT_FALSE(read_Frame().empty());

    // A response of another type with the same target matches the oldest.
    const Bytes response = frame_For(PEC_7, WRITE_RESPONSE, false, FAN, 1, "ok");
    send_Bytes(response);
    ASSERT_TRUE(wait_Delivered(1));
    {
        std::lock_guard<std::mutex> lock(delivered_mutex);
        EXPECT_EQ(delivered[0].frame, response);
    }
    send_Bytes(frame_For(PEC_8, READ_RESPONSE, false, FAN, 9));
    EXPECT_TRUE(wait_Log(ignore_Line(8, 4, 9))) << "no request awaits subaddress 9";

    // The other three expire; each scan takes all that expired, so every
    // removal is logged at index 0.
    EXPECT_TRUE(wait_Log("subaddress: 3 ]", 7000ms));
    std::vector<std::string> timeouts;
    for (const std::string& line : log_Lines())
        if (line.find("Timeout Packet Detected") != std::string::npos)
            timeouts.push_back(line);
    const std::string prefix = "update_Trasmitted_Packet_List: [ Timeout Packet Detected: list index: 0, ";
    ASSERT_EQ(timeouts.size(), 3u);
    EXPECT_NE(timeouts[0].find(prefix + "node id: 7, address: 4, subaddress: 1 ]"), std::string::npos);
    EXPECT_NE(timeouts[1].find(prefix + "node id: 8, address: 4, subaddress: 2 ]"), std::string::npos);
    EXPECT_NE(timeouts[2].find(prefix + "node id: 8, address: 4, subaddress: 3 ]"), std::string::npos);

    // Nothing awaits any more: a late response is ignored.
    send_Bytes(response);
    EXPECT_TRUE(wait_Log(ignore_Line(7, 4, 1)));
}

TEST_F(Link_Test, FramesInOneWriteAreAllDelivered)
{
    start();
    Bytes two = frame_For(PEC_9, READ, false, DESCRIPTION, 2);
    const Bytes second = frame_For(PEC_9, WRITE, false, DESCRIPTION, 5, "text");
    two.insert(two.end(), second.begin(), second.end());
    send_Bytes(two);
    // Nothing else arrives: the second frame must not wait for another byte.
    ASSERT_TRUE(wait_Delivered(2, 1000ms));
    std::lock_guard<std::mutex> lock(delivered_mutex);
    EXPECT_EQ(delivered[1].frame, second);
}

TEST_F(Link_Test, CutFrameIsDroppedAndTheNextIsRead)
{
    start();
    struct Case {
        Bytes cut;
        const char* message;
    } cases[] = {
        {{0x05, 0x01, 0x03}, "packet header read error, 0x"},
        {{0x0A, 0x01, 0x05, 0x00, 0x01, 0x41, 0x42}, "packet data read error, 0x"},
    };
    size_t count = 0;
    for (const Case& c : cases) {
        send_Bytes(c.cut);
        std::this_thread::sleep_for(1800ms); // the port's inter-byte time-out is 1.5 s
        EXPECT_TRUE(wait_Log(error_Prefix("get_UART_BMC_Packet_Read", c.message)));
        const Bytes next = frame_For(PEC_10, WRITE, false, DESCRIPTION, 1, "next");
        send_Bytes(next);
        ASSERT_TRUE(wait_Delivered(++count));
        std::lock_guard<std::mutex> lock(delivered_mutex);
        EXPECT_EQ(delivered.back().frame, next);
    }
}

void init_Ping_Response(Packet* response, NODE_ID node)
{
    init_Packet(response, node, false, PING_RESPONSE, false, DESCRIPTION, 0, UINT8, nullptr, 0);
}

// Answers a PING that asks for it, as the daemon does.
int answer_Ping(const Packet& packet)
{
    if (get_Packet_Type(packet) == PING && get_Packet_Response_Require_Flag(packet)) {
        Packet response;
        init_Ping_Response(&response, static_cast<NODE_ID>(get_Packet_Node_ID(packet)));
        set_UART_BMC_Packet_Request(response);
    }
    return record_Packet(packet);
}

// Bytes that keep coming less than 1.5 s apart, as garbage that never forms a
// frame or as whole frames stuttered in bursts, must not hold one pass: a
// packet queued meanwhile leaves within about one cut frame, and the passes,
// which feed the service watchdog, go on.
TEST_F(Link_Test, TrickleHoldsNeitherTransmissionNorPasses)
{
    start(answer_Ping);
    Bytes frames;
    for (int i = 0; i < 10; ++i) {
        const Bytes frame = frame_For(PEC_9, WRITE, false, DESCRIPTION, 1, "a"); // 7 bytes
        frames.insert(frames.end(), frame.begin(), frame.end());
    }
    struct Case {
        const char* name;
        Bytes stream;
        size_t chunk; // bytes sent at once
        std::chrono::milliseconds gap;
        int min_cut_frames;
    } cases[] = {
        {"garbage", Bytes(32, 0xFF), 1, 250ms, 3},
        // Each burst ends one frame and starts the next, which completes in
        // the next burst, within the bound.
        {"frames in bursts", frames, 8, 1000ms, 0},
    };
    const std::string cut_prefix = error_Prefix("get_UART_BMC_Packet_Read", "packet ");
    auto count_Cut_Lines = [&] {
        const std::vector<std::string> lines = log_Lines();
        return std::count_if(lines.begin(), lines.end(),
                             [&](const std::string& line) { return line.rfind(cut_prefix, 0) == 0; });
    };
    const Bytes queued_frame =
        frame_For(PEC_1, WRITE, false, DESCRIPTION, SUBADDRESS_DESCRIPTION_OS, "Debian");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto cut_lines_before = count_Cut_Lines();
        const auto begin = std::chrono::steady_clock::now();
        auto next_chunk = begin;
        size_t sent = 0;
        auto queued_at = begin;
        bool queued = false;
        Bytes left;
        std::chrono::steady_clock::duration left_after{};
        uint32_t last_count = get_UART_BMC_Packet_Thread_Pass_Count();
        auto last_change = begin;
        std::chrono::steady_clock::duration longest_still{};
        while (sent < c.stream.size()) {
            const auto now = std::chrono::steady_clock::now();
            if (now >= next_chunk) {
                const size_t n = std::min(c.chunk, c.stream.size() - sent);
                send_Bytes(Bytes(c.stream.begin() + sent, c.stream.begin() + sent + n));
                sent += n;
                next_chunk += c.gap;
            }
            if (!queued && now - begin >= 1s) {
                ASSERT_EQ(request(PEC_1, WRITE, false, DESCRIPTION, SUBADDRESS_DESCRIPTION_OS, "Debian"), 0);
                queued = true;
                queued_at = now;
            }
            if (queued && left.empty()) {
                left = read_Frame(0ms);
                left_after = now - queued_at;
            }
            const uint32_t count = get_UART_BMC_Packet_Thread_Pass_Count();
            if (count != last_count) {
                last_count = count;
                last_change = now;
            }
            longest_still = std::max(longest_still, now - last_change);
            std::this_thread::sleep_for(20ms);
        }
        const auto ms = [](std::chrono::steady_clock::duration d) {
            return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
        };
        EXPECT_EQ(left, queued_frame) << "the queued packet left while bytes came in";
        EXPECT_LT(ms(left_after), 3000) << "it waited for at most about one cut frame";
        EXPECT_LT(ms(longest_still), 3000) << "no pass lasted much longer than one cut frame";
        EXPECT_GE(count_Cut_Lines() - cut_lines_before, c.min_cut_frames) << "cut frames are logged";

        // The last frame is over 1.5 s after its first byte at the latest;
        // then a PING that asks for an answer gets one.
        std::this_thread::sleep_for(2500ms);
        send_Bytes(frame_For(BMC::BMC, PING, true, DESCRIPTION, 0));
        Packet response;
        init_Ping_Response(&response, BMC::BMC);
        EXPECT_EQ(read_Frame(2000ms), frame_Of(response));
        drain_Master();
    }
}

TEST_F(Link_Test, OrvelBmcSeesThePingAnswered)
{
    start(answer_Ping);
    int status;
    const std::string output = run_Command(ORVEL_BMC_PATH " --sim --duration 1.5 'ping rr' 2>&1", &status);
    EXPECT_EQ(status, 0) << output;

    ASSERT_TRUE(wait_Delivered(1));
    EXPECT_NE(output.find(" len=3 node=BMC bc=0 type=PING rr=1"), std::string::npos) << output;
    const size_t sent = output.find("BMC->HOST");
    const size_t answer = output.find("HOST->BMC");
    ASSERT_NE(answer, std::string::npos) << output;
    EXPECT_LT(sent, answer);
    EXPECT_NE(output.find(" len=3 node=BMC bc=0 type=PING_RESPONSE rr=0", answer), std::string::npos)
        << output;
}

// A sleeping link wakes for nothing but its work. With no bytes coming and
// no request awaited, only the queue's wake-up, or the edge of the BMC's
// line for a held packet, can get a packet out: without them the link would
// sleep for ever.
TEST_F(Link_Test, QueuedPacketAndFallingEdgeWakeTheSleepingLink)
{
    start();
    for (const bool held : {false, true}) {
        SCOPED_TRACE(held ? "held while the BMC's line is high" : "queued while it is low");
        const Bytes frame = frame_For(PEC_2, WRITE, false, DESCRIPTION, held ? 2 : 1, "x");
        chip->set_Pull(bmc_ready_line, held);
        ASSERT_TRUE(wait_Asleep());
        std::thread([held] {
            EXPECT_EQ(request(PEC_2, WRITE, false, DESCRIPTION, held ? 2 : 1, "x"), 0);
        }).join();
        if (held) {
            EXPECT_TRUE(wait_Asleep()) << "a held packet does not keep the link polling";
            EXPECT_TRUE(read_Frame(0ms).empty());
            chip->set_Pull(bmc_ready_line, false);
        }
        EXPECT_EQ(read_Frame(2000ms), frame);
    }
}

// Nothing else happens: the link wakes for the time-out itself, not before
// it is due, and sleeps in between.
TEST_F(Link_Test, AwaitedRequestExpiresWhileNothingElseHappens)
{
    start();
    ASSERT_EQ(request(PEC_2, READ, true, FAN, 4), 0);
    ASSERT_FALSE(read_Frame().empty());
    const uint32_t passes = get_UART_BMC_Packet_Thread_Pass_Count();
    const std::string timeout_line =
        "update_Trasmitted_Packet_List: [ Timeout Packet Detected: list index: 0, node id: 2, address: 4, "
        "subaddress: 4 ]";
    EXPECT_FALSE(wait_Log(timeout_line, 4500ms)) << "dropped before its 5 s were over";
    EXPECT_TRUE(wait_Log(timeout_line, 3500ms));
    EXPECT_LE(get_UART_BMC_Packet_Thread_Pass_Count() - passes, 12u)
        << "the link woke more often than the time-out scan needs (every 500 ms at most)";
}

size_t get_Open_Descriptor_Count()
{
    size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

// Only the stop can wake the link here; what it opened is closed again, on
// every start.
TEST_F(Link_Test, StoppingASleepingLinkReturnsAndClosesWhatItOpened)
{
    const size_t descriptors = get_Open_Descriptor_Count();
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        start();
        ASSERT_TRUE(wait_Asleep());
        auto stopped = std::async(std::launch::async, set_UART_BMC_Packet_Thread_Stop);
        const bool returned = stopped.wait_for(2s) == std::future_status::ready;
        if (!returned)
            send_Bytes({0x00}); // bytes wake any link, so that the test can end
        EXPECT_TRUE(returned) << "the stop did not wake the link";
        stopped.get();
        EXPECT_FALSE(get_UART_BMC_Packet_Thread_Start_Flag());
        EXPECT_EQ(get_Open_Descriptor_Count(), descriptors);
    }
}

// A sleeping link is well; one stuck in a write is not, and the pings stop
// until the write goes on. Output stopped on the port (as by flow control)
// holds the link's write.
TEST_F(Link_Test, WatchdogPingsWhileTheLinkSleepsAndNotWhileAWriteIsStuck)
{
    Notify_Socket manager(path("notify.sock"));
    ASSERT_TRUE(manager.is_Bound());
    struct Manager_Env {
        explicit Manager_Env(const std::string& socket)
        {
            setenv("NOTIFY_SOCKET", socket.c_str(), 1);
            setenv("WATCHDOG_USEC", "30000000", 1);
        }
        ~Manager_Env()
        {
            unsetenv("NOTIFY_SOCKET");
            unsetenv("WATCHDOG_USEC");
        }
    } manager_env(manager.name);
    start();
    Service_Watchdog watchdog(get_UART_BMC_Packet_Thread_Pass_Count, get_UART_BMC_Packet_Thread_Waiting);
    ASSERT_TRUE(wait_Asleep());
    for (int cycle = 0; cycle < 3; ++cycle) {
        watchdog.update();
        EXPECT_EQ(manager.receive(1000ms), "WATCHDOG=1") << "asleep, cycle " << cycle;
    }

    const Unique_Fd port(open("/dev/ttyAMA1", O_RDWR | O_NOCTTY | O_CLOEXEC));
    ASSERT_TRUE(port.is_Valid());
    ASSERT_EQ(tcflow(port.get(), TCOOFF), 0);
    struct Output_Restart {
        int fd;
        ~Output_Restart() { tcflow(fd, TCOON); }
    } restart{port.get()};
    ASSERT_EQ(request(PEC_3, WRITE, false, DESCRIPTION, 1, "stuck"), 0);
    ASSERT_TRUE(wait_Still(false)) << "the link is not held in its write";
    watchdog.update(); // the pass that got stuck may count once
    manager.receive(200ms);
    for (int cycle = 0; cycle < 2; ++cycle) {
        watchdog.update();
        EXPECT_EQ(manager.receive(200ms), "") << "stuck, cycle " << cycle;
    }

    ASSERT_EQ(tcflow(port.get(), TCOON), 0);
    EXPECT_EQ(read_Frame(), frame_For(PEC_3, WRITE, false, DESCRIPTION, 1, "stuck"));
    ASSERT_TRUE(wait_Asleep());
    watchdog.update();
    EXPECT_EQ(manager.receive(1000ms), "WATCHDOG=1") << "pings again once the write went on";
}

// Takes the port away and puts it back.
TEST_F(Link_Test, MissingPortFailsStartUpPromptly)
{
    char slave[64];
    ASSERT_EQ(ptsname_r(master, slave, sizeof slave), 0);
    ASSERT_EQ(umount("/dev/ttyAMA1"), 0);
    ASSERT_EQ(unlink("/dev/ttyAMA1"), 0);

    EXPECT_EQ(init_UART_BMC_Packet_Thread(record_Packet, ignore_Error), 2);
    EXPECT_FALSE(get_UART_BMC_Packet_Thread_Start_Flag());
    EXPECT_EQ(request(PEC_1, WRITE, false, DESCRIPTION, 1), 1);
    const std::string log = read_File(log_Path());
    EXPECT_NE(log.find(error_Line("init_UART_BMC_Data_Protocol_fd", "open() error")), std::string::npos);
    EXPECT_NE(log.find(error_Line("UART_BMC_Packet_Thread", "epoll_ctl() error")), std::string::npos);
    EXPECT_FALSE(chip->is_Requested(bmc_ready_line));

    FILE* placeholder = fopen("/dev/ttyAMA1", "w");
    ASSERT_NE(placeholder, nullptr);
    fclose(placeholder);
    ASSERT_EQ(mount(slave, "/dev/ttyAMA1", nullptr, MS_BIND, nullptr), 0);
}

// Run last in a shared sandbox: it closes the master for good.
TEST_F(Link_Test, HangUpIsLoggedOnceAndWritesFailUnawaited)
{
    start();
    rusage before = {};
    getrusage(RUSAGE_SELF, &before);
    close(master);
    EXPECT_TRUE(wait_Log("packet length read error"));
    std::this_thread::sleep_for(1000ms);
    rusage after = {};
    getrusage(RUSAGE_SELF, &after);
    const std::vector<std::string> lines = log_Lines();
    ASSERT_EQ(lines.size(), 2u) << "thread start, then one error line";
    EXPECT_EQ(lines[1].rfind(error_Prefix("get_UART_BMC_Packet_Read", "packet length read error, 0x"), 0), 0u)
        << lines[1];
    // A loop spinning on the hung-up port would burn a whole core.
    const double cpu_seconds = (after.ru_utime.tv_sec - before.ru_utime.tv_sec) +
                               (after.ru_stime.tv_sec - before.ru_stime.tv_sec) +
                               (after.ru_utime.tv_usec - before.ru_utime.tv_usec) / 1e6 +
                               (after.ru_stime.tv_usec - before.ru_stime.tv_usec) / 1e6;
    EXPECT_LT(cpu_seconds, 0.5);

    ASSERT_EQ(request(PEC_11, READ, true, DESCRIPTION, 2), 0);
    EXPECT_TRUE(wait_Log("packet header write error, 0x"));
    std::this_thread::sleep_for(5800ms);
    EXPECT_EQ(read_File(log_Path()).find("Timeout Packet Detected"), std::string::npos)
        << "a request that was not written is not awaited";
}

} // namespace
