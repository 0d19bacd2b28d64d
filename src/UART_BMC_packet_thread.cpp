#include "UART_BMC_packet_thread.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <linux/serial.h>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "BMC_data_protocol_read_write.h"
#include "board_wiring.h"
#include "linux_gpio.h"
#include "list.h"
#include "log.h"
#include "queue.h"
#include "system_tick.h"
#include "unique_fd.h"

static const char* const __log_tag = "UART Packet";

namespace {

std::atomic<bool> thread_start_flag{false};
std::atomic<bool> thread_stop_request_flag{false};
// Passes of the link loop, and whether the thread waits for work: a
// supervisor sees from them that the thread is not stuck.
std::atomic<uint32_t> thread_pass_count{0};
std::atomic<bool> thread_waiting_flag{false};
pthread_t thread;

// The start handshake: the thread reports once, when it serves or when it
// ends without starting, and the starting caller sleeps until it does.
enum Start_Report : uint8_t { START_PENDING, START_SERVING, START_FAILED };
std::mutex start_report_mutex;
std::condition_variable start_report_signal;
Start_Report start_report = START_PENDING;

// Wakes the sleeping link thread for a queued packet or a stop. The thread
// opens and closes it; others write to it under the mutex, so that they
// never write to a number closed and given to another file.
std::mutex wake_fd_mutex;
Unique_Fd wake_fd;
thread_local bool on_link_thread = false;

int (*BMC_Receive_Packet_Handler)(const BMC::Packet&) = nullptr;
int (*BMC_Receive_Packet_Error_Handler)(BMC::Packet*, uint8_t) = nullptr;

const char* const uart_node_path = board_uart_path;
Unique_Fd uart_bmc_data_packet_fd;

// Queued and awaited packets belong to the link. They enter the containers
// only through give_To, and leave them only through take_TX_Packet and
// take_Awaited_Request, which hand them on to be released by their owner.
Queue<BMC::Packet*> TX_queue;
pthread_mutex_t TX_queue_mutex = PTHREAD_MUTEX_INITIALIZER;
List<Transmit_Packet_Dataset*> transmitted_packet_list;
pthread_mutex_t transmitted_packet_list_mutex = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t RX_packet_handler_mutex = PTHREAD_MUTEX_INITIALIZER;

clock_t last_scan_tick = 0;

constexpr int epoll_max_events = 5;
// A pass waits only as long as nothing is due: an edge of the BMC's line,
// bytes on the port or a queued packet wake it. Without a way to be woken
// for the queue or the line it looks every poll_period_ms.
constexpr clock_t poll_period_ms = 20;
constexpr clock_t timeout_scan_period_ms = 500;
// Frames read in one pass before transmit and time-out work get their turn;
// what is left is read in the next pass without waiting. A pass takes no
// further frame once its reading has lasted this long, so that slow frames
// (stuttered in, or cut) hold transmission for one frame at most.
constexpr int max_frames_per_pass = 8;
constexpr clock_t max_receive_ms_per_pass = 20;
// A whole frame takes 133 ms at 19200 baud; one still short this long after
// its length byte is cut, however its bytes trickle in.
constexpr int frame_timeout_ms = 1500;

// The loop's steps log under the thread's name.
const char* const thread_function = "UART_BMC_Packet_Thread";

// A line that sends garbage would otherwise give an error line per frame, up
// to 1920 a second at 19200 baud.
constexpr uint32_t receive_error_lines_per_second = 10;
Log_Limit receive_error_log_limit(receive_error_lines_per_second, get_System_Tick);

bool is_Response_Type(BMC::PACKET_TYPE type)
{
    return type == BMC::ERROR || type == BMC::PING_RESPONSE || type == BMC::READ_RESPONSE ||
           type == BMC::WRITE_RESPONSE;
}

// Stores item with store (the container's add); the container owns it on 0,
// otherwise it stays with item.
template <typename T, typename Store>
uint8_t give_To(std::unique_ptr<T>& item, Store store)
{
    const uint8_t result = store(item.get());
    if (result == 0)
        item.release();
    return result;
}

// The oldest queued packet, or null (*result non-zero) when none came out.
std::unique_ptr<BMC::Packet> take_TX_Packet(uint8_t* result)
{
    BMC::Packet* packet = nullptr;
    *result = TX_queue.Dequeue(&packet);
    return std::unique_ptr<BMC::Packet>(packet);
}

// Removes the awaited request at index; the list's lock is held.
std::unique_ptr<Transmit_Packet_Dataset> take_Awaited_Request(uint32_t index)
{
    std::unique_ptr<Transmit_Packet_Dataset> request(transmitted_packet_list[index]);
    transmitted_packet_list.remove_Data(index, true);
    return request;
}

// Drops what is queued and awaited, when the link stops or starts afresh.
void release_Link_Packets()
{
    // Each is released as it comes out.
    uint8_t result = 0;
    while (take_TX_Packet(&result) != nullptr) {
    }
    transmitted_packet_list.set_Manual_Lock(true);
    while (transmitted_packet_list.get_Count() > 0)
        take_Awaited_Request(0);
    transmitted_packet_list.set_Manual_Lock(false);
}

// Low latency makes the driver hand each received byte on at once. Ports
// without the serial settings request (a pty) are left as they are.
void set_Low_Latency(int fd)
{
    serial_struct serial = {};
    if (ioctl(fd, TIOCGSERIAL, &serial) != 0)
        return;
    serial.flags |= ASYNC_LOW_LATENCY;
    ioctl(fd, TIOCSSERIAL, &serial);
}

void init_UART_BMC_Data_Protocol_fd()
{
    uart_bmc_data_packet_fd.reset();
    // Close-on-exec: the shell commands the daemon runs must not hold the port.
    uart_bmc_data_packet_fd.reset(open(uart_node_path, O_RDWR | O_NOCTTY | O_SYNC | O_CLOEXEC));
    const int fd = uart_bmc_data_packet_fd.get();
    if (fd < 0)
        LOG_ERROR("open() error");

    termios settings = {};
    settings.c_cflag = B19200 | CS8 | CREAD | CLOCAL;
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 15;
    if (tcsetattr(fd, TCSANOW, &settings) != 0)
        LOG_ERROR("tcsetattr() error");
    set_Low_Latency(fd);
    tcflush(fd, TCIOFLUSH);
}

uint8_t get_UART_BMC_Packet_Read(BMC::Packet* packet)
{
    const int fd = uart_bmc_data_packet_fd.get();
    const uint8_t result = get_Packet_Read(fd, packet, frame_timeout_ms);
    if (result == 1)
        LOG_ERROR_LIMITED(receive_error_log_limit, "packet length read error, 0x%X", fd);
    else if (result == 2)
        LOG_ERROR_LIMITED(receive_error_log_limit, "packet header read error, 0x%X", fd);
    else if (result == 3)
        LOG_ERROR_LIMITED(receive_error_log_limit, "packet data read error, 0x%X", fd);
    return result;
}

uint8_t set_UART_BMC_Packet_Write(const BMC::Packet& packet)
{
    const int fd = uart_bmc_data_packet_fd.get();
    const uint8_t result = set_Packet_Write(fd, packet);
    if (result == 1)
        LOG_ERROR("packet header write error, 0x%X", fd);
    else if (result == 2)
        LOG_ERROR("packet data write error, 0x%X", fd);
    if (tcdrain(fd) != 0)
        LOG_ERROR("tcdrain() error");
    return result;
}

bool is_Same_Target(const BMC::Packet& a, const BMC::Packet& b)
{
    return BMC::get_Packet_Node_ID(a) == BMC::get_Packet_Node_ID(b) &&
           BMC::get_Packet_Address(a) == BMC::get_Packet_Address(b) &&
           BMC::get_Packet_Subaddress(a) == BMC::get_Packet_Subaddress(b);
}

// Removes the oldest awaited request that packet answers; true if one did.
bool get_Response_Packet_Matching(const BMC::Packet& packet)
{
    bool found = false;
    transmitted_packet_list.set_Manual_Lock(true);
    for (uint32_t i = 0; i < transmitted_packet_list.get_Count(); ++i) {
        if (is_Same_Target(transmitted_packet_list[i]->request_packet, packet)) {
            take_Awaited_Request(i);
            found = true;
            break;
        }
    }
    transmitted_packet_list.set_Manual_Lock(false);
    return found;
}

// From which tick the oldest awaited request may be dropped, with the scan
// run at most every timeout_scan_period_ms; false when none awaits. Requests
// are awaited in the order they left, all for one time-out, so the oldest
// expires first.
bool get_Scan_Due(clock_t* due_tick)
{
    transmitted_packet_list.set_Manual_Lock(true);
    const bool awaiting = transmitted_packet_list.get_Count() > 0;
    if (awaiting)
        *due_tick =
            std::max(transmitted_packet_list[0]->timeout_tick, last_scan_tick + timeout_scan_period_ms);
    transmitted_packet_list.set_Manual_Lock(false);
    return awaiting;
}

void update_Trasmitted_Packet_List()
{
    const clock_t tick = get_System_Tick();
    if (tick - last_scan_tick < timeout_scan_period_ms)
        return;
    last_scan_tick = tick;

    transmitted_packet_list.set_Manual_Lock(true);
    for (uint32_t i = 0; i < transmitted_packet_list.get_Count();) {
        Transmit_Packet_Dataset* request = transmitted_packet_list[i];
        if (request->timeout_tick > tick) {
            ++i;
            continue;
        }
        const BMC::Packet& packet = request->request_packet;
        LOG_ERROR("[ Timeout Packet Detected: list index: %d, node id: %d, address: %d, subaddress: %d ]",
                  static_cast<int>(i), BMC::get_Packet_Node_ID(packet), BMC::get_Packet_Address(packet),
                  BMC::get_Packet_Subaddress(packet));
        take_Awaited_Request(i);
    }
    transmitted_packet_list.set_Manual_Lock(false);
}

void dispatch_Packet(const BMC::Packet& packet)
{
    const bool accepted =
        !is_Response_Type(BMC::get_Packet_Type(packet)) || get_Response_Packet_Matching(packet);
    if (accepted && BMC_Receive_Packet_Handler != nullptr) {
        pthread_mutex_lock(&RX_packet_handler_mutex);
        BMC_Receive_Packet_Handler(packet);
        pthread_mutex_unlock(&RX_packet_handler_mutex);
        return;
    }
    LOG_ERROR_LIMITED_FROM(receive_error_log_limit, thread_function,
                           "[ Ignore Packet Detected: node id: %d, address: %d, subaddress: %d ]",
                           BMC::get_Packet_Node_ID(packet), BMC::get_Packet_Address(packet),
                           BMC::get_Packet_Subaddress(packet));
}

// One frame: the host line is high from the read until the packet is gone.
void receive_Packet(Linux_GPIO& cpu_ready_gpio)
{
    cpu_ready_gpio.set_Value(true);
    auto packet = std::make_unique<BMC::Packet>();
    if (get_UART_BMC_Packet_Read(packet.get()) == 0)
        dispatch_Packet(*packet);
    packet.reset();
    cpu_ready_gpio.set_Value(false);
}

bool get_Port_Has_Data()
{
    int count = 0;
    return ioctl(uart_bmc_data_packet_fd.get(), FIONREAD, &count) == 0 && count > 0;
}

// The port is watched edge-triggered, so one event may stand for several
// frames: read on while whole or partial frames wait in the driver, at most
// a pass's share. Returns whether bytes are still waiting.
bool receive_Packets(Linux_GPIO& cpu_ready_gpio)
{
    const clock_t start_tick = get_System_Tick();
    for (int i = 0; i < max_frames_per_pass; ++i) {
        receive_Packet(cpu_ready_gpio);
        if (!get_Port_Has_Data())
            return false;
        if (get_System_Tick() - start_tick >= max_receive_ms_per_pass)
            break;
    }
    return true;
}

bool get_TX_Queue_Has_Packet()
{
    if (TX_queue.set_Lock(true) != 0)
        return false;
    const bool has_packet = TX_queue.get_Count() > 0;
    TX_queue.set_Lock(false);
    return has_packet;
}

// A full list (or a lock that fails) leaves the request not awaited.
void await_Response(const BMC::Packet& packet)
{
    auto request = std::make_unique<Transmit_Packet_Dataset>();
    request->timeout_tick = get_System_Tick() + packet_response_timeout_ms;
    BMC::init_Packet(&request->request_packet, packet);
    give_To(request,
            [](Transmit_Packet_Dataset* item) { return transmitted_packet_list.add_Data(item, false); });
}

// A packet whose write failed is neither retried nor awaited.
void transmit_Packet()
{
    uint8_t result = 0;
    const std::unique_ptr<BMC::Packet> packet = take_TX_Packet(&result);
    if (result != 0 || packet == nullptr) {
        LOG_ERROR_FROM(thread_function, "TX queue dequeue error: %d", result);
        return;
    }
    if (set_UART_BMC_Packet_Write(*packet) == 0 && BMC::get_Packet_Response_Require_Flag(*packet))
        await_Response(*packet);
}

// A hung-up port stays readable: every later wake-up would report it again.
// It is read once more, which logs the failure, and is then no longer
// watched, so that the link stays quiet. Returns whether bytes still wait.
bool receive_From_Port(int epoll_fd, bool hung_up, Linux_GPIO& cpu_ready_gpio)
{
    if (get_Port_Has_Data())
        return receive_Packets(cpu_ready_gpio);
    if (hung_up) {
        receive_Packet(cpu_ready_gpio);
        epoll_ctl(epoll_fd, EPOLL_CTL_DEL, uart_bmc_data_packet_fd.get(), nullptr);
    }
    return false;
}

// The count of error lines held back, once their second is over (all of
// them when the link stops).
void report_Left_Out_Lines(bool all)
{
    const uint32_t left_out = receive_error_log_limit.get_Left_Out(all);
    if (left_out > 0)
        LOG_ERROR_FROM(thread_function, "received frame errors: %u more lines left out", left_out);
}

// What wakes a sleeping pass besides the port.
struct Wake_Sources {
    bool queue = false; // wake_fd: a queued packet, a stop
    bool line = false;  // the edges of the BMC's line
};

bool watch_Fd(int epoll_fd, int fd)
{
    if (fd < 0)
        return false;
    epoll_event event = {};
    event.events = EPOLLIN;
    event.data.fd = fd;
    return epoll_ctl(epoll_fd, EPOLL_CTL_ADD, fd, &event) == 0;
}

bool open_Wake_Fd(int epoll_fd)
{
    Unique_Fd fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!watch_Fd(epoll_fd, fd.get()))
        return false;
    const std::lock_guard<std::mutex> lock(wake_fd_mutex);
    wake_fd = std::move(fd);
    return true;
}

