// orvel-bmc: plays the BMC on the host's serial line, a serial device or the
// simulated board. Prints every frame in both directions as one line, answers
// the host's pings that ask for it, and sends pings, reads and writes on
// request.

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "BMC_data_protocol.h"
#include "BMC_data_protocol_read_write.h"
#include "bmc_command.h"
#include "bmc_line.h"
#include "frame_reader.h"
#include "frame_text.h"
#include "tool_output.h"
#include "unique_fd.h"

using namespace BMC;

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* program_name = "orvel-bmc";
constexpr int exit_failure = 1;
constexpr int exit_usage = 2;
// A frame that pauses this long is cut short, as the host's port does.
constexpr long frame_gap_ms = 1500;
// The host raises "cpu uart ready" only while it handles a frame.
constexpr long gpio_sample_ms = 10;
// How often a hung-up line is looked at again.
constexpr long hang_up_check_ms = 250;
// The longest that send_Packet waits for room on the line. The single thread handles nothing else
// in that time.
constexpr long send_timeout_ms = 1000;
// Applies to the part of the script still without its newline, which bounds the memory that
// endless input can take.
constexpr size_t max_script_line_length = 4096;

// A raw string, so the backslashes print as they stand. It repeats values set elsewhere, which
// have to change together: 1.5 s is frame_gap_ms, 10 ms is gpio_sample_ms, and statuses 1 and 2
// are the exit constants.
const char help_text[] = R"(Usage: orvel-bmc (--sim | --device PATH) [OPTION...] [COMMAND...]

Plays the BMC on the host's serial line. Prints every frame in both
directions as one line, answers the host's PINGs that ask for a response,
and sends the pings, reads and writes it is given.

Line (choose one):
  --sim                the simulated board: the pty master is the inherited
                       descriptor whose number is in ORVEL_SIM_PTY_FD, and the
                       GPIO chip is the file $ORVEL_GPIO_SIM_DIR/gpiochip0
                       (line 4 "cpu uart ready", line 5 "bmc uart ready")
  --device PATH        a serial device, set to 19200 baud, 8 data bits, no
                       parity, 1 stop bit, raw, no flow control, modem lines
                       ignored

Options:
  --duration SECONDS   exit after this long (fractions allowed); 0, the
                       default, runs until SIGINT or SIGTERM
  --node N             node id of the frames it sends: BMC (0, the default),
                       PEC_1 ... PEC_32, or 0-127
  --bmc-ready high|low level held on "bmc uart ready" (--sim only); the
                       default low lets the host transmit
  -h, --help           this text

Commands: each argument after the options is one command; with none, the
commands are read from standard input, one per line ('#' starts a comment
line). All command arguments are checked before the first is run, and each
script line before it is run; a bad one ends orvel-bmc with status 2.
  ping [rr]                        send a PING
  read ADDRESS SUBADDRESS [rr]     send a READ
  write ADDRESS SUBADDRESS TYPE VALUE... [rr]
                                   send a WRITE of one or more values
  respond on|off                   answer the host's PINGs that ask for a
                                   response with a PING_RESPONSE (default on)
  bmc-ready high|low               drive "bmc uart ready" (--sim only)
  wait SECONDS                     pause the commands; printing goes on
  quit                             exit now, status 0
  rr sets the response-require flag.
  ADDRESS: DESCRIPTION, HOTSWAP, POWER, PSU, FAN, STATUS, BRIDGE1 ... BRIDGE8,
    NETWORK, BOOT, DISPLAY, USER_MANAGEMENT, or 0-255.
  SUBADDRESS: under DESCRIPTION a name with or without the
    SUBADDRESS_DESCRIPTION_ prefix (OS, IP_ADDRESS, DISK_COUNT, ...);
    otherwise 0-255.
  TYPE: UINT8 INT8 UINT16 INT16 UINT32 INT32 UINT64 INT64 FLOAT DOUBLE STRING.
    Numbers are sent little-endian, as the host does. STRING values are joined
    by single spaces and sent with a terminating zero byte; a value in double
    quotes keeps its spaces and takes the escapes \" \\ \0 \n \r \t \xHH.
  Names are case-insensitive; numbers are decimal or 0x hex.

