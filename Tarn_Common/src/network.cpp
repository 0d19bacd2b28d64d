#include "network.h"

#include "extra_command_handling.h"
#include "log.h"
#include "unique_fd.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

static const char* const __log_tag = "Network";

const std::regex Network::ipv4_regex(R"((((25[0-5]|(2[0-4]|1\d|[1-9]|)\d)\.?\b){4})/?.*)",
                                     std::regex::ECMAScript);
Network::Config Network::config = {"eth0", false, "", "", "", "", ""};
Network::Config Network::default_network_info;
bool Network::default_network_info_update_flag = false;
std::mutex Network::default_network_info_mutex;

namespace {

struct File_Closer {
    void operator()(FILE* file) const { fclose(file); }
};
using File = std::unique_ptr<FILE, File_Closer>;

// The buffer getline grows, released whatever happens.
struct Line_Buffer {
    Line_Buffer() = default;
    Line_Buffer(const Line_Buffer&) = delete;
    Line_Buffer& operator=(const Line_Buffer&) = delete;
    ~Line_Buffer() { free(data); }

    char* data = nullptr;
    size_t capacity = 0;
};

constexpr const char* route_table_path = "/proc/net/route";

void copy_Text(const std::string& text, char* buffer, unsigned int buffer_length)
{
    const size_t count = text.copy(buffer, buffer_length - 1);
    buffer[count] = '\0';
}

// Whether the process may read path; path goes to buffer when it may.
bool get_Readable_Path(const std::string& path, char* buffer, unsigned int buffer_length)
{
    if (access(path.c_str(), R_OK) != 0)
        return false;
    if (buffer != nullptr && buffer_length != 0)
        copy_Text(path, buffer, buffer_length);
    return true;
}

std::string get_Dotted_Text(const uint8_t (&octets)[4])
{
    char text[16];
    snprintf(text, sizeof text, "%d.%d.%d.%d", octets[0], octets[1], octets[2], octets[3]);
    return text;
}

// Fields of a line of the route table.
constexpr unsigned int route_destination_field = 1;
constexpr unsigned int route_mask_field = 7;
const char* const any_address = "00000000";

// The text of the field after index TABs, up to the next TAB or the end.
std::string get_Field(const std::string& line, unsigned int index)
{
    size_t start = 0;
    for (unsigned int i = 0; i < index; ++i) {
        start = line.find('\t', start);
        if (start == std::string::npos)
            return "";
        ++start;
    }
    return line.substr(start, line.find('\t', start) - start);
}

// The route table holds the gateway as a number whose least significant
// byte is the first octet.
std::string get_Gateway_Text(const std::string& field)
{
    const uint32_t value = static_cast<uint32_t>(strtoul(field.c_str(), nullptr, 16));
    const uint8_t octets[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                               static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    return get_Dotted_Text(octets);
}

ifreq get_Interface_Request(const std::string& interface_name)
{
    ifreq request{};
    request.ifr_addr.sa_family = AF_INET;
    interface_name.copy(request.ifr_name, IFNAMSIZ - 1);
    return request;
}

// The interface's address or mask (by request); "0.0.0.0" when the query fails.
std::string get_Interface_IPv4(int socket_fd, const std::string& interface_name, unsigned long request_number)
{
    ifreq request = get_Interface_Request(interface_name);
    uint8_t octets[4] = {};
    if (ioctl(socket_fd, request_number, &request) == 0) {
        const auto* address = reinterpret_cast<const sockaddr_in*>(&request.ifr_addr);
        memcpy(octets, &address->sin_addr.s_addr, sizeof octets);
    }
    return get_Dotted_Text(octets);
}

// Fills the gateway, address and mask from a route line of the table.
void set_Route_Values(const std::string& line, Network::Config& values)
{
    const std::string interface_name = get_Field(line, 0);
    values.ip4_gateway = get_Gateway_Text(get_Field(line, 2));
    const Unique_Fd socket_fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    values.ip4_address = get_Interface_IPv4(socket_fd.get(), interface_name, SIOCGIFADDR);
    values.ip4_subnetmask = get_Interface_IPv4(socket_fd.get(), interface_name, SIOCGIFNETMASK);
}

// The values of the default route (destination and mask 00000000), or the
// no-route values when there is none. Only those two fields are compared: a
// connected route also holds 00000000, as its gateway, and is no default
// route. False when the table cannot be opened.
bool read_Default_Route(Network::Config& values)
{
    values.ip4_address = "0.0.0.0";
    values.ip4_subnetmask = "255.255.255.255";
    values.ip4_gateway = "0.0.0.0";

    const File table(fopen(route_table_path, "re"));
    if (table == nullptr)
        return false;
    Line_Buffer line;
    while (getline(&line.data, &line.capacity, table.get()) != -1) {
        if (get_Field(line.data, route_destination_field) != any_address ||
            get_Field(line.data, route_mask_field) != any_address)
            continue;
        set_Route_Values(line.data, values);
        break;
    }
    return true;
}

} // namespace

// Used by the profile and netplan writers of this unit; external only so
// that the tests can reach them.
uint8_t get_Bit_Count(uint32_t data)
{
    uint8_t count = 0;
    for (uint32_t bit = 0x80; bit != 0 && (data & bit) != 0; bit >>= 1)
        ++count;
    return count;
}

uint8_t get_Subnetmask_Bit_Count(const char* str)
{
    char work[100] = {};
    strncpy(work, str, sizeof work - 1);
    uint8_t count = 0;
    const char* part = work;
    for (int i = 0; i < 4; ++i) {
        count += get_Bit_Count(static_cast<uint32_t>(strtol(part, nullptr, 10)));
        const char* dot = strchr(part, '.');
        part = dot != nullptr ? dot + 1 : "";
    }
    return count;
}

const char* Network::get_Interface_Name() { return config.target_interface.c_str(); }

void Network::update_Default_IP_Info()
{
    Config found;
    if (!read_Default_Route(found))
        return;
    {
        const std::lock_guard<std::mutex> lock(default_network_info_mutex);
        if (found.ip4_address == default_network_info.ip4_address &&
            found.ip4_subnetmask == default_network_info.ip4_subnetmask &&
            found.ip4_gateway == default_network_info.ip4_gateway)
            return;
        default_network_info.ip4_address = found.ip4_address;
        default_network_info.ip4_subnetmask = found.ip4_subnetmask;
        default_network_info.ip4_gateway = found.ip4_gateway;
        default_network_info_update_flag = true;
    }
    LOG_INFO("IP: %s, Subnetmask: %s, Gateway: %s", found.ip4_address.c_str(), found.ip4_subnetmask.c_str(),
             found.ip4_gateway.c_str());
}

bool Network::get_Default_IP_Info_Update_Flag()
{
    const std::lock_guard<std::mutex> lock(default_network_info_mutex);
    const bool flag = default_network_info_update_flag;
    default_network_info_update_flag = false;
    return flag;
}

Network::Config Network::get_Default_IP_Info()
{
    const std::lock_guard<std::mutex> lock(default_network_info_mutex);
    return default_network_info;
}

std::string Network::get_Interface_MAC_Address()
{
    ifreq request = get_Interface_Request(config.target_interface);
    uint8_t bytes[6] = {};
    const Unique_Fd socket_fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (ioctl(socket_fd.get(), SIOCGIFHWADDR, &request) == 0)
        memcpy(bytes, request.ifr_hwaddr.sa_data, sizeof bytes);
    char text[18];
    snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", bytes[0], bytes[1], bytes[2], bytes[3],
             bytes[4], bytes[5]);
    return text;
}

bool Network::get_netplan_Config_Exist(char* buffer, unsigned int buffer_length)
{
    return get_Readable_Path(netplan_config_path, buffer, buffer_length);
}

bool Network::get_ifupdown_Config_Exist(char* buffer, unsigned int buffer_length)
{
    return get_Readable_Path(ifupdown_config_path + config.target_interface, buffer, buffer_length);
}

bool Network::get_Network_Manager_Config_Exist(char* buffer, unsigned int buffer_length)
{
    return get_Readable_Path(get_Network_Manager_Config_Path(), buffer, buffer_length);
}

std::string Network::get_Network_Manager_Config_Path()
{
    if (config.target_interface.empty())
        return "";
    return nmcli_config_path + config.target_interface + ".nmconnection";
}

bool Network::get_Network_Manager_Service_Status()
{
    char result[32] = {};
    set_Command("systemctl is-active NetworkManager", result, sizeof result);
    return strstr(result, "inactive") == nullptr;
}
