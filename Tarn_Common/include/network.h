#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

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

    // The byte a read of MODE gives: how the configuration addresses the
    // interface over IPv4. A change takes 0 (DHCP) and any other value
    // (static).
    enum MODE_VALUE : uint8_t {
        DHCP = 0,
        STATIC = 1,
        // Brought up without an address of the manager's (ifupdown's "inet
        // manual").
        MANUAL = 2,
        // No IPv4 configured: an IPv6-only interface, a profile with IPv4
        // disabled.
        DISABLED = 3,
    };

    // Indexed by MANAGER_TYPE; for log lines.
    static constexpr const char* MANAGER_TYPE_STRING[4] = {"UNKNOWN", "netplan", "ifupdown",
                                                           "network manager"};

    Network() = delete;

    // The managed interface's name, valid until the name next changes.
    static const char* get_Interface_Name();

    // Refreshes the default route's address, mask and gateway, and the
    // interface it goes through, from the kernel's routing table; sets the
    // change flag when the address, mask or gateway changed. An unreadable
    // routing table changes nothing.
    static void update_Default_IP_Info();
    // The change flag, cleared by this call.
    static bool get_Default_IP_Info_Update_Flag();
    // A copy of the default route's address, mask and gateway, with the
    // interface it goes through as target_interface (empty when there is no
    // default route; the other members empty or false). Safe on any thread.
    static Config get_Default_IP_Info();
    // The managed interface's hardware address, "02:42:C0:00:02:0A" style;
    // all zeros when it cannot be queried.
    static std::string get_Interface_MAC_Address();

    // One setting of the managed interface as the detected manager has it
    // configured (detection may create a default configuration first, but
    // none while NetworkManager runs and its client cannot list the
    // profiles, and then no manager is found). MODE writes one byte, a
    // MODE_VALUE; the others dotted-decimal text cut to buffer_length - 1
    // characters and terminated. Some settings are found without a value,
    // and then the buffer is left as it was. Where the configuration has the
    // interface on DHCP or static addressing but holds no address, mask or
    // gateway, the default route's stand in under netplan and NetworkManager:
    // for the interface the route goes through, the values of
    // get_Default_IP_Info; for another, those of no route ("0.0.0.0",
    // "255.255.255.255", "0.0.0.0"). 0 handled; 1 the type is not one of the
    // six, the manager none of the three, or the netplan document cannot be
    // used.
    static uint8_t get_Config(CONFIG_TYPE type, char* buffer, unsigned int buffer_length);
    // The same; under NetworkManager 1, with the reason in error, when the
    // client cannot list the profiles, finds none for the interface or
    // cannot read it; under netplan when the interface is defined in more
    // than one file.
    static uint8_t get_Config(CONFIG_TYPE type, char* buffer, unsigned int buffer_length, std::string* error);
    // Makes name the managed interface and loads the working record from its
    // active configuration: what the configuration holds, never the default
    // route's values that a read shows in its stead, so that a change writes
    // only what the files held and what was asked. Anything but a valid
    // Linux interface name is ignored, and so is a name that begins with "-",
    // which the managers' tools would read as an option.
    static void set_Interface_Name(const char* name);
    // Under ifupdown writes the setting into the interface's inet stanza at
    // once, once ifupdown's parser has accepted the new file; under
    // NetworkManager and netplan stages it until set_Config_Apply. Addresses
    // are dotted-decimal text (the name servers may be empty), the mask one
    // whose one bits come first. 0 accepted; 1 invalid value or type, no
    // manager, or a change refused or not written (nothing changed).
    static uint8_t set_Config(CONFIG_TYPE type, const char* str);
    // The same; on 1 error says why.
    static uint8_t set_Config(CONFIG_TYPE type, const char* str, std::string* error);
    // The settings (type and value, in the order given) set as set_Config
    // sets each, but all or none: under ifupdown every step is checked
    // before the file is written once. 0 accepted; 1 as set_Config, with
    // the index of the setting refused in refused_setting (-1 when none
    // alone) and nothing written.
    static uint8_t set_Config(const std::vector<std::pair<CONFIG_TYPE, std::string>>& settings,
                              int* refused_setting, std::string* error);
    // Writes the staged record out where the manager needs it and has the
    // manager act on it. True when the commands were issued, whatever they
    // achieved (under NetworkManager, once its client took them); false when
    // no manager was detected.
    static bool set_Config_Apply();
    // The same, but false, with the reason in error, when the change was
    // not applied: under ifupdown the networking service did not restart,
    // under netplan the update was refused or "netplan apply" failed; error
    // also says when no manager was found or NetworkManager's client failed.
    static bool set_Config_Apply(std::string* error);
    // The same, calling written once the files hold the change and before
    // the manager acts on them.
    static bool set_Config_Apply(std::string* error, const std::function<void()>& written);

    // One file a change would write: its path, whether it exists now, its
    // text now and after.
    struct File_Change {
        std::string path;
        bool exists = false;
        std::string old_text;
        std::string new_text;
    };
    // What applying settings would do, found without changing anything.
    struct Change_Preview {
        MANAGER_TYPE manager = UNKNOWN;
        // The file in charge (netplan document, ifupdown file) or, under
        // NetworkManager, the profile: "NAME (UUID, FILE)".
        std::string location;
        // Only files whose text would change.
        std::vector<File_Change> files;
        // The command lines the apply would run, in order.
        std::vector<std::string> commands;
        // The index of the setting refused on its own (an invalid value, or
        // under ifupdown a step its parser rejects); -1 when the change as a
        // whole is refused or accepted.
        int refused_setting = -1;
    };
    // Makes name the managed interface without reading its configuration,
    // so without creating one; set_Interface_Name then loads the record.
    // False, changing nothing, for anything but a valid interface name
    // that does not begin with "-".
    static bool select_Interface(const char* name);
    // Whether name is one select_Interface takes.
    static bool is_Interface_Name(const char* name);
    // Whether mask, dotted-decimal, has its one bits first: a prefix length,
    // as every manager keeps a mask.
    static bool is_Prefix_Mask(const char* mask);
    // The manager in charge of the managed interface and its file or
    // profile, found without creating anything: UNKNOWN, with what a real
    // run would create first in error, when the interface has no
    // configuration yet, or with what NetworkManager's client said when it
    // cannot list the profiles.
    // The file in charge, under NetworkManager the profile's, goes to file
    // and the profile's UUID (when the client names one) to profile_uuid,
    // where they are not null.
    static MANAGER_TYPE find_Manager(std::string* location, std::string* error, std::string* file = nullptr,
                                     std::string* profile_uuid = nullptr);
    // What staging the settings (type and value, in the order given, values
    // as set_Config takes them) on the working record and applying them
    // would do, checked by the manager's own parser as a real run checks it
    // (netplan generate on the staged hierarchy; ifquery and ifup --no-act on
    // each staged step of the ifupdown file; NetworkManager's client in its
    // offline mode on the profile), writing no file and running no command
    // that changes the host. True when the change would be accepted; false
    // with the reason a real run would give in error. preview gets the
    // manager and location whatever the outcome; its files and commands only
    // on true.
    static bool get_Change_Preview(const std::vector<std::pair<CONFIG_TYPE, std::string>>& settings,
                                   Change_Preview* preview, std::string* error);

