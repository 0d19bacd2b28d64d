// The real orvel-hostd on the simulated board: the test plays the BMC on the
// pty master. Runs in the sandbox with eth0, the fake tools (lsblk lists two
// disks, efibootmgr keeps boot variables as files) and a fixture
// /etc/os-release; each case mounts fresh efivars and overlay directories.
#include "board_test_util.h"
#include "daemon_process.h"
#include "efi_image.h"
#include "log_line.h"
#include "notify_socket.h"
#include "system_info.h"

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <optional>
#include <regex>
#include <sys/mount.h>

using namespace BMC;
using namespace std::chrono_literals;

namespace {

const char* const os_name = "Orvel Test OS 1.0";
const char* const overlay_dir = "/usr/local/share/orvel/efi_entry";

class Hostd_Test : public Board_Test {
protected:
    void SetUp() override
    {
        Board_Test::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        for (const char* target : {efi_variable_dir, overlay_dir})
            ASSERT_EQ(mount("none", target, "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755"), 0) << target;
        const std::string overlay = std::string(overlay_dir) + "/data.bin";
        std::ofstream(overlay, std::ios::binary) << get_Overlay_Data();
        // The daemon takes it only when root alone can write it, whatever the umask.
        ASSERT_EQ(chmod(overlay.c_str(), 0644), 0);
    }

    void TearDown() override
    {
        daemon.reset();
        for (const char* target : {efi_variable_dir, overlay_dir})
            umount2(target, MNT_DETACH);
        if (HasFailure())
            printf("daemon output:\n%s", read_File(daemon_Log()).c_str());
        Board_Test::TearDown();
    }

    std::string daemon_Log() const { return path("orvel-hostd.log"); }

    // launcher: a program that runs the daemon (empty: none).
    void start(bool debug, std::vector<std::string> env = {}, const std::string& launcher = "")
    {
        env.push_back("ORVEL_FAKE_DIR=" + dir);
        if (debug)
            env.push_back("DEBUG=1");
        daemon = std::make_unique<Daemon_Process>(daemon_Log(), env, master, launcher);
        ASSERT_GT(daemon->pid, 0);
    }

    // The next host description, skipping any other frame (pings, answers).
    std::vector<Bytes> read_Description(std::chrono::milliseconds timeout = 8000ms) const
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        std::vector<Bytes> frames;
        while (frames.size() < 7 && std::chrono::steady_clock::now() < deadline) {
            const Bytes frame = read_Frame(1000ms);
            const bool part = frame.size() > 5 && get_Type(frame) == WRITE && frame[3] == DESCRIPTION;
            if (part && (frame[4] == SUBADDRESS_DESCRIPTION_OS || !frames.empty()))
                frames.push_back(frame);
        }
        return frames;
    }

    // The next frame that is not part of a description or a keep-alive.
    Bytes read_Answer() const
    {
        for (int i = 0; i < 40; ++i) {
            const Bytes frame = read_Frame();
            const bool description = frame.size() > 2 && get_Type(frame) == WRITE;
            const bool keep_alive = frame == Bytes{0x03, 0x00, 0x01};
            if (!description && !keep_alive)
                return frame;
        }
        return {};
    }

    static PACKET_TYPE get_Type(const Bytes& frame) { return static_cast<PACKET_TYPE>(frame[2] & 0x07); }

    bool wait_Daemon_Log(const std::string& text, std::chrono::milliseconds timeout = 5000ms) const
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        do {
            if (read_File(daemon_Log()).find(text) != std::string::npos)
                return true;
            std::this_thread::sleep_for(20ms);
        } while (std::chrono::steady_clock::now() < deadline);
        return false;
    }

    // Started right after the daemon's start-up: up to the end of the first
    // cycle's description, from which the next cycle is 2 s away.
    void read_Start_Up() const
    {
        ASSERT_EQ(read_Description().size(), 7u);
        ASSERT_EQ(read_Description(4000ms).size(), 7u);
    }

    // A new default route through eth0 with another address, in one burst of
    // the kernel's notices (address gone, route gone, address and route new,
    // the link's MTU set and put back); the daemon describes it, running lsblk.
    void change_Address() const { run_Batch(address_change); }

    // The lines, run as one ip -batch.
    void run_Batch(const std::string& lines) const
    {
        const std::string batch = path("batch");
        std::ofstream(batch) << lines;
        int status;
        run_Command("ip -batch " + batch, &status);
        ASSERT_EQ(status, 0);
    }

    static bool carries_Address(const std::vector<Bytes>& description, const std::string& address)
    {
        return description.size() == 7 &&
               description[1] == text_Frame(WRITE, SUBADDRESS_DESCRIPTION_IP_ADDRESS, address);
    }

    static constexpr const char* new_address = "198.51.100.7";
    static constexpr const char* address_change = "address flush dev eth0\n"
                                                  "address add 198.51.100.7/24 dev eth0\n"
                                                  "route add default via 198.51.100.1 dev eth0\n"
                                                  "link set dev eth0 mtu 1400\n"
                                                  "link set dev eth0 mtu 1500\n";

    std::unique_ptr<Daemon_Process> daemon;
};

