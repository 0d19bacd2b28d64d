// orvel-hostd: started once at boot, runs until it is killed.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <future>
#include <system_error>

#include "UART_BMC_packet_thread.h"
#include "config.h"
#include "efi_config.h"
#include "log.h"
#include "main.h"
#include "network.h"
#include "route_events.h"
#include "service_notify.h"
#include "source_revision.h"

static const char* const __log_tag = "main";

namespace {
constexpr std::chrono::seconds cycle_sleep(2);
// Firmware with a slow variable store can keep efibootmgr busy for minutes;
// a step still running after this long is hung, and only a restart helps.
constexpr std::chrono::minutes boot_entry_grace(10);

// The boot-entry step on a thread of its own, the watchdog fed while it runs;
// nothing else runs meanwhile.
void update_Boot_Entry(Service_Watchdog& watchdog)
{
    std::future<void> step;
    try {
        step = std::async(std::launch::async, [] { update_OS_Recovery_EFI_Entry(); });
    } catch (const std::system_error&) {
        // No thread to be had: the step runs here, unfed, as it always could.
        update_OS_Recovery_EFI_Entry();
        return;
    }
    watchdog.wait_For(step, cycle_sleep, boot_entry_grace);
}
} // namespace

int main(int, char**)
{
    // A write to a closed pipe must fail, not end the daemon.
    signal(SIGPIPE, SIG_IGN);
    setvbuf(stdout, nullptr, _IOLBF, 0);
    setvbuf(stderr, nullptr, _IOLBF, 0);

    // The link is the daemon's purpose: without it the service manager is
    // never told it is ready, so it fails the start and tries again.
    if (init_UART_BMC_Packet_Thread(BMC_Host_Received_Packet_Handler, BMC_Packet_Receive_Error_Handler) == 0)
        set_Service_Notify("READY=1");
    Service_Watchdog watchdog(get_UART_BMC_Packet_Thread_Pass_Count, get_UART_BMC_Packet_Thread_Waiting);
    update_Boot_Entry(watchdog);

    char version[16] = {};
    get_Config_Version(version);
    LOG_INFO("Tessark ORVEL Host Side Daemon %s [%s] - %s %s", version, ORVEL_SOURCE_REVISION, __DATE__,
             __TIME__);
    update_Broadcast_Packet(true);

    // Joined before the first cycle's check, so that no change falls
    // between the two unannounced.
    Route_Events route_events;
    for (;;) {
        Network::update_Default_IP_Info();
        update_Broadcast_Packet(false);
        watchdog.update();
        // The cycle sleeps 2 s after its work, as ever; a change the kernel
        // announces meanwhile is checked and described at once, without
        // moving the next cycle.
        const Route_Events::Clock::time_point cycle_end = Route_Events::Clock::now() + cycle_sleep;
        while (route_events.wait_Change(cycle_end)) {
            Network::update_Default_IP_Info();
            update_Changed_Broadcast_Packet();
        }
    }
}
