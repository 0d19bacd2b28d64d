#pragma once

// The network module's kernel queries: the default route from the routing
// table and an interface's addresses. Private to the module; logs nothing.

#include "network.h"

#include <string>

namespace Route_Table {

// The first line of the routing table's text whose destination and mask are
// both 00000000, without its line feed; empty when there is none. Only those
// two fields are compared: a connected route also holds 00000000, as its
// gateway, and is no default route. As the kernel lists routes in order of
// destination, a route to another destination ends the search.
std::string get_Default_Route_Line(const std::string& table);

// The values of no route: no interface, address "0.0.0.0", mask
// "255.255.255.255", gateway "0.0.0.0".
void set_No_Route(Network::Config& values);

// The default route's interface and gateway, and the address and mask of
// its interface, into values; the no-route values when there is none. False
// when the table cannot be read.
bool read_Default_Route(Network::Config& values);

// The interface's hardware address, "02:42:C0:00:02:0A" style; all zeros
// when it cannot be queried.
std::string get_MAC_Address(const std::string& interface_name);

} // namespace Route_Table
