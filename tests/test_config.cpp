// The board's identity. The serial number is read on the simulated board: each
// case binds its own /dev/mem (a sparse file holding the EEPROM window at
// 0x10000000, or something that fails) and runs config_probe there.

#include "config.h"

#include "log_line.h"
#include "sandbox_run.h"
#include "unique_fd.h"

#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>

namespace {

constexpr off_t eeprom_window_offset = 0x10000000;
constexpr size_t eeprom_window_size = 512;
constexpr off_t serial_number_offset = 80;

const std::string fopen_error = Log_Lines("Config").error("get_EEPROM_Config", "fopen() Error");
const std::string mmap_error = Log_Lines("Config").error("get_EEPROM_Config", "mmap() Error");

TEST(Config, ProductNameAndVersion)
{
    char buffer[32];
    memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(get_Config_Product_Name(buffer), 13);
    EXPECT_EQ(std::string(buffer, 15), std::string("Tessark ORVEL\0#", 15));

    memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(get_Config_Version(buffer), 6);
    EXPECT_EQ(std::string(buffer, 8), std::string("v1.1.1\0#", 8));
}

class Serial_Number : public Temp_Dir_Test {
protected:
    // A sparse file as large as the window's end, holding record at offset 80
    // of the window.
    std::string make_Memory(const std::string& record)
    {
        const std::string file = path("mem");
        Unique_Fd fd(open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        EXPECT_TRUE(fd.is_Valid());
        EXPECT_EQ(ftruncate(fd.get(), eeprom_window_offset + eeprom_window_size), 0);
        EXPECT_EQ(pwrite(fd.get(), record.data(), record.size(), eeprom_window_offset + serial_number_offset),
                  static_cast<ssize_t>(record.size()));
        return file;
    }

    // A unix socket: readable by its mode, but open() refuses it.
    std::string make_Socket()
    {
        const std::string file = path("socket");
        socket_fd.reset(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        strncpy(address.sun_path, file.c_str(), sizeof address.sun_path - 1);
        EXPECT_EQ(bind(socket_fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        return file;
    }

    // memory empty: no /dev/mem in the sandbox.
    Sandbox_Run read_Serial(const std::string& memory, unsigned int length)
    {
        std::vector<std::string> options;
        if (!memory.empty())
            options = {"--bind", memory + ":/dev/mem"};
        return run_In_Sandbox(options, {CONFIG_PROBE_PATH, std::to_string(length)}, path("err"));
    }

    Unique_Fd socket_fd;
};

TEST_F(Serial_Number, ReadFromTheEepromWindowAndCutToTheBuffer)
{
    const std::string long_serial(300, 'A');
    struct Case {
        const char* name;
        std::string record; // code byte and text
        unsigned int length;
        std::string printed; // result, blank, buffer and guard byte
    } cases[] = {
        {"serial number", std::string("USN12345\0", 9), 16, "7 SN12345\\0#########"},
        {"cut to the buffer", std::string("USN12345\0", 9), 4, "3 SN1\\0#"},
        {"one byte", std::string("USN12345\0", 9), 1, "0 \\0#"},
        {"no buffer", std::string("USN12345\0", 9), 0, "0 #"},
        // Longer than an 8-bit count can say.
        {"300 characters", "U" + long_serial + std::string(1, '\0'), 400,
         "300 " + long_serial + "\\0" + std::string(100, '#')},
        // The text runs to the window's end without a NUL.
        {"unterminated", "U" + std::string(431, 'B'), 512,
         "431 " + std::string(431, 'B') + "\\0" + std::string(81, '#')},
        {"other record", std::string("VSN12345\0", 9), 8, "3 N/A\\0#####"},
        {"other record, short buffer", std::string("VSN12345\0", 9), 3, "2 N/\\0#"},
    };
    for (const Case& c : cases) {
        const Sandbox_Run run = read_Serial(make_Memory(c.record), c.length);
        SKIP_WITHOUT_SANDBOX(run);
        EXPECT_EQ(run.status, 0) << c.name << ": " << run.err;
        EXPECT_EQ(run.out, c.printed + "\n") << c.name;
        EXPECT_EQ(run.err, "") << c.name;
    }
}

TEST_F(Serial_Number, NotAvailableWhenTheDeviceFails)
{
    struct Case {
        const char* name;
        std::string memory;
        std::string err;
    } cases[] = {
        {"no /dev/mem", "", ""},
        {"cannot be opened", make_Socket(), fopen_error},
        {"cannot be mapped", "/dev/null", mmap_error},
    };
    for (const Case& c : cases) {
        const Sandbox_Run run = read_Serial(c.memory, 8);
        SKIP_WITHOUT_SANDBOX(run);
        EXPECT_EQ(run.status, 0) << c.name << ": " << run.err;
        EXPECT_EQ(run.out, "3 N/A\\0#####\n") << c.name;
        EXPECT_EQ(run.err, c.err) << c.name;
    }
}

} // namespace
