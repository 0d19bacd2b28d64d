#pragma once

// How the board joins the host to its BMC: one UART and two readiness lines
// on one GPIO chip. The daemon uses them as they stand; orvel-bmc, the
// simulated board and the benchmarks build the same wiring around it.

#include <string>

constexpr const char* board_uart_path = "/dev/ttyAMA1";

constexpr int board_gpio_chip_number = 0;

// "gpiochip0": the chip's name under /dev, and that of the simulated board's
// chip file.
inline std::string get_Board_GPIO_Chip_Name() { return "gpiochip" + std::to_string(board_gpio_chip_number); }

// Driven by the BMC: low while it can receive.
constexpr unsigned int bmc_ready_gpio_line = 5;
constexpr const char* bmc_ready_gpio_label = "bmc uart ready";

// Driven by the host: high while it handles a received frame.
constexpr unsigned int cpu_ready_gpio_line = 4;
constexpr const char* cpu_ready_gpio_label = "cpu uart ready";
