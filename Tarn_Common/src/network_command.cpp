#include "network_command.h"

#include "run_command.h"

namespace Network_Command {

// The messages come back through a pipe: a file for them would be left
// behind by a run that is killed.
bool run(const std::string& command, std::string* out, std::string* messages)
{
    Command_Result result;
    const bool succeeded = run_Command({"/bin/sh", "-c", command}, &result);
    if (out != nullptr)
        out->append(result.out);
    messages->append(result.messages);
    return succeeded;
}

} // namespace Network_Command
