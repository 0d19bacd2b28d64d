// orvel-hostd: started once at boot, runs until it is killed.
#include <csignal>
#include <cstdio>
#include <unistd.h>

#include "UART_BMC_packet_thread.h"
#include "config.h"
#include "efi_config.h"
#include "log.h"
#include "main.h"
#include "network.h"
#include "service_notify.h"
#include "source_revision.h"

static const char* const __log_tag = "main";

namespace {
constexpr unsigned int cycle_sleep_s = 2;
}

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
    Service_Watchdog watchdog(get_UART_BMC_Packet_Thread_Pass_Count);
    update_OS_Recovery_EFI_Entry();

    char version[16] = {};
    get_Config_Version(version);
    LOG_INFO("Tessark ORVEL Host Side Daemon %s [%s] - %s %s", version, ORVEL_SOURCE_REVISION, __DATE__,
             __TIME__);
    update_Broadcast_Packet(true);

    for (;;) {
        Network::update_Default_IP_Info();
        update_Broadcast_Packet(false);
        watchdog.update();
        sleep(cycle_sleep_s);
    }
}
