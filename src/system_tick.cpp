#include "system_tick.h"

#include <atomic>
#include <chrono>

namespace {

using Tick_Clock = std::chrono::steady_clock;

// Nanoseconds of Tick_Clock at the start point; 0 is the clock's own epoch.
std::atomic<Tick_Clock::rep> program_start_time{0};

} // namespace

clock_t get_System_Tick()
{
    const Tick_Clock::duration since_start =
        Tick_Clock::now().time_since_epoch() - Tick_Clock::duration(program_start_time.load());
    return static_cast<clock_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since_start).count());
}

void update_System_Start_Tick() { program_start_time.store(Tick_Clock::now().time_since_epoch().count()); }