void close_Wake_Fd()
{
    const std::lock_guard<std::mutex> lock(wake_fd_mutex);
    wake_fd.reset();
}

void wake_Link_Thread()
{
    const std::lock_guard<std::mutex> lock(wake_fd_mutex);
    if (wake_fd.is_Valid())
        eventfd_write(wake_fd.get(), 1);
}

// Empties a wake-up other than the port, so that it wakes again only for
// new work. Edges that cannot be read would wake every pass: their
// descriptor is then no longer watched.
void clear_Wake_Up(int epoll_fd, int fd, Linux_GPIO& bmc_ready_gpio, Wake_Sources* watched)
{
    if (fd == wake_fd.get()) {
        eventfd_t count = 0;
        eventfd_read(fd, &count);
    } else if (fd == bmc_ready_gpio.get_Fd() && bmc_ready_gpio.clear_Events() != 0) {
        epoll_ctl(epoll_fd, EPOLL_CTL_DEL, fd, nullptr);
        watched->line = false;
    }
}

// How long a pass may sleep: until an awaited request may expire or a count
// of left-out lines is due, for ever when nothing is; while a source of work
// cannot wake it, at most poll_period_ms.
int get_Wait_Ms(const Wake_Sources& watched)
{
    const clock_t now = get_System_Tick();
    clock_t wait_ms = -1;
    auto wait_Until = [&](clock_t due_tick) {
        const clock_t left_ms = std::max<clock_t>(due_tick - now, 0);
        wait_ms = wait_ms < 0 ? left_ms : std::min(wait_ms, left_ms);
    };
    clock_t due_tick = 0;
    if (get_Scan_Due(&due_tick))
        wait_Until(due_tick);
    if (receive_error_log_limit.get_Left_Out_Due(&due_tick))
        wait_Until(due_tick);
    if (!watched.queue || (!watched.line && get_TX_Queue_Has_Packet()))
        wait_Until(now + poll_period_ms);
    return static_cast<int>(std::min<clock_t>(wait_ms, INT_MAX));
}

