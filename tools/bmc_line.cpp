/*
 * Gets the descriptor and the GPIO chip that the tool runs on, or a one-line reason why it cannot.
 * A device path is opened, checked to be a terminal, configured and read back, and only then made
 * blocking and flushed. The simulated line is adopted from a number in the environment, so its
 * terminal settings are left as they are. Success is told by a valid handle; *error is written
 * only on failure.
 */
#include "bmc_line.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "frame_text.h"

namespace {

constexpr const char* sim_pty_env = "ORVEL_SIM_PTY_FD";

// 19200 baud, 8N1, raw, receiver on, modem lines ignored; a read returns as
// soon as a byte is in.
bool set_Serial_Settings(int fd, std::string* error)
{
    const tcflag_t control = CS8 | CREAD | CLOCAL;
    // All flags start at zero, so input, output and local processing are off (raw mode) and
    // parity, the second stop bit and hardware flow control stay off.
    termios settings{};
    settings.c_cflag = control;
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
    cfsetispeed(&settings, B19200);
    cfsetospeed(&settings, B19200);
    termios applied{};
    if (tcsetattr(fd, TCSANOW, &settings) != 0 || tcgetattr(fd, &applied) != 0) {
        *error = strerror(errno);
        return false;
    }
    // tcsetattr succeeds when any one setting took.
    const tcflag_t control_mask = CSIZE | CSTOPB | PARENB | CREAD | CLOCAL | CRTSCTS;
    if (cfgetispeed(&applied) != B19200 || cfgetospeed(&applied) != B19200 ||
        (applied.c_cflag & control_mask) != control || applied.c_iflag != 0 || applied.c_oflag != 0 ||
        applied.c_lflag != 0) {
        *error = "the device did not take them";
        return false;
    }
    return true;
}

} // namespace

Unique_Fd open_Serial_Device(const std::string& path, std::string* error)
{
    // Non-blocking: the open must not wait for a carrier before CLOCAL is set.
    Unique_Fd fd(open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.is_Valid()) {
        *error = "cannot open " + path + ": " + strerror(errno);
        return fd;
    }
    std::string reason;
    if (!isatty(fd.get())) {
        *error = path + " is not a serial device (not a terminal)";
    } else if (!set_Serial_Settings(fd.get(), &reason)) {
        *error = "cannot set " + path + " to 19200 baud 8N1 raw: " + reason;
    } else if (fcntl(fd.get(), F_SETFL, fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK) != 0) {
        *error = "cannot make " + path + " blocking: " + strerror(errno);
    } else {
        // Bytes that came in before the settings took effect may have been read at another speed,
        // so both queues are emptied.
        tcflush(fd.get(), TCIOFLUSH);
        return fd;
    }
    return Unique_Fd();
}

Unique_Fd get_Sim_Line(std::string* error)
{
    const char* const text = getenv(sim_pty_env);
    uint64_t number = 0;
    if (text == nullptr) {
        *error = std::string(sim_pty_env) + " is not set (--sim runs under the sandbox launcher)";
        return Unique_Fd();
    }
    // The INT_MAX limit keeps the cast in range; text that is not a number becomes -1 and fails
    // the next test.
    const int fd = get_Unsigned_Value(text, INT_MAX, &number) ? static_cast<int>(number) : -1;
    if (fd < 0 || fcntl(fd, F_GETFD) < 0 || !isatty(fd)) {
        *error = std::string(sim_pty_env) + "=\"" + text + "\" is not an open terminal descriptor";
        return Unique_Fd();
    }
    // Ours from here: closed on exit and not passed on.
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    return Unique_Fd(fd);
}

std::unique_ptr<gpio_sim::Chip> open_Sim_Chip(std::string* error)
{
    const char* const dir = getenv(gpio_sim::dir_env);
    if (dir == nullptr) {
        *error = std::string(gpio_sim::dir_env) + " is not set (--sim runs under the sandbox launcher)";
        return nullptr;
    }
    const std::string path = std::string(dir) + "/" + get_Board_GPIO_Chip_Name();
    struct stat status {};
    if (stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
        *error = "no simulated GPIO chip at " + path;
        return nullptr;
    }
    auto chip = std::make_unique<gpio_sim::Chip>(path);
    if (!chip->is_Open() || chip->get_Num_Lines() <= bmc_ready_gpio_line) {
        *error = "the simulated GPIO chip at " + path + " is unusable (lines 4 and 5 are needed)";
        return nullptr;
    }
    return chip;
}