Output: one line per event on standard output, flushed at once.
  HOST->BMC / BMC->HOST TIME len=L node=N bc=0|1 type=T rr=0|1 data_type=D
      address=A subaddress=S data=...
    Fields that the frame's length does not reach are left out. data: STRING
    text in quotes with the escapes above (a trailing \0 is the terminating
    zero byte), numbers comma-separated, <hex bytes> when the frame is
    malformed (no such data type, a length that is not a whole number of
    elements, or packet type 7).
  HOST->BMC TIME cut short (REASON): N bytes <hex bytes>
    a frame that stopped for 1.5 s before its length was reached; reading
    goes on with the next byte.
  GPIO TIME cpu uart ready=high|low   (sampled every 10 ms; --sim)
  GPIO TIME bmc uart ready=high|low   (as set; --sim)
  LINE TIME ...   the line opened, hung up, or came back. When the other end
    closes the line, orvel-bmc says so once and keeps waiting for it.
  Messages go to standard error. A standard input, output or error that is
  closed at the start is opened on /dev/null first, so the line never takes
  its place.

Exit status: 0 at the end of --duration, on SIGINT, SIGTERM or quit; 2 for a
bad option or command, or a line or GPIO chip that cannot be used; 1 when
standard output cannot be written (a full disk, or a reader that has gone,
as after "| head": orvel-bmc ends at once, with the reason on standard
error, and is never ended by SIGPIPE) or on an unexpected system error.

Examples:
  Simulated board (run by the sandbox launcher, which sets both variables):
    orvel-bmc --sim
    orvel-bmc --sim 'ping rr' 'read description ip_address' 'wait 5' \
        'bmc-ready high'
    printf 'write description os string "Debian 12"\nwait 1\nquit\n' |
        orvel-bmc --sim
  A board's UART through a USB-serial adapter:
    orvel-bmc --device /dev/ttyUSB0
    orvel-bmc --device /dev/ttyUSB0 --duration 60 'read description os' \
        'write description memo string "rack 4"'
)";

struct Options {
    std::string device;
    bool sim = false;
    bool help = false;
    long duration_ms = 0;
    NODE_ID node_id = BMC::BMC;
    bool bmc_ready_high = false;
    // Kept apart from the level because low is also the default: "--bmc-ready low" without --sim
    // must be refused as well.
    bool bmc_ready_given = false;
    // When empty, Peer reads its commands from standard input instead.
    std::vector<std::string> command_lines;
};

// Local wall-clock time, for the printed lines only; the timers run on the steady Clock, which
// setting the time does not disturb.
std::string get_Clock_Text()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    char text[32];
    // Whole milliseconds, cut and not rounded: 987654321 ns prints as 987.
    snprintf(text, sizeof text, "%02d:%02d:%02d.%03ld", local.tm_hour, local.tm_min, local.tm_sec,
             now.tv_nsec / 1000000);
    return text;
}

// Returns the status it was given, so that a caller can report and return in one statement.
int print_Error(int status, const std::string& message)
{
    fprintf(stderr, "%s: %s\n", program_name, message.c_str());
    return status;
}

const char* get_Level_Text(bool high) { return high ? "high" : "low"; }

// The last two branches take --bmc-ready for granted. A name added to valued in get_Options needs
// its own branch before them.
bool set_Option(const std::string& name, const std::string& value, Options* options, std::string* error)
{
    if (name == "--device") {
        options->device = value;
    } else if (name == "--duration") {
        if (!get_Seconds_Value(value, &options->duration_ms)) {
            *error = "--duration needs a number of seconds, not \"" + value + "\"";
            return false;
        }
    } else if (name == "--node") {
        if (!get_Node_Value(value, &options->node_id)) {
            *error = "--node needs BMC, PEC_1 ... PEC_32 or 0-127, not \"" + value + "\"";
            return false;
        }
    } else if (value == "high" || value == "low") { // --bmc-ready
        options->bmc_ready_high = value == "high";
        options->bmc_ready_given = true;
    } else {
        *error = "--bmc-ready needs high or low, not \"" + value + "\"";
        return false;
    }
    return true;
}

