// The NetworkManager profile and client texts (network_manager_profile.cpp)
// on the host: the profile file, the client's answers read into settings,
// and the command lines. What the module does with them (writing the
// profile, running the client, removing a runtime profile, the log lines)
// is tested on the simulated board in test_network_config.cpp.
#include "network_manager_profile.h"

#include "network_config_test_util.h"

#include <optional>
#include <string>
#include <vector>

namespace {

using namespace network_config_test;
namespace Profile = Network_Manager_Profile;

// The default route's values: unlike anything an answer holds, so that every
// fallback shows.
const Network::Config route_record = {"", false, "203.0.113.7", "255.255.255.128", "203.0.113.1", "", ""};

TEST(Network_Manager_Text, ProfileIsTheTwelveLineDhcpProfile)
{
    // The comparison covers the whole text, so a changed order or line end counts as a failure.
    // KeyfileIsEditedInPlace uses the same eth0_profile as its profile without comments; a "#"
    // line added to the constant would break that test too.
    EXPECT_EQ(Profile::get_Text("eth0"), eth0_profile);
}

// The setting as get_Config puts it into its buffer: MODE's byte as a
// number, "none" for a setting the answer does not hold.
std::string get_Read(Network::CONFIG_TYPE type, const std::string& answer)
{
    const Network_Text::Value value = Profile::get_Value(type, answer, route_record);
    // No value and an empty value are different results: one name server in the answer makes DNS2
    // "none", while a gateway answer without its field name gives "".
    if (!value)
        return "none";
    // MODE arrives as a raw byte, not as a digit, so it is turned into decimal text to fit the
    // table: the byte 0 becomes "0".
    return type == Network::MODE ? std::to_string((*value)[0]) : *value;
}

TEST(Network_Manager_Text, ClientAnswersAsTheTableSays)
{
    struct Case {
        // Two settings can share one field: IP_ADDRESS and SUBNETMASK both read ipv4.addresses,
        // DNS1 and DNS2 both read ipv4.dns, and get_Value picks its part out of the same answer.
        const char* field;
        const char* answer;
        Network::CONFIG_TYPE type;
        // What get_Read returns, with MODE as a number: 0 for auto, 1 for manual, 3 for disabled.
        const char* value;
    } cases[] = {
        {"ipv4.method", "ipv4.method:auto\n", Network::MODE, "0"},
        {"ipv4.method", "ipv4.method:manual\n", Network::MODE, "1"},
        {"ipv4.method", "ipv4.method:disabled\n", Network::MODE, "3"},
        // A client that did not start leaves nothing: static.
        {"ipv4.method", "", Network::MODE, "1"},
        {"ipv4.addresses", "ipv4.addresses:192.0.2.10/24\n", Network::IP_ADDRESS, "192.0.2.10"},
        {"ipv4.addresses", "ipv4.addresses:192.0.2.10/24\n", Network::SUBNETMASK, "255.255.255.0"},
        {"ipv4.addresses", "ipv4.addresses:192.0.2.10/24, 198.51.100.7/16\n", Network::SUBNETMASK,
         "255.255.255.0"},
        {"ipv4.addresses", "ipv4.addresses:192.0.2.10/0\n", Network::SUBNETMASK, "0.0.0.0"},
        {"ipv4.addresses", "ipv4.addresses:192.0.2.10/32\n", Network::SUBNETMASK, "255.255.255.255"},
        // A DHCP profile holds no address: the live ones count.
        {"ipv4.addresses", "ipv4.addresses:\n", Network::IP_ADDRESS, "203.0.113.7"},
        {"ipv4.addresses", "ipv4.addresses:\n", Network::SUBNETMASK, "255.255.255.128"},
        // A prefix that is no number from 0 to 32 counts as none.
        {"ipv4.addresses", "ipv4.addresses:192.0.2.10/33\n", Network::SUBNETMASK, "255.255.255.128"},
        {"ipv4.addresses", "ipv4.addresses:192.0.2.10/x\n", Network::SUBNETMASK, "255.255.255.128"},
        {"ipv4.gateway", "ipv4.gateway:192.0.2.1\n", Network::GATEWAY, "192.0.2.1"},
        {"ipv4.gateway", "ipv4.gateway:\n", Network::GATEWAY, "203.0.113.1"},
        // Without the field name there is nothing to fall back from.
        {"ipv4.gateway", "", Network::GATEWAY, ""},
        {"ipv4.dns", "ipv4.dns:198.51.100.53,198.51.100.54\n", Network::DNS1, "198.51.100.53"},
        {"ipv4.dns", "ipv4.dns:198.51.100.53,198.51.100.54\n", Network::DNS2, "198.51.100.54"},
        {"ipv4.dns", "ipv4.dns:198.51.100.53\n", Network::DNS1, "198.51.100.53"},
        {"ipv4.dns", "ipv4.dns:198.51.100.53\n", Network::DNS2, "none"},
        {"ipv4.dns", "ipv4.dns:\n", Network::DNS1, "none"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        // Both sides are C strings, so the characters have to be compared; EXPECT_EQ would compare
        // the two pointers. The next check can use EXPECT_EQ because get_Read returns a
        // std::string.
        EXPECT_STREQ(Profile::get_Field_Name(c.type), c.field);
        EXPECT_EQ(get_Read(c.type, c.answer), c.value);
    }
}

// These calls pass no current settings, so the command follows from the staged record alone. With
// DHCP the record's address and gateway are sent as '' even when it holds some, and ipv4.dns is
// left out when both name servers are empty.
TEST(Network_Manager_Text, ModifyCommandCarriesTheStagedRecord)
{
    struct Case {
        const char* what;
        Network::Config staged;
        const char* command;
    } cases[] = {
        {"static",
         {"eth0", false, "192.0.2.10", "255.255.255.0", "192.0.2.1", "198.51.100.53", "198.51.100.54"},
         "nmcli con mod 'eth0' ipv4.method 'manual' ipv4.addresses '192.0.2.10/24' ipv4.gateway '192.0.2.1' "
         "ipv4.dns '198.51.100.53,198.51.100.54'"},
        {"DHCP without name servers",
         {"eth0", true, "192.0.2.10", "255.255.255.0", "192.0.2.1", "", ""},
         "nmcli con mod 'eth0' ipv4.method 'auto' ipv4.addresses '' ipv4.gateway ''"},
        {"first name server only",
         {"eth0", true, "", "", "", "198.51.100.53", ""},
         "nmcli con mod 'eth0' ipv4.method 'auto' ipv4.addresses '' ipv4.gateway '' ipv4.dns "
         "'198.51.100.53,'"},
        {"second name server only",
         {"eth0", true, "", "", "", "", "198.51.100.54"},
         "nmcli con mod 'eth0' ipv4.method 'auto' ipv4.addresses '' ipv4.gateway '' ipv4.dns "
         "'198.51.100.54'"},
        {"static without gateway",
         {"eth0", false, "192.0.2.10", "255.255.254.0", "", "", ""},
         "nmcli con mod 'eth0' ipv4.method 'manual' ipv4.addresses '192.0.2.10/23' ipv4.gateway ''"},
        {"name with shell text",
         {"e';>q;'", true, "", "", "", "", ""},
         "nmcli con mod 'e'\\'';>q;'\\''' ipv4.method 'auto' ipv4.addresses '' ipv4.gateway ''"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The profile's name is an argument of its own, apart from the record; here the interface
        // name serves as both.
        EXPECT_EQ(Profile::get_Modify_Command(c.staged, c.staged.target_interface), c.command);
    }
}

TEST(Network_Manager_Text, ProfileIsAddressedByItsUuid)
{
    // The interface name in this record must not turn up in the command below: the second argument
    // alone says which profile is modified.
    const Network::Config staged = {"eth0", true, "", "", "", "", ""};
    EXPECT_EQ(Profile::get_Modify_Command(staged, "15584623-269a-41a2-90b8-9e3d193345ce"),
              "nmcli con mod '15584623-269a-41a2-90b8-9e3d193345ce' ipv4.method 'auto' ipv4.addresses '' "
              "ipv4.gateway ''");
    EXPECT_EQ(Profile::get_Read_Command(Network::GATEWAY, "15584623-269a-41a2-90b8-9e3d193345ce"),
              "nmcli -t -f ipv4.gateway con show '15584623-269a-41a2-90b8-9e3d193345ce'");
    // With -g the client prints values without names, so their order is the only thing that
    // identifies them. is_Bound expects the interface name on the first line and the MAC address
    // on the second; the order here has to match.
    EXPECT_EQ(Profile::get_Binding_Command("15584623-269a-41a2-90b8-9e3d193345ce"),
              "nmcli -g connection.interface-name,802-3-ethernet.mac-address connection show "
              "'15584623-269a-41a2-90b8-9e3d193345ce'");
}

// The client's terse listing: ":" and "\\" escaped in values, an inactive
// profile without a device; runtime profiles are not the stored ones.
TEST(Network_Manager_Text, StoredProfilesOfTheListing)
{
    // The fields are UUID, device and file name. Of the five lines two are kept: the first lies
    // under /run, the fourth has no file name and the last has no fields at all. In the third, the
    // C++ literal stands for a\:b\\c as the client prints it, which unescapes to a:b\c; splitting
    // at the escaped colon would cut the file name short.
    const std::vector<Profile::Listed_Profile> profiles = Profile::get_Stored_Profiles(
        "11111111-1111-1111-1111-111111111111:eth0:/run/NetworkManager/system-connections/auto.nmconnection\n"
        "22222222-2222-2222-2222-222222222222:eth0:/etc/NetworkManager/system-connections/Wired "
        "connection 1.nmconnection\n"
        "33333333-3333-3333-3333-333333333333::/etc/NetworkManager/system-connections/"
        "a\\:b\\\\c.nmconnection\n"
        "44444444-4444-4444-4444-444444444444:lo:\n"
        "garbage\n");
    // An assertion that ends the test, because the lines below index both entries and would read
    // past the end of a shorter list.
    ASSERT_EQ(profiles.size(), 2u);
    EXPECT_EQ(profiles[0].uuid, "22222222-2222-2222-2222-222222222222");
    EXPECT_EQ(profiles[0].device, "eth0");
    EXPECT_EQ(profiles[0].filename, "/etc/NetworkManager/system-connections/Wired connection 1.nmconnection");
    // An inactive profile stays in the list with an empty device. get_Apply_Command later takes a
    // device that differs from the interface as the sign to bring the profile up.
    EXPECT_EQ(profiles[1].device, "");
    EXPECT_EQ(profiles[1].filename, "/etc/NetworkManager/system-connections/a:b\\c.nmconnection");
}

// The runtime profile active on the device is found in the same listing;
// a stored one active there, or a runtime one of another device, is not it.
TEST(Network_Manager_Text, ActiveRuntimeProfileOfTheListing)
{
    // The order of the lines matters: veth0 stands before eth0, so a search that accepted a name
    // merely ending in "eth0" would return the wrong UUID, 33333333-3333-3333-3333-333333333333.
    const std::string listing =
        "22222222-2222-2222-2222-222222222222:eth1:/etc/NetworkManager/system-connections/eth1.nmconnection\n"
        "33333333-3333-3333-3333-333333333333:veth0:/run/NetworkManager/system-connections/v.nmconnection\n"
        "11111111-1111-1111-1111-111111111111:eth0:/run/NetworkManager/system-connections/"
        "default_connection.nmconnection\n";
    const Profile::Listed_Profile found = Profile::get_Active_Runtime_Profile(listing, "eth0");
    EXPECT_EQ(found.uuid, "11111111-1111-1111-1111-111111111111");
    EXPECT_EQ(found.filename, "/run/NetworkManager/system-connections/default_connection.nmconnection");
    // An empty UUID means nothing was found. eth1 is active here, but its profile lies under /etc
    // and is therefore a stored one.
    EXPECT_EQ(Profile::get_Active_Runtime_Profile(listing, "eth1").uuid, "");
    // "veth" is only the beginning of the listed device veth0; device names have to match whole.
    EXPECT_EQ(Profile::get_Active_Runtime_Profile(listing, "veth").uuid, "");
}

TEST(Network_Manager_Text, BindingByNameOrMacAddress)
{
    // The answer has the interface name on its first line and the MAC address, with its colons
    // escaped, on its second. A name that is present decides alone; the address counts only when
    // the name is empty, and then without regard to case, so AB matches ab. An empty answer binds
    // nothing.
    struct Case {
        const char* answer;
        const char* mac;
        bool bound;
    } cases[] = {
        {"eth0\n\n", "02:00:00:00:00:01", true},
        {"\n02\\:00\\:00\\:00\\:00\\:01\n", "02:00:00:00:00:01", true},
        {"\n02\\:AB\\:00\\:00\\:00\\:01\n", "02:ab:00:00:00:01", true},
        {"eth1\n02\\:00\\:00\\:00\\:00\\:02\n", "02:00:00:00:00:01", false},
        // Bound to another interface by name: not eth0's, whatever its MAC.
        {"eth1\n02\\:00\\:00\\:00\\:00\\:01\n", "02:00:00:00:00:01", false},
        {"eth00\n\n", "02:00:00:00:00:01", false},
        // No address to compare with: no profile matches it.
        {"\n00\\:00\\:00\\:00\\:00\\:00\n", "00:00:00:00:00:00", false},
        {"", "02:00:00:00:00:01", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        EXPECT_EQ(Profile::is_Bound(c.answer, "eth0", c.mac), c.bound);
    }
}

// A change sends what it was asked and keeps what the profile holds beyond
// the record: addresses after the first, name servers after the second.
// Name servers given empty are cleared.
TEST(Network_Manager_Text, ModifyCommandKeepsWhatWasNotAsked)
{
    // The record as staged, with a gateway (.254) unlike the current one (.1), so that the output
    // shows which of the two was sent.
    const Network::Config two_servers = {"eth0",        false,     "192.0.2.10", "255.255.255.0",
                                         "192.0.2.254", "1.1.1.1", "8.8.8.8"};
    // What the profile holds before the change. The records and settings below are copies of these
    // two with one thing altered, so a change to either base shifts the expected text of several
    // rows.
    Profile::Profile_Settings second_address;
    second_address.addresses = {"192.0.2.10/24", "10.1.1.1/8"};
    second_address.gateway = "192.0.2.1";
    second_address.dns = {"1.1.1.1", "8.8.8.8"};
    Profile::Profile_Settings three_servers = second_address;
    three_servers.addresses.pop_back();
    three_servers.dns.push_back("9.9.9.9");
    // Both staged_dhcp and this profile are on DHCP, so the mode does not change. In that case the
    // addresses and the gateway are left out of the command altogether, which leaves them as they
    // are; sending '' would clear them.
    Profile::Profile_Settings dhcp_beside = second_address;
    dhcp_beside.dhcp = true;
    Network::Config staged_dhcp = two_servers;
    staged_dhcp.ip4_dhcp = true;
    Network::Config cleared = two_servers;
    cleared.dns1.clear();
    cleared.dns2.clear();
    Network::Config first_cleared = two_servers;
    first_cleared.dns1.clear();
    Network::Config moved = two_servers;
    moved.ip4_address = "10.1.1.1";
    moved.ip4_subnetmask = "255.0.0.0";
    struct Case {
        const char* what;
        Network::Config staged;
        Profile::Profile_Settings current;
        // The part of the command after the profile's name; the loop puts "nmcli con mod 'u' "
        // before it.
        const char* settings;
    } cases[] = {
        {"the gateway alone keeps the second address", two_servers, second_address,
         "ipv4.method 'manual' ipv4.addresses '192.0.2.10/24,10.1.1.1/8' ipv4.gateway '192.0.2.254' "
         "ipv4.dns '1.1.1.1,8.8.8.8'"},
        {"the first address onto the second does not repeat it", moved, second_address,
         "ipv4.method 'manual' ipv4.addresses '10.1.1.1/8' ipv4.gateway '192.0.2.254' "
         "ipv4.dns '1.1.1.1,8.8.8.8'"},
        {"a third name server stays", two_servers, three_servers,
         "ipv4.method 'manual' ipv4.addresses '192.0.2.10/24' ipv4.gateway '192.0.2.254' "
         "ipv4.dns '1.1.1.1,8.8.8.8,9.9.9.9'"},
        {"both cleared, the third stays", cleared, three_servers,
         "ipv4.method 'manual' ipv4.addresses '192.0.2.10/24' ipv4.gateway '192.0.2.254' ipv4.dns '9.9.9.9'"},
        {"the first cleared", first_cleared, three_servers,
         "ipv4.method 'manual' ipv4.addresses '192.0.2.10/24' ipv4.gateway '192.0.2.254' "
         "ipv4.dns '8.8.8.8,9.9.9.9'"},
        {"both cleared", cleared, second_address,
         "ipv4.method 'manual' ipv4.addresses '192.0.2.10/24,10.1.1.1/8' ipv4.gateway '192.0.2.254' "
         "ipv4.dns ''"},
        {"nothing to clear",
         cleared,
         {},
         "ipv4.method 'manual' ipv4.addresses '192.0.2.10/24' ipv4.gateway '192.0.2.254'"},
        {"to DHCP the first address goes, the second stays", staged_dhcp, second_address,
         "ipv4.method 'auto' ipv4.addresses '10.1.1.1/8' ipv4.gateway '' ipv4.dns '1.1.1.1,8.8.8.8'"},
        {"DHCP staying DHCP keeps the addresses and gateway beside the lease", staged_dhcp, dhcp_beside,
         "ipv4.method 'auto' ipv4.dns '1.1.1.1,8.8.8.8'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Profile::get_Modify_Command(c.staged, "u", c.current),
                  std::string("nmcli con mod 'u' ") + c.settings);
    }
}

TEST(Network_Manager_Text, ProfileSettingsOfTheClientsAnswer)
{
    // Five values are asked for without names, so get_Settings goes by line number. A field added
    // or moved here has to be added or moved there as well.
    EXPECT_EQ(Profile::get_Settings_Command("u'1"),
              "nmcli -g ipv4.method,ipv4.addresses,ipv4.gateway,ipv4.dns,ipv4.never-default connection show "
              "'u'\\''1'");
    // The client's address list has a space after the comma and the name server list has none;
    // neither may leave a space in an entry, since the entries go back into a command as they are.
    const Profile::Profile_Settings found =
        Profile::get_Settings("manual\n192.0.2.10/24, 10.1.1.1/8\n192.0.2.1\n1.1.1.1,8.8.8.8,9.9.9.9\nyes\n");
    EXPECT_FALSE(found.dhcp);
    EXPECT_EQ(found.addresses, (std::vector<std::string>{"192.0.2.10/24", "10.1.1.1/8"}));
    EXPECT_EQ(found.gateway, "192.0.2.1");
    EXPECT_EQ(found.dns, (std::vector<std::string>{"1.1.1.1", "8.8.8.8", "9.9.9.9"}));
    EXPECT_TRUE(found.never_default);
    // Empty lines count as fields: the three between "auto" and "no" are addresses, gateway and
    // name servers. A reader that skipped them would take "no" for the addresses.
    const Profile::Profile_Settings dhcp = Profile::get_Settings("auto\n\n\n\nno\n");
    EXPECT_TRUE(dhcp.dhcp);
    EXPECT_TRUE(dhcp.addresses.empty());
    EXPECT_TRUE(dhcp.dns.empty());
    EXPECT_FALSE(dhcp.never_default);
    // A client that printed nothing gives no addresses, rather than one empty address.
    EXPECT_TRUE(Profile::get_Settings("").addresses.empty());
}

// A gateway turns a profile that never holds the default route into one
// that does (the client drops never-default): refused, with the reason.
TEST(Network_Manager_Text, GatewayOnANeverDefaultProfileIsRefused)
{
    // A refusal needs three things together: never_default in the current profile, a staged
    // gateway, and static mode. The cases after the first take away one at a time, and an empty
    // text means the change may go ahead.
    Profile::Profile_Settings never_default;
    never_default.never_default = true;
    const Network::Config with_gateway = {"eth0", false, "192.0.2.10", "255.255.255.0", "192.0.2.1", "", ""};
    // The third argument is only the profile's description and is put at the front of the message
    // unchanged.
    EXPECT_EQ(Profile::get_Modify_Refusal(with_gateway, never_default, "eth1 (u, /etc/x)"),
              "eth1 (u, /etc/x) never takes the default route (ipv4.never-default), which NetworkManager's "
              "client drops when it is given a gateway: the gateway 192.0.2.1 is not set");
    Network::Config without = with_gateway;
    without.ip4_gateway.clear();
    EXPECT_EQ(Profile::get_Modify_Refusal(without, never_default, "p"), "");
    // The gateway text is still in this record, but a DHCP change does not give the client a
    // gateway, so never-default is not at risk.
    Network::Config dhcp = with_gateway;
    dhcp.ip4_dhcp = true;
    EXPECT_EQ(Profile::get_Modify_Refusal(dhcp, never_default, "p"), "");
    EXPECT_EQ(Profile::get_Modify_Refusal(with_gateway, {}, "p"), "");
}

// NetworkManager brings up, of several profiles for a device, one that
// autoconnects, then the one of highest priority, then the one used last.
TEST(Network_Manager_Text, AutoconnectOrderOfProfiles)
{
    EXPECT_EQ(Profile::get_Autoconnect_Command("u"),
              "nmcli -g connection.autoconnect,connection.autoconnect-priority,connection.timestamp "
              "connection show 'u'");
    Profile::Autoconnect found;
    // The three lines are autoconnect, priority and timestamp, in the order the command asks for
    // them. A negative priority is valid. The assertion stops the test on a failed read, as the
    // checks below need the filled fields.
    ASSERT_TRUE(Profile::get_Autoconnect("no\n-5\n1700000000\n", &found));
    EXPECT_FALSE(found.autoconnect);
    EXPECT_EQ(found.priority, -5);
    EXPECT_EQ(found.timestamp, 1700000000);
    // One unusable line makes the whole answer fail: nothing at all, a word other than yes or no,
    // an empty priority, a timestamp that is no number.
    for (const char* answer : {"", "maybe\n0\n0\n", "yes\n\n0\n", "yes\n0\nx\n"}) {
        SCOPED_TRACE(answer);
        EXPECT_FALSE(Profile::get_Autoconnect(answer, &found));
    }
    // The fields are compared in turn, and a later one counts only when those before it are equal.
    // In the first row autoconnect wins although its priority is -999 against 999 and its
    // timestamp is 0 against 9.
    struct Case {
        const char* what;
        Profile::Autoconnect a;
        Profile::Autoconnect b;
        bool a_first;
        bool b_first;
    } cases[] = {
        {"autoconnect first", {true, -999, 0}, {false, 999, 9}, true, false},
        {"higher priority", {true, 10, 0}, {true, 0, 9}, true, false},
        {"used later", {true, 0, 8}, {true, 0, 9}, false, true},
        {"the same: neither", {true, 0, 0}, {true, 0, 0}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Profile::is_Preferred(c.a, c.b), c.a_first);
        // The same pair the other way round: a profile may not be preferred in both directions,
        // and two equal ones are preferred in neither.
        EXPECT_EQ(Profile::is_Preferred(c.b, c.a), c.b_first);
    }
}

// A profile with comments is edited in place: the lines of the settings
// the change sets, every other byte as it was; shapes left to the client
// give false.
TEST(Network_Manager_Text, KeyfileIsEditedInPlace)
{
    // The text ends inside [ipv4], so what a row appends belongs to that section. Its comment line
    // is what makes has_Comments true for the rows that use it.
    const std::string head =
        "# Generated by cloud-init. Changes will be lost.\n\n[connection]\nid=cloud-init "
        "eth0\ntype=ethernet\n\n[ipv4]\n";
    // [ipv6] has a method key of its own. It must come through unchanged, and it must not count as
    // a second method of [ipv4], or the edits here would be turned down as a key set twice.
    const std::string tail = "\n[ipv6]\n# no IPv6 here\nmethod=disabled\n";
    const Network::Config staged = {"eth0",        false,     "192.0.2.10", "255.255.255.0",
                                    "192.0.2.254", "1.1.1.1", "8.8.8.8"};
    // The profile's settings as known apart from the file text. The edit gets both: the settings
    // tell what to keep and whether the mode changes, the text tells which lines there are to
    // alter.
    Profile::Profile_Settings current;
    current.addresses = {"192.0.2.10/24", "10.1.1.1/8"};
    current.gateway = "192.0.2.1";
    current.dns = {"1.1.1.1", "8.8.8.8", "9.9.9.9"};
    Network::Config moved = staged;
    moved.ip4_address = "192.0.2.20";
    Network::Config onto_second = staged;
    onto_second.ip4_address = "10.1.1.1";
    Network::Config dhcp = staged;
    dhcp.ip4_dhcp = true;
    Network::Config cleared = staged;
    cleared.dns1.clear();
    cleared.dns2.clear();
    // With no current servers and two staged ones, a dns line has to be added where the file has
    // none. It goes after the last entry of [ipv4], before the empty line that precedes [ipv6].
    Profile::Profile_Settings no_servers = current;
    no_servers.dns.clear();
    Profile::Profile_Settings two_servers = current;
    two_servers.dns.pop_back();
    // One name server changes while DHCP stays on: only the dns line may differ, and address1
    // keeps the gateway written behind its comma.
    Network::Config dhcp_dns = dhcp;
    dhcp_dns.dns1 = "4.4.4.4";
    Profile::Profile_Settings dhcp_beside;
    dhcp_beside.dhcp = true;
    dhcp_beside.addresses = {"10.1.1.1/8"};
    dhcp_beside.gateway = "10.1.1.254";
    dhcp_beside.dns = {"1.1.1.1", "8.8.8.8"};
    struct Case {
        const char* what;
        std::string keyfile;
        Network::Config staged;
        Profile::Profile_Settings current;
        // Nothing when the edit is left to the client.
        std::optional<std::string> edited;
    } cases[] = {
        {"the gateway alone",
         head +
             "method=manual\naddress1=192.0.2.10/24\naddress2=10.1.1.1/8\ngateway=192.0.2.1\n"
             "dns=1.1.1.1;8.8.8.8;9.9.9.9;\n# a note\n" +
             tail,
         staged, current,
         head +
             "method=manual\naddress1=192.0.2.10/24\naddress2=10.1.1.1/8\ngateway=192.0.2.254\n"
             "dns=1.1.1.1;8.8.8.8;9.9.9.9;\n# a note\n" +
             tail},
        {"the gateway beside the address", head + "address1=192.0.2.10/24,192.0.2.1\nmethod=manual\n" + tail,
         moved, no_servers,
         head + "address1=192.0.2.20/24,192.0.2.254\nmethod=manual\ndns=1.1.1.1;8.8.8.8;\n" + tail},
        {"name servers cleared",
         head + "address1=192.0.2.10/24,192.0.2.254\ndns=1.1.1.1;8.8.8.8;\nmethod=manual\n" + tail, cleared,
         two_servers, head + "address1=192.0.2.10/24,192.0.2.254\nmethod=manual\n" + tail},
        {"to DHCP",
         head + "method=manual\naddress1=192.0.2.10/24\naddress2=10.1.1.1/8\ngateway=192.0.2.1\n" + tail,
         dhcp, no_servers, head + "method=auto\naddress2=10.1.1.1/8\ndns=1.1.1.1;8.8.8.8;\n" + tail},
        {"a name server of DHCP staying DHCP keeps the address and gateway beside the lease",
         head + "address1=10.1.1.1/8,10.1.1.254\ndns=1.1.1.1;8.8.8.8;\nmethod=auto\n" + tail, dhcp_dns,
         dhcp_beside, head + "address1=10.1.1.1/8,10.1.1.254\ndns=4.4.4.4;8.8.8.8;\nmethod=auto\n" + tail},
        {"CR LF, the last line without its line feed",
         "# x\r\n[ipv4]\r\nmethod=auto\r\naddress1=192.0.2.10/24", staged, no_servers,
         "# x\r\n[ipv4]\r\nmethod=manual\r\naddress1=192.0.2.10/24\r\ngateway=192.0.2.254\r\n"
         "dns=1.1.1.1;8.8.8.8;\r\n"},
        {"spaces around the equals sign", head + "method = manual\naddress1=192.0.2.10/24\n" + tail, moved,
         no_servers,
         head + "method = manual\naddress1=192.0.2.20/24\ngateway=192.0.2.254\ndns=1.1.1.1;8.8.8.8;\n" +
             tail},
        {"no [ipv4] section", "# x\n[connection]\nid=a\n", staged, current, std::nullopt},
        {"an address list of the older form",
         head + "method=manual\naddresses1=192.0.2.10;24;192.0.2.1;\n" + tail, staged, current, std::nullopt},
        {"a key set twice", head + "method=manual\nmethod=auto\n" + tail, staged, current, std::nullopt},
        {"the address of the second",
         head + "method=manual\naddress1=192.0.2.10/24\naddress2=10.1.1.1/8\n" + tail, onto_second, current,
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(Profile::has_Comments(c.keyfile));
        // A marker to show that a refused edit leaves the output string alone; the caller's text
        // is replaced only when the result is true.
        std::string edited = "untouched";
        EXPECT_EQ(Profile::get_Edited_Keyfile(c.keyfile, c.staged, c.current, &edited), c.edited.has_value());
        EXPECT_EQ(edited, c.edited.value_or("untouched"));
    }
    EXPECT_FALSE(Profile::has_Comments(eth0_profile));
    // Spaces before the "#" do not keep a line from being a comment.
    EXPECT_TRUE(Profile::has_Comments("[ipv4]\n  # indented\n"));
    // The keyfile reader takes only "#" for a comment.
    EXPECT_FALSE(Profile::has_Comments("[ipv4]\nmethod=auto;#\n"));
    EXPECT_EQ(Profile::get_Load_Command("/etc/x y'z"), "nmcli connection load '/etc/x y'\\''z'");
}

// The change is put in force by a reapply of the device only when the
// profile is the one active on it; otherwise (another connection there, such
// as NetworkManager's external one, or none) the profile is brought up on
// the device, by UUID. Every value is one quoted argument.
TEST(Network_Manager_Text, ProfileIsPutInForceOnTheDevice)
{
    const std::string uuid = "15584623-269a-41a2-90b8-9e3d193345ce";
    // The file name is the same in all rows and appears in no command: the choice depends only on
    // whether the profile's device equals the interface name. veth0 against eth0 shows that the
    // whole name is compared.
    struct Case {
        const char* what;
        Profile::Listed_Profile profile;
        const char* interface_name;
        const char* command;
    } cases[] = {
        {"active on it", {uuid, "eth0", "/etc/x"}, "eth0", "nmcli device reapply 'eth0'"},
        {"not active",
         {uuid, "", "/etc/x"},
         "eth0",
         "nmcli connection up '15584623-269a-41a2-90b8-9e3d193345ce' ifname 'eth0'"},
        {"active on another device",
         {uuid, "eth1", "/etc/x"},
         "eth0",
         "nmcli connection up '15584623-269a-41a2-90b8-9e3d193345ce' ifname 'eth0'"},
        {"active on a device whose name ends in the interface's",
         {uuid, "veth0", "/etc/x"},
         "eth0",
         "nmcli connection up '15584623-269a-41a2-90b8-9e3d193345ce' ifname 'eth0'"},
        {"active, the name with shell text",
         {"u';x'", "e';>q;'", "/etc/x"},
         "e';>q;'",
         "nmcli device reapply 'e'\\'';>q;'\\'''"},
        {"not active, with shell text",
         {"u';x'", "", "/etc/x"},
         "e';>q;'",
         "nmcli connection up 'u'\\'';x'\\''' ifname 'e'\\'';>q;'\\'''"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The reapply names only the device and does not use the UUID; bringing the profile up
        // needs both, as the UUID picks the profile and ifname the device.
        EXPECT_EQ(Profile::get_Apply_Command(c.profile, c.interface_name), c.command);
    }
}

// Only the device's own runtime profile is looked up (the name is one
// anchored, quoted pattern), and only a path under /run/NetworkManager/ is
// given back for removal.
TEST(Network_Manager_Text, RuntimeProfileLookupAndPath)
{
    // The dot is escaped because grep would otherwise let it stand for any character, and a device
    // such as eth0x1 would match. "^" at the front and ":" behind the name keep out longer names.
    EXPECT_EQ(Profile::get_Runtime_Profile_Command("eth0.1"),
              "nmcli -t -f DEVICE,FILENAME con show | grep '^eth0\\.1:/run/' | cut -d':' -f2");
    // Two layers of quoting meet here: "[" and "*" are escaped for grep, the single quote for the
    // shell. "]" needs nothing once its opening bracket is escaped.
    EXPECT_EQ(Profile::get_Runtime_Profile_Command("e'[x]*"),
              "nmcli -t -f DEVICE,FILENAME con show | grep '^e'\\''\\[x]\\*:/run/' | cut -d':' -f2");

    // A path is returned without its line feed, and an empty one means there is nothing to remove.
    // The slash after NetworkManager is part of the required beginning, which rules out
    // /run/NetworkManagerX/. A ".." rules a path out too, since it could lead out of the directory
    // despite the right beginning.
    struct Case {
        const char* captured;
        const char* path;
    } cases[] = {
        {"/run/NetworkManager/system-connections/eth0.nmconnection\n",
         "/run/NetworkManager/system-connections/eth0.nmconnection"},
        {"/run/NetworkManager/eth0.nmconnection", "/run/NetworkManager/eth0.nmconnection"},
        {"", ""},
        // The relative tail of a line longer than the runner's buffer.
        {"decoy.nmconnection\n", ""},
        {"/run/NetworkManagerX/decoy\n", ""},
        {"/run/other/decoy\n", ""},
        {"/run/NetworkManager/../other/decoy\n", ""},
        {"/run/NetworkManager/..", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.captured);
        EXPECT_EQ(Profile::get_Runtime_Profile_Path(c.captured), c.path);
    }
}

} // namespace
