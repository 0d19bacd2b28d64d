// orvel-hostd on a machine without the board: no serial port, no GPIO chip,
// no boot manager. It must still reach its banner and main loop, and stay up;
// a service manager is never told it is ready, so that it starts it again.
#include "daemon_process.h"
#include "notify_socket.h"
#include "test_util.h"

#include <chrono>
#include <fstream>
#include <sys/stat.h>
#include <thread>

namespace {

TEST_F(Temp_Dir_Test, DaemonRunsWithoutTheBoard)
{
    if (access("/dev/ttyAMA1", F_OK) == 0)
        GTEST_SKIP() << "this machine has the board's serial port";
    // A boot manager that fails at once: the daemon must not touch this
    // machine's boot entries.
    const std::string tools = path("tools");
    ASSERT_EQ(mkdir(tools.c_str(), 0755), 0);
    std::ofstream(tools + "/efibootmgr") << "#!/bin/sh\nexit 1\n";
    ASSERT_EQ(chmod((tools + "/efibootmgr").c_str(), 0755), 0);

    Notify_Socket manager(path("notify.sock"));
    ASSERT_TRUE(manager.is_Bound());
    Daemon_Process daemon(path("daemon.log"), {"PATH=" + tools + ":/usr/sbin:/usr/bin:/sbin:/bin",
                                               "NOTIFY_SOCKET=" + manager.name, "WATCHDOG_USEC=30000000"});
    ASSERT_GT(daemon.pid, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (read_File(path("daemon.log")).find("Tessark ORVEL Host Side Daemon") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::string log = read_File(path("daemon.log"));
    EXPECT_NE(log.find("Tessark ORVEL Host Side Daemon"), std::string::npos) << log;
    EXPECT_NE(log.find("[UART Packet] init_UART_BMC_Data_Protocol_fd: open() error"), std::string::npos)
        << log;
    // Two more cycles of the main loop.
    std::this_thread::sleep_for(std::chrono::seconds(4));
    EXPECT_TRUE(daemon.is_Running()) << read_File(path("daemon.log"));
    EXPECT_EQ(manager.receive_Now(), "") << "neither READY=1 nor a watchdog ping without the link";
}

} // namespace
