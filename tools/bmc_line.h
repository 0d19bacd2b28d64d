#pragma once

// The two lines orvel-bmc can sit on: a serial device, or the simulated
// board's pty master with its GPIO chip file. Each returns nothing usable and
// a one-line reason in *error when the line cannot be used.

#include <memory>
#include <string>

#include "board_wiring.h"
#include "gpio_sim_state.h"
#include "unique_fd.h"

// Opens the device and sets it to 19200 baud, 8N1, raw, receiver on, modem
// lines ignored; a read returns as soon as a byte is in.
Unique_Fd open_Serial_Device(const std::string& path, std::string* error);

// The pty master inherited under the number in ORVEL_SIM_PTY_FD.
Unique_Fd get_Sim_Line(std::string* error);

// The simulated board's chip: $ORVEL_GPIO_SIM_DIR/gpiochipN for the board's chip.
std::unique_ptr<gpio_sim::Chip> open_Sim_Chip(std::string* error);
