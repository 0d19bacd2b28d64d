#include "network_ifupdown.h"

#include "config_file_handling.h"

#include <cstring>

using Network_Text::get_Mode_Value;
using Network_Text::Value;

namespace {

// The size of the value area of a reading.
constexpr unsigned int value_area_size = 128;

// A static setting's line is uncommented and then given its value.
void set_Setting(const char* path, const char* name, const char* ignore_str, const char* value)
{
    Config_File::set_Data_Comment(path, name, false, ' ', ignore_str);
    Config_File::set_Data(path, name, value, ' ', ignore_str);
}

} // namespace

namespace Ifupdown_File {

Value get_Value(const char* path, Network::CONFIG_TYPE type, const std::string& interface_name)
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
        return std::nullopt;
    }
}

void set_Value(const char* path, Network::CONFIG_TYPE type, const char* str,
               const std::string& interface_name)
{
    switch (type) {
    case Network::MODE: {
        const bool dhcp = str[0] == 0;
        const std::string key = "iface " + interface_name + " inet";
        Config_File::set_Data(path, key.c_str(), dhcp ? "dhcp" : "static", ' ', nullptr);
        Config_File::set_Data_Comment(path, "address", dhcp, ' ', "hwaddress");
        Config_File::set_Data_Comment(path, "netmask", dhcp, ' ', nullptr);
        Config_File::set_Data_Comment(path, "gateway", dhcp, ' ', nullptr);
        break;
    }
    case Network::IP_ADDRESS:
        set_Setting(path, "address", "hwaddress", str);
        break;
    case Network::GATEWAY:
        set_Setting(path, "gateway", nullptr, str);
        break;
    case Network::SUBNETMASK:
        set_Setting(path, "netmask", nullptr, str);
        break;
    default:
        break;
    }
}

} // namespace Ifupdown_File