void run_Link_Loop(int epoll_fd, Linux_GPIO& bmc_ready_gpio, Linux_GPIO& cpu_ready_gpio, Wake_Sources watched)
{
    bool port_pending = false;
    bool port_hung_up = false;
    // After a write the next pass does not wait, so queued packets leave at
    // the line's speed; a pass that writes nothing may sleep again.
    bool transmitted = false;
    while (!thread_stop_request_flag.load()) {
        report_Left_Out_Lines(false);
        epoll_event events[epoll_max_events];
        const int timeout_ms = port_pending || transmitted ? 0 : get_Wait_Ms(watched);
        thread_waiting_flag.store(true);
        const int count = epoll_wait(epoll_fd, events, epoll_max_events, timeout_ms);
        thread_waiting_flag.store(false);
        thread_pass_count.fetch_add(1, std::memory_order_relaxed);
        if (count < 0 && errno != EINTR) {
            LOG_ERROR_FROM(thread_function, "epoll_wait() error, %s", strerror(errno));
            usleep(10000);
            continue;
        }

        bool port_ready = port_pending;
        for (int i = 0; i < count; ++i) {
            if (events[i].data.fd != uart_bmc_data_packet_fd.get()) {
                clear_Wake_Up(epoll_fd, events[i].data.fd, bmc_ready_gpio, &watched);
                continue;
            }
            port_ready = true;
            port_hung_up = port_hung_up || (events[i].events & (EPOLLHUP | EPOLLERR)) != 0;
        }
        if (port_ready)
            port_pending = receive_From_Port(epoll_fd, port_hung_up, cpu_ready_gpio);

        // The BMC holds its line low while it can receive; an unreadable
        // line reads low too.
        if (get_TX_Queue_Has_Packet() && !bmc_ready_gpio.get_Value()) {
            transmit_Packet();
            transmitted = true;
            continue;
        }
        transmitted = false;
        update_Trasmitted_Packet_List();
    }
}

