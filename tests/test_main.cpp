// The daemon's packet handling and host description on the simulated board:
// the handler answers through the real link, the test reads the answers on
// the pty master. Runs in the sandbox with the fake tools first on PATH (lsblk
// lists two disks) and a fixture /etc/os-release whose name is 120
// characters long (120: the name is read as one piece of at most 127). Each
// case needs a process of its own, as ctest runs them: the cycle counters
// and the OS name the daemon keeps are its process's, with no reset.
#include "main.h"

#include "board_test_util.h"
#include "fake_tools.h"
#include "network.h"
#include "system_info.h"

#include <optional>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace BMC;
using namespace std::chrono_literals;

namespace {

const std::string os_name(120, 'N');

class Daemon_Test : public Board_Test {
protected:
    void SetUp() override
    {
        Board_Test::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_EQ(
            init_UART_BMC_Packet_Thread(BMC_Host_Received_Packet_Handler, BMC_Packet_Receive_Error_Handler),
            0);
        set_Debug_Log(true);
        ASSERT_EQ(truncate(log_Path().c_str(), 0), 0);
        fake_dir.emplace("ORVEL_FAKE_DIR", dir);
    }

    void TearDown() override
    {
        set_Debug_Log(false);
        Board_Test::TearDown();
        path_env.reset();
        fake_dir.reset();
    }

    static std::string main_Error(const std::string& function, const std::string& message)
    {
        return error_Line("main", function, message);
    }

    // The fake tools record into, and take their answers from, the test's
    // directory.
    std::optional<Scoped_Env> fake_dir;
    std::optional<Scoped_Env> path_env;

    // A bash first on PATH that records each call and runs the real one, or
    // prints bash.out in its place.
    void record_Bash_Calls()
    {
        ASSERT_EQ(mkdir(path("bin").c_str(), 0755), 0);
        const std::string bash = path("bin/bash");
        write_Text_File(bash, "#!/bin/sh\ndefault_answer() { exec /bin/bash \"$@\"; }\n. " ORVEL_FAKES_DIR
                              "/fake_tool.sh\n");
        ASSERT_EQ(chmod(bash.c_str(), 0755), 0);
        path_env.emplace("PATH", path("bin") + ":" + get_Env("PATH"));
    }

    // Runs of the OS-name command line so far.
    size_t count_OS_Name_Reads() const
    {
        const std::string calls = read_File(path("bash.calls"));
        const std::string command = "source /etc/os-release; echo ${PRETTY_NAME}";
        size_t count = 0;
        for (size_t at = calls.find(command); at != std::string::npos; at = calls.find(command, at + 1))
            ++count;
        return count;
    }

    // Sends count reads of the OS name at once and expects each answered
    // with text (cut to 99 characters).
    void expect_OS_Name_Answers(int count, const std::string& text) const
    {
        const Bytes request = frame_For(BMC::BMC, READ, false, DESCRIPTION, SUBADDRESS_DESCRIPTION_OS);
        Bytes burst;
        for (int i = 0; i < count; ++i)
            burst.insert(burst.end(), request.begin(), request.end());
        send_Bytes(burst);
        const Bytes answer = text_Frame(READ_RESPONSE, SUBADDRESS_DESCRIPTION_OS, text.substr(0, 99));
        for (int i = 0; i < count; ++i)
            EXPECT_EQ(read_Frame(), answer) << "answer " << i;
    }

    // The text of a frame that carries one, without its NUL.
    static std::string get_Text(const Bytes& frame)
    {
        return frame.size() > 5 ? std::string(frame.begin() + 5, frame.end() - 1) : "";
    }

    // Frames until none comes for a while.
    std::vector<Bytes> read_Frames(std::chrono::milliseconds quiet = 300ms) const
    {
        std::vector<Bytes> frames;
        for (Bytes frame = read_Frame(); !frame.empty(); frame = read_Frame(quiet))
            frames.push_back(frame);
        return frames;
    }

