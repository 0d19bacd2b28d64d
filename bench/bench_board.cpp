#include "bench_board.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "BMC_data_protocol_read_write.h"
#include "bmc_line.h"

extern char** environ;

namespace {

constexpr size_t read_chunk = 4096;
constexpr int line_gone_timeout_ms = 5000;
constexpr int64_t hang_up_pause_ns = 10000000;
constexpr int64_t ns_per_ms = 1000000;
constexpr double wire_bits_per_byte = 10;
constexpr double wire_baud = 19200;

// The environment without DEBUG: the daemon runs as it does at boot.
std::vector<char*> get_Daemon_Environment()
{
    std::vector<char*> variables;
    for (char** variable = environ; *variable != nullptr; ++variable) {
        // The "=" is part of the comparison, so a variable such as DEBUG_LEVEL is kept.
        if (strncmp(*variable, "DEBUG=", 6) != 0)
            variables.push_back(*variable);
    }
    variables.push_back(nullptr);
    return variables;
}

// The pointers lead into the strings of args, so args must stay alive and unchanged until the
// spawn call has returned.
std::vector<char*> get_Argv(std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    return argv;
}

int wait_Child(pid_t pid)
{
    int status = 0;
    // A signal handled during the wait makes waitpid fail with EINTR while the child is still
    // running, so the wait is taken up again.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

} // namespace

// With 2500000 ns left the result is 3.
int get_Ms_Until(int64_t deadline_ns)
{
    const int64_t left_ns = deadline_ns - get_Now_Ns();
    // Rounded up, so that a wait does not end before the deadline.
    return left_ns > 0 ? static_cast<int>((left_ns + 999999) / 1000000) : 0;
}

// Three bytes are 30 bits, which take 1.5625 ms at 19200 baud.
double get_Wire_Ms(size_t bytes) { return bytes * wire_bits_per_byte / wire_baud * 1000; }

// The subaddress is what tells the two READ answers apart, since both have the type READ_RESPONSE.
const Request_Kind request_kinds[3] = {
    {"ping_rr", BMC::PING, true, 0, BMC::PING_RESPONSE},
    {"read_ip", BMC::READ, false, BMC::SUBADDRESS_DESCRIPTION_IP_ADDRESS, BMC::READ_RESPONSE},
    {"read_os", BMC::READ, false, BMC::SUBADDRESS_DESCRIPTION_OS, BMC::READ_RESPONSE},
};

std::vector<uint8_t> get_Request_Bytes(const Request_Kind& kind)
{
    BMC::Packet request;
    BMC::init_Packet(&request, BMC::BMC, false, kind.type, kind.response_require, BMC::DESCRIPTION,
                     kind.subaddress, BMC::UINT8, nullptr, 0);
    return get_Frame_Bytes(request);
}

int64_t get_Now_Ns()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

bool Bmc_Side::open(std::string* error)
{
    master = get_Sim_Line(error);
    if (!master.is_Valid())
        return false;
    // The chip is opened only once the line is valid, and set_Bmc_Ready uses it without a check,
    // so it relies on open having succeeded.
    chip = open_Sim_Chip(error);
    if (chip == nullptr)
        return false;
    chip->set_Pull(bmc_ready_gpio_line, false);
    // Writes must never block: a host that stops reading while we stop
    // reading would hold both ends.
    if (fcntl(master.get(), F_SETFL, fcntl(master.get(), F_GETFL) | O_NONBLOCK) != 0 || !reader.init()) {
        *error = std::string("cannot set up the line: ") + strerror(errno);
        return false;
    }
    return true;
}

// The line is active low, hence the negation: true pulls it down and lets the host transmit.
void Bmc_Side::set_Bmc_Ready(bool can_receive) { chip->set_Pull(bmc_ready_gpio_line, !can_receive); }

// Looks at the line alone. Bytes that an earlier read already gave to the reader do not end this
// wait.
bool Bmc_Side::wait_Byte(int64_t* ready_ns, int timeout_ms)
{
    pollfd ready = {master.get(), POLLIN, 0};
    if (poll(&ready, 1, timeout_ms) != 1)
        return false;
    *ready_ns = get_Now_Ns();
    return true;
}

// Returns true only when new bytes reached the reader, which need not make a whole frame. A
// timeout of 0 takes what is there without waiting.
bool Bmc_Side::read_More(int64_t timeout_ns)
{
    pollfd ready = {master.get(), POLLIN, 0};
    // ppoll wants seconds and the rest apart: 2604166666 ns become 2 s and 604166666 ns.
    const timespec timeout = {static_cast<time_t>(timeout_ns / 1000000000),
                              static_cast<long>(timeout_ns % 1000000000)};
    if (ppoll(&ready, 1, &timeout, nullptr) != 1)
        return false;
    uint8_t bytes[read_chunk];
    const ssize_t count = read(master.get(), bytes, sizeof bytes);
    if (count <= 0) {
        // Hung up: no daemon holds the port. Do not spin until it comes back.
        usleep(static_cast<useconds_t>(std::min(timeout_ns, hang_up_pause_ns) / 1000));
        return false;
    }
    // Stamped before the bytes are parsed, so the reader's work does not count towards the
    // measured latency.
    last_read_ns = get_Now_Ns();
    reader.add_Bytes(bytes, static_cast<size_t>(count));
    return true;
}

bool Bmc_Side::send_Bytes(const std::vector<uint8_t>& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        // The descriptor is non-blocking, so write may take only part of the bytes or fail with
        // EAGAIN; done marks where the next try starts.
        const ssize_t count = write(master.get(), bytes.data() + done, bytes.size() - done);
        if (count > 0) {
            done += static_cast<size_t>(count);
            continue;
        }
        if (count < 0 && errno != EAGAIN)
            return false;
        // The host is not reading: wait for room, and keep reading its side.
        pollfd ready = {master.get(), POLLIN | POLLOUT, 0};
        // The limit of 5 s applies to each wait, not to the whole send: a host that keeps making
        // room can take longer in total.
        if (poll(&ready, 1, line_gone_timeout_ms) != 1 || (ready.revents & (POLLERR | POLLHUP)) != 0)
            return false;
        if ((ready.revents & POLLIN) != 0)
            read_More(0);
    }
    return true;
}

