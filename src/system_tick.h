#pragma once

#include <ctime>

// Milliseconds since program_start_time on a monotonic clock, so that setting
// the wall clock never moves pending time-outs.
clock_t get_System_Tick();

// Makes the tick count from now.
void update_System_Start_Tick();