// Valued options take the next argument; the "--name=value" form is not split, so "--node=3" is an
// unknown option. Commands may stand between options, as anything that does not start with "-" is
// one.
bool get_Options(int argc, char** argv, Options* options, std::string* error)
{
    static const char* const valued[] = {"--device", "--duration", "--node", "--bmc-ready"};
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.empty() || arg[0] != '-') {
            options->command_lines.push_back(arg);
        } else if (arg == "-h" || arg == "--help") {
            options->help = true;
        } else if (arg == "--sim") {
            options->sim = true;
        } else if (std::find(std::begin(valued), std::end(valued), arg) == std::end(valued)) {
            *error = "unknown option \"" + arg + "\" (see --help)";
            return false;
        } else if (i + 1 == argc) {
            *error = arg + " needs a value";
            return false;
        } else if (!set_Option(arg, argv[++i], options, error)) {
            return false;
        }
    }
    if (options->help)
        return true;
    // One test for two mistakes: the sides are equal when both --sim and a device were given
    // (true, true) and when neither was (false, false).
    if (options->sim == !options->device.empty()) {
        *error = options->sim ? "--sim and --device exclude each other"
                              : "choose the line: --sim or --device PATH";
        return false;
    }
    if (options->bmc_ready_given && !options->sim) {
        *error = "--bmc-ready drives a simulated line and needs --sim";
        return false;
    }
    return true;
}

// 0 a command, 1 nothing to do, 2 a bad line (reported).
uint8_t get_Checked_Command(const std::string& line, bool sim, Bmc_Command* command)
{
    std::string error;
    const uint8_t result = get_Command(line, sim, command, &error);
    if (result == 2)
        print_Error(exit_usage, "bad command \"" + line + "\": " + error);
    return result;
}

// A global because a signal handler is given nothing but the signal number.
int signal_write_fd = -1;

void handle_Stop_Signal(int)
{
    // The signal can arrive between a failing call and the look at its errno, so the handler must
    // leave errno as it found it.
    const int saved = errno;
    const char byte = 1;
    const ssize_t ignored = write(signal_write_fd, &byte, 1); // a full pipe already holds a stop
    (void)ignored;
    errno = saved;
}

// SIGINT and SIGTERM become readable bytes on *read_end.
bool set_Stop_Signals(Unique_Fd* read_end, Unique_Fd* write_end)
{
    int fds[2];
    // O_NONBLOCK keeps the handler from blocking on a full pipe.
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    read_end->reset(fds[0]);
    write_end->reset(fds[1]);
    // Set before the handlers are installed, since a signal may arrive as soon as sigaction
    // returns.
    signal_write_fd = fds[1];
    struct sigaction action {};
    action.sa_handler = handle_Stop_Signal;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a write stuck on the line gives way to the signal.
    return sigaction(SIGINT, &action, nullptr) == 0 && sigaction(SIGTERM, &action, nullptr) == 0;
}

// Rounded up, so that a timer is due when poll returns; clamped to poll's range.
int get_Ms_Until(Clock::time_point now, Clock::time_point then)
{
    // 0.2 ms become 1, so poll does not return too early and spin. A time already past gives 0,
    // and one too far off gives INT_MAX, after which the timeout is simply worked out again.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(then - now).count();
    return static_cast<int>(std::clamp<decltype(ms)>(ms, 0, INT_MAX));
}

// The running tool: one thread, one poll loop, the only writer of the line.
class Peer {
public:
    // options is kept by reference and must outlive the Peer; the descriptors and the chip are
    // borrowed, not closed here. chip is null for a real device.
    Peer(const Options& options, int line_fd, gpio_sim::Chip* chip, int stop_fd,
         std::deque<Bmc_Command> commands)
        : options(options), line_fd(line_fd), chip(chip), stop_fd(stop_fd), commands(std::move(commands)),
          reading_script(options.command_lines.empty())
    {
    }

