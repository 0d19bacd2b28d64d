#pragma once

// The network module's NetworkManager profile and client texts: the profile
// file, the client's answers read into settings, and the command lines the
// module runs. Text in, text out: private to the module, touches no file,
// runs nothing and logs nothing, so that network.cpp runs the client and
// prints the lines and the tests run these tables on the host.

#include "network.h"
#include "network_text.h"

#include <string>
#include <vector>

namespace Network_Manager_Profile {

// A profile is the prefix, the interface name, a line feed and the postfix.
constexpr const char* nmcli_config_prefix =
    "[connection]\ntype=ethernet\nautoconnect=yes\nautoconnect-priority=0\ninterface-name=";
constexpr const char* nmcli_config_postfix = "\n[ethernet]\n\n[ipv4]\nmethod=auto\n\n[proxy]\n";

// The profile of the interface: DHCP, no id and no uuid line.
std::string get_Text(const std::string& interface_name);

// The field of "nmcli -t -f FIELD con show ID" that holds the setting.
const char* get_Field_Name(Network::CONFIG_TYPE type);
// That command for the profile with the UUID given.
std::string get_Read_Command(Network::CONFIG_TYPE type, const std::string& uuid);

// A profile as the client lists it: the device it is active on (empty when
// none) and the file it is stored in.
struct Listed_Profile {
    std::string uuid;
    std::string device;
    std::string filename;
};
// Lists every profile, active ones first.
constexpr const char* profile_list_command = "nmcli -g UUID,DEVICE,FILENAME connection show";
// The profiles of that listing that are stored on disk, in its order:
// runtime profiles (under /run/NetworkManager/) are left out, as the module
// retires them for its own.
std::vector<Listed_Profile> get_Stored_Profiles(const std::string& answer);
// The runtime profile of that listing active on the interface; its uuid is
// empty when there is none.
Listed_Profile get_Active_Runtime_Profile(const std::string& answer, const std::string& interface_name);
// Asks for the interface and the MAC address a profile is bound to.
std::string get_Binding_Command(const std::string& uuid);
// Whether the answer to that command binds the profile to the interface: by
// its name, or by its MAC address mac ("02:42:C0:00:02:0A" style, any case;
// all zeros matches nothing) when it names no interface. A profile bound to
// another interface by name is never this one's, whatever its MAC says.
bool is_Bound(const std::string& answer, const std::string& interface_name, const std::string& mac);

// What NetworkManager weighs when it picks one of several profiles to bring
// up on a device.
struct Autoconnect {
    bool autoconnect = true;
    long long priority = 0;
    // When the profile was last active, seconds since the epoch; 0 never.
    long long timestamp = 0;
};
// Asks for a profile's Autoconnect.
std::string get_Autoconnect_Command(const std::string& uuid);
// The answer to that command; false when it is not one.
bool get_Autoconnect(const std::string& answer, Autoconnect* found);
// Whether NetworkManager brings a up before b: autoconnect on, then the
// higher priority, then the more recent use.
bool is_Preferred(const Autoconnect& a, const Autoconnect& b);

// What the profile holds beyond the module's record: its method (DHCP or
// not), every IPv4 address ("A/N"), the gateway, every name server and whether it may hold the
// default route. A change keeps what it was not asked to change.
struct Profile_Settings {
    bool dhcp = false;
    std::vector<std::string> addresses;
    std::string gateway;
    std::vector<std::string> dns;
    bool never_default = false;
};
// Asks for a profile's Profile_Settings.
std::string get_Settings_Command(const std::string& uuid);
// The answer to that command; an empty answer holds nothing.
Profile_Settings get_Settings(const std::string& answer);
// Why the profile named name cannot take the staged record, empty when it
// can: a gateway on a profile that never holds the default route, which
// the client would turn into one that does.
std::string get_Modify_Refusal(const Network::Config& staged, const Profile_Settings& current,
                               const std::string& name);

// The setting in answer, the last line the client printed for
// get_Field_Name(type): the field name, ":" and the value, several values
// separated by ","; MODE as its one byte. route gives the default route's
// address, mask and gateway where the answer holds none. Nothing for a name
// server the answer does not hold.
Network_Text::Value get_Value(Network::CONFIG_TYPE type, const std::string& answer,
                              const Network::Config& route);

// The client's modify command for the staged record, sent to the profile
// with the UUID given; every value one shell-quoted argument. The
// addresses and name servers current holds beyond the record's first
// address and two name servers stay, and name servers the record clears
// are cleared.
std::string get_Modify_Command(const Network::Config& staged, const std::string& uuid,
                               const Profile_Settings& current = {});

// The profile's name as NetworkManager gives it: the keyfile's id, else the
// name of its file at path without ".nmconnection".
std::string get_Profile_Name(const std::string& keyfile, const std::string& path);
// The real client's offline form of the modify command for the keyfile at
// path: it reads the keyfile on standard input and prints it modified. A
// keyfile without id or uuid is given those NetworkManager has for it (the
// name of get_Profile_Name, the UUID listed), as it writes them back.
std::string get_Offline_Modify_Command(const Network::Config& staged, const std::string& keyfile,
                                       const std::string& path, const std::string& uuid,
                                       const Profile_Settings& current = {});

// Whether the keyfile holds comments ("#" lines), which NetworkManager's
// writer drops.
bool has_Comments(const std::string& keyfile);
// The keyfile with the staged record written into its [ipv4] lines in
// place (the method, the first address, the gateway, the name servers as
// the modify command sets them), every other byte kept. False where its
// shape leaves that to the client (no [ipv4] section, a key set twice,
// addresses not written as address1, address2, ...).
bool get_Edited_Keyfile(const std::string& keyfile, const Network::Config& staged,
                        const Profile_Settings& current, std::string* edited);
// The real client's offline command that prints the keyfile given as
// NetworkManager stores what it reads from it (the keyfile stored at path,
// with the UUID listed, as for get_Offline_Modify_Command).
std::string get_Offline_Read_Command(const std::string& keyfile, const std::string& path,
                                     const std::string& uuid);
// The client's command that has NetworkManager read the profile's file.
std::string get_Load_Command(const std::string& path);

// The client's command that puts the modified profile in force on the
// interface: a reapply of the device when the profile is the one active on
// it, else the profile brought up on it. A reapply applies the device's
// active connection, which may be another (NetworkManager's external one,
// after it took over a configured device): it succeeds and changes nothing.
std::string get_Apply_Command(const Listed_Profile& profile, const std::string& interface_name);

// The pipeline that lists the file of the interface's runtime profile.
std::string get_Runtime_Profile_Command(const std::string& interface_name);
// The file to delete from what that pipeline left: its first line when that
// is a path under /run/NetworkManager/ without a ".." component; empty
// otherwise.
std::string get_Runtime_Profile_Path(const std::string& captured);

} // namespace Network_Manager_Profile
