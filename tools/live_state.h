#pragma once

// The live IPv4 state of one interface, read from the kernel over rtnetlink,
// and whether it is what a configuration asked for: what orvel-netcfg checks
// after the manager's apply.

#include <string>
#include <vector>

namespace Live_State {

struct Address {
    std::string address;
    unsigned int prefix_length = 0;
    // A lease: the address has a finite valid lifetime. systemd-networkd,
    // NetworkManager's internal client and dhclient-script all give the
    // leased address the lease time as its lifetime; static ones are kept
    // forever.
    bool dynamic = false;
};

// An IPv4 default route of the main table through the interface.
struct Route {
    std::string gateway; // empty: a route without a gateway (on-link)
    unsigned int metric = 0;
    // Installed by a DHCP client (route protocol "dhcp"): networkd and
    // NetworkManager mark their lease's routes so, also when the lease's
    // address is kept forever (networkd's KeepConfiguration, netplan's
    // "critical").
    bool dhcp = false;
};

struct State {
    std::vector<Address> addresses;    // in the kernel's order
    std::vector<Route> default_routes; // the one in use (lowest metric) first
};

// False, with the reason in error, when there is no such interface or the
// kernel cannot be asked; state is then left as it was. Never logs.
bool read(const std::string& interface_name, State* state, std::string* error);

struct Expected {
    bool dhcp = false;
    // Static only: the address with its prefix on the interface, and, when
    // gateway is not empty, the default route in use through it.
    std::string address;
    unsigned int prefix_length = 0;
    std::string gateway;
};

// Empty when the state is what was asked; else the first difference in
// plain words.
std::string get_Difference(const std::string& interface_name, const Expected& expected, const State& state);

// Reads the state until it is what was asked or seconds have passed, woken
// by the kernel's address and route events. True when it matched; the last
// state read and the difference (empty on a match, else the last one, or
// why the state could not be read) are given back.
bool wait_For(const std::string& interface_name, const Expected& expected, unsigned int seconds, State* state,
              std::string* difference);

} // namespace Live_State