TEST_F(Hostd_Test, StartsUpInOrderAndDescribesTheHostTwice)
{
    start(true);
    const uint64_t memory = System_Info::get_Memory_Total_Size();
    // At start-up no address has been discovered yet; the first cycle finds eth0's.
    EXPECT_EQ(read_Description(), description_Frames(os_name, "", memory, true));
    EXPECT_EQ(read_Description(4000ms), description_Frames(os_name, "192.0.2.10", memory, true));

    const std::string log = read_File(daemon_Log());
    const std::regex banner(
        "\\[INFO\\]\t\\[main\\] main: Tessark ORVEL Host Side Daemon v1\\.1\\.1 "
        "\\[[0-9a-f]{40}\\] - [A-Z][a-z]{2} [ 1-3][0-9] [0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}\n");
    std::smatch found;
    ASSERT_TRUE(std::regex_search(log, found, banner)) << log;
    const size_t boot_entry =
        log.find("[EFI Config] update_OS_Recovery_EFI_Entry: OS Recovery EFI Entry Create");
    const size_t first_description = log.find("[main] update_Broadcast_Packet: Memory Total Size: ");
    EXPECT_LT(boot_entry, static_cast<size_t>(found.position()));
    EXPECT_LT(static_cast<size_t>(found.position()), first_description);
    EXPECT_NE(first_description, std::string::npos);
    for (const char* line :
         {"Disk Count : 2", "Disk Name : /dev/sda|/dev/nvme0n1", "Disk Size : 238.5G|1.8T"})
        EXPECT_NE(log.find(line, first_description), std::string::npos) << line;
    EXPECT_TRUE(daemon->is_Running());
}

TEST_F(Hostd_Test, WithoutDebugThereIsNoDebugLine)
{
    start(false);
    EXPECT_EQ(read_Description().size(), 7u);
    EXPECT_EQ(read_Description(4000ms).size(), 7u);
    const std::string log = read_File(daemon_Log());
    EXPECT_NE(log.find("Tessark ORVEL Host Side Daemon"), std::string::npos);
    EXPECT_EQ(log.find("[DEBUG]"), std::string::npos) << log;
}

TEST_F(Hostd_Test, AnswersTheBmc)
{
    start(false);
    ASSERT_EQ(read_Description().size(), 7u);
    ASSERT_EQ(read_Description(4000ms).size(), 7u);

    struct Case {
        const char* name;
        Bytes request;
        Bytes answer;
    } cases[] = {
        {"ping", frame_For(BMC::BMC, PING, true, DESCRIPTION, 0), {0x03, 0x00, 0x02}},
        {"address", frame_For(BMC::BMC, READ, false, DESCRIPTION, SUBADDRESS_DESCRIPTION_IP_ADDRESS),
         text_Frame(READ_RESPONSE, SUBADDRESS_DESCRIPTION_IP_ADDRESS, "192.0.2.10")},
        {"OS name", frame_For(PEC_2, READ, true, DESCRIPTION, SUBADDRESS_DESCRIPTION_OS),
         text_Frame(READ_RESPONSE, SUBADDRESS_DESCRIPTION_OS, os_name)},
    };
    for (const Case& c : cases) {
        send_Bytes(c.request);
        EXPECT_EQ(read_Answer(), c.answer) << c.name;
    }
    send_Bytes(frame_For(BMC::BMC, WRITE, false, DESCRIPTION, SUBADDRESS_DESCRIPTION_OS));
    EXPECT_TRUE(wait_Daemon_Log("Packet Data Length Error, 0, type: 5, address: 0, subaddress: 5"));
}