    // Alternates between running the commands that are due and waiting for events, until status is
    // no longer negative. Everything that ends the run does so by setting status, so steps that
    // print or run commands are followed by a test of it.
    int run()
    {
        if (!reader.init())
            return print_Error(exit_failure, std::string("pipe: ") + strerror(errno));
        start = Clock::now();
        print_Line("LINE", options.sim ? "simulated board, pty descriptor " + std::to_string(line_fd)
                                       : options.device + " at 19200 baud 8N1");
        if (status >= 0)
            return status;
        if (chip != nullptr) {
            // The chosen level is driven before any command runs. The first sample of "cpu uart
            // ready" is printed unconditionally as the starting point; after that sample_Cpu_Ready
            // prints changes.
            set_Bmc_Ready(options.bmc_ready_high);
            cpu_ready = chip->get_Value(cpu_ready_gpio_line);
            print_Line("GPIO", std::string(cpu_ready_gpio_label) + "=" + get_Level_Text(cpu_ready));
        }
        while (status < 0) {
            // Commands come first, so one given on the command line starts without waiting for an
            // event; a quit among them must then skip the poll, which could block for long.
            run_Commands();
            if (status < 0)
                wait_For_Events();
        }
        return status;
    }

private:
    // One event, one write on the line-buffered standard output. The first
    // that fails ends the run: what the tool does next would be seen by no one.
    void print_Line(const char* tag, const std::string& text)
    {
        if (output.print("%s %s %s\n", tag, get_Clock_Text().c_str(), text.c_str()))
            return;
        std::string reason;
        output.is_Written(&reason);
        end_Without_Output(reason);
    }

    // Reports the loss once, though several prints may fail before the loop sees status. It also
    // replaces a 0 already decided, for example when the last line printed at the end of
    // --duration fails.
    void end_Without_Output(const std::string& reason)
    {
        if (output_lost)
            return;
        output_lost = true;
        status = print_Error(exit_failure, "cannot write to standard output: " + reason);
    }

    void run_Commands()
    {
        // A wait command stops the loop with the rest still queued; run_Timers clears waiting when
        // the time is up, and the next round goes on from there.
        while (status < 0 && !waiting && !commands.empty()) {
            const Bmc_Command command = commands.front();
            commands.pop_front();
            run_Command(command);
        }
    }

    void run_Command(const Bmc_Command& command)
    {
        Packet packet;
        switch (command.kind) {
        case Bmc_Command::RESPOND:
            respond = command.enable;
            break;
        case Bmc_Command::BMC_READY:
            set_Bmc_Ready(command.enable);
            break;
        case Bmc_Command::WAIT:
            waiting = true;
            // Counted from the moment the command runs: 'wait 5' 'ping' sends the ping 5 seconds
            // after the wait was reached, however long the commands before it took.
            wait_end = Clock::now() + std::chrono::milliseconds(command.wait_ms);
            break;
        case Bmc_Command::QUIT:
            status = 0;
            break;
        // The kinds that send a frame: ping, read and write.
        default:
            init_Command_Packet(command, options.node_id, &packet);
            send_Packet(packet);
        }
    }

    // Uses chip without a test, so it may run only with --sim. run checks the chip itself, and
    // get_Command is told of sim when it parses a bmc-ready command.
    void set_Bmc_Ready(bool high)
    {
        chip->set_Pull(bmc_ready_gpio_line, high);
        print_Line("GPIO", std::string(bmc_ready_gpio_label) + "=" + get_Level_Text(high));
    }

    void send_Packet(const Packet& packet)
    {
        // A peer that has stopped reading must not stall the tool.
        pollfd writable = {line_fd, POLLOUT, 0};
        // A timeout, an interrupting signal and a line that is hung up all end here. The frame is
        // reported and dropped, not kept for later.
        if (poll(&writable, 1, send_timeout_ms) <= 0 || !(writable.revents & POLLOUT)) {
            print_Line("BMC->HOST", "not sent (the line takes no data): " + get_Frame_Text(packet));
            return;
        }
        const uint8_t result = set_Packet_Write(line_fd, packet);
        if (result == 0)
            print_Line("BMC->HOST", get_Frame_Text(packet));
        else
            print_Line("BMC->HOST", std::string(result == 1 ? "header" : "data") +
                                        " write failed: " + get_Frame_Text(packet));
    }