private:
    friend class Network_Test_Access;

    static constexpr const char* netplan_config_path = "/etc/netplan/01-netcfg.yaml";
    // The interface name is appended.
    static constexpr const char* ifupdown_config_path = "/etc/network/interfaces.d/";
    // The interface name and ".nmconnection" are appended.
    static constexpr const char* nmcli_config_path = "/etc/NetworkManager/system-connections/";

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
    // The netplan document that netplan takes the interface's definition
    // from (the first, should there be several), else the module's own.
    static std::string get_netplan_Config_Path();
    // Empty when no interface is set.
    static std::string get_Network_Manager_Config_Path();
    // Running unless "systemctl is-active NetworkManager" answers inactive; a
    // command that fails to start therefore counts as running.
    static bool get_Network_Manager_Service_Status();

    // Which manager is in charge of the interface, decided afresh on each
    // call and for the interface alone: a netplan file that defines it, else
    // its ifupdown stanza, else the module's own profile of it, else the
    // module's own netplan document (which defines other interfaces only,
    // and gets this one added); creates a NetworkManager profile or the
    // default netplan document when no configuration exists. The path of the configuration found or
    // of the new netplan document goes to buffer (cut, terminated) when
    // buffer is not null and buffer_length not zero. UNKNOWN, creating
    // nothing, with the reason in error where it is not null, when
    // NetworkManager runs but its client cannot list the profiles.
    static MANAGER_TYPE get_Manager_Type(char* buffer, unsigned int buffer_length,
                                         std::string* error = nullptr);

    // get_Config; the default route's values stand in only with
    // live_fallback. Of the same name, for the log lines it writes.
    static uint8_t get_Config(CONFIG_TYPE type, char* buffer, unsigned int buffer_length, std::string* error,
                              bool live_fallback);

    // set_Config_Apply; with error, a failed restart of ifupdown's
    // networking service counts.
    static bool apply_Config(std::string* error, const std::function<void()>& written = nullptr);

    // Creates the interface's NetworkManager profile (DHCP, mode 0600),
    // retires a runtime profile of the same device and reloads.
    static void init_Network_Manager_Config();
    // Sends the staged record to the profile NetworkManager uses for the
    // interface and puts it in force on the device; false, with the reason
    // in error, when the client failed.
    static bool update_Network_Manager_Config(std::string* error,
                                              const std::function<void()>& written = nullptr);

    // Writes the default netplan document: the interface on DHCP with two
    // public name servers.
    static void init_netplan_Config();
    // Rewrites the interface's definition in the netplan document from the
    // staged record, keeping everything the module does not own, once
    // netplan's own parser accepts the result. False, with the reason in
    // error, when the document was left as it was.
    static bool update_netplan_Config(std::string* error);
};
