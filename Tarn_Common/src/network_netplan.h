#pragma once

// The network module's netplan document as text: document text and settings
// in, a setting or the updated document text (or a refusal) out. Private to
// the module; touches no file and logs nothing, so that network.cpp reads and
// writes the file and prints the lines, and the tests and the fuzz target run
// it on the host.

#include "network.h"

#include <cstdint>
#include <regex>
#include <string>
#include <utility>

namespace Netplan_Document {

// The device as netplan's match sees it: its name, and its MAC address and
// driver where known (empty otherwise; a definition matching by an unknown
// driver is taken as the device's).
struct Device {
    // A name alone stands for the device where nothing else is known.
    Device(const char* device_name) : name(device_name) {}
    Device(std::string device_name, std::string device_mac = "", std::string device_driver = "")
        : name(std::move(device_name)), mac(std::move(device_mac)), driver(std::move(device_driver))
    {
    }

    std::string name;
    std::string mac;
    std::string driver;
};

// An IPv4 entry of "addresses" such as 192.0.2.10/24; capture group 1 holds
// the dotted address.
extern const std::regex ipv4_regex;

// The default document: the interface on DHCP with two public name servers,
// ending in a line feed.
std::string get_Default(const std::string& interface_name);

// One setting of the interface's entry, put into buffer as get_Config does
// (MODE one byte, the others text cut and terminated; nothing for a setting
// found without a value), from the interface's definition as get_Update
// finds it. The gateway is the definition's gateway4 or its IPv4 default
// route in the main table without a metric. route gives the fallbacks: the
// default route's address, mask and gateway. type is one of the six. 0
// looked up; 1 the text does not load, has a shape the module does not
// handle, or defines the interface twice; 2 no entry for the interface.
// buffer is untouched unless the result is 0.
uint8_t get_Value(const std::string& document, const Device& device, const Network::Config& route,
                  Network::CONFIG_TYPE type, char* buffer, unsigned int buffer_length);

// Whether the document has a say in the device's configuration: a
// definition of it (by set-name, match or id), or an ethernet keyed by its
// name. False as well for a text that does not load.
bool is_Mentioned(const std::string& document, const Device& device);

// The document's text with the definition of staged.target_interface
// changed to staged where staged differs from what the definition reads
// (with route's fallbacks, as get_Value reads it): a setting not given is
// not rewritten, and every byte outside the lines of the changed keys
// (comments, layout, the other values) stays. The definition is the one
// that netplan applies to the device (by set-name, match on mac, driver or
// name, or id), else an ethernet keyed by its name, added.
// 0 done; 1 refused: the text does not load, has a shape the update does not
// handle, holds an alias or a key written twice, or would not read back as
// the change; 2 refused, with the reason in reason (when not null): the
// device has two definitions, its definition matches other devices too, it
// is a port of a bridge or a bond, or another definition holds the IPv4
// default route that the update would write. updated is untouched unless
// the result is 0.
uint8_t get_Update(const std::string& document, const Network::Config& staged, std::string* updated,
                   std::string* reason = nullptr, const Network::Config& route = {},
                   const std::string& mac = "", const std::string& driver = "");

// Why the device may not change because another of netplan's documents,
// other, makes it a port of a bridge or a bond: netplan's ids name
// definitions across its files, so the port is listed by the device's name
// or by the id of its definition in document (the one a change goes to).
// Empty when other makes it no port, or a text does not load.
std::string get_Port_Reason(const std::string& other, const std::string& document, const Device& device);

} // namespace Netplan_Document
