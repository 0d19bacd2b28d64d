#pragma once

// A test that plays the BMC on the simulated board (orvel-sandbox --tty
// --gpio): the pty master, GPIO chip 0, and the log of the code under test in
// a file. Shared by the link and the daemon tests.

#include "BMC_data_protocol_read_write.h"
#include "UART_BMC_packet_thread.h"
#include "board_wiring.h"
#include "gpio_sim_state.h"
#include "log.h"
#include "log_line.h"
#include "test_util.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <poll.h>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using Bytes = std::vector<uint8_t>;

constexpr unsigned int bmc_ready_line = bmc_ready_gpio_line;
constexpr unsigned int cpu_ready_line = cpu_ready_gpio_line;

inline Bytes frame_Of(const BMC::Packet& packet)
{
    Bytes frame = {packet.packet_length, packet.packet_control1, packet.packet_control2, packet.address,
                   packet.subaddress};
    frame.resize(BMC::get_Packet_Header_Length(packet));
    if (packet.data != nullptr)
        frame.insert(frame.end(), packet.data, packet.data + BMC::get_Packet_Data_Length(packet));
    return frame;
}

// The frame of a packet with text data (its NUL included) or none.
inline Bytes frame_For(BMC::NODE_ID node, BMC::PACKET_TYPE type, bool response_require, BMC::ADDRESS address,
                       uint8_t subaddress, const char* text = nullptr, bool broadcast = false)
{
    BMC::Packet packet;
    BMC::init_Packet(&packet, node, broadcast, type, response_require, address, subaddress, BMC::STRING, text,
                     text == nullptr ? 0 : static_cast<uint8_t>(strlen(text) + 1));
    return frame_Of(packet);
}

// A packet from the host to DESCRIPTION with text data and its NUL.
inline Bytes text_Frame(BMC::PACKET_TYPE type, uint8_t subaddress, const std::string& text)
{
    BMC::Packet packet;
    BMC::init_Packet(&packet, BMC::BMC, false, type, false, BMC::DESCRIPTION, subaddress, BMC::STRING,
                     text.c_str(), static_cast<uint8_t>(text.size() + 1));
    return frame_Of(packet);
}

template <typename T>
inline Bytes number_Frame(uint8_t subaddress, BMC::DATA_TYPE type, T value)
{
    BMC::Packet packet;
    BMC::init_Packet(&packet, BMC::BMC, false, BMC::WRITE, false, BMC::DESCRIPTION, subaddress, type, &value,
                     1);
    return frame_Of(packet);
}

// The host description as the daemon sends it; the fake lsblk lists two disks.
inline std::vector<Bytes> description_Frames(const std::string& os, const std::string& address,
                                             uint64_t memory, bool with_disks)
{
    std::vector<Bytes> frames = {
        text_Frame(BMC::WRITE, BMC::SUBADDRESS_DESCRIPTION_OS, os),
        text_Frame(BMC::WRITE, BMC::SUBADDRESS_DESCRIPTION_IP_ADDRESS, address),
        text_Frame(BMC::WRITE, BMC::SUBADDRESS_DESCRIPTION_CPU_PRUDCUT_NAME, "LX2160A"),
        number_Frame(BMC::SUBADDRESS_DESCRIPTION_MEMORY_SIZE, BMC::UINT64, memory),
    };
    if (with_disks) {
        frames.push_back(number_Frame(BMC::SUBADDRESS_DESCRIPTION_DISK_COUNT, BMC::UINT8, uint8_t{2}));
        frames.push_back(
            text_Frame(BMC::WRITE, BMC::SUBADDRESS_DESCRIPTION_DISK_NAME, "/dev/sda|/dev/nvme0n1"));
        frames.push_back(text_Frame(BMC::WRITE, BMC::SUBADDRESS_DESCRIPTION_DISK_SIZE, "238.5G|1.8T"));
    }
    return frames;
}

class Board_Test : public Temp_Dir_Test {
protected:
    void SetUp() override
    {
        Temp_Dir_Test::SetUp();
        const char* pty = getenv("ORVEL_SIM_PTY_FD");
        const char* gpio_dir = getenv(gpio_sim::dir_env);
        if (pty == nullptr || gpio_dir == nullptr)
            GTEST_SKIP() << "needs the simulated board (orvel-sandbox --tty --gpio)";
        master = atoi(pty);
        chip = std::make_unique<gpio_sim::Chip>(std::string(gpio_dir) + "/" + get_Board_GPIO_Chip_Name());
        ASSERT_TRUE(chip->is_Open());
        chip->set_Pull(bmc_ready_line, false);
        // Appending, so that a test can empty the file between steps.
        ASSERT_EQ(set_Log_Output_File(log_Path().c_str(), "a"), 0);
        drain_Master();
    }

    void TearDown() override
    {
        set_UART_BMC_Packet_Thread_Stop();
        // The only way back to the standard streams is a failing open.
        set_Log_Output_File("/nonexistent-dir/log", "w");
        if (HasFailure())
            printf("log:\n%s", read_File(log_Path()).c_str());
        chip.reset();
        Temp_Dir_Test::TearDown();
    }

    std::string log_Path() const { return path("test.log"); }

    void send_Bytes(const Bytes& bytes) const
    {
        ASSERT_EQ(write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    // The next frame written to the BMC, or an empty one after the deadline.
    Bytes read_Frame(std::chrono::milliseconds timeout = std::chrono::milliseconds(2000)) const
    {
        pollfd ready = {master, POLLIN, 0};
        if (poll(&ready, 1, static_cast<int>(timeout.count())) != 1)
            return {};
        BMC::Packet packet;
        if (get_Packet_Read(master, &packet) != 0)
            return {};
        return frame_Of(packet);
    }

    void drain_Master() const
    {
        while (!read_Frame(std::chrono::milliseconds(0)).empty()) {
        }
    }

    std::vector<std::string> log_Lines() const
    {
        std::vector<std::string> lines;
        std::istringstream text(read_File(log_Path()));
        std::string line;
        while (std::getline(text, line))
            lines.push_back(line);
        return lines;
    }

    bool wait_Log(const std::string& text,
                  std::chrono::milliseconds timeout = std::chrono::milliseconds(3000)) const
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        do {
            if (read_File(log_Path()).find(text) != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        } while (std::chrono::steady_clock::now() < deadline);
        return false;
    }

    // A line as log_Lines() gives it: without its line feed.
    static std::string log_Line(Log_Level level, const std::string& tag, const std::string& function,
                                const std::string& message)
    {
        const std::string line = get_Log_Line(level, tag, function, message);
        return line.substr(0, line.size() - 1);
    }
    static std::string error_Line(const std::string& tag, const std::string& function,
                                  const std::string& message)
    {
        return log_Line(Log_Level::ERROR, tag, function, message);
    }
    // An ERROR line up to the end of its message, or of the message's start.
    static std::string error_Prefix(const std::string& tag, const std::string& function,
                                    const std::string& message)
    {
        const std::string line = error_Line(tag, function, message);
        return line.substr(0, line.rfind("\x1b[0m"));
    }

    int master = -1;
    std::unique_ptr<gpio_sim::Chip> chip;
};
