#pragma once

#include <cstdint>
#include <mutex>
#include <regex>
#include <string>

// The host's IPv4 settings for one Ethernet interface under netplan, ifupdown
// or NetworkManager, and the address of the default route. Static members
// only; never instantiated.
class Network {
public:
    // The IPv4 settings of one interface, all text in dotted-decimal form.
    struct Config {
        std::string target_interface;
        bool ip4_dhcp = false;
        std::string ip4_address;
        std::string ip4_subnetmask;
        std::string ip4_gateway;
        std::string dns1;
        std::string dns2;
    };

    enum MANAGER_TYPE : uint8_t {
        UNKNOWN = 0,
        NETPLAN = 1,
        IFUPDOWN = 2,
        NETWORK_MANAGER = 3,
    };

    // One setting of Config. MODE travels as one byte, a number: 0 DHCP, any
    // other value static; the other settings as NUL-terminated text.
    enum CONFIG_TYPE : uint8_t {
        MODE = 0,
        IP_ADDRESS = 1,
        GATEWAY = 2,
        SUBNETMASK = 3,
        DNS1 = 4,
        DNS2 = 5,
    };

    // Indexed by MANAGER_TYPE; for log lines.
    static constexpr const char* MANAGER_TYPE_STRING[4] = {"UNKNOWN", "netplan", "ifupdown",
                                                           "network manager"};

    Network() = delete;

    // The managed interface's name, valid until the name next changes.
    static const char* get_Interface_Name();

    // Refreshes the default route's address, mask and gateway from the
    // kernel's routing table; sets the change flag when one of them changed.
    // An unreadable routing table changes nothing.
    static void update_Default_IP_Info();
    // The change flag, cleared by this call.
    static bool get_Default_IP_Info_Update_Flag();
    // A copy of the default route's address, mask and gateway (the other
    // members empty or false). Safe on any thread.
    static Config get_Default_IP_Info();
    // The managed interface's hardware address, "02:42:C0:00:02:0A" style;
    // all zeros when it cannot be queried.
    static std::string get_Interface_MAC_Address();

private:
    friend class Network_Test_Access;

    // Capture group 1 holds the dotted address of an entry such as
    // 192.168.1.10/24.
    static const std::regex ipv4_regex;

    static constexpr const char* netplan_config_path = "/etc/netplan/01-netcfg.yaml";
    // The interface name is appended.
    static constexpr const char* ifupdown_config_path = "/etc/network/interfaces.d/";
    // The interface name and ".nmconnection" are appended.
    static constexpr const char* nmcli_config_path = "/etc/NetworkManager/system-connections/";
    // A profile is the prefix, the interface name, a line feed and the postfix.
    static constexpr const char* nmcli_config_prefix =
        "[connection]\ntype=ethernet\nautoconnect=yes\nautoconnect-priority=0\ninterface-name=";
    static constexpr const char* nmcli_config_postfix = "\n[ethernet]\n\n[ipv4]\nmethod=auto\n\n[proxy]\n";

    // The working record: the managed interface and the staged settings.
    static Config config;
    // Only the address, mask and gateway are written; guarded, with the
    // flag, by default_network_info_mutex.
    static Config default_network_info;
    static bool default_network_info_update_flag;
    static std::mutex default_network_info_mutex;

    // Whether the manager's configuration file for the current interface may
    // be read; its path is copied into buffer (cut, terminated) when it may
    // and buffer is not null and buffer_length not zero. Never logs.
    static bool get_netplan_Config_Exist(char* buffer, unsigned int buffer_length);
    static bool get_ifupdown_Config_Exist(char* buffer, unsigned int buffer_length);
    static bool get_Network_Manager_Config_Exist(char* buffer, unsigned int buffer_length);
    // Empty when no interface is set.
    static std::string get_Network_Manager_Config_Path();
    // Running unless "systemctl is-active NetworkManager" answers inactive; a
    // command that fails to start therefore counts as running.
    static bool get_Network_Manager_Service_Status();
};