    void handle_Frame(const Packet& packet)
    {
        print_Line("HOST->BMC", get_Frame_Text(packet));
        // The reply carries no data and goes out before the next frame is taken from the reader,
        // so replies keep the order of the pings.
        if (respond && get_Packet_Type(packet) == PING && get_Packet_Response_Require_Flag(packet)) {
            Packet reply;
            init_Packet(&reply, options.node_id, false, PING_RESPONSE, false, DESCRIPTION, 0, UINT8, nullptr,
                        0);
            send_Packet(reply);
        }
    }

    // For a frame that will get no more bytes, after the gap or on a hang-up. Both callers first
    // check that the reader holds something.
    void take_Cut_Frame()
    {
        std::vector<uint8_t> bytes;
        const uint8_t result = reader.get_Cut_Frame(&bytes);
        print_Line("HOST->BMC", get_Cut_Frame_Text(result, bytes.data(), bytes.size()));
    }

    void handle_Line_Event(short events)
    {
        // Input comes before a hang-up reported in the same event: the last bytes are still read
        // and printed, and the hang-up is dealt with on a later poll.
        if (events & POLLIN) {
            uint8_t bytes[4096];
            const ssize_t count = read(line_fd, bytes, sizeof bytes);
            if (count > 0) {
                reader.add_Bytes(bytes, static_cast<size_t>(count));
                // Restarted by each read, so the gap counts from the latest bytes and not from the
                // start of the frame: a frame arriving in pieces 1 s apart is not cut.
                last_byte = Clock::now();
                Packet packet;
                // One read can hold several frames, so all complete ones are taken out; the
                // beginning of the next stays in the reader until more bytes come.
                while (reader.get_Frame(&packet))
                    handle_Frame(packet);
                return;
            }
            if (count < 0 && (errno == EINTR || errno == EAGAIN))
                return;
        } else if (!(events & (POLLHUP | POLLERR | POLLNVAL))) {
            return;
        }
        // End of file or an error: the other end has gone.
        if (!reader.is_Empty())
            take_Cut_Frame();
        // From here on wait_For_Events leaves the line out of its poll, and only check_Line_Back
        // looks at it.
        hung_up = true;
        next_hang_up_check = Clock::now() + std::chrono::milliseconds(hang_up_check_ms);
        print_Line("LINE", "hung up: the other end closed the line; waiting for it to come back");
    }

    // A hung-up line reports itself on every poll, so it is looked at only
    // now and then until it clears.
    void check_Line_Back(Clock::time_point now)
    {
        pollfd line = {line_fd, POLLIN, 0};
        // The timeout of 0 makes this a look and not a wait. The line counts as back once none of
        // the three flags is reported, even if no data has come yet; a failed poll counts as still
        // hung up.
        if (poll(&line, 1, 0) >= 0 && !(line.revents & (POLLHUP | POLLERR | POLLNVAL))) {
            hung_up = false;
            print_Line("LINE", "back: the other end opened the line");
        } else {
            next_hang_up_check = now + std::chrono::milliseconds(hang_up_check_ms);
        }
    }

    void add_Script_Line(const std::string& line)
    {
        Bmc_Command command;
        // Result 1, a line with nothing to do, adds no command. On 2 the error is already printed,
        // so only the status remains to be set.
        const uint8_t result = get_Checked_Command(line, options.sim, &command);
        if (result == 2)
            status = exit_usage;
        else if (result == 0)
            commands.push_back(command);
    }

