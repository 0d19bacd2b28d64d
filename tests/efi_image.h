#pragma once

// Boot variables as efivarfs holds them: a 4-byte attribute word, then the
// variable's data. For Boot#### the data is a UEFI load option: attributes
// (uint32), device-path length (uint16), the description in UCS-2 with its
// NUL, the device path, optional data. All numbers little-endian. The tests
// build images with these and the fake efibootmgr reads and writes them, so
// both sides agree on one layout. Bytes are held in std::string.

#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

using Mac_Address = std::array<uint8_t, 6>;

constexpr const char* efi_variable_dir = "/sys/firmware/efi/efivars";
constexpr const char* efi_global_guid = "8be4df61-93ca-11d2-aa0d-00e098032b8c";
// Non-volatile, boot-service and runtime access.
constexpr uint32_t efi_variable_attributes = 0x7;
constexpr uint32_t load_option_active = 0x1;

constexpr uint8_t device_path_hardware = 0x01;
constexpr uint8_t device_path_acpi = 0x02;
constexpr uint8_t device_path_messaging = 0x03;
constexpr uint8_t device_path_end = 0x7f;
constexpr uint8_t hardware_pci = 0x01;
constexpr uint8_t acpi_hid = 0x01;
constexpr uint8_t messaging_mac = 0x0b;
constexpr uint8_t messaging_uri = 0x18;
constexpr uint8_t end_entire = 0xff;
constexpr uint32_t pci_root_hid = 0x0a0341d0; // PNP0A03

inline void append_U16(std::string& bytes, uint16_t value)
{
    bytes += static_cast<char>(value & 0xff);
    bytes += static_cast<char>(value >> 8);
}

inline void append_U32(std::string& bytes, uint32_t value)
{
    append_U16(bytes, static_cast<uint16_t>(value & 0xffff));
    append_U16(bytes, static_cast<uint16_t>(value >> 16));
}

inline uint16_t get_U16(const std::string& bytes, size_t at)
{
    return static_cast<uint16_t>(static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8);
}

inline uint32_t get_U32(const std::string& bytes, size_t at)
{
    return get_U16(bytes, at) | static_cast<uint32_t>(get_U16(bytes, at + 2)) << 16;
}

inline std::string get_Device_Path_Node(uint8_t type, uint8_t subtype, const std::string& data)
{
    std::string node{static_cast<char>(type), static_cast<char>(subtype)};
    append_U16(node, static_cast<uint16_t>(4 + data.size()));
    return node + data;
}

// PciRoot(0x0)/Pci(0x0,pci_function)/MAC(mac,1), with /Uri() after it for an
// HTTP boot entry, and the end node. The MAC node holds the address in a
// 32-byte field and the interface type (1, Ethernet).
inline std::string get_Network_Device_Path(const Mac_Address& mac, uint8_t pci_function = 0,
                                           bool http = false)
{
    std::string acpi;
    append_U32(acpi, pci_root_hid);
    append_U32(acpi, 0);
    const std::string pci{static_cast<char>(pci_function), 0};
    std::string mac_field(mac.begin(), mac.end());
    mac_field.resize(32, '\0');
    mac_field += '\x01';
    std::string path = get_Device_Path_Node(device_path_acpi, acpi_hid, acpi) +
                       get_Device_Path_Node(device_path_hardware, hardware_pci, pci) +
                       get_Device_Path_Node(device_path_messaging, messaging_mac, mac_field);
    if (http)
        path += get_Device_Path_Node(device_path_messaging, messaging_uri, "");
    return path + get_Device_Path_Node(device_path_end, end_entire, "");
}

inline std::string get_Load_Option(uint32_t attributes, const std::string& label,
                                   const std::string& device_path, const std::string& optional_data = "")
{
    std::string option;
    append_U32(option, attributes);
    append_U16(option, static_cast<uint16_t>(device_path.size()));
    for (char c : label)
        append_U16(option, static_cast<uint8_t>(c));
    append_U16(option, 0);
    return option + device_path + optional_data;
}

// The content of a variable file: the attribute word, then the data.
inline std::string get_Variable(const std::string& data, uint32_t attributes = efi_variable_attributes)
{
    std::string variable;
    append_U32(variable, attributes);
    return variable + data;
}

constexpr const char* recovery_label = "CORVANE HTTP OS Recovery";
// The address the shipped overlay data holds, which the daemon replaces with
// eth0's.
inline const Mac_Address template_mac = {0x02, 0xa4, 0xc6, 0xe8, 0xf1, 0xb3};