void set_Start_Report(Start_Report report)
{
    {
        const std::lock_guard<std::mutex> lock(start_report_mutex);
        start_report = report;
    }
    start_report_signal.notify_all();
}

Start_Report wait_Start_Report()
{
    std::unique_lock<std::mutex> lock(start_report_mutex);
    start_report_signal.wait(lock, [] { return start_report != START_PENDING; });
    return start_report;
}

void* UART_BMC_Packet_Thread(void*)
{
    on_link_thread = true;
    Unique_Fd epoll_fd(epoll_create1(EPOLL_CLOEXEC));
    epoll_event event = {};
    event.events = EPOLLIN | EPOLLET;
    event.data.fd = uart_bmc_data_packet_fd.get();
    if (epoll_ctl(epoll_fd.get(), EPOLL_CTL_ADD, uart_bmc_data_packet_fd.get(), &event) != 0) {
        LOG_ERROR("epoll_ctl() error");
        uart_bmc_data_packet_fd.reset();
        set_Start_Report(START_FAILED);
        return reinterpret_cast<void*>(1);
    }

    Linux_GPIO bmc_ready_gpio(board_gpio_chip_number, bmc_ready_gpio_line, bmc_ready_gpio_label,
                              Linux_GPIO::IN, Linux_GPIO::BOTH, false);
    Linux_GPIO cpu_ready_gpio(board_gpio_chip_number, cpu_ready_gpio_line, cpu_ready_gpio_label,
                              Linux_GPIO::OUT, Linux_GPIO::NONE, true);
    Wake_Sources watched;
    watched.line = watch_Fd(epoll_fd.get(), bmc_ready_gpio.get_Fd());
    watched.queue = open_Wake_Fd(epoll_fd.get());

    TX_queue.init(queue_size);
    TX_queue.set_Lock_Control_Handler(set_Mutex_Lock, &TX_queue_mutex);

    thread_start_flag.store(true);
    LOG_INFO("thread start");
    cpu_ready_gpio.set_Value(false);
    set_Start_Report(START_SERVING);

    run_Link_Loop(epoll_fd.get(), bmc_ready_gpio, cpu_ready_gpio, watched);

    report_Left_Out_Lines(true);
    epoll_fd.reset();
    uart_bmc_data_packet_fd.reset();
    thread_start_flag.store(false);
    close_Wake_Fd();
    thread_stop_request_flag.store(false);
    release_Link_Packets();
    LOG_DEBUG("thread stop");
    return nullptr; // the lines are released here, host line first
}

} // namespace