bool Bmc_Side::send_Request(const std::vector<uint8_t>& bytes, int64_t* sent_ns)
{
    *sent_ns = get_Now_Ns();
    return send_Bytes(bytes);
}

bool Bmc_Side::get_Frame(BMC::Packet* packet, int64_t* done_ns, int timeout_ms)
{
    // The timeout becomes one fixed deadline here, so bytes that trickle in without completing a
    // frame do not extend it.
    return get_Frame_By(packet, done_ns, get_Now_Ns() + timeout_ms * ns_per_ms);
}

bool Bmc_Side::get_Frame_By(BMC::Packet* packet, int64_t* done_ns, int64_t deadline_ns)
{
    // The reader is asked before the clock, so a frame already held is returned even when the
    // deadline has passed. One read can complete several frames, which then share the same
    // done_ns.
    while (!reader.get_Frame(packet)) {
        const int64_t left_ns = deadline_ns - get_Now_Ns();
        if (left_ns <= 0)
            return false;
        // A hung-up line fails at once; it may come back before the deadline.
        read_More(left_ns);
    }
    *done_ns = last_read_ns;
    return true;
}

bool Bmc_Side::get_Answer(const Request_Kind& kind, BMC::Packet* answer, int64_t* done_ns, int timeout_ms,
                          int* skipped_frames)
{
    while (get_Frame(answer, done_ns, timeout_ms)) {
        if (is_Frame_Of(*answer, kind.answer_type, kind.subaddress))
            return true;
        ++*skipped_frames;
    }
    return false;
}

int Bmc_Side::drop_Frames(int quiet_ms)
{
    int count = 0;
    BMC::Packet packet;
    int64_t done_ns = 0;
    // Each frame starts the quiet time anew, so a host that never pauses for quiet_ms keeps this
    // loop going.
    while (get_Frame(&packet, &done_ns, quiet_ms))
        ++count;
    return count;
}