// The overlay data as shipped: the active HTTP recovery entry bound to mac.
inline std::string get_Overlay_Data(const Mac_Address& mac = template_mac)
{
    return get_Variable(
        get_Load_Option(load_option_active, recovery_label, get_Network_Device_Path(mac, 0, true)));
}

inline std::string get_Boot_Order_Variable(const std::vector<uint16_t>& order)
{
    std::string data;
    for (uint16_t number : order)
        append_U16(data, number);
    return get_Variable(data);
}

// "Boot0005" -> "Boot0005-8be4df61-...", the name efivarfs gives its file.
inline std::string get_Variable_File_Name(const std::string& name) { return name + "-" + efi_global_guid; }

inline std::string get_Boot_Name(uint16_t number)
{
    char name[16];
    snprintf(name, sizeof name, "Boot%04X", number);
    return name;
}

inline std::optional<std::vector<uint16_t>> get_Boot_Order_Of(const std::string& variable)
{
    if (variable.size() < 4 || variable.size() % 2 != 0)
        return std::nullopt;
    std::vector<uint16_t> order;
    for (size_t at = 4; at < variable.size(); at += 2)
        order.push_back(get_U16(variable, at));
    return order;
}

inline std::string get_Mac_Text(const uint8_t* mac)
{
    char text[16];
    snprintf(text, sizeof text, "%02x%02x%02x%02x%02x%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    return text;
}

// One node as efibootmgr -v shows it; nodes it has no name for as
// Path(type,subtype).
inline std::string get_Node_Text(uint8_t type, uint8_t subtype, const std::string& data)
{
    char text[64];
    if (type == device_path_acpi && subtype == acpi_hid && data.size() == 8 &&
        get_U32(data, 0) == pci_root_hid)
        snprintf(text, sizeof text, "PciRoot(0x%x)", get_U32(data, 4));
    else if (type == device_path_hardware && subtype == hardware_pci && data.size() == 2)
        snprintf(text, sizeof text, "Pci(0x%x,0x%x)", static_cast<uint8_t>(data[1]),
                 static_cast<uint8_t>(data[0]));
    else if (type == device_path_messaging && subtype == messaging_mac && data.size() == 33)
        snprintf(text, sizeof text, "MAC(%s,%u)",
                 get_Mac_Text(reinterpret_cast<const uint8_t*>(data.data())).c_str(),
                 static_cast<uint8_t>(data[32]));
    else if (type == device_path_messaging && subtype == messaging_uri)
        return "Uri(" + data + ")";
    else
        snprintf(text, sizeof text, "Path(%u,%u)", type, subtype);
    return text;
}

// The device path as text, or nothing when its nodes do not fit together or
// it does not end with the end node.
inline std::optional<std::string> get_Device_Path_Text(const std::string& path)
{
    std::string text;
    size_t at = 0;
    while (at + 4 <= path.size()) {
        const uint8_t type = static_cast<uint8_t>(path[at]);
        const uint8_t subtype = static_cast<uint8_t>(path[at + 1]);
        const uint16_t length = get_U16(path, at + 2);
        if (length < 4 || at + length > path.size())
            return std::nullopt;
        if (type == device_path_end && subtype == end_entire)
            return at + length == path.size() ? std::optional<std::string>(text) : std::nullopt;
        if (!text.empty())
            text += "/";
        text += get_Node_Text(type, subtype, path.substr(at + 4, length - 4));
        at += length;
    }
    return std::nullopt;
}

struct Load_Option {
    uint32_t attributes = 0;
    std::string label;
    std::string device_path_text;
};

// Reads a Boot#### variable file's content; nothing when it is not a load
// option (too short, no NUL after the description, a broken device path).
inline std::optional<Load_Option> get_Load_Option_Of(const std::string& variable)
{
    constexpr size_t header = 4 + 4 + 2;
    if (variable.size() < header)
        return std::nullopt;
    Load_Option option;
    option.attributes = get_U32(variable, 4);
    const uint16_t path_length = get_U16(variable, 8);
    size_t at = header;
    for (;; at += 2) {
        if (at + 2 > variable.size())
            return std::nullopt;
        const uint16_t c = get_U16(variable, at);
        if (c == 0)
            break;
        option.label += c < 0x80 ? static_cast<char>(c) : '?';
    }
    at += 2;
    if (at + path_length > variable.size())
        return std::nullopt;
    const std::optional<std::string> text = get_Device_Path_Text(variable.substr(at, path_length));
    if (!text)
        return std::nullopt;
    option.device_path_text = *text;
    return option;
}
