/*
 * Checks that the tick starts near zero after update_System_Start_Tick() and then grows by at
 * least the milliseconds slept.
 */
#include "system_tick.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

TEST(System_Tick, CountsMillisecondsFromTheStartPoint)
{
    update_System_Start_Tick();
    const clock_t start = get_System_Tick();
    EXPECT_GE(start, 0);
    EXPECT_LT(start, 1000);
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    const clock_t later = get_System_Tick();
    EXPECT_GE(later - start, 120);
}

} // namespace