// Right after a cycle's description, the next cycle is 2 s away: a change
// made then is described within a second, and once, though it comes as a
// burst of the kernel's notices.
TEST_F(Hostd_Test, AnAddressChangeIsDescribedAtOnceAndOnce)
{
    start(false);
    read_Start_Up();
    change_Address();
    EXPECT_TRUE(carries_Address(read_Description(1000ms), new_address));
    // Nor does the next cycle describe it again.
    EXPECT_EQ(read_Description(3000ms).size(), 0u);
}

// The daemon held still, as a slow description or a loaded machine holds it,
// while a flood of addresses fills its socket's buffer and then the address
// changes: the kernel drops the change's notices and reports the loss. Going
// on, the daemon checks afresh and describes the new address at once, and
// still hears of the next change. (Routes other than default routes cannot
// fill the buffer: the kernel drops them for the daemon.)
TEST_F(Hostd_Test, LostNoticesAreCheckedAfresh)
{
    start(true);
    read_Start_Up();
    const auto cycle_done = std::chrono::steady_clock::now();
    std::string flood;
    for (int i = 0; i < 2000; ++i)
        flood +=
            "address add 10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250) + "/32 dev eth0\n";
    ASSERT_EQ(kill(daemon->pid, SIGSTOP), 0);
    run_Batch(flood + address_change);
    ASSERT_EQ(kill(daemon->pid, SIGCONT), 0);
    ASSERT_LT(std::chrono::steady_clock::now() - cycle_done, 1000ms)
        << "too slow to tell the daemon's own check from the next cycle's";
    EXPECT_TRUE(carries_Address(read_Description(1000ms), new_address));
    EXPECT_TRUE(
        wait_Daemon_Log(Log_Lines("Route Events")
                            .debug("read_Notices", "route events lost, checking the default route afresh"),
                        0ms));

    run_Batch("address flush dev eth0\naddress add 192.0.2.10/24 dev eth0\n"
              "route add default via 192.0.2.1 dev eth0\n");
    EXPECT_TRUE(carries_Address(read_Description(1000ms), "192.0.2.10"));
}

// Sockets of the netlink family refused, as a service unit that does not
// allow the family refuses them: one line says so, and the next cycle finds
// a change and describes it.
TEST_F(Hostd_Test, WithoutRouteEventsTheNextCycleDescribesAChange)
{
    start(false, {}, NO_NETLINK_PATH);
    read_Start_Up();
    const auto cycle_done = std::chrono::steady_clock::now();
    change_Address();
    EXPECT_TRUE(carries_Address(read_Description(4000ms), new_address));
    EXPECT_GE(std::chrono::steady_clock::now() - cycle_done, 1500ms) << "described before the next cycle";
    const std::string line =
        Log_Lines("Route Events")
            .error("Route_Events", "no route events (socket: Address family not supported by "
                                   "protocol); the default route is checked every cycle only");
    const std::string log = read_File(daemon_Log());
    EXPECT_NE(log.find(line), std::string::npos) << log;
    EXPECT_EQ(log.find("Route Events", log.find(line) + line.size()), std::string::npos) << "one line";
}

// About two minutes: the keep-alive pings between the first cycle's
// description and the one of the 60th cycle after it, the same with the
// kernel's notices and without them.
class Hostd_Cycle_Test : public Hostd_Test, public testing::WithParamInterface<const char*> {};

TEST_P(Hostd_Cycle_Test, KeepAlivePingsAndThePeriodicDescription)
{
    start(false, {}, GetParam());
    read_Start_Up();
    int pings = 0;
    const auto deadline = std::chrono::steady_clock::now() + 150s;
    Bytes frame;
    while (std::chrono::steady_clock::now() < deadline) {
        frame = read_Frame(5000ms);
        if (frame == Bytes{0x03, 0x00, 0x01})
            ++pings;
        else if (!frame.empty())
            break;
    }
    EXPECT_EQ(pings, 5) << "cycles 12, 23, 34, 45 and 56";
    ASSERT_GT(frame.size(), 5u);
    EXPECT_EQ(frame, text_Frame(WRITE, SUBADDRESS_DESCRIPTION_OS, os_name)) << "the 60th cycle's description";
}

