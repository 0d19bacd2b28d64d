// orvel-bmc end to end: the built tool on a pseudo-terminal, the test playing
// the host on the other side with the project's frame reader and writer.
#include "BMC_data_protocol.h"
#include "BMC_data_protocol_read_write.h"
#include "gpio_sim_state.h"
#include "test_util.h"
#include "unique_fd.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace BMC;
using Bytes = std::vector<uint8_t>;

// POSIX leaves the declaration of environ to the program; Bmc_Tool copies the test's own
// environment from it.
extern char** environ;

namespace {

// Limits the wait for one whole output line in read_Line, and the polls on the pty master in the
// device tests.
constexpr int line_timeout_ms = 10000;

// The frame set_Packet_Write makes of a packet built with init_Packet.
Bytes frame_Of(NODE_ID node_id, bool broadcast, PACKET_TYPE type, bool response_require, ADDRESS address,
               uint8_t subaddress, DATA_TYPE data_type, const void* data, uint8_t count)
{
    // Goes through a real pipe because set_Packet_Write writes to a descriptor. A frame is far
    // smaller than a pipe's buffer, so writing it whole before anyone reads does not block this
    // single thread.
    Packet packet;
    init_Packet(&packet, node_id, broadcast, type, response_require, address, subaddress, data_type, data,
                count);
    int fds[2];
    EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
    EXPECT_EQ(set_Packet_Write(fds[1], packet), 0);
    // With the write end closed, a write that put nothing in the pipe makes the read below return
    // 0 at once instead of waiting for ever; the result is then an empty frame.
    close(fds[1]);
    // The length field is one byte, so no frame exceeds 255 bytes and a single read into 512 takes
    // it whole.
    Bytes bytes(512);
    const ssize_t n = read(fds[0], bytes.data(), bytes.size());
    close(fds[0]);
    bytes.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return bytes;
}

// count is in elements, not bytes: one UINT64 gives 8 data bytes and a frame length of 5 + 8 = 13.
// For STRING the caller counts the terminating NUL if it is to be sent.
Bytes description_Write(uint8_t subaddress, DATA_TYPE type, const void* data, uint8_t count)
{
    // Spelled BMC::BMC because, after the using directive, a bare BMC could mean either the
    // namespace or the node.
    return frame_Of(BMC::BMC, false, WRITE, false, DESCRIPTION, subaddress, type, data, count);
}

// A pseudo-terminal: orvel-bmc gets the master; the test is the host on the
// slave, set raw as the host's port is (no echo of what orvel-bmc sends).
class Pty_Pair {
public:
    // Uses EXPECT checks, since the ASSERT macros return from the function and cannot stand in a
    // constructor; open_Host is a void function and can use them.
    Pty_Pair()
    {
        master.reset(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
        EXPECT_TRUE(master.is_Valid());
        // The slave can be opened only after grantpt and unlockpt, so both come before open_Host.
        EXPECT_EQ(grantpt(master.get()), 0);
        EXPECT_EQ(unlockpt(master.get()), 0);
        // ptsname returns a static buffer that a later call may overwrite; the string keeps a copy
        // for reopening the slave and for --device.
        slave_path = ptsname(master.get());
        open_Host();
    }

    // Also called by tests after host.reset() to bring a hung-up line back. The settings are
    // applied again at each opening, as they may not outlast the last close of the slave.
    void open_Host()
    {
        // O_NOCTTY keeps the pty from becoming the test's controlling terminal, where a hang-up
        // could send the test a SIGHUP.
        host.reset(open(slave_path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
        ASSERT_TRUE(host.is_Valid());
        set_Raw(host.get());
    }

    // A read gives up after 3 s, so a missing frame fails a test instead of
    // hanging it.
    static void set_Raw(int fd)
    {
        termios settings{};
        ASSERT_EQ(tcgetattr(fd, &settings), 0);
        cfmakeraw(&settings);
        // VMIN 0 with VTIME 30, counted in tenths of a second, makes read return on the first byte
        // or return 0 after 3 s. This holds for the slave descriptor only; reads on the master
        // have no such limit and need a poll first.
        settings.c_cc[VMIN] = 0;
        settings.c_cc[VTIME] = 30;
        ASSERT_EQ(tcsetattr(fd, TCSANOW, &settings), 0);
    }

    Unique_Fd master;
    // In the simulated tests this is the only open slave descriptor, so resetting it is what hangs
    // up the line.
    Unique_Fd host;
    std::string slave_path;
};

void send_Bytes(int fd, const Bytes& bytes)
{
    // A short write counts as a failure too, as the tool would otherwise see a frame the test did
    // not mean to send.
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

// Up to count bytes, fewer when the line stays quiet for the read time-out.
Bytes read_Bytes(int fd, size_t count)
{
    Bytes bytes(count);
    size_t done = 0;
    // A terminal read may return part of a frame, so it is repeated until count is reached. The
    // time-out starts afresh with each read, so a slow but steady sender is not cut off.
    while (done < count) {
        const ssize_t n = read(fd, bytes.data() + done, count - done);
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    // Cut to what arrived, so a missing byte shows up as a shorter vector in the caller's
    // comparison and not as trailing zeros.
    bytes.resize(done);
    return bytes;
}

// Bytes already waiting, without waiting for more.
Bytes pending_Bytes(int fd)
{
    Bytes bytes;
    pollfd readable = {fd, POLLIN, 0};
    // Reads one byte per successful poll, so a read never asks for more than is known to be there.
    // A hang-up without data sets no POLLIN and ends the loop.
    while (poll(&readable, 1, 0) == 1 && (readable.revents & POLLIN)) {
        uint8_t byte = 0;
        if (read(fd, &byte, 1) != 1)
            break;
        bytes.push_back(byte);
    }
    return bytes;
}

// "TAG HH:MM:SS.mmm REST" as "TAG REST"; empty without that time.
std::string without_Time(const std::string& line)
{
    // Each d stands for one digit and other characters for themselves. Only the shape is checked:
    // 99:99:99.999 would pass.
    static const std::string pattern = " dd:dd:dd.ddd ";
    const size_t tag_end = line.find(' ');
    // The size check keeps the loop below from indexing past the end of a short line.
    if (tag_end == std::string::npos || line.size() < tag_end + pattern.size())
        return "";
    for (size_t i = 0; i < pattern.size(); ++i) {
        const char c = line[tag_end + i];
        // The cast is needed because isdigit is undefined for negative char values, which
        // non-ASCII bytes can give.
        if (pattern[i] == 'd' ? !isdigit(static_cast<unsigned char>(c)) : c != pattern[i])
            return "";
    }
    // The pattern is 14 characters long and the last one, a space, is kept as the separator. For
    // "GPIO 12:34:56.789 bmc" the tag ends at 4, the rest starts at 4 + 13 = 17, and the result is
    // "GPIO bmc".
    return line.substr(0, tag_end) + line.substr(tag_end + pattern.size() - 1);
}

// The tool's standard descriptors: pipes to the test, or one of them unusable.
enum class Streams { PIPES, STDIN_CLOSED, STDOUT_CLOSED, STDERR_CLOSED, STDOUT_FULL, STDOUT_READER_GONE };

// The built tool, its output read line by line.
class Bmc_Tool {
public:
    // Forks and starts the tool with args, the test's environment plus env, and script waiting on
    // its standard input. pass_fd is the one extra descriptor the tool is meant to inherit, -1 for
    // none. With keep_script_open false, standard input ends after the script; true is required
    // for write_Script.
    Bmc_Tool(const std::vector<std::string>& args, const std::vector<std::string>& env = {}, int pass_fd = -1,
             const std::string& script = "", bool keep_script_open = false, Streams streams = Streams::PIPES)
    {
        std::vector<std::string> words = {ORVEL_BMC_PATH};
        words.insert(words.end(), args.begin(), args.end());
        std::vector<std::string> variables;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string variable = *entry;
            // Simulation variables set around the test run are dropped, so the tool sees only
            // those passed in env, and a case that leaves one out really runs without it.
            if (variable.rfind("ORVEL_SIM_PTY_FD=", 0) != 0 && variable.rfind("ORVEL_GPIO_SIM_DIR=", 0) != 0)
                variables.push_back(variable);
        }
        variables.insert(variables.end(), env.begin(), env.end());
        // Built before the fork, so the child only makes system calls before execve. The pointers
        // refer into words and variables, which must not change from here on.
        std::vector<char*> argv = get_Pointers(words);
        std::vector<char*> envp = get_Pointers(variables);

        // Close-on-exec keeps the original pipe ends out of the tool; dup2 clears the flag on the
        // copies that become descriptors 0, 1 and 2.
        int in[2], out[2], err[2];
        EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
        EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
        EXPECT_EQ(pipe2(err, O_CLOEXEC), 0);
        // Written before a reader exists, so the script must fit in the pipe's buffer or this call
        // would block.
        EXPECT_EQ(write(in[1], script.data(), script.size()), static_cast<ssize_t>(script.size()));
        pid = fork();
        if (pid == 0) {
            dup2(in[0], STDIN_FILENO);
            dup2(out[1], STDOUT_FILENO);
            dup2(err[1], STDERR_FILENO);
            // Comes after the dup2 calls, as it replaces or closes the descriptors they have just
            // set up.
            set_Streams(streams);
            // Descriptor flags belong to each process, so clearing close-on-exec here lets the
            // tool inherit the descriptor under the same number while the test's own copy keeps
            // the flag.
            if (pass_fd >= 0)
                fcntl(pass_fd, F_SETFD, 0);
            execve(argv[0], argv.data(), envp.data());
            // Reached only when execve fails. _exit skips the exit handlers and stdio buffers
            // copied from the test process; the test then sees status 127.
            _exit(127);
        }
        // The parent gives up the child's ends; while it held the write ends, reading the tool's
        // output would never come to an end of file.
        close(in[0]);
        close(out[1]);
        close(err[1]);
        script_fd.reset(in[1]);
        // Closing the write end is what gives the tool end of file on its standard input.
        if (!keep_script_open)
            script_fd.reset();
        out_fd.reset(out[0]);
        err_fd.reset(err[0]);
    }

    ~Bmc_Tool()
    {
        // wait_Exit sets pid to -1 once the tool is collected. The check matters, because kill
        // with -1 would signal every process the user may signal. A tool still running here is
        // killed and reaped, so a failed test leaves none behind.
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }

    // The next line as "TAG rest", its time checked and taken out; lines of
    // other tags are skipped when a tag is given. Empty when none comes.
    std::string next_Line(const std::string& tag = "")
    {
        std::string line;
        // Every line read gets its own time-out, so skipping lines of other tags can make the
        // whole wait longer than one.
        while (read_Line(&line)) {
            const std::string untimed = without_Time(line);
            // Returned as text, not skipped, so that the caller's comparison fails and shows the
            // offending line.
            if (untimed.empty())
                return "no time in: " + line;
            // The space after the tag makes it match as a whole word and not as the start of a
            // longer tag.
            if (tag.empty() || untimed.rfind(tag + " ", 0) == 0)
                return untimed;
        }
        return "";
    }

    // Skips lines until one starts with the given text; returns it.
    std::string find_Line(const std::string& start)
    {
        std::string line;
        // An empty result, from a time-out or the end of the output, stops the search and is
        // returned, so the caller's comparison fails. The lines skipped are gone for later calls.
        while (!(line = next_Line()).empty() && line.rfind(start, 0) != 0) {
        }
        return line;
    }

    // Only for a tool started with keep_script_open, as the pipe is closed otherwise. The text
    // must carry its own newlines.
    void write_Script(const std::string& text)
    {
        ASSERT_EQ(write(script_fd.get(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }

    // The exit status once the tool ends by itself (killed after 10 s: -1).
    int wait_Exit()
    {
        int status = 0;
        // Looks 1000 times, 10 ms apart. After a time-out pid stays set, which leaves the killing
        // to the destructor. A tool ended by a signal also gives -1, so a death by SIGPIPE never
        // looks like a normal exit.
        for (int i = 0; i < 1000; ++i) {
            if (waitpid(pid, &status, WNOHANG) == pid) {
                // The process has been reaped and its number may be reused, so it must not be
                // signalled again.
                pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }

    // Call it only while the tool has not yet been collected by wait_Exit, as pid must still name
    // it.
    int stop(int signal_number = SIGTERM)
    {
        kill(pid, signal_number);
        return wait_Exit();
    }

    // Everything still to come on standard output or standard error, for a
    // tool that has ended.
    std::string output_Text() { return buffered + read_All(out_fd.get()); }
    // Reads to end of file, which comes only when the tool's end is closed; on a running tool it
    // would block without a time-out. output_Text puts first what read_Line had already taken from
    // the pipe.
    std::string error_Text() { return read_All(err_fd.get()); }

    // Lets a test look the running tool up in /proc; -1 after wait_Exit has collected it.
    pid_t get_Pid() const { return pid; }
    // The reader of standard output goes away.
    void close_Output() { out_fd.reset(); }

private:
    // In the child, before the tool starts.
    static void set_Streams(Streams streams)
    {
        int fds[2];
        switch (streams) {
        case Streams::STDIN_CLOSED:
            // The next descriptor a program opens takes the lowest free number, so with 0 closed
            // the tool's first open could land on standard input.
            close(STDIN_FILENO);
            break;
        case Streams::STDOUT_CLOSED:
            close(STDOUT_FILENO);
            break;
        case Streams::STDERR_CLOSED:
            close(STDERR_FILENO);
            break;
        case Streams::STDOUT_FULL:
            // Every write to /dev/full fails with "No space left on device", as on a full disk.
            fds[0] = open("/dev/full", O_WRONLY);
            dup2(fds[0], STDOUT_FILENO);
            close(fds[0]);
            break;
        case Streams::STDOUT_READER_GONE:
            if (pipe(fds) == 0) {
                // With the only read end closed before the tool starts, its first write finds a
                // broken pipe.
                close(fds[0]);
                dup2(fds[1], STDOUT_FILENO);
                close(fds[1]);
            }
            break;
        default:
            break;
        }
    }

    static std::string read_All(int fd)
    {
        std::string text;
        char buffer[1024];
        ssize_t n;
        // Ends at end of file and on a read error alike, returning what came before.
        while ((n = read(fd, buffer, sizeof buffer)) > 0)
            text.append(buffer, static_cast<size_t>(n));
        return text;
    }

    // Takes a non-const reference because execve wants char pointers. The result is valid only
    // while words lives and is unchanged, and ends with the null pointer execve needs.
    static std::vector<char*> get_Pointers(std::vector<std::string>& words)
    {
        std::vector<char*> pointers;
        for (std::string& word : words)
            pointers.push_back(word.data());
        pointers.push_back(nullptr);
        return pointers;
    }

    bool read_Line(std::string* line)
    {
        // One deadline for the whole line, so output trickling in without a newline cannot stretch
        // the wait; the steady clock is not moved by changes of the system time.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(line_timeout_ms);
        size_t newline;
        // The buffer is searched before polling, as one read may have brought several lines.
        while ((newline = buffered.find('\n')) == std::string::npos) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            pollfd readable = {out_fd.get(), POLLIN, 0};
            // poll also returns 1 when the tool has closed its end; the read below then gives 0
            // and the function fails without waiting out the time.
            if (left.count() <= 0 || poll(&readable, 1, static_cast<int>(left.count())) != 1)
                return false;
            char chunk[4096];
            const ssize_t n = read(out_fd.get(), chunk, sizeof chunk);
            if (n <= 0)
                return false;
            buffered.append(chunk, static_cast<size_t>(n));
        }
        *line = buffered.substr(0, newline);
        // Drops the newline with the line. Text after it stays for the next call, and an
        // unfinished last line stays for output_Text.
        buffered.erase(0, newline + 1);
        return true;
    }

    pid_t pid = -1;
    Unique_Fd script_fd;
    Unique_Fd out_fd;
    Unique_Fd err_fd;
    // Output read but not yet handed out as lines.
    std::string buffered;
};

// The simulated board of the launcher: a pty and a GPIO chip file.
class Orvel_Bmc_Sim : public Temp_Dir_Test {
protected:
    void SetUp() override
    {
        // The base class goes first, as the chip file is created at a path it provides.
        Temp_Dir_Test::SetUp();
        ASSERT_TRUE(gpio_sim::create_Chip(chip_Path(), 8));
    }

    std::string chip_Path() const { return path("gpiochip0"); }

    // The order matters: RefusesBadInput removes or replaces the pty entry as the first and the
    // directory entry as the last.
    std::vector<std::string> sim_Env() const
    {
        return {"ORVEL_SIM_PTY_FD=" + std::to_string(pty.master.get()),
                std::string(gpio_sim::dir_env) + "=" + dir};
    }

    // Started on the simulated board; returns once it is attached.
    std::unique_ptr<Bmc_Tool> start(std::vector<std::string> args, const std::string& script = "",
                                    bool keep_script_open = false)
    {
        // Each element of args is one word to the tool, so a whole command such as "ping rr" is a
        // single element.
        args.insert(args.begin(), "--sim");
        auto tool = std::make_unique<Bmc_Tool>(args, sim_Env(), pty.master.get(), script, keep_script_open);
        // Waiting for this line means that tests do not send frames or signals before the tool
        // reports the line. The descriptor number is the same in both processes, as it is
        // inherited and not passed on as a copy.
        EXPECT_EQ(tool->next_Line("LINE"),
                  "LINE simulated board, pty descriptor " + std::to_string(pty.master.get()));
        return tool;
    }

    // A member, so it exists before SetUp runs, and each test gets its own pair because GoogleTest
    // builds a new fixture object for every test.
    Pty_Pair pty;
};

TEST(Orvel_Bmc_Help, ExplainsTheToolWithExamples)
{
    // Started without --sim or --device: asking for help needs no line.
    Bmc_Tool tool({"--help"});
    EXPECT_EQ(tool.wait_Exit(), 0);
    const std::string text = tool.output_Text();
    for (const char* item :
         {"--sim", "ORVEL_SIM_PTY_FD", "ORVEL_GPIO_SIM_DIR", "--device PATH", "/dev/ttyUSB0",
          "--duration SECONDS", "--node N", "--bmc-ready high|low", "ping [rr]",
          "read ADDRESS SUBADDRESS [rr]", "write ADDRESS SUBADDRESS TYPE VALUE... [rr]", "respond on|off",
          "wait SECONDS", "quit", "SUBADDRESS_DESCRIPTION_", "Exit status", "hung up", "cut short"})
        EXPECT_NE(text.find(item), std::string::npos) << item;
}

TEST_F(Orvel_Bmc_Sim, DecodesEveryHostFrameAsOneLine)
{
    // Larger than 32 bits can hold, so a decoder that cut the value short would print another
    // number.
    const uint64_t memory = 16384256000;
    // Two UINT32 take the same 8 bytes as one UINT64, so both frames have length 13 and only the
    // data type tells the decoder how to split them.
    const uint32_t sizes[] = {4096, 8192};
    const uint8_t disks = 2;
    const uint16_t big = 65535;
    // Negative values show that the sign is kept: read as unsigned, -1 here would print as 255 and
    // -2 below as 65534.
    const int8_t small[] = {-1, 127};
    const int16_t minus_two = -2;
    const int32_t minus_many = -100000;
    const int64_t minus_five = -5;
    const float one_and_half = 1.5f;
    const double doubles[] = {-0.25, 1e300};
    // Sent with a count of 11, which leaves out the terminating NUL; the expected text therefore
    // ends in \n and not in \0. The other characters cover quote, backslash, tab, a control byte
    // and bytes above 127.
    const char odd_text[] = "a\"b\\c\td\x01\xc3\xa9\n";
    // In the hand-written frames, byte 0 is the length, byte 1 the node with broadcast in the top
    // bit, and byte 2 holds the type in bits 0-2, the data type in bits 3-6 and response-require
    // in bit 7. So 0x65 is type 5, WRITE, with data type 12, and 0x85 as byte 1 is node 5 with
    // broadcast.
    struct Case {
        Bytes frame;
        std::string line;
    } cases[] = {
        {description_Write(SUBADDRESS_DESCRIPTION_OS, STRING, "Debian GNU/Linux 12", 20),
         "len=25 node=BMC bc=0 type=WRITE rr=0 data_type=STRING address=DESCRIPTION subaddress=OS "
         "data=\"Debian GNU/Linux 12\\0\""},
        {description_Write(SUBADDRESS_DESCRIPTION_IP_ADDRESS, STRING, "", 1),
         "len=6 node=BMC bc=0 type=WRITE rr=0 data_type=STRING address=DESCRIPTION subaddress=IP_ADDRESS "
         "data=\"\\0\""},
        {description_Write(SUBADDRESS_DESCRIPTION_CPU_PRUDCUT_NAME, STRING, "LX2160A", 8),
         "len=13 node=BMC bc=0 type=WRITE rr=0 data_type=STRING address=DESCRIPTION "
         "subaddress=CPU_PRUDCUT_NAME data=\"LX2160A\\0\""},
        {description_Write(SUBADDRESS_DESCRIPTION_MEMORY_SIZE, UINT64, &memory, 1),
         "len=13 node=BMC bc=0 type=WRITE rr=0 data_type=UINT64 address=DESCRIPTION subaddress=MEMORY_SIZE "
         "data=16384256000"},
        {description_Write(SUBADDRESS_DESCRIPTION_MEMORY_SIZE, UINT32, sizes, 2),
         "len=13 node=BMC bc=0 type=WRITE rr=0 data_type=UINT32 address=DESCRIPTION subaddress=MEMORY_SIZE "
         "data=4096,8192"},
        {description_Write(SUBADDRESS_DESCRIPTION_DISK_COUNT, UINT8, &disks, 1),
         "len=6 node=BMC bc=0 type=WRITE rr=0 data_type=UINT8 address=DESCRIPTION subaddress=DISK_COUNT "
         "data=2"},
        {description_Write(SUBADDRESS_DESCRIPTION_DISK_COUNT, UINT16, &big, 1),
         "len=7 node=BMC bc=0 type=WRITE rr=0 data_type=UINT16 address=DESCRIPTION subaddress=DISK_COUNT "
         "data=65535"},
        {frame_Of(BMC::BMC, false, PING, false, DESCRIPTION, 0, UINT8, nullptr, 0),
         "len=3 node=BMC bc=0 type=PING rr=0 data_type=UINT8"},
        {frame_Of(BMC::BMC, false, READ_RESPONSE, false, DESCRIPTION, SUBADDRESS_DESCRIPTION_IP_ADDRESS,
                  STRING, "10.0.0.2", 9),
         "len=14 node=BMC bc=0 type=READ_RESPONSE rr=0 data_type=STRING address=DESCRIPTION "
         "subaddress=IP_ADDRESS data=\"10.0.0.2\\0\""},
        {frame_Of(PEC_3, true, READ, true, NETWORK, 2, UINT8, nullptr, 0),
         "len=5 node=PEC_3 bc=1 type=READ rr=1 data_type=UINT8 address=NETWORK subaddress=2"},
        {frame_Of(BMC::BMC, false, WRITE, false, FAN, 3, INT8, small, 2),
         "len=7 node=BMC bc=0 type=WRITE rr=0 data_type=INT8 address=FAN subaddress=3 data=-1,127"},
        {frame_Of(BMC::BMC, false, WRITE, false, POWER, 1, INT16, &minus_two, 1),
         "len=7 node=BMC bc=0 type=WRITE rr=0 data_type=INT16 address=POWER subaddress=1 data=-2"},
        {frame_Of(BMC::BMC, false, WRITE_RESPONSE, false, PSU, 1, INT32, &minus_many, 1),
         "len=9 node=BMC bc=0 type=WRITE_RESPONSE rr=0 data_type=INT32 address=PSU subaddress=1 "
         "data=-100000"},
        {frame_Of(BMC::BMC, false, WRITE, false, STATUS, 1, INT64, &minus_five, 1),
         "len=13 node=BMC bc=0 type=WRITE rr=0 data_type=INT64 address=STATUS subaddress=1 data=-5"},
        {frame_Of(BMC::BMC, false, WRITE, false, USER_MANAGEMENT, 1, FLOAT, &one_and_half, 1),
         "len=9 node=BMC bc=0 type=WRITE rr=0 data_type=FLOAT address=USER_MANAGEMENT subaddress=1 data=1.5"},
        {frame_Of(PEC_32, false, WRITE, false, DESCRIPTION, SUBADDRESS_DESCRIPTION_HARDWARE_VERSION, DOUBLE,
                  doubles, 2),
         "len=21 node=PEC_32 bc=0 type=WRITE rr=0 data_type=DOUBLE address=DESCRIPTION "
         "subaddress=HARDWARE_VERSION data=-0.25,1e+300"},
        {description_Write(SUBADDRESS_DESCRIPTION_PROCUCT_NAME, STRING, odd_text, 11),
         "len=16 node=BMC bc=0 type=WRITE rr=0 data_type=STRING address=DESCRIPTION subaddress=PROCUCT_NAME "
         "data=\"a\\\"b\\\\c\\td\\x01\\xc3\\xa9\\n\""},
        // Unnamed values print as numbers.
        {{0x05, 0x64, 0x03, 99, 200},
         "len=5 node=100 bc=0 type=READ rr=0 data_type=UINT8 address=99 subaddress=200"},
        {{0x05, 0x21, 0x03, 0x00, 27},
         "len=5 node=33 bc=0 type=READ rr=0 data_type=UINT8 address=DESCRIPTION subaddress=27"},
        // Malformed data as hex: no such data type, a part of an element, type 7.
        {{0x08, 0x00, 0x65, 0x00, 0x05, 1, 2, 3},
         "len=8 node=BMC bc=0 type=WRITE rr=0 data_type=12 address=DESCRIPTION subaddress=OS data=<01 02 "
         "03>"},
        {{0x08, 0x00, 0x15, 0x00, 0x09, 1, 2, 0xAB},
         "len=8 node=BMC bc=0 type=WRITE rr=0 data_type=UINT16 address=DESCRIPTION subaddress=DISK_COUNT "
         "data=<01 02 ab>"},
        {{0x07, 0x00, 0x57, 0x00, 0x05, 'h', 'i'},
         "len=7 node=BMC bc=0 type=7 rr=0 data_type=STRING address=DESCRIPTION subaddress=OS data=<68 69>"},
        // Short frames show only the fields they carry.
        {{0x00}, "len=0"},
        {{0x01}, "len=1"},
        {{0x02, 0x85}, "len=2 node=PEC_5 bc=1"},
        {{0x04, 0x00, 0x83, 0x0E}, "len=4 node=BMC bc=0 type=READ rr=1 data_type=UINT8 address=NETWORK"},
    };

    auto tool = start({});
    // All at once: every whole frame in the buffer is decoded.
    Bytes stream;
    for (const Case& c : cases)
        stream.insert(stream.end(), c.frame.begin(), c.frame.end());
    // As one stream, the frames also test the length handling: one byte too many or too few taken
    // for any frame would shift all later lines.
    send_Bytes(pty.host.get(), stream);
    for (const Case& c : cases)
        EXPECT_EQ(tool->next_Line("HOST->BMC"), "HOST->BMC " + c.line);
    // The stream contains READ frames with the response flag set, so this also shows that such a
    // request gets no answer.
    EXPECT_EQ(pending_Bytes(pty.host.get()), Bytes{}) << "nothing asked for an answer";
    EXPECT_EQ(tool->stop(), 0);
}

// A frame whose bytes stop is reported with what it consumed; the next byte
// starts a new frame.
TEST_F(Orvel_Bmc_Sim, ReportsFramesCutShort)
{
    // The first byte announces more than is sent: 0x09 promises nine bytes and one comes. 0x0A
    // promises ten and seven come, past the five-byte header, so there it is the data that ended
    // early.
    const struct Case {
        Bytes bytes;
        std::string line;
    } cases[] = {
        {{0x09}, "cut short (header ended early): 1 bytes <09>"},
        {{0x05, 0x00, 0x03}, "cut short (header ended early): 3 bytes <05 00 03>"},
        {{0x0A, 0x00, 0x05, 0x00, 0x05, 0x41, 0x42},
         "cut short (data ended early): 7 bytes <0a 00 05 00 05 41 42>"},
    };
    auto tool = start({});
    for (const Case& c : cases) {
        send_Bytes(pty.host.get(), c.bytes);
        // The report must be read before the next bytes are sent; sent too soon, they would be
        // taken as the continuation of the unfinished frame.
        EXPECT_EQ(tool->next_Line("HOST->BMC"), "HOST->BMC " + c.line);
        send_Bytes(pty.host.get(), {0x03, 0x00, 0x01});
        EXPECT_EQ(tool->next_Line("HOST->BMC"),
                  "HOST->BMC len=3 node=BMC bc=0 type=PING rr=0 data_type=UINT8");
    }
    EXPECT_EQ(tool->stop(), 0);
}

// Every garbage byte ends up in exactly one reported frame, and the next
// frame is read normally.
TEST_F(Orvel_Bmc_Sim, SurvivesGarbage)
{
    // Starts with the greatest possible length, so the first frame claims 255 bytes of the
    // garbage.
    Bytes garbage = {0xFF};
    uint32_t state = 12345;
    for (int i = 0; i < 1200; ++i) {
        // A fixed seed and unsigned arithmetic, which wraps in a defined way, give the same bytes
        // on each run, so a failure can be repeated.
        state = state * 1103515245 + 12345;
        garbage.push_back(static_cast<uint8_t>(state >> 16));
    }
    // The garbage may contain pings that ask for an answer, and nothing here reads answers.
    auto tool = start({"respond off"});
    send_Bytes(pty.host.get(), garbage);

    const std::string cut = "HOST->BMC cut short (";
    size_t consumed = 0;
    // Adds up the bytes each reported line accounts for. A time-out gives an empty line, which
    // fails the assertion in the else branch, so the loop cannot run for ever.
    while (consumed < garbage.size()) {
        const std::string line = tool->next_Line("HOST->BMC");
        unsigned int count = 0;
        if (sscanf(line.c_str(), "HOST->BMC len=%u", &count) == 1) {
            consumed += std::max(1u, count); // a length of 0 is still one byte
        } else {
            const size_t reason_end = line.find("): ");
            ASSERT_TRUE(line.rfind(cut, 0) == 0 && reason_end != std::string::npos) << line;
            // Reads the count after the reason: "cut short (header ended early): 3 bytes <05 00
            // 03>" adds 3.
            ASSERT_EQ(sscanf(line.c_str() + reason_end, "): %u bytes <", &count), 1) << line;
            consumed += count;
        }
    }
    // Going past the total would mean that some byte was reported twice.
    EXPECT_EQ(consumed, garbage.size());

    // Sent only when all the garbage is accounted for; before that, a frame still waiting for
    // bytes could swallow this ping.
    send_Bytes(pty.host.get(), {0x03, 0x00, 0x01});
    EXPECT_EQ(tool->find_Line("HOST->BMC len=3"),
              "HOST->BMC len=3 node=BMC bc=0 type=PING rr=0 data_type=UINT8");
    EXPECT_EQ(tool->stop(), 0);
}

TEST_F(Orvel_Bmc_Sim, PingWithResponseRequireIsExactlyThatFrame)
{
    auto tool = start({"ping rr"});
    // 0x81 is type 1, PING, with 0x80 for the response flag.
    EXPECT_EQ(read_Bytes(pty.host.get(), 3), (Bytes{0x03, 0x00, 0x81}));
    EXPECT_EQ(tool->next_Line("BMC->HOST"), "BMC->HOST len=3 node=BMC bc=0 type=PING rr=1 data_type=UINT8");
    EXPECT_EQ(tool->stop(), 0);
    // Checked after the tool has ended, so nothing can still be on its way.
    EXPECT_EQ(pending_Bytes(pty.host.get()), Bytes{});
}

TEST_F(Orvel_Bmc_Sim, CommandsSendExactFrames)
{
    // Values are little-endian, so 0x100000000 puts its 1 in the fifth data byte. In unquoted text
    // a run of spaces becomes one; quotes keep the spaces and allow escapes. A bare final rr sets
    // the response flag, while a quoted "rr" is text. A string gains a NUL: "Debian 12" is 9 + 1
    // bytes, with the header 15, or 0x0F.
    const struct Case {
        const char* command;
        Bytes frame;
    } cases[] = {
        {"ping", {0x03, 0x00, 0x01}},
        {"read description ip_address", {0x05, 0x00, 0x03, 0x00, 0x02}},
        {"READ DESCRIPTION SUBADDRESS_DESCRIPTION_OS rr", {0x05, 0x00, 0x83, 0x00, 0x05}},
        {"read Network 0x03", {0x05, 0x00, 0x03, 0x0E, 0x03}},
        {"read 200 7", {0x05, 0x00, 0x03, 200, 0x07}},
        {"write description os string Debian  12",
         {0x0F, 0x00, 0x55, 0x00, 0x05, 'D', 'e', 'b', 'i', 'a', 'n', ' ', '1', '2', 0x00}},
        {"write description memo string \"a  \\\"q\\\" \\x41\"",
         {0x0E, 0x00, 0x55, 0x00, 0x08, 'a', ' ', ' ', '"', 'q', '"', ' ', 'A', 0x00}},
        {"write description memo string \"\" rr", {0x06, 0x00, 0xD5, 0x00, 0x08, 0x00}},
        {"write description memo string \"rr\"", {0x08, 0x00, 0x55, 0x00, 0x08, 'r', 'r', 0x00}},
        {"write description disk_count uint8 2", {0x06, 0x00, 0x05, 0x00, 0x09, 0x02}},
        {"write description memory_size uint64 0x100000000",
         {0x0D, 0x00, 0x35, 0x00, 0x13, 0, 0, 0, 0, 1, 0, 0, 0}},
        {"write description memory_size uint32 4096 7",
         {0x0D, 0x00, 0x25, 0x00, 0x13, 0, 0x10, 0, 0, 7, 0, 0, 0}},
        {"write network 1 uint16 1 65535", {0x09, 0x00, 0x15, 0x0E, 0x01, 0x01, 0x00, 0xFF, 0xFF}},
        {"write fan 0 int8 -1 -128 rr", {0x07, 0x00, 0x8D, 0x04, 0x00, 0xFF, 0x80}},
        {"write psu 2 int16 -2", {0x07, 0x00, 0x1D, 0x03, 0x02, 0xFE, 0xFF}},
        {"write psu 2 int32 -2147483648", {0x09, 0x00, 0x2D, 0x03, 0x02, 0x00, 0x00, 0x00, 0x80}},
        {"write psu 2 int64 -1",
         {0x0D, 0x00, 0x3D, 0x03, 0x02, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"write description memo float 1.5", {0x09, 0x00, 0x45, 0x00, 0x08, 0x00, 0x00, 0xC0, 0x3F}},
        {"write description memo double -2", {0x0D, 0x00, 0x4D, 0x00, 0x08, 0, 0, 0, 0, 0, 0, 0, 0xC0}},
    };
    std::vector<std::string> commands;
    for (const Case& c : cases)
        commands.push_back(c.command);
    // All commands go to a single run, so their order is tested along with their bytes.
    auto tool = start(commands);
    for (const Case& c : cases) {
        // Takes exactly as many bytes as the frame should have, so a frame of the wrong size also
        // upsets the cases after it.
        EXPECT_EQ(read_Bytes(pty.host.get(), c.frame.size()), c.frame) << c.command;
        // The first byte of a frame is its length; the space after the number keeps 1 from
        // matching 13.
        EXPECT_EQ(tool->next_Line("BMC->HOST").rfind("BMC->HOST len=" + std::to_string(c.frame[0]) + " ", 0),
                  0u)
            << c.command;
    }
    EXPECT_EQ(tool->stop(), 0);
    EXPECT_EQ(pending_Bytes(pty.host.get()), Bytes{});
}

TEST_F(Orvel_Bmc_Sim, NodeOptionSetsTheSender)
{
    auto tool = start({"--node", "PEC_2", "ping"});
    // The second byte is the sender's node, here 2 for PEC_2.
    EXPECT_EQ(read_Bytes(pty.host.get(), 3), (Bytes{0x03, 0x02, 0x01}));
    send_Bytes(pty.host.get(), {0x03, 0x00, 0x81});
    // The answer carries the tool's own node too, not the node 0 of the ping it answers.
    EXPECT_EQ(read_Bytes(pty.host.get(), 3), (Bytes{0x03, 0x02, 0x02}));
    EXPECT_EQ(tool->stop(), 0);
}

// Frames are handled in order, so when a ping with the flag is answered by
// exactly one response, the frames before it were not answered.
TEST_F(Orvel_Bmc_Sim, AnswersOnlyPingsThatAskForIt)
{
    const Bytes ping = {0x03, 0x00, 0x01};
    const Bytes ping_rr = {0x03, 0x00, 0x81};
    const Bytes read_rr = {0x05, 0x00, 0x83, 0x00, 0x02};
    const Bytes response = {0x03, 0x00, 0x02};
    // Standard input stays open so the respond commands can be given while the tool runs.
    auto tool = start({}, "", true);

    Bytes stream = ping;
    stream.insert(stream.end(), read_rr.begin(), read_rr.end());
    stream.insert(stream.end(), ping_rr.begin(), ping_rr.end());
    send_Bytes(pty.host.get(), stream);
    // Had the plain ping or the read been answered, further bytes would precede the ones the later
    // reads expect.
    EXPECT_EQ(read_Bytes(pty.host.get(), 3), response);
    // Also passes over the lines of the host frames above, so that the next search for a HOST->BMC
    // line finds a newer one.
    EXPECT_EQ(tool->find_Line("BMC->HOST"),
              "BMC->HOST len=3 node=BMC bc=0 type=PING_RESPONSE rr=0 data_type=UINT8");

    // Each switch is followed by a ping of the tool's own, which shows that
    // the switch has been made when it arrives.
    tool->write_Script("respond off\nping\n");
    EXPECT_EQ(read_Bytes(pty.host.get(), 3), ping);
    send_Bytes(pty.host.get(), ping_rr);
    // Shows that the ping was handled while respond was off. Without this wait, "respond on" might
    // be carried out first and the ping be answered after all.
    EXPECT_EQ(tool->next_Line("HOST->BMC"), "HOST->BMC len=3 node=BMC bc=0 type=PING rr=1 data_type=UINT8");
    tool->write_Script("respond on\nping\n");
    EXPECT_EQ(read_Bytes(pty.host.get(), 3), ping) << "no answer while respond is off";
    send_Bytes(pty.host.get(), ping_rr);
    EXPECT_EQ(read_Bytes(pty.host.get(), 3), response);
    EXPECT_EQ(tool->stop(), 0);
}

TEST_F(Orvel_Bmc_Sim, RunsAScriptFromStandardInput)
{
    // Covers a comment, an empty line, leading spaces, a carriage return before the newline and a
    // wait between commands; the ping after quit must not be sent.
    auto tool = start({}, "ping\n# a comment\n\n  wait 0.2\nread description os rr\r\n"
                          "write description disk_count uint8 3\nquit\nping rr\n");
    // 14 bytes are the three frames of 3, 5 and 6 bytes.
    EXPECT_EQ(read_Bytes(pty.host.get(), 14),
              (Bytes{0x03, 0x00, 0x01, 0x05, 0x00, 0x83, 0x00, 0x05, 0x06, 0x00, 0x05, 0x00, 0x09, 0x03}));
    EXPECT_EQ(tool->wait_Exit(), 0) << "quit ends it";
    EXPECT_EQ(pending_Bytes(pty.host.get()), Bytes{}) << "nothing after quit";
}

TEST_F(Orvel_Bmc_Sim, EndsCleanly)
{
    {
        // The end of standard input alone does not end the tool, as the tests that start it with
        // an empty script rely on; here the duration does.
        auto tool = start({"--duration", "0.3"}, "ping\n");
        EXPECT_EQ(tool->wait_Exit(), 0) << "end of input, then the duration";
    }
    for (int signal_number : {SIGINT, SIGTERM}) {
        // A new tool for each signal, as the one before has ended.
        auto tool = start({});
        EXPECT_EQ(tool->stop(signal_number), 0) << strsignal(signal_number);
    }
}

TEST_F(Orvel_Bmc_Sim, HoldsBmcUartReady)
{
    gpio_sim::Chip chip(chip_Path());
    ASSERT_TRUE(chip.is_Open());
    {
        // Pulled high from outside, so the low value read below can only come from the tool
        // driving the line.
        chip.set_Pull(5, true);
        auto tool = start({});
        // The printed line is awaited before the chip is read; the state could otherwise be read
        // before the tool has set it.
        EXPECT_EQ(tool->next_Line("GPIO"), "GPIO bmc uart ready=low");
        EXPECT_FALSE(chip.get_Value(5)) << "low, ready, by default";
    }
    {
        // With the pull still high, a high value alone would prove little, so the script then
        // switches the line low and back.
        auto tool = start({"--bmc-ready", "high"}, "", true);
        EXPECT_EQ(tool->next_Line("GPIO"), "GPIO bmc uart ready=high");
        EXPECT_TRUE(chip.get_Value(5));
        tool->write_Script("bmc-ready low\n");
        // find_Line is used because other lines, such as the one for the cpu uart, may come in
        // between.
        EXPECT_EQ(tool->find_Line("GPIO bmc"), "GPIO bmc uart ready=low");
        EXPECT_FALSE(chip.get_Value(5));
        tool->write_Script("bmc-ready high\n");
        EXPECT_EQ(tool->find_Line("GPIO bmc"), "GPIO bmc uart ready=high");
        EXPECT_TRUE(chip.get_Value(5));
    }
}

TEST_F(Orvel_Bmc_Sim, PrintsChangesOfCpuUartReady)
{
    gpio_sim::Chip chip(chip_Path());
    ASSERT_TRUE(chip.is_Open());
    // Set before the tool starts, so its first report must show the state it finds and not a fixed
    // default.
    chip.set_Pull(4, true);
    auto tool = start({});
    EXPECT_EQ(tool->find_Line("GPIO cpu"), "GPIO cpu uart ready=high");
    chip.set_Pull(4, false);
    // Each change is awaited before the next is made, as two quick ones could cancel out between
    // two looks at the line.
    EXPECT_EQ(tool->find_Line("GPIO cpu"), "GPIO cpu uart ready=low");
    chip.set_Pull(4, true);
    EXPECT_EQ(tool->find_Line("GPIO cpu"), "GPIO cpu uart ready=high");
    EXPECT_EQ(tool->stop(), 0);
}

// The host closing its end is reported once; the tool waits and carries on
// when the line is opened again.
TEST_F(Orvel_Bmc_Sim, WaitsThroughAHangUp)
{
    auto tool = start({});
    // Two bytes of a five-byte frame, so the hang-up comes in the middle of a frame.
    send_Bytes(pty.host.get(), {0x05, 0x00});
    pty.host.reset();
    // The unfinished frame is reported before the hang-up, so its bytes are not lost or joined to
    // a frame sent after the line is back.
    EXPECT_EQ(tool->next_Line("HOST->BMC"), "HOST->BMC cut short (header ended early): 2 bytes <05 00>");
    EXPECT_EQ(tool->next_Line("LINE"),
              "LINE hung up: the other end closed the line; waiting for it to come back");
    // Long enough for a tool that repeated its message to print it again; the untagged next_Line
    // after the reopening would then return that repeat and fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    pty.open_Host();
    EXPECT_EQ(tool->next_Line(), "LINE back: the other end opened the line") << "one hang-up line only";
    send_Bytes(pty.host.get(), {0x03, 0x00, 0x81});
    EXPECT_EQ(tool->next_Line(), "HOST->BMC len=3 node=BMC bc=0 type=PING rr=1 data_type=UINT8");
    // A full exchange shows that both directions work again and that the two old bytes no longer
    // count.
    EXPECT_EQ(read_Bytes(pty.host.get(), 3), (Bytes{0x03, 0x00, 0x02}));
    EXPECT_EQ(tool->stop(), 0);
}

// A USB-serial adapter is a terminal device like the pty's slave side.
TEST(Orvel_Bmc_Device, SetsUpTheSerialLine)
{
    Pty_Pair pty;
    pty.host.reset(); // the tool opens the slave; the test is the host on the master
    Bmc_Tool tool({"--device", pty.slave_path, "ping rr"});
    // The settings are read only after this line, which the tool prints with the speed it has set.
    EXPECT_EQ(tool.next_Line("LINE"), "LINE " + pty.slave_path + " at 19200 baud 8N1");

    termios settings{};
    ASSERT_EQ(tcgetattr(pty.master.get(), &settings), 0); // the slave's settings
    EXPECT_EQ(cfgetispeed(&settings), static_cast<speed_t>(B19200));
    EXPECT_EQ(cfgetospeed(&settings), static_cast<speed_t>(B19200));
    // Eight data bits, one stop bit, no parity, receiver on, modem control lines ignored and no
    // hardware flow control. The mask leaves out the speed bits, which are checked above.
    EXPECT_EQ(settings.c_cflag & (CSIZE | CSTOPB | PARENB | CREAD | CLOCAL | CRTSCTS),
              static_cast<tcflag_t>(CS8 | CREAD | CLOCAL));
    // Frames are binary, so the terminal must not interpret any byte. With the usual settings
    // 0x03, the first byte of a ping, is the interrupt character, and a received 0x0D, the length
    // of a frame with 8 data bytes, would become 0x0A.
    EXPECT_EQ(settings.c_iflag, 0u);
    EXPECT_EQ(settings.c_oflag, 0u);
    EXPECT_EQ(settings.c_lflag, 0u);

    pollfd readable = {pty.master.get(), POLLIN, 0};
    // The master has no read time-out like the host's slave, so a poll bounds the wait for the
    // frame to start.
    ASSERT_EQ(poll(&readable, 1, line_timeout_ms), 1);
    EXPECT_EQ(read_Bytes(pty.master.get(), 3), (Bytes{0x03, 0x00, 0x81}));
    send_Bytes(pty.master.get(), {0x03, 0x00, 0x81});
    ASSERT_EQ(poll(&readable, 1, line_timeout_ms), 1);
    EXPECT_EQ(read_Bytes(pty.master.get(), 3), (Bytes{0x03, 0x00, 0x02}));
    EXPECT_EQ(tool.stop(), 0);
}

// Bad options, commands, lines and chips: exit 2, one line naming the fault
// on standard error, nothing on the line.
TEST_F(Orvel_Bmc_Sim, RefusesBadInput)
{
    // NONE runs without --sim and without the simulation variables, SIM with a working board, and
    // each of the others with one part of the board's environment missing or wrong.
    enum Setup { NONE, SIM, SIM_NO_FD, SIM_BAD_FD, SIM_NO_DIR, SIM_NO_CHIP };
    const auto repeated = [](const std::string& text, int count) {
        std::string all;
        for (int i = 0; i < count; ++i)
            all += text;
        return all;
    };
    // Many cases put a valid "ping rr" before the bad command: with nothing allowed on the line,
    // they show that all commands are checked before the first is sent. The size limits follow
    // from the one-byte length: 255 - 5 header bytes - 1 NUL leaves 249 characters, and 31 UINT64
    // make 253 bytes where 32 would make 261.
    const struct Case {
        Setup setup;
        std::vector<std::string> args;
        std::string script;
        std::string message;
    } cases[] = {
        {NONE, {}, "", "choose the line: --sim or --device PATH"},
        {NONE, {"--sim", "--device", "/dev/null"}, "", "--sim and --device exclude each other"},
        {NONE,
         {"--device", "/nonexistent/tty"},
         "",
         "cannot open /nonexistent/tty: No such file or directory"},
        {NONE, {"--device", "/dev/null"}, "", "/dev/null is not a serial device (not a terminal)"},
        {NONE, {"--device", "/tmp"}, "", "cannot open /tmp: Is a directory"},
        {NONE, {"--device"}, "", "--device needs a value"},
        {NONE, {"--verbose"}, "", "unknown option \"--verbose\" (see --help)"},
        {SIM, {"--duration", "-1"}, "", "--duration needs a number of seconds, not \"-1\""},
        {SIM, {"--duration", "soon"}, "", "--duration needs a number of seconds, not \"soon\""},
        {SIM, {"--node", "128"}, "", "--node needs BMC, PEC_1 ... PEC_32 or 0-127, not \"128\""},
        {SIM, {"--node", "PEC_33"}, "", "--node needs BMC, PEC_1 ... PEC_32 or 0-127, not \"PEC_33\""},
        {SIM, {"--bmc-ready", "up"}, "", "--bmc-ready needs high or low, not \"up\""},
        {NONE, {"--device", "/dev/null", "--bmc-ready", "low"}, "", "--bmc-ready drives a simulated line"},
        {SIM, {"ping rr", "jump"}, "", "bad command \"jump\": unknown command \"jump\""},
        {SIM, {"ping rr", "ping now"}, "", "bad command \"ping now\": usage: ping [rr]"},
        {SIM, {"ping rr", "read description"}, "", "bad command \"read description\": usage: read ADDRESS"},
        {SIM, {"ping rr", "read nowhere os"}, "", "unknown address \"nowhere\""},
        {SIM, {"ping rr", "read description nothing"}, "", "unknown subaddress \"nothing\""},
        {SIM, {"ping rr", "read network os"}, "", "(named subaddresses belong to DESCRIPTION)"},
        {SIM, {"ping rr", "read description 256"}, "", "unknown subaddress \"256\""},
        {SIM, {"ping rr", "write description os"}, "", "usage: write ADDRESS SUBADDRESS TYPE VALUE... [rr]"},
        {SIM, {"ping rr", "write description os text hi"}, "", "unknown data type \"text\""},
        {SIM, {"ping rr", "write description os uint8 256"}, "", "\"256\" is not a UINT8 value"},
        {SIM, {"ping rr", "write description os int8 -129"}, "", "\"-129\" is not a INT8 value"},
        {SIM, {"ping rr", "write description os uint16 -1"}, "", "\"-1\" is not a UINT16 value"},
        {SIM, {"ping rr", "write description os float 1e40"}, "", "\"1e40\" is not a FLOAT value"},
        {SIM, {"ping rr", "write description os uint32 1 2x"}, "", "\"2x\" is not a UINT32 value"},
        {SIM,
         {"ping rr", "write description os string " + std::string(250, 'x')},
         "",
         "text longer than 249"},
        {SIM,
         {"ping rr", "write description os uint64" + repeated(" 1", 32)},
         "",
         "more than 31 values of UINT64"},
        {SIM, {"ping rr", "write description os string \"open"}, "", "unterminated quote"},
        {SIM, {"ping rr", "write description os string \"a\\q\""}, "", "bad escape"},
        {SIM, {"ping rr", "respond maybe"}, "", "bad command \"respond maybe\": expected on or off"},
        {SIM, {"ping rr", "wait forever"}, "", "\"forever\" is not a number of seconds"},
        {SIM, {"ping rr", "quit now"}, "", "usage: quit"},
        {NONE,
         {"--device", "/dev/null", "bmc-ready high"},
         "",
         "bmc-ready drives a simulated line and needs --sim"},
        {SIM, {}, "ping rr\nfly\n", "bad command \"fly\": unknown command \"fly\""},
        {SIM_NO_FD, {}, "", "ORVEL_SIM_PTY_FD is not set"},
        {SIM_BAD_FD, {}, "", "ORVEL_SIM_PTY_FD=\"99\" is not an open terminal descriptor"},
        {SIM_NO_DIR, {}, "", "ORVEL_GPIO_SIM_DIR is not set"},
        {SIM_NO_CHIP, {}, "", "no simulated GPIO chip at /nonexistent/gpiochip0"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        // Built anew for each case, so the changes below do not carry over to the next.
        std::vector<std::string> env = sim_Env();
        if (c.setup != NONE)
            args.insert(args.begin(), "--sim");
        if (c.setup == NONE)
            env.clear();
        else if (c.setup == SIM_NO_FD)
            env.erase(env.begin());
        else if (c.setup == SIM_BAD_FD)
            env[0] = "ORVEL_SIM_PTY_FD=99";
        else if (c.setup == SIM_NO_DIR)
            env.pop_back();
        else if (c.setup == SIM_NO_CHIP)
            env.back() = std::string(gpio_sim::dir_env) + "=/nonexistent";
        Bmc_Tool tool(args, env, pty.master.get(), c.script);
        const std::string name = c.args.empty() ? c.script : c.args.back();
        // The exit is awaited first, as error_Text reads until the tool's end is closed.
        EXPECT_EQ(tool.wait_Exit(), 2) << name;
        const std::string error = tool.error_Text();
        EXPECT_EQ(error.rfind("orvel-bmc: ", 0), 0u) << error;
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
        // One newline means one message, with no usage text or second complaint after it.
        EXPECT_EQ(std::count(error.begin(), error.end(), '\n'), 1) << error;
        // All cases share one pty, so this also makes sure that each starts with an empty line.
        EXPECT_EQ(pending_Bytes(pty.host.get()), Bytes{}) << name;
    }
}

// ---- standard output: every write checked, never the line ----

// A results write that fails ends the tool at once with status 1 and the
// reason, never with SIGPIPE; nothing is sent on the line.
TEST(Orvel_Bmc_Output, UnwritableStandardOutputFailsTheRun)
{
    const std::string failed = "orvel-bmc: cannot write to standard output: ";
    // --help and a run on a line are both tried, as both write results to standard output.
    const struct Case {
        bool on_line;
        Streams streams;
        std::string message;
    } cases[] = {
        {false, Streams::STDOUT_FULL, failed + "No space left on device\n"},
        {false, Streams::STDOUT_READER_GONE, failed + "Broken pipe\n"},
        {true, Streams::STDOUT_FULL, failed + "No space left on device\n"},
        {true, Streams::STDOUT_READER_GONE, failed + "Broken pipe\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message + (c.on_line ? " on the line" : " of --help"));
        // The tool opens the slave too; the test is the host on the master,
        // and its own slave descriptor keeps the master from hanging up.
        Pty_Pair pty;
        // The ping gives the run something to send, so the empty line checked at the end shows
        // that the output failure came first; the duration ends a run that does not notice the
        // failure.
        const std::vector<std::string> args =
            c.on_line ? std::vector<std::string>{"--device", pty.slave_path, "--duration", "1", "ping"}
                      : std::vector<std::string>{"--help"};
        Bmc_Tool tool(args, {}, -1, "", false, c.streams);
        const int status = tool.wait_Exit();
        // A tool killed by SIGPIPE would give -1 from wait_Exit and fail here.
        EXPECT_EQ(status, 1);
        if (status != -1) { // ended: its standard error can be read to the end
            EXPECT_EQ(tool.error_Text(), c.message);
        }
        EXPECT_EQ(pending_Bytes(pty.master.get()), Bytes{});
    }
}

// Once the reader of its output has gone, the tool ends, though the line
// stays quiet and nothing more is written.
TEST_F(Orvel_Bmc_Sim, AReaderThatGoesAwayEndsTheTool)
{
    auto tool = start({});
    // Both starting lines are read first, so the tool has no output left whose failure could
    // reveal the missing reader.
    EXPECT_EQ(tool->next_Line(), "GPIO bmc uart ready=low");
    EXPECT_EQ(tool->next_Line(), "GPIO cpu uart ready=low");
    tool->close_Output();
    ASSERT_EQ(tool->wait_Exit(), 1); // else it still runs, and its standard error stays open
    EXPECT_EQ(tool->error_Text(), "orvel-bmc: cannot write to standard output: its reader has gone\n");
}

// A descriptor 0, 1 or 2 closed at the start is opened on /dev/null, so the
// line never becomes one of them: the host gets frames alone, never the
// tool's text.
TEST(Orvel_Bmc_Device, AClosedStandardDescriptorIsNeverTheLine)
{
    // fd is the number left free by the matching Streams value, and the one expected on /dev/null
    // below.
    const struct Case {
        Streams streams;
        int fd;
    } cases[] = {
        {Streams::STDIN_CLOSED, STDIN_FILENO},
        {Streams::STDOUT_CLOSED, STDOUT_FILENO},
        {Streams::STDERR_CLOSED, STDERR_FILENO},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("descriptor " + std::to_string(c.fd) + " closed");
        Pty_Pair pty; // as above: the slave held open, the test on the master
        Bmc_Tool tool({"--device", pty.slave_path, "ping"}, {}, -1, "", false, c.streams);
        pollfd readable = {pty.master.get(), POLLIN, 0};
        // Needed because read_Bytes on the master would wait without limit if the tool sent
        // nothing.
        ASSERT_EQ(poll(&readable, 1, line_timeout_ms), 1);
        EXPECT_EQ(read_Bytes(pty.master.get(), 3), (Bytes{0x03, 0x00, 0x01}));
        send_Bytes(pty.master.get(), {0x03, 0x00, 0x81});
        ASSERT_EQ(poll(&readable, 1, line_timeout_ms), 1);
        // With the poll before it, this shows that the tool still reads and answers on the line
        // even with the descriptor closed at its start.
        EXPECT_EQ(read_Bytes(pty.master.get(), 3), (Bytes{0x03, 0x00, 0x02}));

        // Must run while the tool lives, as its /proc entries go with it. All three descriptors
        // are compared with the slave's path, not just the closed one.
        for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
            const std::string link = "/proc/" + std::to_string(tool.get_Pid()) + "/fd/" + std::to_string(fd);
            char target[256] = {};
            // readlink writes no terminating NUL; the zeroed buffer and the size one smaller
            // supply it.
            ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0) << link;
            EXPECT_NE(std::string(target), pty.slave_path) << link;
            if (fd == c.fd) {
                EXPECT_EQ(std::string(target), "/dev/null") << link;
            }
        }
        EXPECT_EQ(tool.stop(), 0);
        EXPECT_EQ(pending_Bytes(pty.master.get()), Bytes{}) << "nothing but the two frames";
    }
}

} // namespace
