// Runs the netplan reader and update of the network module on a document
// made from the input and checks what they promise: nothing escapes them and
// reading stays inside the caller's buffer and leaves it as it was on
// failure; an update that succeeds writes a document that reads back as the
// staged settings it writes, updating it again changes nothing, and the
// other interfaces pass through unchanged; a failed update hands nothing
// back.
// A document is found to hold the interface's definition exactly where the
// reader finds one.
//
// Input: byte 0 the staged mode and name servers (bit 0 DHCP, bits 1-2 the
// name servers), byte 1 the staged mask's prefix length (0-32), byte 2 the
// staged gateway and interface name, byte 3 the read buffer's length, and
// the rest is the document.
#include "network.h"
#include "network_netplan.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <yaml-cpp/yaml.h>

namespace {

void check(bool condition)
{
    if (!condition)
        abort();
}

const Network::Config route = {"", false, "203.0.113.7", "255.255.255.128", "203.0.113.1", "", ""};

const char* const masks[] = {
    "0.0.0.0",         "128.0.0.0",       "192.0.0.0",       "224.0.0.0",       "240.0.0.0",
    "248.0.0.0",       "252.0.0.0",       "254.0.0.0",       "255.0.0.0",       "255.128.0.0",
    "255.192.0.0",     "255.224.0.0",     "255.240.0.0",     "255.248.0.0",     "255.252.0.0",
    "255.254.0.0",     "255.255.0.0",     "255.255.128.0",   "255.255.192.0",   "255.255.224.0",
    "255.255.240.0",   "255.255.248.0",   "255.255.252.0",   "255.255.254.0",   "255.255.255.0",
    "255.255.255.128", "255.255.255.192", "255.255.255.224", "255.255.255.240", "255.255.255.248",
    "255.255.255.252", "255.255.255.254", "255.255.255.255",
};
const char* const gateways[] = {"192.0.2.1", "", "0.0.0.0", "198.51.100.1"};
const char* const interface_names[] = {"eth0", "eth1", "a'b\"#: x"};
const char* const name_servers[][2] = {{"198.51.100.53", "198.51.100.54"},
                                       {"198.51.100.53", ""},
                                       {"", "198.51.100.54"},
                                       {"0.0.0.0", "198.51.100.54"}};

// One reading, checked against the buffer's bounds and the
// leave-it-on-failure rule; the text read (or "" when none was written).
uint8_t read_Checked(const std::string& document, const std::string& interface_name,
                     Network::CONFIG_TYPE type, unsigned int length, std::string* text)
{
    // Exactly the caller's size, so that any byte beyond it is caught.
    std::unique_ptr<char[]> buffer(new char[length + 1]);
    memset(buffer.get(), 0x5a, length + 1);
    const uint8_t result =
        Netplan_Document::get_Value(document, interface_name, route, type, buffer.get(), length);
    check(result <= 2);
    check(buffer[length] == 0x5a);
    text->clear();
    bool untouched = true;
    for (unsigned int i = 0; i < length; ++i)
        untouched = untouched && buffer[i] == 0x5a;
    if (result != 0) {
        check(untouched);
        return result;
    }
    if (type == Network::MODE) {
        check(length == 0 || static_cast<uint8_t>(buffer[0]) <= Network::DISABLED);
        if (length > 0)
            *text = std::string(1, buffer[0]);
    } else if (!untouched) {
        check(memchr(buffer.get(), '\0', length) != nullptr);
        *text = buffer.get();
    }
    return result;
}

// The other interfaces' entries as the library writes them.
std::string get_Other_Interfaces(const std::string& document, const std::string& interface_name)
{
    const YAML::Node root = YAML::Load(document);
    if (!root.IsMap() || !root["network"].IsDefined() || !root["network"].IsMap())
        return "";
    const YAML::Node ethernets = root["network"]["ethernets"];
    if (!ethernets.IsDefined() || !ethernets.IsMap())
        return "";
    std::string text;
    for (const auto& pair : ethernets) {
        if (pair.first.IsScalar() && pair.first.Scalar() == interface_name)
            continue;
        YAML::Emitter out;
        out << YAML::BeginMap << YAML::Key << pair.first << YAML::Value << pair.second << YAML::EndMap;
        text += std::string(out.c_str()) + "\n";
    }
    return text;
}

bool is_Written(const std::string& value) { return !value.empty() && value != "0.0.0.0"; }

// The staged settings read back: the mode; for a static one its address,
// mask and a gateway that is written; the name servers when both are
// written (one cleared lets a later one move up).
void check_Read_Back(const std::string& updated, const Network::Config& staged, uint8_t prefix)
{
    std::string text;
    check(read_Checked(updated, staged.target_interface, Network::MODE, 1, &text) == 0);
    check(text == std::string(1, staged.ip4_dhcp ? '\0' : '\1'));
    if (!staged.ip4_dhcp) {
        check(read_Checked(updated, staged.target_interface, Network::IP_ADDRESS, 128, &text) == 0);
        check(text == staged.ip4_address);
        check(read_Checked(updated, staged.target_interface, Network::SUBNETMASK, 128, &text) == 0);
        check(text == masks[prefix]);
        check(read_Checked(updated, staged.target_interface, Network::GATEWAY, 128, &text) == 0);
        check(!is_Written(staged.ip4_gateway) || text == staged.ip4_gateway);
    }
    if (is_Written(staged.dns1) && is_Written(staged.dns2)) {
        check(read_Checked(updated, staged.target_interface, Network::DNS1, 128, &text) == 0);
        check(text == staged.dns1);
        check(read_Checked(updated, staged.target_interface, Network::DNS2, 128, &text) == 0);
        check(text == staged.dns2);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size)
{
    if (size < 4)
        return 0;
    const std::string document(reinterpret_cast<const char*>(input) + 4, size - 4);
    const uint8_t prefix = input[1] % 33;
    Network::Config staged = {interface_names[(input[2] >> 2) % 3],
                              (input[0] & 1) != 0,
                              "192.0.2.10",
                              masks[prefix],
                              gateways[input[2] % 4],
                              name_servers[(input[0] >> 1) % 4][0],
                              name_servers[(input[0] >> 1) % 4][1]};

    // Reading never fails by half: a missing entry is missing for every
    // setting.
    std::string text;
    uint8_t results[6];
    for (uint8_t type = Network::MODE; type <= Network::DNS2; ++type)
        results[type] = read_Checked(document, staged.target_interface,
                                     static_cast<Network::CONFIG_TYPE>(type), input[3], &text);
    for (uint8_t result : results)
        check((result == 2) == (results[0] == 2));
    // The search across netplan's files finds the document that holds the
    // interface's definition, and passes over the one that has none.
    const bool mentioned = Netplan_Document::is_Mentioned(document, staged.target_interface);
    check(results[0] != 0 || mentioned);
    check(results[0] != 2 || !mentioned);

    std::string updated = "untouched";
    if (Netplan_Document::get_Update(document, staged, &updated) != 0) {
        check(updated == "untouched");
        return 0;
    }
    // The document's last byte stays: a line feed is added only with a line.
    check(!updated.empty() && (updated.back() == '\n' || (!document.empty() && document.back() != '\n')));
    check(Netplan_Document::is_Mentioned(updated, staged.target_interface));
    check_Read_Back(updated, staged, prefix);

    // A first name server cleared beside a second lets the second move up,
    // where the same settings again would clear it: the settings read back
    // are what a second run stages.
    std::string again;
    if (is_Written(staged.dns1) || !is_Written(staged.dns2)) {
        check(Netplan_Document::get_Update(updated, staged, &again) == 0);
        check(again == updated);
    }
    check(get_Other_Interfaces(updated, staged.target_interface) ==
          get_Other_Interfaces(document, staged.target_interface));
    return 0;
}