    void handle_Script_Input()
    {
        char chunk[4096];
        const ssize_t count = read(STDIN_FILENO, chunk, sizeof chunk);
        if (count < 0 && (errno == EINTR || errno == EAGAIN))
            return;
        // The end of the input, or a read error, closes the script but not the tool, which goes on
        // printing frames. A last line without a newline still counts as a command.
        if (count <= 0) {
            reading_script = false;
            if (!script_part.empty())
                add_Script_Line(script_part);
            return;
        }
        script_part.append(chunk, static_cast<size_t>(count));
        size_t newline;
        // Chunks need not end at a line: "ping\nwa" followed by "it 5\n" gives "ping" at once and
        // "wait 5" after the second read. The status test stops at the first bad line.
        while (status < 0 && (newline = script_part.find('\n')) != std::string::npos) {
            add_Script_Line(script_part.substr(0, newline));
            script_part.erase(0, newline + 1);
        }
        if (status < 0 && script_part.size() > max_script_line_length)
            status = print_Error(exit_usage, "bad command: a script line longer than " +
                                                 std::to_string(max_script_line_length) + " bytes");
    }

    void sample_Cpu_Ready()
    {
        const bool level = chip->get_Value(cpu_ready_gpio_line);
        if (level != cpu_ready)
            print_Line("GPIO", std::string(cpu_ready_gpio_label) + "=" + get_Level_Text(level));
        cpu_ready = level;
    }

    // The time to the nearest active timer, or -1, for poll to wait without limit, when none is
    // active. With a GPIO sample due in 4 ms and a wait ending in 200 ms it gives 4.
    int get_Poll_Timeout(Clock::time_point now) const
    {
        int timeout = -1;
        // The time of an inactive timer may be stale or unset, so it is used only when active is
        // true.
        const auto consider = [&](bool active, Clock::time_point then) {
            const int ms = get_Ms_Until(now, then);
            if (active && (timeout < 0 || ms < timeout))
                timeout = ms;
        };
        // Each timer listed here needs its counterpart in run_Timers: one that is due but not
        // dealt with there would make the timeout 0 in every round and keep the loop spinning.
        consider(options.duration_ms > 0, start + std::chrono::milliseconds(options.duration_ms));
        consider(waiting, wait_end);
        consider(!reader.is_Empty(), last_byte + std::chrono::milliseconds(frame_gap_ms));
        consider(chip != nullptr, next_gpio_sample);
        consider(hung_up, next_hang_up_check);
        return timeout;
    }

    void run_Timers()
    {
        const Clock::time_point now = Clock::now();
        // Only sets the status; the other timers below still get their turn, so a cut frame or a
        // level change that is due is printed before the exit.
        if (options.duration_ms > 0 && now >= start + std::chrono::milliseconds(options.duration_ms))
            status = 0;
        if (waiting && now >= wait_end)
            waiting = false;
        if (!reader.is_Empty() && now >= last_byte + std::chrono::milliseconds(frame_gap_ms))
            take_Cut_Frame();
        if (chip != nullptr && now >= next_gpio_sample) {
            sample_Cpu_Ready();
            // Counted from now and not from the time it was due, so a delay, such as a slow send,
            // is not followed by a burst of samples.
            next_gpio_sample = now + std::chrono::milliseconds(gpio_sample_ms);
        }
        if (hung_up && now >= next_hang_up_check)
            check_Line_Back(now);
    }