uint8_t set_Mutex_Lock(bool enable, void* data)
{
    if (data == nullptr)
        return 1;
    auto* mutex = static_cast<pthread_mutex_t*>(data);
    if (enable)
        pthread_mutex_lock(mutex);
    else
        pthread_mutex_unlock(mutex);
    return 0;
}

uint8_t init_UART_BMC_Packet_Thread(int (*receive_packet_handler)(const BMC::Packet&),
                                    int (*packet_receive_error_handler)(BMC::Packet*, unsigned char))
{
    if (packet_receive_error_handler == nullptr)
        return 1;
    BMC_Receive_Packet_Handler = receive_packet_handler;
    // Kept for the daemon's interface; a failed frame read is reported by the
    // link's own log line, so nothing calls it.
    BMC_Receive_Packet_Error_Handler = packet_receive_error_handler;

    release_Link_Packets();
    transmitted_packet_list.init(queue_size);
    transmitted_packet_list.set_Lock_Control_Handler(set_Mutex_Lock, &transmitted_packet_list_mutex);

    init_UART_BMC_Data_Protocol_fd();
    receive_error_log_limit.reset();

    thread_start_flag.store(false);
    thread_stop_request_flag.store(false);
    set_Start_Report(START_PENDING);
    if (pthread_create(&thread, nullptr, UART_BMC_Packet_Thread, nullptr) != 0) {
        uart_bmc_data_packet_fd.reset();
        return 3;
    }

    if (wait_Start_Report() == START_FAILED) {
        pthread_join(thread, nullptr);
        return 2;
    }
    return 0;
}

uint8_t set_UART_BMC_Packet_Request(const BMC::Packet& request)
{
    if (!thread_start_flag.load())
        return 1;
    auto packet = std::make_unique<BMC::Packet>();
    BMC::init_Packet(packet.get(), request);
    if (give_To(packet, [](BMC::Packet* item) { return TX_queue.Enqueue(item); }) != 0)
        return 1;
    // The link thread itself (a callback's reply) looks at the queue before
    // it sleeps again.
    if (!on_link_thread)
        wake_Link_Thread();
    return 0;
}

void set_UART_BMC_Packet_Thread_Stop()
{
    if (!thread_start_flag.load())
        return;
    thread_stop_request_flag.store(true);
    wake_Link_Thread();
    pthread_join(thread, nullptr);
}

bool get_UART_BMC_Packet_Thread_Start_Flag() { return thread_start_flag.load(); }

Log_Limit& get_UART_BMC_Receive_Error_Log_Limit() { return receive_error_log_limit; }

uint32_t get_UART_BMC_Packet_Thread_Pass_Count() { return thread_pass_count.load(std::memory_order_relaxed); }

bool get_UART_BMC_Packet_Thread_Waiting() { return thread_waiting_flag.load(); }