    // Each call is followed by a marker packet whose subaddress is the call's
    // number, so the frames up to that marker are the ones the call sent: one
    // entry per ping or description, "ping@N" or "description@N".
    void record_Sent(int call, std::vector<std::string>* sent) const
    {
        Packet marker;
        init_Packet(&marker, BMC::BMC, false, WRITE, false, BOOT, static_cast<uint8_t>(call), UINT8, "", 1);
        ASSERT_EQ(set_UART_BMC_Packet_Request(marker), 0);
        for (Bytes frame = read_Frame(); !(frame.size() > 4 && frame[3] == BOOT); frame = read_Frame()) {
            ASSERT_FALSE(frame.empty()) << "no marker for call " << call;
            if (frame.size() == 3)
                sent->push_back("ping@" + std::to_string(call));
            else if (frame[4] == SUBADDRESS_DESCRIPTION_OS)
                sent->push_back("description@" + std::to_string(call));
        }
    }
};

TEST_F(Daemon_Test, HandlerStatusesAnswersAndLines)
{
    struct Case {
        const char* name;
        PACKET_TYPE type;
        bool response_require;
        ADDRESS address;
        uint8_t subaddress;
        uint8_t data_bytes; // of UINT16 data
        uint8_t length;     // the frame's length byte as received
        int status;
        Bytes reply;
        std::string line; // a whole log line, or empty for none
    } cases[] = {
        {"ping",
         PING,
         false,
         DESCRIPTION,
         0,
         0,
         3,
         0,
         {},
         log_Line(Log_Level::DEBUG, "main", "BMC_Host_Received_Packet_Handler", "Ping Request Packet")},
        {"ping asking for an answer",
         PING,
         true,
         DESCRIPTION,
         0,
         0,
         3,
         0,
         {0x03, 0x00, 0x02},
         log_Line(Log_Level::DEBUG, "main", "BMC_Host_Received_Packet_Handler", "Ping Request Packet")},
        {"ping response",
         PING_RESPONSE,
         false,
         DESCRIPTION,
         0,
         0,
         3,
         0,
         {},
         log_Line(Log_Level::DEBUG, "main", "BMC_Host_Received_Packet_Handler", "Ping Response Packet")},
        {"read of the address before discovery", READ, false, DESCRIPTION, SUBADDRESS_DESCRIPTION_IP_ADDRESS,
         0, 5, 0, text_Frame(READ_RESPONSE, SUBADDRESS_DESCRIPTION_IP_ADDRESS, ""), ""},
        {"read of the OS name, cut to 99", READ, true, DESCRIPTION, SUBADDRESS_DESCRIPTION_OS, 0, 5, 0,
         text_Frame(READ_RESPONSE, SUBADDRESS_DESCRIPTION_OS, os_name.substr(0, 99)), ""},
        {"read of a subaddress not served",
         READ,
         false,
         DESCRIPTION,
         SUBADDRESS_DESCRIPTION_PROCUCT_NAME,
         0,
         5,
         4,
         {},
         main_Error("BMC_Host_Received_Packet_Handler",
                    "not available packet request, type: 3, address: 0, subaddress: 0")},
        {"read of another address", READ, false, NETWORK, 1, 0, 5, 0, {}, ""},
        {"write without data",
         WRITE,
         false,
         DESCRIPTION,
         SUBADDRESS_DESCRIPTION_OS,
         0,
         5,
         3,
         {},
         main_Error("BMC_Host_Received_Packet_Handler",
                    "Packet Data Length Error, 0, type: 5, address: 0, subaddress: 5")},
        {"write with a broken element",
         WRITE,
         false,
         POWER,
         2,
         7,
         12,
         3,
         {},
         main_Error("BMC_Host_Received_Packet_Handler",
                    "Packet Data Length Error, 7, type: 5, address: 2, subaddress: 2")},
        {"write to DESCRIPTION",
         WRITE,
         false,
         DESCRIPTION,
         SUBADDRESS_DESCRIPTION_MEMO,
         4,
         9,
         4,
         {},
         main_Error("BMC_Host_Received_Packet_Handler",
                    "not available packet request, type: 5, address: 0, subaddress: 8")},
        {"write elsewhere", WRITE, false, FAN, 1, 4, 9, 0, {}, ""},
        {"write response elsewhere", WRITE_RESPONSE, false, FAN, 1, 0, 5, 0, {}, ""},
        {"read response without data",
         READ_RESPONSE,
         false,
         FAN,
         1,
         0,
         5,
         3,
         {},
         main_Error("BMC_Host_Received_Packet_Handler",
                    "Packet Data Length Error, 0, type: 4, address: 4, subaddress: 1")},
        {"error packet",
         ERROR,
         false,
         DESCRIPTION,
         0,
         0,
         5,
         2,
         {},
         main_Error("BMC_Host_Received_Packet_Handler", "Packet Type Error, 0")},
        {"type 7",
         static_cast<PACKET_TYPE>(7),
         false,
         DESCRIPTION,
         0,
         0,
         5,
         2,
         {},
         main_Error("BMC_Host_Received_Packet_Handler", "Packet Type Error, 7")},
        {"error packet with a short header",
         ERROR,
         false,
         DESCRIPTION,
         0,
         0,
         4,
         1,
         {},
         main_Error("BMC_Host_Received_Packet_Handler", "Packet Header Length Error")},
    };
    const uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(truncate(log_Path().c_str(), 0), 0);
        Packet packet;
        init_Packet(&packet, PEC_1, false, c.type, c.response_require, c.address, c.subaddress, UINT8,
                    nullptr, 0);
        if (c.data_bytes > 0) {
            init_Packet_Data(&packet, c.data_bytes);
            memcpy(packet.data, bytes, c.data_bytes);
            packet.packet_control2 = static_cast<uint8_t>((packet.packet_control2 & 0x87) | (UINT16 << 3));
        }
        packet.packet_length = c.length;
        EXPECT_EQ(BMC_Host_Received_Packet_Handler(packet), c.status);
        EXPECT_EQ(read_Frame(c.reply.empty() ? 300ms : 2000ms), c.reply);
        const std::vector<std::string> lines = log_Lines();
        if (c.line.empty()) {
            EXPECT_TRUE(lines.empty()) << lines.front();
        } else {
            EXPECT_EQ(lines, std::vector<std::string>{c.line});
        }
    }
}