INSTANTIATE_TEST_SUITE_P(Notices, Hostd_Cycle_Test, testing::Values("", NO_NETLINK_PATH),
                         [](const testing::TestParamInfo<const char*>& info) {
                             return info.index == 0 ? "WithRouteEvents" : "WithoutRouteEvents";
                         });

// The daemon as the service manager starts it, with a notification socket
// the test binds and a watchdog interval. It pings once per cycle (2 s of
// sleep and the cycle's work).
class Hostd_Watchdog_Test : public Hostd_Test {
protected:
    static constexpr std::chrono::milliseconds cycle = 2000ms;
    // A cycle's longest wait for its ping: the sleep and the cycle's work.
    static constexpr std::chrono::milliseconds ping_timeout = 3500ms;
    static constexpr int silent_cycles = 3;

    void TearDown() override
    {
        daemon.reset();
        manager.reset();
        Hostd_Test::TearDown();
    }

    // Up to the first ping: the daemon is running and its watchdog fed.
    void start_Supervised()
    {
        manager.emplace(path("notify.sock"));
        ASSERT_TRUE(manager->is_Bound());
        start(false, {"NOTIFY_SOCKET=" + manager->name, "WATCHDOG_USEC=30000000"});
        ASSERT_EQ(manager->receive(5000ms), "READY=1");
        ASSERT_EQ(manager->receive(5000ms), "WATCHDOG=1");
    }

    // No notification at all for the given number of cycles.
    void expect_Silence(int cycles) const
    {
        const std::string message = manager->receive(cycles * cycle + cycle / 4);
        EXPECT_EQ(message, "") << "within " << cycles << " cycles";
    }

    // The next notification, reading and dropping what the daemon writes to
    // the BMC meanwhile, or "" after the timeout.
    std::string receive_Reading_The_Line(std::chrono::milliseconds timeout) const
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd ready[] = {{manager->get_Fd(), POLLIN, 0}, {master, POLLIN, 0}};
            if (poll(ready, 2, 100) <= 0)
                continue;
            if (ready[0].revents & POLLIN)
                return manager->receive_Now();
            char bytes[4096];
            if ((ready[1].revents & POLLIN) && read(master, bytes, sizeof bytes) < 0)
                return "";
        }
        return "";
    }

    size_t get_Lsblk_Calls_Size() const { return read_File(path("lsblk.calls")).size(); }

    bool wait_Lsblk_Called(size_t calls_size, std::chrono::milliseconds timeout) const
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (get_Lsblk_Calls_Size() == calls_size) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(50ms);
        }
        return true;
    }

    // Plays a BMC that reads nothing while it floods the line with pings that
    // ask for an answer: the link's answers fill the pty until its write
    // blocks, and from then on it reads no more either. True once the line
    // has taken no byte for two seconds: a link thread merely starved of CPU
    // (a sanitizer build on a loaded machine) can pause for half of one.
    bool fill_Line() const
    {
        const Bytes ping = frame_For(BMC::BMC, PING, true, DESCRIPTION, 0);
        Bytes burst;
        for (int i = 0; i < 1024; ++i)
            burst.insert(burst.end(), ping.begin(), ping.end());
        const int flags = fcntl(master, F_GETFL);
        fcntl(master, F_SETFL, flags | O_NONBLOCK);
        // Whole bursts are whole frames, so a short write leaves the stream aligned.
        size_t offset = 0;
        auto last_taken = std::chrono::steady_clock::now();
        const auto deadline = last_taken + 30s;
        bool blocked = false;
        while (!blocked && std::chrono::steady_clock::now() < deadline) {
            const ssize_t written = write(master, burst.data() + offset, burst.size() - offset);
            if (written > 0) {
                offset = (offset + static_cast<size_t>(written)) % burst.size();
                last_taken = std::chrono::steady_clock::now();
            } else if (written < 0 && errno != EAGAIN) {
                break;
            } else {
                std::this_thread::sleep_for(10ms);
                blocked = std::chrono::steady_clock::now() - last_taken > 2s;
            }
        }
        fcntl(master, F_SETFL, flags);
        return blocked;
    }

    std::optional<Notify_Socket> manager;
};

TEST_F(Hostd_Watchdog_Test, ReadyOnceTheLinkRunsThenAPingEveryCycle)
{
    start_Supervised();
    auto last_ping = std::chrono::steady_clock::now();
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(manager->receive(ping_timeout), "WATCHDOG=1") << "cycle " << i;
        const auto now = std::chrono::steady_clock::now();
        EXPECT_GE(now - last_ping, cycle - 100ms) << "one ping per cycle";
        last_ping = now;
    }
    EXPECT_TRUE(daemon->is_Running());
}

