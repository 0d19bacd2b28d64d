#pragma once

// The commands the network module runs to check or apply a change, whose
// outcome counts. Private to the module; logs nothing.

#include <string>

namespace Network_Command {

// Runs command through the shell with its standard output into out (dropped
// when out is null) and its standard error into messages, apart: the tools
// warn on standard error even when they succeed. Whether it ended with
// status 0.
bool run(const std::string& command, std::string* out, std::string* messages);

} // namespace Network_Command
