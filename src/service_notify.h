#pragma once

#include <chrono>
#include <cstdint>
#include <future>

// Notifications to the service manager that started the daemon, over the
// datagram socket it names in NOTIFY_SOCKET: a path, or an abstract name
// after '@'. Started any other way (the variable unset or empty), nothing is
// sent and nothing is logged.

// Sends one state text, such as "READY=1". 0 when sent or when there is no
// manager to tell; 1 when sending failed (logged).
uint8_t set_Service_Notify(const char* state);

// The manager's watchdog interval in microseconds (WATCHDOG_USEC), or 0 when
// there is none for this process: no manager, no interval, or an interval
// meant for another process (WATCHDOG_PID).
uint64_t get_Service_Watchdog_Usec();

// Feeds the manager's watchdog while neither of the daemon's threads is
// stuck. The main loop calls update() once per cycle, so its reaching the
// call is its own progress. The other thread sleeps while it has nothing to
// do: it is well if it sleeps now, or if its pass counter has moved since
// the previous call (it woke and went back to sleep or on to a new pass);
// busy in one pass since then, it is stuck. Either thread stuck stops the
// pings, and the manager then ends the daemon and starts it again.
class Service_Watchdog {
public:
    // get_pass_count: the other thread's pass counter, read here first;
    // get_waiting: whether it sleeps until work comes.
    Service_Watchdog(uint32_t (*get_pass_count)(), bool (*get_waiting)());

    // Sends "WATCHDOG=1" if the manager asked for a watchdog and the other
    // thread sleeps or its counter has moved.
    void update();

    // Waits for work that runs on another thread to end, calling update()
    // every step while it runs, so that long work does not starve the
    // watchdog. The step is cut to a third of the interval. Pinging stops
    // after grace: work that takes longer is taken as hung, and the manager
    // ends the daemon as it would without the wait.
    void wait_For(std::future<void>& work, std::chrono::milliseconds step, std::chrono::milliseconds grace);

private:
    uint32_t (*const get_pass_count)();
    bool (*const get_waiting)();
    const uint64_t interval_usec;
    uint32_t last_pass_count;
};
