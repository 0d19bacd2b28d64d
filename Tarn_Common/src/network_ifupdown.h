#pragma once

// The network module's ifupdown interface files, read and edited through the
// key/value editor. Private to the module; logs nothing.

#include "network.h"
#include "network_text.h"

#include <string>

namespace Ifupdown_File {

// One setting of the interface's file at path (MODE its one byte, the
// others their text); nothing for a setting the file does not hold, and
// always nothing for the name servers, which these files do not carry.
Network_Text::Value get_Value(const char* path, Network::CONFIG_TYPE type, const std::string& interface_name);

// Writes one setting into the file at path at once. str is valid for type;
// for MODE an empty str selects DHCP, which comments the static lines out
// and keeps them for the way back. The name servers are not written.
void set_Value(const char* path, Network::CONFIG_TYPE type, const char* str,
               const std::string& interface_name);

} // namespace Ifupdown_File
