#include "network_route.h"

#include "network_text.h"
#include "unique_fd.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <net/if.h>
#include <netinet/in.h>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/socket.h>

using Network_Text::get_Dotted_Text;

namespace {

constexpr const char* route_table_path = "/proc/net/route";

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
        // A line with too few TABs gives an empty field, which cannot equal any_address, so
        // get_Default_Route_Line passes over it.
        if (start == std::string::npos)
            return "";
        ++start;
    }
    // Without a further TAB, find returns npos; npos - start still exceeds what is left, so substr
    // runs to the end of the line.
    return line.substr(start, line.find('\t', start) - start);
}

// The route table holds the gateway as a number whose least significant
// byte is the first octet.
std::string get_Gateway_Text(const std::string& field)
{
    // The field is hexadecimal: "010200C0" has the low byte C0, then 00, 02 and 01, which gives
    // 192.0.2.1.
    const uint32_t value = static_cast<uint32_t>(strtoul(field.c_str(), nullptr, 16));
    const uint8_t octets[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                               static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    return get_Dotted_Text(octets);
}

ifreq get_Interface_Request(const std::string& interface_name)
{
    ifreq request{};
    request.ifr_addr.sa_family = AF_INET;
    // copy adds no terminator. The zeroed request supplies it, since at most IFNAMSIZ - 1 bytes
    // are written; a longer name is cut.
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
        // s_addr is in network byte order, so its bytes in memory are the octets from first to
        // last on any host.
        memcpy(octets, &address->sin_addr.s_addr, sizeof octets);
    }
    return get_Dotted_Text(octets);
}

// Fills the interface, gateway, address and mask from a route line of the
// table.
void set_Route_Values(const std::string& line, Network::Config& values)
{
    const std::string interface_name = get_Field(line, 0);
    values.target_interface = interface_name;
    values.ip4_gateway = get_Gateway_Text(get_Field(line, 2));
    const Unique_Fd socket_fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    values.ip4_address = get_Interface_IPv4(socket_fd.get(), interface_name, SIOCGIFADDR);
    values.ip4_subnetmask = get_Interface_IPv4(socket_fd.get(), interface_name, SIOCGIFNETMASK);
}

// The default route's line of the table, or empty. The kernel lists the
// main table's routes in ascending order of their destination, so the
// routes to 0.0.0.0 come first: the search ends at the first route to
// another destination, and its cost does not grow with the table.
std::string find_Default_Route_Line(std::istream& table)
{
    std::string line;
    while (std::getline(table, line)) {
        if (line.find("Destination") != std::string::npos)
            continue;
        if (get_Field(line, route_destination_field) != any_address)
            break;
        if (get_Field(line, route_mask_field) == any_address)
            return line;
    }
    return "";
}

} // namespace

namespace Route_Table {

std::string get_Default_Route_Line(const std::string& table)
{
    std::istringstream lines(table);
    return find_Default_Route_Line(lines);
}

void set_No_Route(Network::Config& values)
{
    values.target_interface.clear();
    values.ip4_address = "0.0.0.0";
    values.ip4_subnetmask = "255.255.255.255";
    values.ip4_gateway = "0.0.0.0";
}

bool read_Default_Route(Network::Config& values)
{
    set_No_Route(values);

    std::ifstream table(route_table_path);
    if (!table)
        return false;
    const std::string line = find_Default_Route_Line(table);
    if (table.bad())
        return false;
    if (!line.empty())
        set_Route_Values(line, values);
    return true;
}

std::string get_MAC_Address(const std::string& interface_name)
{
    ifreq request = get_Interface_Request(interface_name);
    uint8_t bytes[6] = {};
    const Unique_Fd socket_fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (ioctl(socket_fd.get(), SIOCGIFHWADDR, &request) == 0)
        memcpy(bytes, request.ifr_hwaddr.sa_data, sizeof bytes);
    // Six pairs of digits, five colons and the terminator: 12 + 5 + 1 = 18.
    char text[18];
    snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", bytes[0], bytes[1], bytes[2], bytes[3],
             bytes[4], bytes[5]);
    return text;
}

} // namespace Route_Table
