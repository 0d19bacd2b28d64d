#include "network.h"

#include "config_file_handling.h"
#include "extra_command_handling.h"
#include "log.h"
#include "network_netplan.h"
#include "network_text.h"
#include "unique_fd.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <net/if.h>
#include <netinet/in.h>
#include <optional>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

static const char* const __log_tag = "Network";

Network::Config Network::config = {"eth0", false, "", "", "", "", ""};
Network::Config Network::default_network_info;
bool Network::default_network_info_update_flag = false;
std::mutex Network::default_network_info_mutex;

using Network_Text::copy_Text;
using Network_Text::get_Address_Entry;
using Network_Text::get_Dotted_Text;
using Network_Text::get_Mode_Value;
using Network_Text::get_Prefix_Mask;
using Network_Text::put_Value;
using Network_Text::Value;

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

// Whether the process may read path; path goes to buffer when it may.
bool get_Readable_Path(const std::string& path, char* buffer, unsigned int buffer_length)
{
    if (access(path.c_str(), R_OK) != 0)
        return false;
    if (buffer != nullptr && buffer_length != 0)
        copy_Text(path, buffer, buffer_length);
    return true;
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

namespace {

// The size of the path and value areas of the reading operations.
constexpr unsigned int value_area_size = 128;
// netplan warns about, and treats as a misconfiguration, more open files;
// NetworkManager's profiles hold secrets.
constexpr mode_t private_file_mode = 0600;

// A file whose directory could not be synced holds the new content all the
// same.
bool is_Written(uint8_t atomic_result) { return atomic_result == 0 || atomic_result == 6; }

// The kernel's own rule: 1 to 15 bytes, not "." or "..", no "/", ":" or
// white space (its isspace also counts the Latin-1 no-break space).
bool is_Interface_Name(const char* name)
{
    if (name == nullptr)
        return false;
    const size_t length = strnlen(name, IFNAMSIZ);
    if (length == 0 || length == IFNAMSIZ || strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
        return false;
    return std::none_of(name, name + length, [](char c) {
        const unsigned char byte = static_cast<unsigned char>(c);
        return byte == '/' || byte == ':' || byte == ' ' || (byte >= '\t' && byte <= '\r') || byte == 0xA0;
    });
}

// ---- ifupdown ----

Value get_ifupdown_Value(const char* path, Network::CONFIG_TYPE type, const std::string& interface_name)
{
    char value[value_area_size] = {};
    switch (type) {
    case Network::MODE: {
        const std::string key = "iface " + interface_name + " inet";
        Config_File::get_Data(path, key.c_str(), value, sizeof value, ' ', nullptr, false);
        return get_Mode_Value(strstr(value, "dhcp") != nullptr);
    }
    case Network::IP_ADDRESS:
        Config_File::get_Data(path, "address", value, sizeof value, ' ', "hwaddress", false);
        return std::string(value);
    case Network::GATEWAY:
        Config_File::get_Data(path, "gateway", value, sizeof value, ' ', nullptr, false);
        return std::string(value);
    case Network::SUBNETMASK:
        Config_File::get_Data(path, "netmask", value, sizeof value, ' ', nullptr, false);
        return std::string(value);
    default:
        // ifupdown's files hold no name servers here.
        return std::nullopt;
    }
}

// ---- NetworkManager ----

// The last line of "nmcli -t -f FIELD con show NAME": the field name, ":"
// and the value, several values separated by ",".
std::string get_Nmcli_Field(const char* field, const std::string& interface_name)
{
    char text[value_area_size] = {};
    const std::string command =
        std::string("nmcli -t -f ") + field + " con show " + get_Shell_Quoted(interface_name);
    set_Command(command.c_str(), text, sizeof text);
    return text;
}

// Where the text after the first c starts; the start when there is no c.
size_t get_Start_After(const std::string& text, char c)
{
    const size_t at = text.find(c);
    return at == std::string::npos ? 0 : at + 1;
}

// The text from start up to the first of stops, or to the end.
std::string get_Span(const std::string& text, size_t start, const char* stops)
{
    return text.substr(start, text.find_first_of(stops, start) - start);
}

Value get_Network_Manager_Value(Network::CONFIG_TYPE type, const std::string& interface_name)
{
    const Network::Config route = Network::get_Default_IP_Info();
    switch (type) {
    case Network::MODE:
        return get_Mode_Value(get_Nmcli_Field("ipv4.method", interface_name).find(":auto") !=
                              std::string::npos);
    case Network::IP_ADDRESS: {
        const std::string text = get_Nmcli_Field("ipv4.addresses", interface_name);
        if (text.find('/') == std::string::npos)
            return route.ip4_address;
        return get_Span(text, get_Start_After(text, ':'), "/");
    }
    case Network::GATEWAY: {
        const std::string text = get_Nmcli_Field("ipv4.gateway", interface_name);
        const size_t colon = text.find(':');
        if (colon != std::string::npos && text.compare(colon + 1, 1, "\n") == 0)
            return route.ip4_gateway;
        return get_Span(text, get_Start_After(text, ':'), "\n");
    }
    case Network::SUBNETMASK: {
        const std::string text = get_Nmcli_Field("ipv4.addresses", interface_name);
        const size_t slash = text.find('/');
        std::string mask;
        // With several addresses the first one's prefix counts; a prefix that
        // is no number from 0 to 32 counts as none.
        if (slash == std::string::npos ||
            !get_Prefix_Mask(
                text.substr(slash + 1, text.find_first_not_of("0123456789", slash + 1) - slash - 1), &mask))
            return route.ip4_subnetmask;
        return mask;
    }
    case Network::DNS1: {
        const std::string text = get_Nmcli_Field("ipv4.dns", interface_name);
        const std::string first = get_Span(text, get_Start_After(text, ':'), ",\n");
        return first.empty() ? Value() : Value(first);
    }
    case Network::DNS2: {
        const std::string text = get_Nmcli_Field("ipv4.dns", interface_name);
        const size_t comma = text.find(',');
        if (comma == std::string::npos)
            return std::nullopt;
        return get_Span(text, comma + 1, ",\n");
    }
    }
    return std::nullopt;
}

// text as a basic regular expression that matches exactly itself.
std::string get_Regex_Quoted(const std::string& text)
{
    std::string quoted;
    for (const char c : text) {
        if (c == '\\' || c == '.' || c == '[' || c == '*' || c == '^' || c == '$')
            quoted += '\\';
        quoted += c;
    }
    return quoted;
}

// Where NetworkManager keeps its runtime profiles.
constexpr const char* runtime_profile_dir = "/run/NetworkManager/";

// The capture is the last piece of a line longer than the runner's buffer, a
// relative path then; and a ".." component would climb out of the directory.
bool is_Runtime_Profile_Path(const std::string& path)
{
    return path.compare(0, strlen(runtime_profile_dir), runtime_profile_dir) == 0 &&
           (path + "/").find("/../") == std::string::npos;
}

// ---- netplan ----

// The whole file; false when it cannot be read.
bool read_Text_File(const char* path, std::string* text)
{
    const File file(fopen(path, "re"));
    if (file == nullptr)
        return false;
    char block[4096];
    size_t count;
    while ((count = fread(block, 1, sizeof block, file.get())) > 0)
        text->append(block, count);
    return ferror(file.get()) == 0;
}

// The member of the record that a setting other than MODE names.
std::string& get_Member(Network::Config& record, Network::CONFIG_TYPE type)
{
    switch (type) {
    case Network::IP_ADDRESS:
        return record.ip4_address;
    case Network::GATEWAY:
        return record.ip4_gateway;
    case Network::SUBNETMASK:
        return record.ip4_subnetmask;
    case Network::DNS1:
        return record.dns1;
    default:
        return record.dns2;
    }
}

constexpr Network::CONFIG_TYPE all_config_types[] = {
    Network::MODE, Network::IP_ADDRESS, Network::GATEWAY, Network::SUBNETMASK, Network::DNS1, Network::DNS2};

// ---- Staging ----

// Four decimal numbers from 0 to 255 joined by "." and nothing else; no
// leading zeros, which some readers take for octal and netplan refuses.
bool is_Dotted_IPv4(const char* text)
{
    in_addr address{};
    return inet_pton(AF_INET, text, &address) == 1;
}

bool is_Valid_Value(Network::CONFIG_TYPE type, const char* str)
{
    if (str == nullptr)
        return false;
    switch (type) {
    case Network::MODE:
        return true;
    case Network::DNS1:
    case Network::DNS2:
        return str[0] == '\0' || is_Dotted_IPv4(str);
    case Network::IP_ADDRESS:
    case Network::GATEWAY:
    case Network::SUBNETMASK:
        return is_Dotted_IPv4(str);
    }
    return false;
}

// A static setting's line is uncommented and then given its value.
void set_ifupdown_Setting(const char* path, const char* name, const char* ignore_str, const char* value)
{
    Config_File::set_Data_Comment(path, name, false, ' ', ignore_str);
    Config_File::set_Data(path, name, value, ' ', ignore_str);
}

void set_ifupdown_Value(const char* path, Network::CONFIG_TYPE type, const char* str,
                        const std::string& interface_name)
{
    switch (type) {
    case Network::MODE: {
        // In DHCP mode the static lines stay, commented out, for the way back.
        const bool dhcp = str[0] == 0;
        const std::string key = "iface " + interface_name + " inet";
        Config_File::set_Data(path, key.c_str(), dhcp ? "dhcp" : "static", ' ', nullptr);
        Config_File::set_Data_Comment(path, "address", dhcp, ' ', "hwaddress");
        Config_File::set_Data_Comment(path, "netmask", dhcp, ' ', nullptr);
        Config_File::set_Data_Comment(path, "gateway", dhcp, ' ', nullptr);
        break;
    }
    case Network::IP_ADDRESS:
        set_ifupdown_Setting(path, "address", "hwaddress", str);
        break;
    case Network::GATEWAY:
        set_ifupdown_Setting(path, "gateway", nullptr, str);
        break;
    case Network::SUBNETMASK:
        set_ifupdown_Setting(path, "netmask", nullptr, str);
        break;
    default:
        // ifupdown's files hold no name servers here.
        break;
    }
}

} // namespace

Network::MANAGER_TYPE Network::get_Manager_Type(char* buffer, unsigned int buffer_length)
{
    if (get_netplan_Config_Exist(buffer, buffer_length))
        return NETPLAN;
    if (get_ifupdown_Config_Exist(buffer, buffer_length))
        return IFUPDOWN;
    if (get_Network_Manager_Config_Exist(buffer, buffer_length))
        return NETWORK_MANAGER;
    if (get_Network_Manager_Service_Status()) {
        init_Network_Manager_Config();
        return NETWORK_MANAGER;
    }
    init_netplan_Config();
    copy_Text(netplan_config_path, buffer, buffer_length);
    return NETPLAN;
}

void Network::init_Network_Manager_Config()
{
    const std::string path = get_Network_Manager_Config_Path();
    const std::string profile = nmcli_config_prefix + config.target_interface + "\n" + nmcli_config_postfix;
    // A file that was there but could not be read becomes private too.
    if (!is_Written(set_File_Atomic(path, profile, private_file_mode, SET_FILE_MODE))) {
        LOG_ERROR("Generate Failed");
        return;
    }
    LOG_INFO("Generated: %s", path.c_str());

    // Anchored: a device whose name merely ends in ours (veth0 for eth0)
    // keeps its runtime profile.
    const std::string command = "nmcli -t -f DEVICE,FILENAME con show | grep " +
                                get_Shell_Quoted("^" + get_Regex_Quoted(config.target_interface) + ":/run/") +
                                " | cut -d':' -f2";
    char runtime_profile[value_area_size] = {};
    if (set_Command(command.c_str(), runtime_profile, sizeof runtime_profile) == 0) {
        const std::string file = get_Span(runtime_profile, 0, "\n");
        if (is_Runtime_Profile_Path(file) && unlink(file.c_str()) == 0)
            LOG_INFO("Removed old Config");
    }
    set_Command("nmcli con reload", nullptr, 0);
    LOG_INFO("Config Reloaded");
}

void Network::init_netplan_Config()
{
    const std::string document = Netplan_Document::get_Default(config.target_interface);
    if (!is_Written(set_File_Atomic(netplan_config_path, document, private_file_mode, SET_FILE_MODE))) {
        LOG_ERROR("Generate Failed");
        return;
    }
    LOG_INFO("Generated: %s", netplan_config_path);
}

uint8_t Network::get_Config(CONFIG_TYPE type, char* buffer, unsigned int buffer_length)
{
    char path[value_area_size] = {};
    const MANAGER_TYPE manager = get_Manager_Type(path, sizeof path);
    if (type > DNS2)
        return 1;
    switch (manager) {
    case NETPLAN: {
        std::string document;
        const uint8_t result =
            read_Text_File(path, &document)
                ? Netplan_Document::get_Value(document, config.target_interface, get_Default_IP_Info(), type,
                                              buffer, buffer_length)
                : 1;
        if (result == 1)
            LOG_ERROR("Config File Load Error");
        else if (result == 2)
            LOG_ERROR("target inferface is not defined");
        return result == 0 ? 0 : 1;
    }
    case IFUPDOWN:
        put_Value(type, get_ifupdown_Value(path, type, config.target_interface), buffer, buffer_length);
        return 0;
    case NETWORK_MANAGER:
        put_Value(type, get_Network_Manager_Value(type, config.target_interface), buffer, buffer_length);
        return 0;
    default:
        return 1;
    }
}

void Network::set_Interface_Name(const char* name)
{
    if (!is_Interface_Name(name))
        return;
    config.target_interface = name;
    if (get_Info_Log_Status()) {
        const MANAGER_TYPE manager = get_Manager_Type(nullptr, 0);
        LOG_INFO("Interface: %s, Manager Type: %s", config.target_interface.c_str(),
                 MANAGER_TYPE_STRING[manager <= NETWORK_MANAGER ? manager : UNKNOWN]);
    }
    for (const CONFIG_TYPE type : all_config_types) {
        char buffer[value_area_size] = {};
        if (get_Config(type, buffer, sizeof buffer) != 0)
            continue;
        if (type == MODE)
            config.ip4_dhcp = buffer[0] == 0;
        else
            get_Member(config, type) = buffer;
    }
}

uint8_t Network::set_Config(CONFIG_TYPE type, const char* str)
{
    if (!is_Valid_Value(type, str))
        return 1;
    char path[100] = {};
    switch (get_Manager_Type(path, sizeof path)) {
    case IFUPDOWN:
        set_ifupdown_Value(path, type, str, config.target_interface);
        return 0;
    case NETWORK_MANAGER:
    case NETPLAN:
        if (type == MODE)
            config.ip4_dhcp = str[0] == 0;
        else
            get_Member(config, type) = str;
        return 0;
    default:
        return 1;
    }
}

bool Network::set_Config_Apply()
{
    switch (get_Manager_Type(nullptr, 0)) {
    case IFUPDOWN:
        set_Command("systemctl restart networking.service", nullptr, 0);
        return true;
    case NETWORK_MANAGER:
        update_Network_Manager_Config();
        set_Command(("nmcli device reapply " + get_Shell_Quoted(config.target_interface)).c_str(), nullptr,
                    0);
        return true;
    case NETPLAN:
        update_netplan_Config();
        set_Command("netplan apply", nullptr, 0);
        return true;
    default:
        return false;
    }
}

void Network::update_Network_Manager_Config()
{
    std::string command = "nmcli con mod " + get_Shell_Quoted(config.target_interface) + " ipv4.method " +
                          get_Shell_Quoted(config.ip4_dhcp ? "auto" : "manual");
    if (!config.ip4_dhcp) {
        command += " ipv4.addresses " + get_Shell_Quoted(get_Address_Entry(config));
        command += " ipv4.gateway " + get_Shell_Quoted(config.ip4_gateway);
    } else {
        // NetworkManager keeps stored addresses beside the DHCP lease, and
        // the gateway with them: the static setting would stay in force.
        command += " ipv4.addresses '' ipv4.gateway ''";
    }
    if (!config.dns1.empty() || !config.dns2.empty())
        command +=
            " ipv4.dns " + get_Shell_Quoted(config.dns1 + (config.dns1.empty() ? "" : ",") + config.dns2);
    set_Command(command.c_str(), nullptr, 0);
}

void Network::update_netplan_Config()
{
    char path[100] = {};
    if (get_Manager_Type(path, sizeof path) != NETPLAN)
        return;
    std::string document;
    std::string updated;
    if (!read_Text_File(netplan_config_path, &document) ||
        Netplan_Document::get_Update(document, config, &updated) != 0) {
        // A plain line on standard output, whatever the log switches say.
        fputs("Config File Load Error\n", stdout);
        return;
    }
    set_File_Atomic(netplan_config_path, updated, private_file_mode, SET_FILE_MODE);
}