int Bmc_Side::drop_Frames_For(int duration_ms)
{
    const int64_t deadline = get_Now_Ns() + static_cast<int64_t>(duration_ms) * 1000000;
    int count = 0;
    BMC::Packet packet;
    int64_t done_ns = 0;
    // The time left is worked out again after each frame, so the total stays near duration_ms
    // however many arrive. With 0 or less nothing is dropped, not even a frame already held.
    for (int left_ms = duration_ms; left_ms > 0; left_ms = get_Ms_Until(deadline)) {
        if (get_Frame(&packet, &done_ns, left_ms))
            ++count;
    }
    return count;
}

int Bmc_Side::drop_Ready_Frames()
{
    // All waiting bytes are read first, so that a frame spread over several reads is whole when
    // the reader is asked.
    while (read_More(0)) {
    }
    int count = 0;
    BMC::Packet packet;
    while (reader.get_Frame(&packet))
        ++count;
    return count;
}

// pid is overwritten, so an earlier child must have ended before the object is used again.
bool Child_Process::start(const std::string& path, const std::string& log_path, std::string* error)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // The actions run in the order they are added: output must be open before descriptor 2 is made
    // a copy of it. O_APPEND keeps the log of earlier starts.
    posix_spawn_file_actions_addopen(&actions, 1, log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // As at boot: only the standard streams, nothing our own caller leaked.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    std::vector<std::string> args = {path};
    std::vector<char*> argv = get_Argv(args);
    std::vector<char*> variables = get_Daemon_Environment();
    const int result = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), variables.data());
    posix_spawn_file_actions_destroy(&actions);
    if (result != 0) {
        // posix_spawn returns the error number instead of setting errno. After a failure pid is
        // put back to -1, so that is_Running and stop do nothing.
        pid = -1;
        *error = "cannot start " + path + ": " + strerror(result);
        return false;
    }
    ended = false;
    return true;
}

bool Child_Process::is_Running()
{
    if (pid <= 0 || ended)
        return false;
    // waitpid gives 0 while the child runs. Once it returns the pid the child is reaped and the
    // number may be reused, so ended keeps later calls from waiting on it again.
    if (waitpid(pid, &end_status, WNOHANG) == pid)
        ended = true;
    return !ended;
}

// Reports what is_Running or stop last recorded and does not look at the child itself. A child
// never started also reads as "running".
std::string Child_Process::get_End_Text() const
{
    if (!ended)
        return "running";
    if (WIFSIGNALED(end_status))
        return std::string("killed by ") + strsignal(WTERMSIG(end_status));
    return "exited with status " + std::to_string(WEXITSTATUS(end_status));
}

void Child_Process::stop()
{
    // This check also reaps a child that has already ended, so its own status is kept and no
    // signal goes to a reused pid.
    if (!is_Running())
        return;
    kill(pid, SIGTERM);
    // There is no time limit and no SIGKILL: a child that ignores SIGTERM holds the caller here,
    // the destructor included.
    end_status = wait_Child(pid);
    ended = true;
}

bool run_Program(const std::vector<std::string>& args)
{
    // argv needs writable strings and args is const, hence the copy. args must hold at least the
    // program's name, as argv[0] is what gets looked up.
    std::vector<std::string> copy = args;
    std::vector<char*> argv = get_Argv(copy);
    pid_t child = -1;
    if (posix_spawnp(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return false;
    const int status = wait_Child(child);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::vector<uint8_t> get_Frame_Bytes(const BMC::Packet& packet)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return {};
    Unique_Fd read_end(fds[0]);
    Unique_Fd write_end(fds[1]);
    // A frame is at most 255 bytes: the pipe takes it without a reader.
    if (set_Packet_Write(write_end.get(), packet) != 0)
        return {};
    // With the write end closed, the read below meets the end of the pipe instead of blocking when
    // no bytes were written.
    write_end.reset();
    std::vector<uint8_t> bytes(256);
    const ssize_t count = read(read_end.get(), bytes.data(), bytes.size());
    bytes.resize(count > 0 ? static_cast<size_t>(count) : 0);
    return bytes;
}

bool is_Frame_Of(const BMC::Packet& packet, BMC::PACKET_TYPE type, uint8_t subaddress)
{
    if (BMC::get_Packet_Type(packet) != type)
        return false;
    // Pings carry the short header, without address and subaddress.
    return BMC::get_Packet_Header_Length(packet) < BMC::packet_header_length ||
           BMC::get_Packet_Subaddress(packet) == subaddress;
}
