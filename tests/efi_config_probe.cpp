// Runs update_OS_Recovery_EFI_Entry once, as the daemon does at start-up, for
// the boot-entry tests to run on the simulated board. Exits 0 when it returned
// true and 1 when false. "efi_config_probe BYTES" first limits the files this
// process and the tools it starts may write to BYTES (RLIMIT_FSIZE), so that a
// longer write comes out short.

#include "efi_config.h"

#include <cstdlib>
#include <sys/resource.h>

int main(int argc, char** argv)
{
    if (argc > 2)
        return 2;
    if (argc == 2) {
        const rlim_t bytes = strtoull(argv[1], nullptr, 10);
        const rlimit limit{bytes, bytes};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return 2;
    }
    return update_OS_Recovery_EFI_Entry() ? 0 : 1;
}