TEST_F(Daemon_Test, RequestsFromTheLineAreAnswered)
{
    Network::update_Default_IP_Info();
    send_Bytes(frame_For(BMC::BMC, READ, false, DESCRIPTION, SUBADDRESS_DESCRIPTION_IP_ADDRESS));
    EXPECT_EQ(read_Frame(), text_Frame(READ_RESPONSE, SUBADDRESS_DESCRIPTION_IP_ADDRESS, "192.0.2.10"));
    send_Bytes(frame_For(BMC::BMC, PING, true, DESCRIPTION, 0));
    EXPECT_EQ(read_Frame(), (Bytes{0x03, 0x00, 0x02}));
}

TEST_F(Daemon_Test, HandlerAndLinkShareTheCapOnErrorLines)
{
    Bytes garbage;
    for (int i = 0; i < 15; ++i) {
        const Bytes frame = frame_For(BMC::BMC, static_cast<PACKET_TYPE>(7), false, DESCRIPTION, 0);
        garbage.insert(garbage.end(), frame.begin(), frame.end());
    }
    garbage.insert(garbage.end(), 15, 0x00);
    send_Bytes(garbage);
    const std::string summary =
        error_Line("UART Packet", "UART_BMC_Packet_Thread", "received frame errors: 20 more lines left out");
    ASSERT_TRUE(wait_Log(summary));
    std::vector<std::string> expected(10,
                                      main_Error("BMC_Host_Received_Packet_Handler", "Packet Type Error, 7"));
    expected.push_back(summary);
    EXPECT_EQ(log_Lines(), expected);
}

TEST_F(Daemon_Test, ErrorHandlerEmptiesThePacket)
{
    Packet packet;
    init_Packet(&packet, PEC_3, true, WRITE, true, FAN, 4, UINT8, "abc", 3);
    EXPECT_EQ(BMC_Packet_Receive_Error_Handler(&packet, 9), 0);
    EXPECT_EQ(frame_Of(packet), (Bytes{0x05, 0x00, 0x00, 0x00, 0x00}));
    EXPECT_EQ(packet.data, nullptr);
    EXPECT_EQ(log_Lines(), std::vector<std::string>{main_Error("BMC_Packet_Receive_Error_Handler", "")});
}

TEST_F(Daemon_Test, DescriptionIsSevenWritesInOrder)
{
    update_Broadcast_Packet(true);
    const uint64_t memory = System_Info::get_Memory_Total_Size();
    EXPECT_EQ(read_Frames(), description_Frames(os_name, "", memory, true));
    const std::string log = read_File(log_Path());
    for (const std::string& line :
         {"Memory Total Size: " + std::to_string(memory), std::string("Disk Count : 2"),
          std::string("Disk Name : /dev/sda|/dev/nvme0n1"), std::string("Disk Size : 238.5G|1.8T")})
        EXPECT_NE(log.find(get_Log_Line(Log_Level::DEBUG, "main", "update_Broadcast_Packet", line)),
                  std::string::npos)
            << line;
}

// Forty disks: the joined names and sizes are longer than a packet holds,
// and are cut so that text and NUL fill one packet.
TEST_F(Daemon_Test, LongTextsAreCutToOnePacket)
{
    std::string listing;
    std::string names;
    std::string sizes;
    for (int i = 0; i < 40; ++i) {
        const std::string name = "/dev/sd" + std::string(1, char('a' + i / 26)) + char('a' + i % 26);
        listing += name + " 931.5G disk\n";
        names += (i == 0 ? "" : "|") + name;
        sizes += (i == 0 ? "" : "|") + std::string("931.5G");
    }
    write_Text_File(path("lsblk.out"), listing);
    update_Broadcast_Packet(true);
    const std::vector<Bytes> frames = read_Frames();
    ASSERT_EQ(frames.size(), 7u);
    EXPECT_EQ(frames[4], number_Frame(SUBADDRESS_DESCRIPTION_DISK_COUNT, UINT8, uint8_t{40}));
    EXPECT_EQ(frames[5], text_Frame(WRITE, SUBADDRESS_DESCRIPTION_DISK_NAME, names.substr(0, 249)));
    EXPECT_EQ(frames[6], text_Frame(WRITE, SUBADDRESS_DESCRIPTION_DISK_SIZE, sizes.substr(0, 249)));
    EXPECT_EQ(frames[5].size(), 255u);
}

