/*
 * Produces a unified diff by running the external diff on two in-memory files, one per text, so
 * neither text has to exist on disk. The path serves only as a label and is never opened here.
 */
#include "unified_diff.h"

#include "run_command.h"
#include "unique_fd.h"

#include <cerrno>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// The text in an anonymous file: nothing is written anywhere.
Unique_Fd get_Memory_File(const std::string& text)
{
    Unique_Fd fd(memfd_create("orvel-netcfg-diff", MFD_CLOEXEC));
    size_t written = 0;
    // An invalid descriptor skips the loop and is returned for the caller to check; an empty text
    // gives a valid empty file.
    while (fd.is_Valid() && written < text.size()) {
        const ssize_t count = write(fd.get(), text.data() + written, text.size() - written);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return Unique_Fd();
        written += static_cast<size_t>(count);
    }
    return fd;
}

} // namespace

bool get_Unified_Diff(const std::string& path, bool exists, const std::string& old_text,
                      const std::string& new_text, std::string* diff, std::string* error)
{
    const Unique_Fd old_file = get_Memory_File(old_text);
    const Unique_Fd new_file = get_Memory_File(new_text);
    if (!old_file.is_Valid() || !new_file.is_Valid()) {
        *error = std::string("cannot stage the texts for diff: ") + strerror(errno);
        return false;
    }
    // Exit 1 means the texts differ, which is what a change does.
    const std::vector<std::string> argv = {"diff",    "-u", "--label",   exists ? path : "/dev/null",
                                           "--label", path, "/dev/fd/3", "/dev/fd/4"};
    Command_Result result;
    // The order matters: argv reads the old text as descriptor 3, the new as 4. Opening /dev/fd
    // paths starts at offset 0, so no rewind is needed.
    run_Command(argv, &result, {old_file.get(), new_file.get()});
    // Equal texts exit 0 and succeed with an empty diff.
    if (result.status != 0 && result.status != 1) {
        *error = get_Command_Failure(argv, result);
        return false;
    }
    *diff = result.out;
    return true;
}
