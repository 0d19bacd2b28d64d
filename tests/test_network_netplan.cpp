// The netplan document as text (network_netplan.cpp): reading a setting of
// the interface's entry and updating the entry from staged settings, on the
// host. Every updated document is checked with the real "netplan generate
// --root-dir". What the module does around the text (the file, its mode, the
// log lines) is tested on the simulated board in test_network_config.cpp.
#include "network_netplan.h"

#include "network_config_test_util.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace network_config_test;

// The default route's values: unlike anything a document holds, so that
// every fallback shows.
const Network::Config route_record = {"", false, "203.0.113.7", "255.255.255.128", "203.0.113.1", "", ""};

// Sentinel for output a call must leave alone. read() compares against it for the reading cases,
// and the tests that expect a refusal preset their updated string to it, so a partial write before
// an error return would show up as a changed value.
const char* const untouched = "untouched";

// One reading of eth0's entry: the result and the buffer (prefilled with
// "untouched"; MODE's byte as a number).
struct Reading {
    // As the cases use it: 0 when the entry was found, even if the setting is missing and a
    // fallback or nothing was delivered; 1 when the document or the entry has a shape that is
    // refused; 2 when the document loads but holds no definition of eth0.
    uint8_t result;
    // For MODE after success this is "0" for DHCP and "1" for static. Otherwise it is the buffer
    // read as a C string, so "untouched" here means get_Value wrote nothing.
    std::string value;
};

// Fixes the interface to eth0 and the fallback to route_record, so a case needs just a document
// and a setting. A test for another interface, or for a device with a MAC address or driver, has
// to call get_Value itself, as the virtual device and MAC address tests do.
Reading read(const std::string& document, Network::CONFIG_TYPE type)
{
    // The initializer fills the rest of the 128 bytes with zeros, so the buffer is a terminated
    // string even if the call writes nothing. That is what makes the conversion to std::string
    // below valid after an error.
    char buffer[128] = "untouched";
    // sizeof gives the full 128 here because buffer is an array in this scope; moved into a helper
    // taking a pointer, the same expression would yield the pointer's size.
    const uint8_t result =
        Netplan_Document::get_Value(document, "eth0", route_record, type, buffer, sizeof buffer);
    // MODE delivers a raw byte, and DHCP's byte is 0, which as text would be an empty string. It
    // is turned into digits only after success, because after an error the buffer still holds the
    // letters of the sentinel, and the first of them would come out as a number.
    return {result, type == Network::MODE && result == 0 ? std::to_string(buffer[0]) : buffer};
}

// Adds nothing to its base; it gives the tests below a suite name of their own on top of the
// temporary directory fixture.
class Netplan_Text : public Temp_Dir_Test {};

TEST_F(Netplan_Text, Ipv4PatternMatchesDottedAddressEntriesOnly)
{
    // One row per entry text. Rows that must not match leave the address empty, and the loop does
    // not look at it for them.
    struct Case {
        const char* text;
        bool matches;
        // Expected content of capture group 1, without the slash and the prefix length.
        const char* address;
    } cases[] = {
        {"192.168.1.10/24", true, "192.168.1.10"},
        {"10.0.0.5/16", true, "10.0.0.5"},
        {"255.255.255.255/32", true, "255.255.255.255"},
        {"0.0.0.0", true, "0.0.0.0"},
        {"fe80::1/64", false, ""},
        {"fd00::5/64", false, ""},
        {"256.1.1.1/24", false, ""},
        {"192.168.1/24", false, ""},
        {"", false, ""},
    };
    for (const Case& c : cases) {
        // Puts the row's text into the message of a failure inside this iteration; without it a
        // failed row could not be told from the others.
        SCOPED_TRACE(c.text);
        std::smatch match;
        // The match results hold iterators into the string that was searched. The text therefore
        // needs a named string that outlives match; the standard library deletes the overload that
        // would take a temporary.
        const std::string text = c.text;
        // Fatal on purpose of order: if a row that should match does not, group 1 below holds
        // nothing worth comparing. The price is that the remaining rows do not run after the first
        // mismatch.
        ASSERT_EQ(std::regex_match(text, match, Netplan_Document::ipv4_regex), c.matches);
        if (c.matches) {
            EXPECT_EQ(match[1].str(), c.address);
        }
    }
}