TEST_F(Daemon_Test, DescriptionWithoutDiskListingIsFourPackets)
{
    {
        // No command can start and /proc/meminfo cannot be opened.
        No_Descriptors none;
        ASSERT_TRUE(none.is_Active());
        update_Broadcast_Packet(true);
    }
    EXPECT_EQ(read_Frames(), description_Frames("", "", 0, false));
    EXPECT_TRUE(wait_Log(error_Line("System Info", "get_Disk_Info", "popen() Error")));
}

TEST_F(Daemon_Test, PingsAndDescriptionsFollowTheCycleCounts)
{
    std::vector<std::string> sent;
    for (int call = 0; call <= 70; ++call) {
        // The first discovery sets the change flag just before the 60th
        // cycle, which does not read it: the next cycle does.
        if (call == 60)
            Network::update_Default_IP_Info();
        update_Broadcast_Packet(call == 0);
        ASSERT_NO_FATAL_FAILURE(record_Sent(call, &sent));
    }
    EXPECT_EQ(sent, (std::vector<std::string>{"description@0", "ping@11", "ping@22", "ping@33", "ping@44",
                                              "ping@55", "description@60", "description@61", "ping@68"}));
}

// A change described between cycles 20 and 21 (recorded as call 100): once,
// however often it is asked; it counts no cycle, so the pings keep their
// cycles, and the next periodic description is the 60th cycle after it.
TEST_F(Daemon_Test, AChangeBetweenCyclesIsDescribedOnceAndCountsNoCycle)
{
    std::vector<std::string> sent;
    for (int call = 0; call <= 80; ++call) {
        update_Broadcast_Packet(call == 0);
        ASSERT_NO_FATAL_FAILURE(record_Sent(call, &sent));
        if (call != 20)
            continue;
        update_Changed_Broadcast_Packet();
        ASSERT_NO_FATAL_FAILURE(record_Sent(99, &sent));
        // The first discovery sets the change flag.
        Network::update_Default_IP_Info();
        update_Changed_Broadcast_Packet();
        update_Changed_Broadcast_Packet();
        ASSERT_NO_FATAL_FAILURE(record_Sent(100, &sent));
    }
    EXPECT_EQ(sent,
              (std::vector<std::string>{"description@0", "ping@11", "description@100", "ping@22", "ping@33",
                                        "ping@44", "ping@55", "ping@66", "ping@77", "description@80"}));
}

// The BMC's reads of the OS name are answered with the text the last
// description read, byte for byte, and start no shell: before the first
// description the name is read once.
TEST_F(Daemon_Test, ReadsOfTheOsNameStartNoShell)
{
    record_Bash_Calls();
    expect_OS_Name_Answers(10, os_name);
    // 0 when an earlier case of this process has read the name already.
    EXPECT_LE(count_OS_Name_Reads(), 1u);

    update_Broadcast_Packet(true);
    const std::vector<Bytes> description = read_Frames();
    ASSERT_EQ(description.size(), 7u);
    EXPECT_EQ(description[0], text_Frame(WRITE, SUBADDRESS_DESCRIPTION_OS, os_name));
    const size_t reads = count_OS_Name_Reads();
    expect_OS_Name_Answers(20, get_Text(description[0]));
    EXPECT_EQ(count_OS_Name_Reads(), reads);
}

TEST_F(Daemon_Test, AChangedOsNameIsAnsweredAfterTheNextDescription)
{
    record_Bash_Calls();
    update_Broadcast_Packet(true);
    read_Frames();
    const std::string new_name = "Orvel Next OS 2";
    write_Text_File(path("bash.out"), new_name + "\n");
    expect_OS_Name_Answers(1, os_name);

    update_Broadcast_Packet(true);
    const std::vector<Bytes> description = read_Frames();
    ASSERT_FALSE(description.empty());
    EXPECT_EQ(description[0], text_Frame(WRITE, SUBADDRESS_DESCRIPTION_OS, new_name));
    expect_OS_Name_Answers(1, new_name);
}

} // namespace
