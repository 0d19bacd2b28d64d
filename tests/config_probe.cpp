// Reads the serial number once, for the identity tests to run on the simulated
// board: "config_probe LENGTH" calls get_Config_Serial_Number with a buffer of
// LENGTH bytes and prints the result, a blank and LENGTH + 1 bytes from the
// buffer's start, the last one a guard past its end. The buffer starts filled
// with '#'; a NUL prints as "\0".

#include "config.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    const unsigned int length = static_cast<unsigned int>(strtoul(argv[1], nullptr, 10));
    std::vector<char> buffer(length + 1, '#');
    const int result = get_Config_Serial_Number(buffer.data(), length);
    printf("%d ", result);
    for (char c : buffer) {
        if (c == '\0')
            fputs("\\0", stdout);
        else
            putchar(c);
    }
    putchar('\n');
    return 0;
}
