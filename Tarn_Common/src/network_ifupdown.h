#pragma once

// The network module's ifupdown interface files. The module works on the
// interface's "iface NAME inet METHOD" stanza alone: its own option lines are
// read and edited in place, every other byte of the file stays. Private to
// the module; logs nothing.

#include "network.h"
#include "network_text.h"

#include <string>

namespace Ifupdown_File {

// The file to work on for the interface, found where ifupdown reads it: the
// interface's own file own_path first (where /etc/network/interfaces
// includes it, or there is none), then /etc/network/interfaces and the
// files it includes (source, source-directory; each file once). The first
// file with the interface's inet stanza wins; then own_path if it may be
// read, whatever it holds; then the first file with any stanza of the
// interface; then the first whose bridge or bond lists it as a port, or
// whose "mapping" stanza names it. Empty
// when ifupdown does not know the interface.
std::string find_Path(const std::string& own_path, const std::string& interface_name);

// One setting of the interface's inet stanza in text (MODE its one byte, the
// others their text, empty when the stanza lacks them); nothing for the name
// servers, which these files do not carry.
Network_Text::Value get_Value(const std::string& text, Network::CONFIG_TYPE type,
                              const std::string& interface_name);
// The same, read from the file at path; a file that cannot be read holds
// nothing.
Network_Text::Value get_File_Value(const char* path, Network::CONFIG_TYPE type,
                                   const std::string& interface_name);

// text with one setting written into the interface's inet stanza: str is
// valid for type; for MODE an empty str selects DHCP, which comments the
// stanza's address, netmask, gateway, broadcast and pointopoint out and
// keeps them for the way back (only lines of that form come back). An
// address written as A/N keeps that form; a rewritten line keeps its line
// end. A missing setting goes after the stanza's last option line, but to
// the file's end when own_file (the interface's own file) ends with the
// stanza, as the key/value editor appends. A pointopoint peer that was the
// gateway follows it, a broadcast of the old network becomes the new one's.
// False, with the reason in error, when the change cannot be made soundly
// (name servers, which these files do not keep; no inet stanza, the port of
// a bridge or bond, a mapping's interface without a stanza, several stanzas, a method other than static and
// dhcp, a setting given twice or on a continued line, a mask that is no prefix, a new gateway or method
// beside a command that adds a default route).
bool get_Update(const std::string& text, Network::CONFIG_TYPE type, const char* str,
                const std::string& interface_name, bool own_file, std::string* updated, std::string* error);

// Writes one setting into the file at path: the new file replaces the old one
// only once ifupdown's own parser has accepted it for the interface, warning
// of nothing it did not warn of for the file as it stands. False, with the
// reason in error, when nothing was written.
bool set_Value(const char* path, Network::CONFIG_TYPE type, const char* str,
               const std::string& interface_name, bool own_file, std::string* error);

// One step of set_Value on text, a staged version of the file at path, which
// holds on_disk: text with the setting written goes to updated once
// ifupdown's parser has accepted it as that file (on the file itself when it
// is what the file holds, else on a copy beside it, or in a directory of
// its own unless write), and, when write, replaces the file. Refused too
// when another file ifupdown reads has an inet stanza of the interface, or
// when the step gives the interface a new or other default route while
// another interface's stanza holds one. False, with the reason in error,
// when the step is refused (or, when write, nothing was written).
bool stage_Value(const std::string& path, const std::string& on_disk, const std::string& text,
                 Network::CONFIG_TYPE type, const char* str, const std::string& interface_name, bool own_file,
                 bool write, std::string* updated, std::string* error);

// The command that has ifupdown bring up the files' settings.
constexpr const char* networking_restart_command = "systemctl restart networking.service";
// Runs it; false, with what it said in error, when the restart failed.
bool set_Networking_Restart(std::string* error);

} // namespace Ifupdown_File