// Firmware whose variable store is slow: efibootmgr's first call takes longer
// than the whole watchdog interval. From READY on, no two notifications are
// further apart than a third of the interval, across the boot-entry step and
// into the main loop, and the step still ends with the entry made and the
// host described.
TEST_F(Hostd_Watchdog_Test, ASlowBootEntryStepStillFeedsTheWatchdog)
{
    constexpr std::chrono::seconds interval(12);
    constexpr std::chrono::seconds delay(15);
    const std::string entry_made = "[EFI Config] update_OS_Recovery_EFI_Entry: OS Recovery EFI Entry Create";
    std::ofstream(path("efibootmgr.delay")) << delay.count() << "\n";
    manager.emplace(path("notify.sock"));
    ASSERT_TRUE(manager->is_Bound());
    start(false, {"NOTIFY_SOCKET=" + manager->name,
                  "WATCHDOG_USEC=" + std::to_string(std::chrono::microseconds(interval).count())});
    ASSERT_EQ(manager->receive(5000ms), "READY=1");
    const auto ready = std::chrono::steady_clock::now();

    // Up to the second ping after the step's end: the gap from the step's
    // last ping to the main loop's first is the longest one there.
    auto last = ready;
    std::chrono::steady_clock::duration longest{};
    std::optional<std::chrono::steady_clock::time_point> step_end;
    int pings_after = 0;
    while (pings_after < 2 && last - ready < delay + 20s) {
        const std::string message = manager->receive(interval);
        ASSERT_EQ(message, "WATCHDOG=1") << "after READY: " << (last - ready) / 1ms << " ms";
        const auto now = std::chrono::steady_clock::now();
        longest = std::max(longest, now - last);
        last = now;
        if (!step_end && read_File(daemon_Log()).find(entry_made) != std::string::npos)
            step_end = now;
        else if (step_end)
            ++pings_after;
    }
    ASSERT_TRUE(step_end) << "no entry made";
    EXPECT_LE(longest, interval / 3) << "longest gap between notifications";
    EXPECT_GE(*step_end - ready, delay) << "the first efibootmgr call was not slow";
    EXPECT_FALSE(std::filesystem::exists(path("efibootmgr.delay")));
    EXPECT_EQ(read_Description().size(), 7u);
    EXPECT_TRUE(daemon->is_Running());
}

TEST_F(Hostd_Watchdog_Test, AHungToolInTheMainLoopStopsThePings)
{
    start_Supervised();
    std::ofstream(path("lsblk.hang")).close();
    const size_t calls_size = get_Lsblk_Calls_Size();
    change_Address();
    ASSERT_TRUE(wait_Lsblk_Called(calls_size, 3 * cycle)) << "the description of the new address";
    // Pings still queued were sent before lsblk started.
    while (!manager->receive_Now().empty()) {
    }

    expect_Silence(silent_cycles);
    EXPECT_TRUE(daemon->is_Running());

    // lsblk answers at last: the loop goes on and so do the pings.
    ASSERT_EQ(unlink(path("lsblk.hang").c_str()), 0);
    EXPECT_EQ(manager->receive(ping_timeout), "WATCHDOG=1");
}

TEST_F(Hostd_Watchdog_Test, AStuckLinkStopsThePingsWhileTheMainLoopRuns)
{
    start_Supervised();
    ASSERT_TRUE(fill_Line()) << "the link kept reading";
    // The cycle under way may still ping for the passes before the link stuck.
    manager->receive(cycle + cycle / 4);
    while (!manager->receive_Now().empty()) {
    }

    // The main loop runs on: it describes the new address, with lsblk.
    const size_t calls_size = get_Lsblk_Calls_Size();
    change_Address();
    expect_Silence(silent_cycles);
    EXPECT_TRUE(wait_Lsblk_Called(calls_size, 0ms)) << "the main loop stopped too";
    EXPECT_TRUE(daemon->is_Running());

    // The BMC reads again: the link writes on and the pings come back.
    EXPECT_EQ(receive_Reading_The_Line(2 * ping_timeout), "WATCHDOG=1");
}

} // namespace
