#pragma once

// The simulated GPIO chips of the test board. A chip is a small file that
// every party maps shared: the stand-in preloaded into the process that
// requests lines (libgpio_sim.so), the tests, the sandbox launcher and
// orvel-bmc. The stand-in answers the open of /dev/gpiochipN with the file
// $ORVEL_GPIO_SIM_DIR/gpiochipN when that variable is set.

#include <string>

namespace gpio_sim {

// Environment variable naming the directory that holds the chip files.
constexpr const char* dir_env = "ORVEL_GPIO_SIM_DIR";

// Creates (or resets) the chip file at path with num_lines lines (1 to 64),
// all low and free. False when the file cannot be written.
bool create_Chip(const std::string& path, unsigned int num_lines);

// The test side of one chip: drives input lines as the outside world would
// and watches what the holders of lines do.
class Chip {
public:
    explicit Chip(const std::string& path); // maps an existing chip file
    ~Chip();
    Chip(const Chip&) = delete;
    Chip& operator=(const Chip&) = delete;

    bool is_Open() const; // false when the file could not be mapped
    unsigned int get_Num_Lines() const;

    // The line's current level (driven by its holder when requested as an
    // output, by set_Pull otherwise).
    bool get_Value(unsigned int line) const;
    // Drives a line from outside; a line that a process holds as an output
    // keeps the level its holder sets. A change of level is an edge for the
    // holder of a line event that asked for it.
    void set_Pull(unsigned int line, bool value);

    bool is_Requested(unsigned int line) const; // held by a live process
    bool is_Output(unsigned int line) const;
    std::string get_Consumer(unsigned int line) const; // empty when free

private:
    struct State;
    State* state = nullptr;
};

} // namespace gpio_sim