// Covers the three outcomes of a reading. A missing address, mask or gateway comes from the
// fallback record with result 0, while a missing name server leaves the buffer as it was, also
// with result 0. A missing dhcp4 reads as static. Wrong shapes give 1 and an undefined interface
// gives 2, both without touching the buffer.
TEST_F(Netplan_Text, ReadingAsItsTableSays)
{
    struct Case {
        const char* what;
        const char* document;
        Network::CONFIG_TYPE type;
        // Kept apart from the value because result 0 occurs together with an untouched buffer, as
        // with a second name server that is not there.
        uint8_t result;
        const char* value;
    } cases[] = {
        {"dhcp4 true", "network:\n  ethernets:\n    eth0:\n      dhcp4: true\n", Network::MODE, 0, "0"},
        {"dhcp4 yes", "network:\n  ethernets:\n    eth0:\n      dhcp4: yes\n", Network::MODE, 0, "0"},
        {"dhcp4 false", "network:\n  ethernets:\n    eth0:\n      dhcp4: false\n", Network::MODE, 0, "1"},
        {"dhcp4 absent", "network:\n  ethernets:\n    eth0:\n      mtu: 1500\n", Network::MODE, 0, "1"},
        {"dhcp4 a mapping", "network:\n  ethernets:\n    eth0:\n      dhcp4: {a: 1}\n", Network::MODE, 0,
         "1"},
        {"entry without keys", "network:\n  ethernets:\n    eth0:\n", Network::MODE, 0, "1"},
        {"IPv6 first", "network:\n  ethernets:\n    eth0:\n      addresses: [fe80::1/64, 198.51.100.5/16]\n",
         Network::IP_ADDRESS, 0, "198.51.100.5"},
        {"IPv6 first, mask",
         "network:\n  ethernets:\n    eth0:\n      addresses: [fe80::1/64, 198.51.100.5/16]\n",
         Network::SUBNETMASK, 0, "255.255.0.0"},
        {"first IPv4 entry counts",
         "network:\n  ethernets:\n    eth0:\n      addresses: [192.0.2.10/24, 198.51.100.5/16]\n",
         Network::SUBNETMASK, 0, "255.255.255.0"},
        {"prefix 32", "network:\n  ethernets:\n    eth0:\n      addresses: [192.0.2.10/32]\n",
         Network::SUBNETMASK, 0, "255.255.255.255"},
        {"prefix 0", "network:\n  ethernets:\n    eth0:\n      addresses: [192.0.2.10/0]\n",
         Network::SUBNETMASK, 0, "0.0.0.0"},
        {"bare address", "network:\n  ethernets:\n    eth0:\n      addresses: [192.0.2.10]\n",
         Network::IP_ADDRESS, 0, "192.0.2.10"},
        {"bare address is one host", "network:\n  ethernets:\n    eth0:\n      addresses: [192.0.2.10]\n",
         Network::SUBNETMASK, 0, "255.255.255.255"},
        {"no IPv4 entry", "network:\n  ethernets:\n    eth0:\n      addresses: [\"2001:db8::5/64\"]\n",
         Network::IP_ADDRESS, 0, "203.0.113.7"},
        {"no addresses, mask", "network:\n  ethernets:\n    eth0:\n      dhcp4: true\n", Network::SUBNETMASK,
         0, "255.255.255.128"},
        {"addresses not a sequence", "network:\n  ethernets:\n    eth0:\n      addresses: 192.0.2.10/24\n",
         Network::IP_ADDRESS, 0, "203.0.113.7"},
        {"gateway4", "network:\n  ethernets:\n    eth0:\n      gateway4: 192.0.2.1\n", Network::GATEWAY, 0,
         "192.0.2.1"},
        // The definition's default route is its gateway, as the update
        // writes it; another table's, or one with its own metric, is not.
        {"default route but no gateway4",
         "network:\n  ethernets:\n    eth0:\n      routes:\n        - to: default\n          via: "
         "192.0.2.1\n",
         Network::GATEWAY, 0, "192.0.2.1"},
        {"0.0.0.0/0 route after another",
         "network:\n  ethernets:\n    eth0:\n      routes: [{to: 10.0.0.0/8, via: 192.0.2.9}, "
         "{to: 0.0.0.0/0, via: 192.0.2.1}]\n",
         Network::GATEWAY, 0, "192.0.2.1"},
        {"default route of another table",
         "network:\n  ethernets:\n    eth0:\n      routes: [{to: default, via: 192.0.2.1, table: 100}]\n",
         Network::GATEWAY, 0, "203.0.113.1"},
        {"default route with its own metric",
         "network:\n  ethernets:\n    eth0:\n      routes: [{to: default, via: 192.0.2.1, metric: 500}]\n",
         Network::GATEWAY, 0, "203.0.113.1"},
        {"IPv6 default route",
         "network:\n  ethernets:\n    eth0:\n      routes: [{to: default, via: \"2001:db8::1\"}]\n",
         Network::GATEWAY, 0, "203.0.113.1"},
        {"two name servers, first",
         "network:\n  ethernets:\n    eth0:\n      nameservers:\n        addresses: [198.51.100.53, "
         "198.51.100.54]\n",
         Network::DNS1, 0, "198.51.100.53"},
        {"two name servers, second",
         "network:\n  ethernets:\n    eth0:\n      nameservers:\n        addresses: [198.51.100.53, "
         "198.51.100.54]\n",
         Network::DNS2, 0, "198.51.100.54"},
        {"one name server, second",
         "network:\n  ethernets:\n    eth0:\n      nameservers:\n        addresses: [198.51.100.53]\n",
         Network::DNS2, 0, untouched},
        {"no nameservers", "network:\n  ethernets:\n    eth0:\n      dhcp4: true\n", Network::DNS1, 0,
         untouched},
        {"empty name server",
         "network:\n  ethernets:\n    eth0:\n      nameservers:\n        addresses: [\"\"]\n", Network::DNS1,
         0, untouched},
        {"other interface only", "network:\n  ethernets:\n    eth1:\n      dhcp4: true\n", Network::MODE, 2,
         untouched},
        {"no network", "other: 1\n", Network::DNS1, 2, untouched},
        {"empty file", "", Network::MODE, 2, untouched},
        {"invalid YAML", "network: [unclosed\n", Network::MODE, 1, untouched},
        {"network a scalar", "network: 5\n", Network::MODE, 1, untouched},
        {"ethernets a scalar", "network:\n  ethernets: none\n", Network::IP_ADDRESS, 1, untouched},
        // Shapes after a successful load that the module does not handle.
        {"entry a scalar", "network:\n  ethernets:\n    eth0: dhcp\n", Network::MODE, 1, untouched},
        {"entry a sequence", "network:\n  ethernets:\n    eth0: [1]\n", Network::MODE, 1, untouched},
        {"dhcp4 not a boolean", "network:\n  ethernets:\n    eth0:\n      dhcp4: maybe\n", Network::MODE, 1,
         untouched},
        {"address entry a mapping", "network:\n  ethernets:\n    eth0:\n      addresses:\n        - {a: 1}\n",
         Network::IP_ADDRESS, 1, untouched},
        {"prefix not a number", "network:\n  ethernets:\n    eth0:\n      addresses: [192.0.2.10/abc]\n",
         Network::SUBNETMASK, 1, untouched},
        {"prefix over 32", "network:\n  ethernets:\n    eth0:\n      addresses: [192.0.2.10/33]\n",
         Network::SUBNETMASK, 1, untouched},
        {"name server a mapping",
         "network:\n  ethernets:\n    eth0:\n      nameservers:\n        addresses: [{a: 1}]\n",
         Network::DNS1, 1, untouched},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Read once and checked twice, so that the result and the buffer compared below belong to
        // the same call.
        const Reading reading = read(c.document, c.type);
        // Not fatal, so a row with a wrong result still reports what ended up in the buffer, and
        // the rows after it run too.
        EXPECT_EQ(reading.result, c.result);
        // The left side is a std::string, so this compares contents, not pointers, although both
        // the sentinel and the row's value are plain C strings.
        EXPECT_EQ(reading.value, c.value);
    }
}

// The pattern matcher recurses once per character; a long entry must not
// take the stack with it.
TEST_F(Netplan_Text, LongAddressEntryIsReadWithoutHarm)
{
    // 13 characters of address and prefix plus 200,000 of filler make an entry of 200,013
    // characters. The filler directly follows the prefix, so the entry is a single YAML scalar.
    const std::string entry = "192.0.2.10/24" + std::string(200000, 'x');
    EXPECT_EQ(read("network:\n  ethernets:\n    eth0:\n      addresses: [" + entry + ", 198.51.100.5/16]\n",
                   Network::IP_ADDRESS)
                  .value,
              "192.0.2.10");
    // A line break after the address part makes it no IPv4 entry.
    EXPECT_EQ(
        read("network:\n  ethernets:\n    eth0:\n      addresses: [\"" + entry + "\\n\", 198.51.100.5/16]\n",
             Network::IP_ADDRESS)
            .value,
        "198.51.100.5");
}

