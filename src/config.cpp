#include "config.h"

#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/mman.h>
#include <unistd.h>

#include "log.h"
#include "unique_fd.h"

static const char* const __log_tag = "Config";

namespace {

const char* const eeprom_dir = "/dev/mem";
constexpr uint64_t eeprom_mapping_address = 268435456; // 0x10000000
constexpr uint32_t eeprom_pec_serial_number_address = 80;
constexpr uint32_t eeprom_pec_serial_number_code = 85; // 'U'
constexpr size_t map_size = 512;

const char* const product_name = "Tessark ORVEL";
const char* const version = "v1.1.1";

struct Window_Closer {
    void operator()(void* window) const { munmap(window, map_size); }
};
using Mapped_Window = std::unique_ptr<void, Window_Closer>;

// Copies text into buffer, cut to buffer_length - 1 characters and a NUL.
unsigned int set_Cut_Text(const char* text, uint8_t* buffer, unsigned int buffer_length)
{
    if (buffer_length == 0)
        return 0;
    const size_t length = strnlen(text, buffer_length - 1);
    memcpy(buffer, text, length);
    buffer[length] = '\0';
    return static_cast<unsigned int>(length);
}

// Whether the window holds a record of config_code at address; work then
// receives the window from address on (code byte first).
bool get_EEPROM_Record(uint32_t address, uint8_t config_code, uint8_t (&work)[map_size])
{
    if (access(eeprom_dir, R_OK) != 0)
        return false;
    const Unique_Fd device(open(eeprom_dir, O_RDONLY | O_CLOEXEC));
    if (!device.is_Valid()) {
        LOG_ERROR_FROM("get_EEPROM_Config", "fopen() Error");
        return false;
    }
    void* address_in_memory = mmap(nullptr, map_size, PROT_READ, MAP_PRIVATE, device.get(),
                                   static_cast<off_t>(eeprom_mapping_address));
    if (address_in_memory == MAP_FAILED) {
        LOG_ERROR_FROM("get_EEPROM_Config", "mmap() Error");
        return false;
    }
    const Mapped_Window window(address_in_memory);
    const uint8_t* bytes = static_cast<const uint8_t*>(window.get());
    if (bytes[address] != config_code)
        return false;
    memcpy(work, bytes + address, map_size - address);
    return true;
}

// The length is returned in full: a record may be longer than 255 characters.
unsigned int get_EEPROM_Config(uint32_t address, uint8_t config_code, uint8_t* buffer,
                               unsigned int buffer_length)
{
    // Zeroed, so the text is terminated even when the window holds no NUL.
    uint8_t work[map_size] = {};
    if (!get_EEPROM_Record(address, config_code, work))
        return set_Cut_Text("N/A", buffer, buffer_length);
    return set_Cut_Text(reinterpret_cast<const char*>(work + 1), buffer, buffer_length);
}

} // namespace

int get_Config_Serial_Number(char* buffer, unsigned int buffer_length)
{
    return static_cast<int>(get_EEPROM_Config(eeprom_pec_serial_number_address,
                                              static_cast<uint8_t>(eeprom_pec_serial_number_code),
                                              reinterpret_cast<uint8_t*>(buffer), buffer_length));
}

int get_Config_Product_Name(char* buffer)
{
    strcpy(buffer, product_name);
    return static_cast<int>(strlen(product_name));
}

int get_Config_Version(char* buffer)
{
    strcpy(buffer, version);
    return static_cast<int>(strlen(version));
}
