// Writes the board's overlay data, as shipped, to the file named on the
// command line: the demo's boot-entry step creates its recovery entry from it.
// Mode 0644 whatever the umask: the daemon refuses a file others can write.
#include "efi_image.h"

#include <cstdio>
#include <sys/stat.h>

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: make_overlay_data FILE\n");
        return 2;
    }
    const std::string data = get_Overlay_Data();
    FILE* file = fopen(argv[1], "wbe");
    if (file == nullptr) {
        perror(argv[1]);
        return 1;
    }
    const bool written =
        fchmod(fileno(file), 0644) == 0 && fwrite(data.data(), 1, data.size(), file) == data.size();
    if (fclose(file) != 0 || !written) {
        perror(argv[1]);
        return 1;
    }
    return 0;
}