// Compares the complete text after an update, so both the changed keys and the place where they
// land are pinned. IPv6 addresses and routes, search domains, routes to other networks, unrelated
// keys and other interfaces have to come through, while a former IPv4 address, gateway4 and the
// plain IPv4 default route give way to the staged settings.
TEST_F(Netplan_Text, UpdateKeepsWhatItDoesNotOwn)
{
    const Network::Config static_record = {"eth0", false, "192.0.2.10", "255.255.255.0", "192.0.2.1", "", ""};
    // Still carries an address, a mask and a gateway. The expected documents for it contain none
    // of these, which shows that they are ignored once DHCP is staged.
    const Network::Config dhcp_record = {"eth0", true, "192.0.2.10", "255.255.255.0", "192.0.2.1", "", ""};
    // A row gives the text before, the settings and the full text after. A static update does not
    // add dhcp4: false when the key is absent, since absence already means static; it just turns
    // an existing true into false. An existing IPv4 entry is replaced where it stands, and with
    // IPv6 entries alone the new address is appended behind them.
    struct Case {
        const char* what;
        const char* before;
        // Held by value, so a row can either name one of the two records above or spell out its
        // own settings in braces.
        Network::Config staged;
        const char* after;
    } cases[] = {
        {"IPv4 address replaced, IPv6 kept in front",
         "network:\n  ethernets:\n    eth0:\n      addresses:\n        - 198.51.100.5/16\n        - "
         "2001:db8::5/64\n",
         static_record,
         "network:\n  ethernets:\n    eth0:\n      addresses:\n        - 192.0.2.10/24\n        - "
         "2001:db8::5/64\n"
         "      routes:\n        - to: default\n          via: 192.0.2.1\n"},
        {"DHCP keeps other routes only",
         "network:\n  ethernets:\n    eth0:\n      dhcp4: false\n      addresses:\n        - 192.0.2.10/24\n"
         "      routes:\n        - to: default\n          via: 192.0.2.1\n        - to: 198.51.100.0/24\n"
         "          via: 192.0.2.254\n",
         dhcp_record,
         "network:\n  ethernets:\n    eth0:\n      dhcp4: true\n      routes:\n        - to: "
         "198.51.100.0/24\n"
         "          via: 192.0.2.254\n"},
        {"DHCP over only a default route removes routes",
         "network:\n  ethernets:\n    eth0:\n      routes:\n        - to: default\n          via: "
         "192.0.2.1\n",
         dhcp_record, "network:\n  ethernets:\n    eth0:\n      dhcp4: true\n"},
        {"gateway4 removed, the default route written",
         "network:\n  ethernets:\n    eth0:\n      dhcp4: false\n      gateway4: 192.0.2.254\n",
         static_record,
         "network:\n  ethernets:\n    eth0:\n      dhcp4: false\n      addresses:\n        - 192.0.2.10/24\n"
         "      routes:\n        - to: default\n          via: 192.0.2.1\n"},
        {"no name server qualifies",
         "network:\n  ethernets:\n    eth0:\n      dhcp4: true\n      nameservers:\n        addresses:\n"
         "          - 1.1.1.1\n",
         {"eth0", true, "", "", "", "0.0.0.0", ""},
         "network:\n  ethernets:\n    eth0:\n      dhcp4: true\n"},
        {"second name server alone",
         "network:\n  ethernets:\n    eth0:\n      dhcp4: true\n",
         {"eth0", true, "", "", "", "", "198.51.100.54"},
         "network:\n  ethernets:\n    eth0:\n      dhcp4: true\n      nameservers:\n        addresses:\n"
         "          - 198.51.100.54\n"},
        {"search domains stay",
         "network:\n  ethernets:\n    eth0:\n      nameservers:\n        search:\n          - example.com\n"
         "        addresses:\n          - 1.1.1.1\n",
         {"eth0", true, "", "", "", "198.51.100.53", ""},
         "network:\n  ethernets:\n    eth0:\n      nameservers:\n        search:\n          - example.com\n"
         "        addresses:\n          - 198.51.100.53\n      dhcp4: true\n"},
        {"search domains stay without servers",
         "network:\n  ethernets:\n    eth0:\n      nameservers:\n        search:\n          - example.com\n"
         "        addresses:\n          - 1.1.1.1\n",
         dhcp_record,
         "network:\n  ethernets:\n    eth0:\n      nameservers:\n        search:\n          - example.com\n"
         "      dhcp4: true\n"},
        {"IPv6 default route stays",
         "network:\n  ethernets:\n    eth0:\n      addresses:\n        - 2001:db8::10/64\n      routes:\n"
         "        - to: default\n          via: 2001:db8::1\n        - to: default\n          via: "
         "192.0.2.254\n",
         static_record,
         "network:\n  ethernets:\n    eth0:\n      addresses:\n        - 2001:db8::10/64\n        - "
         "192.0.2.10/24\n"
         "      routes:\n        - to: default\n          via: 2001:db8::1\n        - to: default\n"
         "          via: 192.0.2.1\n"},
        // netplan refuses two IPv4 default routes, whichever way each is written.
        {"0.0.0.0/0 is the IPv4 default route",
         "network:\n  ethernets:\n    eth0:\n      routes:\n"
         "        - to: 0.0.0.0/0\n          via: 192.0.2.254\n"
         "        - to: 198.51.100.0/24\n          via: 192.0.2.254\n",
         static_record,
         "network:\n  ethernets:\n    eth0:\n      routes:\n"
         "        - to: 0.0.0.0/0\n          via: 192.0.2.1\n"
         "        - to: 198.51.100.0/24\n          via: 192.0.2.254\n"
         "      addresses:\n        - 192.0.2.10/24\n"},
        {"IPv4 0.0.0.0/0 goes, IPv6 ::/0 stays",
         "network:\n  ethernets:\n    eth0:\n      addresses:\n        - 2001:db8::10/64\n      routes:\n"
         "        - to: \"::/0\"\n          via: 2001:db8::1\n"
         "        - to: 0.0.0.0/0\n          via: 192.0.2.254\n",
         static_record,
         "network:\n  ethernets:\n    eth0:\n      addresses:\n        - 2001:db8::10/64\n"
         "        - 192.0.2.10/24\n      routes:\n"
         "        - to: \"::/0\"\n          via: 2001:db8::1\n"
         "        - to: 0.0.0.0/0\n          via: 192.0.2.1\n"},
        {"empty gateway writes no default route",
         "network:\n  ethernets:\n    eth0:\n      routes:\n        - to: default\n          via: "
         "192.0.2.1\n",
         {"eth0", false, "192.0.2.10", "255.255.255.0", "", "", ""},
         "network:\n  ethernets:\n    eth0:\n      addresses:\n        - "
         "192.0.2.10/24\n"},
        {"gateway 0.0.0.0 writes no default route",
         "network:\n  ethernets:\n    eth0:\n      dhcp4: true\n",
         {"eth0", false, "192.0.2.10", "255.255.255.0", "0.0.0.0", "", ""},
         "network:\n  ethernets:\n    eth0:\n      dhcp4: false\n      addresses:\n        - "
         "192.0.2.10/24\n"},
        {"other keys and interfaces untouched",
         "network:\n  version: 2\n  renderer: networkd\n  ethernets:\n    eth1:\n      dhcp4: true\n"
         "      addresses:\n        - 198.51.100.9/24\n    eth0:\n      mtu: 1400\n      dhcp4: true\n"
         "      optional: true\n",
         static_record,
         "network:\n  version: 2\n  renderer: networkd\n  ethernets:\n    eth1:\n      dhcp4: true\n"
         "      addresses:\n        - 198.51.100.9/24\n    eth0:\n      mtu: 1400\n      dhcp4: false\n"
         "      addresses:\n        - 192.0.2.10/24\n      routes:\n        - to: default\n"
         "          via: 192.0.2.1\n      optional: true\n"},
        {"entry missing", "network:\n  version: 2\n  ethernets:\n    eth1:\n      dhcp4: true\n", dhcp_record,
         "network:\n  version: 2\n  ethernets:\n    eth1:\n      dhcp4: true\n    eth0:\n      dhcp4: "
         "true\n"},
        {"ethernets missing", "network:\n  version: 2\n", dhcp_record,
         "network:\n  version: 2\n  ethernets:\n    eth0:\n      dhcp4: true\n"},
        {"empty document", "", dhcp_record, "network:\n  ethernets:\n    eth0:\n      dhcp4: true\n"},
        {"entry without keys", "network:\n  ethernets:\n    eth0:\n", dhcp_record,
         "network:\n  ethernets:\n    eth0:\n      dhcp4: true\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Created anew for each row, so text from an earlier row cannot pass for the result of
        // this one.
        std::string updated;
        // Fatal because comparing the text makes sense only after a successful update. The refusal
        // reason is not requested here; the optional fourth argument is left out.
        ASSERT_EQ(Netplan_Document::get_Update(c.before, c.staged, &updated), 0);
        // Exact comparison, including indentation and key order. A change in how the module lays
        // out new keys has to be followed in the table.
        EXPECT_EQ(updated, c.after);
        // Done in addition to the comparison: the expected text was written by hand and could
        // itself be something netplan rejects. The mode is octal, read and write for the owner
        // alone.
        expect_netplan_Accepts_Text(updated, 0600, dir);
    }
}

// The device defined under another id, matched by its name or by its MAC
// address and renamed (as NetworkManager's and cloud-init's documents do):
// that definition is read and changed, and no second one is added.
TEST_F(Netplan_Text, DefinitionMatchingTheInterfaceIsTheOneChanged)
{
    const Network::Config staged = {"eth0", false, "10.9.8.7", "255.255.255.0", "10.9.8.1", "", ""};
    // The last row has a definition keyed eth0 that renames its device to lan1. The key alone
    // therefore does not decide: the definition called second, which sets the name eth0, is the
    // one expected to change, and the one keyed eth0 stays byte for byte.
    struct Case {
        const char* what;
        const char* before;
        const char* after;
    } cases[] = {
        {"matched by name",
         "network:\n  version: 2\n  ethernets:\n    NM-3f3c2d6e:\n      renderer: NetworkManager\n"
         "      match:\n        name: \"eth0\"\n      dhcp4: true\n      networkmanager:\n"
         "        uuid: \"3f3c2d6e\"\n        name: \"Wired connection 1\"\n",
         "network:\n  version: 2\n  ethernets:\n    NM-3f3c2d6e:\n      renderer: NetworkManager\n"
         "      match:\n        name: \"eth0\"\n      dhcp4: false\n      addresses:\n        - 10.9.8.7/24\n"
         "      routes:\n        - to: default\n          via: 10.9.8.1\n      networkmanager:\n"
         "        uuid: \"3f3c2d6e\"\n        name: \"Wired connection 1\"\n"},
        {"matched by MAC address and renamed",
         "network:\n  version: 2\n  ethernets:\n    id0:\n      match:\n        macaddress: "
         "52:54:00:12:34:56\n"
         "      set-name: eth0\n      dhcp4: true\n",
         "network:\n  version: 2\n  ethernets:\n    id0:\n      match:\n        macaddress: "
         "52:54:00:12:34:56\n"
         "      set-name: eth0\n      dhcp4: false\n      addresses:\n        - 10.9.8.7/24\n"
         "      routes:\n        - to: default\n          via: 10.9.8.1\n"},
        {"keyed eth0 but renamed away, another renamed to eth0",
         "network:\n  ethernets:\n    eth0:\n      match:\n        macaddress: 52:54:00:00:00:01\n"
         "      set-name: lan1\n      dhcp4: true\n    second:\n      match:\n        macaddress: "
         "52:54:00:00:00:02\n"
         "      set-name: eth0\n      dhcp4: true\n",
         "network:\n  ethernets:\n    eth0:\n      match:\n        macaddress: 52:54:00:00:00:01\n"
         "      set-name: lan1\n      dhcp4: true\n    second:\n      match:\n        macaddress: "
         "52:54:00:00:00:02\n"
         "      set-name: eth0\n      dhcp4: false\n      addresses:\n        - 10.9.8.7/24\n"
         "      routes:\n        - to: default\n          via: 10.9.8.1\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Reading has to locate the same definition as the update does; otherwise the module would
        // show the settings of one definition and change another. Before the update the definition
        // is on DHCP in the three rows.
        EXPECT_EQ(read(c.before, Network::MODE).result, 0);
        EXPECT_EQ(read(c.before, Network::MODE).value, "0");
        std::string updated;
        // The interface is taken from the staged record, not passed separately. Its name eth0 is
        // looked up against ids, match names and set-name values.
        ASSERT_EQ(Netplan_Document::get_Update(c.before, staged, &updated), 0);
        EXPECT_EQ(updated, c.after);
        // Closes the loop: a later reading must find the new address through the same lookup. Had
        // the update gone to a definition that the lookup does not choose, this would deliver
        // route_record's address instead.
        EXPECT_EQ(read(updated, Network::IP_ADDRESS).value, "10.9.8.7");
        expect_netplan_Accepts_Text(updated, 0600, dir);
    }
}

// A bridge, a bond or a VLAN is changed in its own section, as netplan
// defines it; no ethernet of its name is added beside it. The search across
// netplan's files finds the document by the same rule.
TEST_F(Netplan_Text, VirtualDeviceIsChangedWhereItIsDefined)
{
    // The three rows cover the sections bridges, bonds and vlans. In each document the ports or
    // the link stand under ethernets as empty mappings, and the expected text leaves them that
    // way.
    struct Case {
        // Used both as the name to look up and as the interface of the staged record; the two have
        // to agree for the update to reach the definition that was read.
        const char* interface_name;
        const char* before;
        const char* after;
    } cases[] = {
        {"br0",
         "network:\n  ethernets:\n    eth0: {}\n  bridges:\n    br0:\n      interfaces: [eth0]\n"
         "      dhcp4: true\n",
         "network:\n  ethernets:\n    eth0: {}\n  bridges:\n    br0:\n      interfaces: [eth0]\n"
         "      dhcp4: false\n      addresses:\n        - 10.9.8.7/24\n      routes:\n        - to: default\n"
         "          via: 10.9.8.1\n"},
        {"bond0",
         "network:\n  ethernets:\n    eth0: {}\n    eth1: {}\n  bonds:\n    bond0:\n"
         "      interfaces: [eth0, eth1]\n      dhcp4: true\n",
         "network:\n  ethernets:\n    eth0: {}\n    eth1: {}\n  bonds:\n    bond0:\n"
         "      interfaces: [eth0, eth1]\n      dhcp4: false\n      addresses:\n        - 10.9.8.7/24\n"
         "      routes:\n        - to: default\n          via: 10.9.8.1\n"},
        {"eth0.10",
         "network:\n  ethernets:\n    eth0: {}\n  vlans:\n    eth0.10:\n      id: 10\n"
         "      link: eth0\n      dhcp4: true\n",
         "network:\n  ethernets:\n    eth0: {}\n  vlans:\n    eth0.10:\n      id: 10\n      link: eth0\n"
         "      dhcp4: false\n      addresses:\n        - 10.9.8.7/24\n      routes:\n        - to: default\n"
         "          via: 10.9.8.1\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.interface_name);
        // Built inside the loop because the interface differs from row to row. It also serves as
        // the fallback record of the reading below, where it has no influence, as MODE is found in
        // the document.
        const Network::Config staged = {c.interface_name, false, "10.9.8.7", "255.255.255.0",
                                        "10.9.8.1",       "",    ""};
        // True when a definition of the device stands in any of the sections used here, not just
        // under ethernets.
        EXPECT_TRUE(Netplan_Document::is_Mentioned(c.before, c.interface_name));
        // br1 occurs in none of the documents. Without this counterpart a lookup that accepts
        // whatever it is asked for would pass the line above.
        EXPECT_FALSE(Netplan_Document::is_Mentioned(c.before, "br1"));
        // Both bytes start as 'x', which is not 0, so the 0 expected below must have been written
        // by the call.
        char mode[2] = {'x', 'x'};
        // Calls get_Value directly because read() is tied to eth0. The last argument is the size
        // of mode and has to follow it if the array changes.
        EXPECT_EQ(Netplan_Document::get_Value(c.before, c.interface_name, staged, Network::MODE, mode, 2), 0);
        // The byte 0 stands for DHCP, matching dhcp4: true in the text before the update.
        EXPECT_EQ(mode[0], 0);
        std::string updated;
        ASSERT_EQ(Netplan_Document::get_Update(c.before, staged, &updated), 0);
        EXPECT_EQ(updated, c.after);
        expect_netplan_Accepts_Text(updated, 0600, dir);
    }
}

// Changes netplan would reject, refused with the reason: the device defined
// twice, and a second IPv4 default route beside another definition's.
TEST_F(Netplan_Text, ChangeNetplanWouldRejectIsRefusedWithTheReason)
{
    // Has a gateway and would therefore write an IPv4 default route. That is what collides with
    // eth1, eth0.10 and br0 in the last three rows.
    const Network::Config static_record = {"eth0", false, "10.9.8.7", "255.255.255.0", "10.9.8.1", "", ""};
    // Writes no default route, so it can be refused for an ambiguous definition but not for
    // another device's gateway.
    const Network::Config dhcp_record = {"eth0", true, "", "", "", "", ""};
    struct Case {
        const char* what;
        const char* document;
        // A reference, unlike in the other tables: the rows have to name one of the two records
        // above, which live until the end of the test. Settings written in braces inside a row
        // would not be a lasting object of their own to rely on when reading this table.
        const Network::Config& staged;
        // The full sentence is compared, including the order of the ids in "(NM-1, id0)", which
        // follows their order in the document.
        const char* reason;
    } cases[] = {
        {"defined by name and by set-name",
         "network:\n  ethernets:\n    NM-1:\n      match:\n        name: eth0\n      dhcp4: true\n"
         "    id0:\n      match:\n        macaddress: 52:54:00:12:34:56\n      set-name: eth0\n",
         dhcp_record, "eth0 is defined more than once (NM-1, id0)"},
        {"keyed eth0 but matched by MAC address",
         "network:\n  ethernets:\n    eth0:\n      match:\n        macaddress: 52:54:00:12:34:56\n"
         "      dhcp4: true\n",
         static_record, "the definition eth0 matches devices by its match or set-name, not by the name eth0"},
        {"keyed eth0 but matched by a pattern",
         "network:\n  ethernets:\n    eth0:\n      match:\n        name: \"eth*\"\n      dhcp4: true\n",
         static_record,
         "the definition eth0 matches eth0 by the name pattern eth*, so a change there would change every "
         "device it matches"},
        {"second NIC holds the default route",
         "network:\n  ethernets:\n    eth0:\n      dhcp4: true\n    eth1:\n      addresses: [192.0.2.5/24]\n"
         "      routes:\n        - to: default\n          via: 192.0.2.1\n",
         static_record, "eth1 holds the IPv4 default route already"},
        {"VLAN on eth0 holds it as gateway4",
         "network:\n  ethernets:\n    eth0: {}\n  vlans:\n    eth0.10:\n      id: 10\n      link: eth0\n"
         "      addresses: [192.0.2.5/24]\n      gateway4: 192.0.2.1\n",
         static_record, "eth0.10 holds the IPv4 default route already"},
        {"0.0.0.0/0 on a bridge",
         "network:\n  ethernets:\n    eth0: {}\n  bridges:\n    br0:\n      addresses: [192.0.2.5/24]\n"
         "      routes: [{to: 0.0.0.0/0, via: 192.0.2.1}]\n",
         static_record, "br0 holds the IPv4 default route already"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Preset in every pass, so that a refusal that had already written part of the new text
        // would be noticed.
        std::string updated = untouched;
        std::string reason;
        // 2 means that the document is well formed but the change is not possible, and the reason
        // says why. It differs from the 1 that DocumentOfUnexpectedShapeIsRefused expects for a
        // document whose shape cannot be handled.
        EXPECT_EQ(Netplan_Document::get_Update(c.document, c.staged, &updated, &reason), 2);
        EXPECT_EQ(reason, c.reason);
        EXPECT_EQ(updated, untouched);
    }
    // Reading a device defined twice is refused too; DHCP, which writes no
    // default route, and a default route in another table or with a metric
    // are no conflict.
    EXPECT_EQ(read(cases[0].document, Network::MODE).result, 1);
    std::string updated;
    // The same document that was refused for static_record in the loop, with eth1 holding the
    // default route. Taking it with DHCP shows that the refusal depends on the staged gateway and
    // not on the document alone.
    EXPECT_EQ(Netplan_Document::get_Update(cases[3].document, dhcp_record, &updated), 0);
    expect_netplan_Accepts_Text(updated, 0600, dir);
    const char* const apart =
        "network:\n  ethernets:\n    eth0: {}\n    eth1:\n      addresses: [192.0.2.5/24]\n"
        "      routes:\n        - to: default\n          via: 192.0.2.1\n          metric: 200\n";
    // Reuses the string of the call before it; a successful update replaces its content, and the
    // result then goes to netplan with two default routes that differ by metric.
    EXPECT_EQ(Netplan_Document::get_Update(apart, static_record, &updated), 0);
    expect_netplan_Accepts_Text(updated, 0600, dir);
}

// The document with each edit made: the text from becomes to (a line
// removed when to is empty), once, where it first stands.
struct Text_Change {
    const char* from;
    const char* to;
};

// Builds the expected document from the original one. The text is taken by value and serves as the
// working copy. The changes apply in their order, each to the result of the ones before it, so a
// change can also hit text that an earlier one put in.
std::string get_Changed(std::string text, const std::vector<Text_Change>& changes)
{
    for (const Text_Change& change : changes) {
        const size_t at = text.find(change.from);
        if (at == std::string::npos) {
            // Reports a table entry that no longer fits its document, and does so without ending
            // the test. The fatal assertions cannot be used here, since they return without a
            // value and this function returns a string.
            ADD_FAILURE() << "no " << change.from << " in\n" << text;
            continue;
        }
        // Replaces exactly the length of from, so a removal of whole lines has to include their
        // line feeds, or an empty line would stay behind.
        text.replace(at, strlen(change.from), change.to);
    }
    return text;
}

// cloud-init's document as its renderer lays it out (four blanks, its
// header), with a second address, two more name servers, an IPv6 one, a
// default route of another table with the rule that uses it, and one with a
// metric of its own.
const char* const cloud_init_text =
    "# This file is generated from information provided by the datasource.  Changes\n"
    "# to it will not persist across an instance reboot.  To disable cloud-init's\n"
    "# network configuration capabilities, write a file\n"
    "# /etc/cloud/cloud.cfg.d/99-disable-network-config.cfg with the following:\n"
    "# network: {config: disabled}\n"
    "network:\n"
    "    ethernets:\n"
    "        eth0:\n"
    "            addresses:\n"
    "            - 192.0.2.10/24\n"
    "            - 10.1.1.1/8\n"
    "            match:\n"
    "                macaddress: 52:54:00:12:34:56\n"
    "            nameservers:\n"
    "                addresses:\n"
    "                - 1.1.1.1\n"
    "                - 8.8.8.8\n"
    "                - 9.9.9.9\n"
    "                - 2001:db8::53\n"
    "            routes:\n"
    "            -   to: default\n"
    "                via: 192.0.2.1\n"
    "            -   to: default\n"
    "                via: 192.0.2.254\n"
    "                table: 100\n"
    "            -   metric: 500\n"
    "                to: 0.0.0.0/0\n"
    "                via: 192.0.2.253\n"
    "            routing-policy:\n"
    "            -   from: 10.1.1.1/32\n"
    "                table: 100\n"
    "            set-name: eth0\n"
    "    version: 2\n";

// An installer's document with a user's notes and commented-out
// alternatives, in flow style.
const char* const installer_text =
    "# This is the network config written by 'subiquity'\n"
    "network:\n"
    "  ethernets:\n"
    "    eth0:\n"
    "      # dhcp4: true\n"
    "      addresses: [192.0.2.10/24, 10.1.1.1/8]   # the office address\n"
    "      #gateway4: 192.0.2.254\n"
    "      nameservers: {addresses: [1.1.1.1, 8.8.8.8, 9.9.9.9, \"2001:db8::53\"]}\n"
    "      routes: [{to: default, via: 192.0.2.1}]  # the firewall\n"
    "  version: 2\n";

// The settings as the module reads them from both documents.
const Network::Config as_read = {"eth0",      false,     "192.0.2.10", "255.255.255.0",
                                 "192.0.2.1", "1.1.1.1", "8.8.8.8"};

Network::Config get_Staged(const char* address, const char* gateway, const char* dns1, const char* dns2,
                           bool dhcp = false)
{
    // dhcp comes last among the parameters because of its default, but is the second member of
    // Network::Config. The reordering happens here, so the calls stay short.
    return {"eth0", dhcp, address, "255.255.255.0", gateway, dns1, dns2};
}

// Each step changes the lines of the settings it asks for and no other
// byte: comments, layout, the second address, the name servers beyond two,
// the other routes and the routing policy stay. netplan takes the result,
// and the module reads the asked values back from it.
TEST_F(Netplan_Text, OnlyTheAskedSettingsChangeEveryOtherByteStays)
{
    struct Case {
        const char* what;
        const char* before;
        // Compared with what the document holds, not applied blindly. To change one setting a row
        // must repeat the present values of the others; leaving out a name server, for instance,
        // asks for its removal.
        Network::Config staged;
        std::vector<Text_Change> changes;
    } cases[] = {
        {"cloud-init, address",
         cloud_init_text,
         get_Staged("192.0.2.20", "192.0.2.1", "1.1.1.1", "8.8.8.8"),
         {{"- 192.0.2.10/24", "- 192.0.2.20/24"}}},
        {"cloud-init, netmask",
         cloud_init_text,
         {"eth0", false, "192.0.2.10", "255.255.0.0", "192.0.2.1", "1.1.1.1", "8.8.8.8"},
         {{"- 192.0.2.10/24", "- 192.0.2.10/16"}}},
        {"cloud-init, gateway",
         cloud_init_text,
         get_Staged("192.0.2.10", "192.0.2.5", "1.1.1.1", "8.8.8.8"),
         {{"via: 192.0.2.1\n", "via: 192.0.2.5\n"}}},
        {"cloud-init, no gateway",
         cloud_init_text,
         get_Staged("192.0.2.10", "", "1.1.1.1", "8.8.8.8"),
         {{"            -   to: default\n                via: 192.0.2.1\n", ""}}},
        {"cloud-init, first name server",
         cloud_init_text,
         get_Staged("192.0.2.10", "192.0.2.1", "198.51.100.53", "8.8.8.8"),
         {{"- 1.1.1.1", "- 198.51.100.53"}}},
        {"cloud-init, second name server gone",
         cloud_init_text,
         get_Staged("192.0.2.10", "192.0.2.1", "1.1.1.1", ""),
         {{"                - 8.8.8.8\n", ""}}},
        {"cloud-init, DHCP",
         cloud_init_text,
         get_Staged("192.0.2.10", "192.0.2.1", "1.1.1.1", "8.8.8.8", true),
         {{"            addresses:\n            - 192.0.2.10/24\n            - 10.1.1.1/8\n", ""},
          {"            -   to: default\n                via: 192.0.2.1\n", ""},
          {"                table: 100\n            set-name: eth0\n",
           "                table: 100\n            set-name: eth0\n            dhcp4: true\n"}}},
        {"installer, address",
         installer_text,
         get_Staged("192.0.2.20", "192.0.2.1", "1.1.1.1", "8.8.8.8"),
         {{"[192.0.2.10/24,", "[192.0.2.20/24,"}}},
        {"installer, gateway",
         installer_text,
         get_Staged("192.0.2.10", "192.0.2.5", "1.1.1.1", "8.8.8.8"),
         {{"via: 192.0.2.1}", "via: 192.0.2.5}"}}},
        {"installer, name servers",
         installer_text,
         get_Staged("192.0.2.10", "192.0.2.1", "198.51.100.53", "0.0.0.0"),
         {{"[1.1.1.1, 8.8.8.8, ", "[198.51.100.53, "}}},
        {"installer, DHCP",
         installer_text,
         get_Staged("192.0.2.10", "192.0.2.1", "1.1.1.1", "8.8.8.8", true),
         {{"      addresses: [192.0.2.10/24, 10.1.1.1/8]   # the office address\n", ""},
          {"      routes: [{to: default, via: 192.0.2.1}]  # the firewall\n", "      dhcp4: true\n"}}},
        {"CR LF lines stay so",
         "network:\r\n  ethernets:\r\n    eth0:\r\n      dhcp4: true # for now\r\n",
         get_Staged("192.0.2.10", "192.0.2.1", "", ""),
         {{"true # for now\r\n", "false # for now\r\n      addresses:\r\n        - 192.0.2.10/24\r\n"
                                 "      routes:\r\n        - to: default\r\n          via: 192.0.2.1\r\n"}}},
        // Keys inserted after a last line without a line feed: that line
        // ends once, the keys follow one another.
        {"no final line feed",
         "network:\n  ethernets:\n    eth0:\n      dhcp4: true # for now",
         get_Staged("192.0.2.10", "192.0.2.1", "1.1.1.1", ""),
         {{"true # for now", "false # for now\n      addresses:\n        - 192.0.2.10/24\n      routes:\n"
                             "        - to: default\n          via: 192.0.2.1\n      nameservers:\n"
                             "        addresses:\n          - 1.1.1.1\n"}}},
        {"CR LF, no final line feed",
         "network:\r\n  ethernets:\r\n    eth0:\r\n      dhcp4: true",
         get_Staged("192.0.2.10", "192.0.2.1", "", ""),
         {{"true", "false\r\n      addresses:\r\n        - 192.0.2.10/24\r\n"
                   "      routes:\r\n        - to: default\r\n          via: 192.0.2.1\r\n"}}},
        // Texts that a writer of the whole document would spell otherwise.
        {"lone carriage return",
         "network:\n  ethernets:\n    eth0:\n      dhcp4: true\n  label: .\r",
         get_Staged("192.0.2.10", "", "", "", true),
         {}},
        {"bytes that are not UTF-8",
         "network:\n  ethernets:\n    eth0:\n      dhcp4: false\n  label: \"\\x01\xff\"\n",
         get_Staged("192.0.2.10", "", "", "", true),
         {{"dhcp4: false", "dhcp4: true"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string updated;
        // Fatal, because the comparison and the readings after it all work on the updated text.
        ASSERT_EQ(Netplan_Document::get_Update(c.before, c.staged, &updated), 0);
        // Since the expected text is derived from the original, a byte that differs outside the
        // listed changes fails the row, be it a comment, a blank or a line ending.
        EXPECT_EQ(updated, get_Changed(c.before, c.changes));
        // rfind with position 0 can match at the start alone, so this is a prefix check on the
        // row's name. Renaming a row, or adding one under another name, therefore decides whether
        // netplan gets to see its result.
        if (std::string(c.what).rfind("cloud-init", 0) == 0 ||
            std::string(c.what).rfind("installer", 0) == 0) {
            expect_netplan_Accepts_Text(updated, 0600, dir);
        }
        // Skipped for DHCP, where the IPv4 address and the plain default route are taken out and a
        // reading would deliver the fallback.
        if (!c.staged.ip4_dhcp) {
            EXPECT_EQ(read(updated, Network::IP_ADDRESS).value, c.staged.ip4_address);
            // Without a staged gateway the reading must fall back to 203.0.113.1. In the
            // cloud-init document this also shows that the remaining default routes, with table
            // 100 and metric 500, are not mistaken for the gateway.
            EXPECT_EQ(read(updated, Network::GATEWAY).value,
                      c.staged.ip4_gateway.empty() ? route_record.ip4_gateway : c.staged.ip4_gateway);
        }
    }
    // As read, nothing changes.
    for (const char* document : {cloud_init_text, installer_text}) {
        // Starts empty, so the equality below can only hold if the update really delivered the
        // document, even when there was nothing to change.
        std::string updated;
        // as_read names two servers although both documents list four. The two beyond them are no
        // difference to the module, and no edit results.
        ASSERT_EQ(Netplan_Document::get_Update(document, as_read, &updated), 0);
        EXPECT_EQ(updated, document);
    }
}

// The module's own document keeps the layout it has always had, step by
// step: created on DHCP, set static, a second name server dropped, back to
// DHCP.
TEST_F(Netplan_Text, OwnDocumentKeepsItsLayout)
{
    // The starting point of the steps below. Later steps work on the text that an earlier one
    // produced, so a fault in this layout would carry through to them.
    const std::string created = Netplan_Document::get_Default("eth0");
    EXPECT_EQ(created, "network:\n  ethernets:\n    eth0:\n      dhcp4: true\n      nameservers:\n"
                       "        addresses:\n          - 1.1.1.1\n          - 8.8.8.8\n");
    // Kept in a variable of its own because two later steps start from it.
    std::string made_static;
    // The name servers are staged as they stand in the created document. Leaving them out would
    // take them away and change more than the switch to static.
    ASSERT_EQ(Netplan_Document::get_Update(created, get_Staged("10.9.8.7", "10.9.8.1", "1.1.1.1", "8.8.8.8"),
                                           &made_static),
              0);
    // addresses and routes go between dhcp4 and nameservers, not to the end of the entry, so the
    // keys appear in the order dhcp4, addresses, routes, nameservers.
    EXPECT_EQ(made_static, "network:\n  ethernets:\n    eth0:\n      dhcp4: false\n      addresses:\n"
                           "        - 10.9.8.7/24\n      routes:\n        - to: default\n"
                           "          via: 10.9.8.1\n      nameservers:\n        addresses:\n"
                           "          - 1.1.1.1\n          - 8.8.8.8\n");
    std::string one_server;
    // Only the second name server differs from the settings in made_static, so one line has to go
    // and the rest must stay.
    ASSERT_EQ(Netplan_Document::get_Update(made_static, get_Staged("10.9.8.7", "10.9.8.1", "1.1.1.1", ""),
                                           &one_server),
              0);
    EXPECT_EQ(one_server, get_Changed(made_static, {{"          - 8.8.8.8\n", ""}}));
    std::string dhcp;
    // Starts from made_static and not from one_server: the comparison below needs both name
    // servers still in place.
    ASSERT_EQ(Netplan_Document::get_Update(
                  made_static, get_Staged("10.9.8.7", "10.9.8.1", "1.1.1.1", "8.8.8.8", true), &dhcp),
              0);
    // A round trip from DHCP to static and back has to end at the very same bytes, with no
    // leftover addresses or routes key and no change of order.
    EXPECT_EQ(dhcp, created);
}

// A definition that matches eth0 by a name pattern, by driver (eth0's is
// not known here) or every device (NetworkManager's "match: {}") is eth0's,
// read as such; a change to it would change every device it matches, and is
// refused with the reason, as is a change to a port of a bridge or a bond.
// No definition is added beside any of them.
TEST_F(Netplan_Text, SharedDefinitionOrPortIsReadButNotChanged)
{
    // Static with a gateway, so a change that was not refused would have to write an address and a
    // route into the shared definition.
    const Network::Config staged = get_Staged("10.9.8.7", "10.9.8.1", "", "");
    // The rows fall into definitions shared with other devices, a definition beside eth0's own,
    // and ports of a bridge or a bond. In the last row the bond lists port0, the id, while the
    // device is named eth0 by set-name, so the port is found by the definition's id.
    struct Case {
        const char* what;
        const char* document;
        // Names the definition and what makes it unsuitable. For a port it names the bridge or
        // bond on which the settings belong.
        const char* reason;
        // Two definitions are refused when read as well.
        uint8_t read_result;
    } cases[] = {
        {"name pattern",
         "network:\n  version: 2\n  ethernets:\n    all-eth:\n      match:\n        name: \"eth*\"\n"
         "      dhcp4: true\n",
         "the definition all-eth matches eth0 by the name pattern eth*, so a change there would change every "
         "device it matches",
         0},
        {"driver",
         "network:\n  version: 2\n  ethernets:\n    nics:\n      match: {driver: [virtio_net, e1000]}\n"
         "      dhcp4: true\n",
         "the definition nics matches eth0 by its driver, so a change there would change every device it "
         "matches",
         0},
        {"NetworkManager's match-all",
         "network:\n  version: 2\n  ethernets:\n    NM-0b3a7d2c-1f4e-4c2b-9a8d-5e6f7a8b9c0d:\n"
         "      renderer: NetworkManager\n      match: {}\n      dhcp4: true\n      networkmanager:\n"
         "        uuid: \"0b3a7d2c-1f4e-4c2b-9a8d-5e6f7a8b9c0d\"\n        name: \"Wired connection 1\"\n",
         "the definition NM-0b3a7d2c-1f4e-4c2b-9a8d-5e6f7a8b9c0d matches every device (match: {}), so a "
         "change "
         "there would change every device it matches; it is NetworkManager's: change the device with "
         "NetworkManager",
         0},
        {"pattern beside eth0's own",
         "network:\n  ethernets:\n    all-eth:\n      match:\n        name: \"e*\"\n      dhcp4: true\n"
         "    eth0:\n      dhcp4: true\n",
         "eth0 is defined more than once (all-eth, eth0)", 1},
        {"port of a bridge",
         "network:\n  ethernets:\n    eth0:\n      dhcp4: false\n  bridges:\n    br0:\n"
         "      interfaces: [eth0]\n      dhcp4: true\n",
         "eth0 is a port of the bridge br0: its IPv4 settings belong on br0", 0},
        {"port of a bond, renamed",
         "network:\n  ethernets:\n    port0:\n      match: {macaddress: \"52:54:00:12:34:56\"}\n"
         "      set-name: eth0\n  bonds:\n    bond0:\n      interfaces: [port0]\n      dhcp4: true\n",
         "eth0 is a port of the bond bond0: its IPv4 settings belong on bond0", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Holds for the shared definitions too, although nothing but the name eth0 is given. A
        // search for the document that concerns eth0 thus stops at these texts instead of treating
        // the device as undefined.
        EXPECT_TRUE(Netplan_Document::is_Mentioned(c.document, "eth0"));
        // Read ahead of the refused update, to show that the settings stay readable where they
        // cannot be changed.
        const Reading mode = read(c.document, Network::MODE);
        EXPECT_EQ(mode.result, c.read_result);
        if (c.read_result == 0) {
            // The rows whose name begins with "port" hold dhcp4: false or no dhcp4 and so read as
            // static, "1"; the shared definitions have dhcp4: true and read as "0". The row's name
            // decides the expected value, so renaming a row can break this line.
            EXPECT_EQ(mode.value, std::string(c.what).rfind("port", 0) == 0 ? "1" : "0");
        }
        std::string updated = untouched;
        std::string reason;
        // 2 for the whole table, including the row with two definitions. The same document makes
        // get_Value answer 1, so the two functions number this refusal differently.
        EXPECT_EQ(Netplan_Document::get_Update(c.document, staged, &updated, &reason), 2);
        EXPECT_EQ(reason, c.reason);
        // The refusal must come before the output is written; a caller that kept its former text
        // in the string would otherwise lose it.
        EXPECT_EQ(updated, untouched);
    }
}

// netplan's ids name definitions across its files: a bridge or a bond in
// another document makes eth0 its port when it lists eth0's name or the id
// of eth0's definition in the document a change goes to.
TEST_F(Netplan_Text, PortOfABridgeOrBondInAnotherDocumentIsFound)
{
    // Here the definition's id and the interface name are the same, so a bridge can refer to the
    // device by eth0 alone.
    const char* const eth0_text = "network:\n  ethernets:\n    eth0:\n      dhcp4: false\n";
    // The id is port0 while the device ends up named eth0. A bond elsewhere lists port0, and the
    // link to eth0 can be made only by way of this document.
    const char* const renamed_text =
        "network:\n  ethernets:\n    port0:\n"
        "      match: {macaddress: \"52:54:00:12:34:56\"}\n      set-name: eth0\n";
    // Pairs two documents: the one that may define a bridge or bond, and the one a change would go
    // to. The second may be empty, in which case the name eth0 is what remains to search for.
    struct Case {
        const char* what;
        // The document searched for a bridge or a bond. If it does not load, the row expects no
        // reason, so a broken neighbour does not block the change.
        const char* other;
        const char* document;
        // Same wording as for a port found within a single document. Rows that expect no reason
        // have an empty text here.
        const char* reason;
    } cases[] = {
        {"bridge by name", "network:\n  bridges:\n    br0:\n      interfaces: [eth0]\n      dhcp4: true\n",
         eth0_text, "eth0 is a port of the bridge br0: its IPv4 settings belong on br0"},
        {"bond by the definition's id",
         "network:\n  bonds:\n    bond0:\n      interfaces:\n        - port1\n        - port0\n",
         renamed_text, "eth0 is a port of the bond bond0: its IPv4 settings belong on bond0"},
        {"bridge, eth0 not defined yet", "network:\n  bridges:\n    br0:\n      interfaces: [eth1, eth0]\n",
         "", "eth0 is a port of the bridge br0: its IPv4 settings belong on br0"},
        {"another device's port", "network:\n  bridges:\n    br0:\n      interfaces: [eth1]\n", eth0_text,
         ""},
        {"other does not load", "network: [unclosed\n", eth0_text, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The device is given with the MAC address that port0 matches in renamed_text, so both
        // ways of belonging to eth0, by key and by set-name, can be resolved.
        EXPECT_EQ(Netplan_Document::get_Port_Reason(c.other, c.document,
                                                    Netplan_Document::Device("eth0", "52:54:00:12:34:56")),
                  c.reason);
    }
}

// A definition that matches eth0 by its MAC address alone, or by its MAC
// address and driver, names eth0 alone: it is changed in place. One whose
// MAC address or driver is another device's is not eth0's.
TEST_F(Netplan_Text, DefinitionMatchingTheMacAddressIsChanged)
{
    // The same settings for the definition that matches and for the devices that do not, so the
    // results differ by the place of the change alone.
    const Network::Config staged = get_Staged("10.9.8.7", "10.9.8.1", "", "");
    // Both conditions have to hold: the exact MAC address, and a driver that fits the pattern
    // virtio*, as virtio_net does.
    const std::string by_mac = "network:\n  ethernets:\n    lan:\n      match:\n"
                               "        macaddress: \"52:54:00:12:34:56\"\n        driver: virtio*\n"
                               "      dhcp4: true\n";
    std::string updated;
    // nullptr stands for the reason, which is not wanted here. MAC address and driver come last,
    // since the staged record carries just the interface name and could not tell whether this
    // definition is meant.
    ASSERT_EQ(Netplan_Document::get_Update(by_mac, staged, &updated, nullptr, {}, "52:54:00:12:34:56",
                                           "virtio_net"),
              0);
    // The new keys stand inside the definition lan, and no entry named eth0 is added beside it.
    EXPECT_EQ(updated, get_Changed(by_mac, {{"dhcp4: true\n", "dhcp4: false\n      addresses:\n        - "
                                                              "10.9.8.7/24\n      routes:\n        - to: "
                                                              "default\n          via: 10.9.8.1\n"}}));
    expect_netplan_Accepts_Text(updated, 0600, dir);
    // Upper case, as the kernel's query gives it.
    const Netplan_Document::Device device("eth0", "52:54:00:12:34:56", "");
    EXPECT_TRUE(
        Netplan_Document::is_Mentioned(by_mac, Netplan_Document::Device("eth0", "52:54:00:12:34:56")));
    // Preset to a letter for the same purpose as in the test of virtual devices: a 0 afterwards
    // can only come from the call.
    char mode[2] = {'x', 'x'};
    // Goes through the overload that takes a device with its MAC address. read() passes the name
    // alone, which the definition lan does not mention.
    EXPECT_EQ(Netplan_Document::get_Value(by_mac, device, route_record, Network::MODE, mode, 2), 0);
    EXPECT_EQ(mode[0], 0);
    // Each device differs in one condition: the first has another MAC address, the second the
    // right address but the driver e1000, which does not fit virtio*. Either mismatch has to be
    // enough to rule the definition out.
    for (const Netplan_Document::Device& other :
         {Netplan_Document::Device("eth0", "52:54:00:00:00:09", ""),
          Netplan_Document::Device("eth0", "52:54:00:12:34:56", "e1000")}) {
        SCOPED_TRACE(other.mac + " " + other.driver);
        // With no other definition in the text, a device that fails the match is not mentioned at
        // all, so the update below has to create one.
        EXPECT_FALSE(Netplan_Document::is_Mentioned(by_mac, other));
        // Succeeds instead of refusing: a definition that belongs to another device is no obstacle
        // to defining eth0.
        ASSERT_EQ(
            Netplan_Document::get_Update(by_mac, staged, &updated, nullptr, {}, other.mac, other.driver), 0);
        // by_mac has to reappear in full, with a new entry eth0 behind it in the same ethernets
        // section. The text ends in a line feed, so the appended entry starts on a line of its
        // own.
        EXPECT_EQ(updated, by_mac + "    eth0:\n      dhcp4: false\n      addresses:\n        - 10.9.8.7/24\n"
                                    "      routes:\n        - to: default\n          via: 10.9.8.1\n");
    }
}

// An update is refused as a whole when a part of the document it has to work with is not what it
// expects. The cases go from text that does not load, through scalars and sequences where a
// mapping belongs, to routes without a usable to, repeated keys and aliases.
TEST_F(Netplan_Text, DocumentOfUnexpectedShapeIsRefused)
{
    // Stages an address, a gateway and a name server, so the update has to look at addresses,
    // routes and nameservers, and the faulty part of each document lies on its way.
    const Network::Config staged = {"eth0", false, "192.0.2.10", "255.255.255.0", "192.0.2.1", "1.1.1.1", ""};
    const char* const documents[] = {
        "network: [unclosed\n",
        "network: 5\n",
        "network:\n  ethernets: none\n",
        "- network\n",
        "network:\n  - ethernets\n",
        "network:\n  ethernets:\n    eth0: dhcp\n",
        "network:\n  ethernets:\n    eth0:\n      - dhcp4\n",
        "network:\n  ethernets:\n    eth0:\n      addresses:\n        - {a: 1}\n",
        "network:\n  ethernets:\n    eth0:\n      addresses: 192.0.2.10/24\n",
        "network:\n  ethernets:\n    eth0:\n      routes:\n        - via: 192.0.2.1\n",
        "network:\n  ethernets:\n    eth0:\n      routes:\n        - to: {a: 1}\n",
        "network:\n  ethernets:\n    eth0:\n      routes:\n        - default\n",
        "network:\n  ethernets:\n    eth0:\n      routes: default\n",
        // The second of a key written twice would survive the update.
        "network:\n  ethernets:\n    eth0:\n      gateway4: 192.0.2.1\n      gateway4: 192.0.2.254\n",
        "network:\n  ethernets:\n    eth0:\n      nameservers:\n        addresses: [1.1.1.1]\n"
        "        addresses: [8.8.8.8]\n",
        // An alias is the node it names: editing it would change eth1 too.
        "network:\n  ethernets:\n    eth1: &common\n      dhcp4: true\n    eth0: *common\n",
        "network:\n  ethernets:\n    eth1:\n      nameservers: &servers\n        addresses: [1.1.1.1]\n"
        "    eth0:\n      nameservers: *servers\n",
    };
    for (const char* document : documents) {
        // There is no separate name for a case; the document itself labels the failure.
        SCOPED_TRACE(document);
        std::string updated = untouched;
        // 1, the result for a shape that is refused, and not 2, which would claim that the
        // document is understood but the change is impossible.
        EXPECT_EQ(Netplan_Document::get_Update(document, staged, &updated), 1);
        // Without this an update that edits as it goes and gives up halfway would pass on its
        // result alone.
        EXPECT_EQ(updated, untouched);
    }
}

// A lone carriage return ends a line in YAML, as netplan reads it. The
// document is either refused unchanged or updated in place, the line the
// carriage return ends kept byte for byte, whichever yaml-cpp reads it
// (Debian 12's 0.7 keeps it in the scalar, Debian 13's 0.8 reads the break).
TEST_F(Netplan_Text, LoneCarriageReturnIsRefusedOrReadAsNetplanReadsIt)
{
    // Needs all of dhcp4, addresses, routes and nameservers written, so several insertions have to
    // land ahead of the line that ends in the carriage return.
    const Network::Config staged = {"eth0", false, "192.0.2.10", "255.255.255.0", "192.0.2.1", "1.1.1.1", ""};
    std::string updated = untouched;
    // The label stands under network, beside ethernets, and not in eth0's entry. The new keys
    // belong before it although it is the last line of the text.
    const uint8_t result = Netplan_Document::get_Update(
        "network:\n  ethernets:\n    eth0:\n      dhcp4: true\n  label: .\r", staged, &updated);
    // Either outcome is accepted, but each has its own condition. A refusal is complete once the
    // output is known to be untouched, and the return keeps the checks for an update from running.
    if (result == 1) {
        EXPECT_EQ(updated, untouched);
        return;
    }
    // Leaves 0 as the one other result allowed; a 2 would fail here.
    ASSERT_EQ(result, 0);
    // The final "label: ." keeps its carriage return and gains no line feed, while the inserted
    // lines end in plain line feeds like the rest of the document.
    EXPECT_EQ(updated,
              "network:\n  ethernets:\n    eth0:\n      dhcp4: false\n      addresses:\n"
              "        - 192.0.2.10/24\n      routes:\n        - to: default\n          via: 192.0.2.1\n"
              "      nameservers:\n        addresses:\n          - 1.1.1.1\n  label: .\r");
}

} // namespace