    void wait_For_Events()
    {
        // Standard output is watched for its end alone: a pipe whose reader
        // has gone, a terminal hung up. A quiet line must not keep the tool
        // running for no one until its next event.
        pollfd fds[] = {{stop_fd, POLLIN, 0},
                        {hung_up ? -1 : line_fd, POLLIN, 0},
                        {reading_script ? STDIN_FILENO : -1, POLLIN, 0},
                        {STDOUT_FILENO, 0, 0}};
        // poll skips entries whose descriptor is negative, which is how a hung-up line and a
        // finished script are left out. After EINTR the revents are still 0, so the code falls
        // through to the timers.
        if (poll(fds, std::size(fds), get_Poll_Timeout(Clock::now())) < 0 && errno != EINTR) {
            status = print_Error(exit_failure, std::string("poll: ") + strerror(errno));
            return;
        }
        // Looked at first, so a stop signal ends the run with status 0 even while the line keeps
        // delivering data.
        if (fds[0].revents != 0) {
            status = 0;
            return;
        }
        // poll reports errors and hang-ups even with no events asked for, so any bit here means
        // that the output has ended.
        if (fds[3].revents != 0) {
            end_Without_Output("its reader has gone");
            return;
        }
        if (fds[1].revents != 0)
            handle_Line_Event(fds[1].revents);
        // Handling the line may have ended the run through a failed print; no more commands are
        // taken then.
        if (fds[2].revents != 0 && status < 0)
            handle_Script_Input();
        // Runs after the line has been read: bytes that were already waiting renew last_byte
        // first, so their frame is not cut as overdue.
        run_Timers();
    }

    const Options& options;
    const int line_fd;
    gpio_sim::Chip* const chip;
    const int stop_fd;
    std::deque<Bmc_Command> commands;
    bool reading_script;
    std::string script_part;
    Frame_Reader reader;
    Result_Output output;
    bool output_lost = false;
    int status = -1; // the exit status once the end is decided
    bool respond = true;
    bool waiting = false;
    bool hung_up = false;
    bool cpu_ready = false;
    Clock::time_point start;
    Clock::time_point wait_end;
    // Has a meaning only while the reader holds part of a frame.
    Clock::time_point last_byte;
    // Left at the clock's epoch, which is in the past, so the first sample is due in the first
    // round.
    Clock::time_point next_gpio_sample;
    Clock::time_point next_hang_up_check;
};

} // namespace

// Sets things up in an order that matters: the standard descriptors and signals first, then
// options and commands, and the line only when all of these are accepted. Descriptors, chip and
// options live here and outlast the Peer that borrows them.
int main(int argc, char** argv)
{
    // Before the line is opened: it must never become standard output, where
    // the decoded text would go onto the line, or standard input or error.
    if (!set_Standard_Descriptors_Open())
        return print_Error(exit_failure, std::string("cannot open /dev/null: ") + strerror(errno));
    if (!set_Broken_Pipe_As_Error())
        return print_Error(exit_failure, std::string("signals: ") + strerror(errno));
    // Line buffering must be set before the first output. Without it, output into a pipe or file
    // would be held back until a buffer fills.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    Options options;
    std::string error;
    if (!get_Options(argc, argv, &options, &error))
        return print_Error(exit_usage, error);
    if (options.help) {
        Result_Output output;
        std::string reason;
        output.print("%s", help_text);
        // The help is checked as well: it counts as printed only when standard output has really
        // taken it.
        if (!output.is_Written(&reason))
            return print_Error(exit_failure, "cannot write to standard output: " + reason);
        return 0;
    }
    std::deque<Bmc_Command> commands;
    // All commands are parsed before the line is opened, so a mistake in the third keeps the first
    // two from being sent.
    for (const std::string& line : options.command_lines) {
        Bmc_Command command;
        const uint8_t result = get_Checked_Command(line, options.sim, &command);
        if (result == 2)
            return exit_usage;
        if (result == 0)
            commands.push_back(command);
    }

    Unique_Fd line = options.sim ? get_Sim_Line(&error) : open_Serial_Device(options.device, &error);
    if (!line.is_Valid())
        return print_Error(exit_usage, error);
    // Stays null for a real device; Peer takes that as having no GPIO lines to drive or sample.
    std::unique_ptr<gpio_sim::Chip> chip;
    if (options.sim && !(chip = open_Sim_Chip(&error)))
        return print_Error(exit_usage, error);

    // Both ends stay open until main returns, since the handler writes to one while Peer polls the
    // other.
    Unique_Fd stop_read;
    Unique_Fd stop_write;
    if (!set_Stop_Signals(&stop_read, &stop_write))
        return print_Error(exit_failure, std::string("signals: ") + strerror(errno));
    Peer peer(options, line.get(), chip.get(), stop_read.get(), std::move(commands));
    return peer.run();
}
