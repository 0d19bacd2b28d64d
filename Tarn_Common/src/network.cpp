#include "network.h"

#include "extra_command_handling.h"
#include "file_io.h"
#include "log.h"
#include "network_command.h"
#include "network_ifupdown.h"
#include "network_manager_profile.h"
#include "network_netplan.h"
#include "network_route.h"
#include "network_text.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

static const char* const __log_tag = "Network";

Network::Config Network::config = {"eth0", false, "", "", "", "", ""};
Network::Config Network::default_network_info;
bool Network::default_network_info_update_flag = false;
std::mutex Network::default_network_info_mutex;

using Network_Text::copy_Text;
using Network_Text::put_Value;

namespace {

// The size of the path and value areas of the reading operations.
constexpr unsigned int value_area_size = 128;
// netplan warns about, and treats as a misconfiguration, more open files;
// NetworkManager's profiles hold secrets.
constexpr mode_t private_file_mode = 0600;

constexpr Network::CONFIG_TYPE all_config_types[] = {
    Network::MODE, Network::IP_ADDRESS, Network::GATEWAY, Network::SUBNETMASK, Network::DNS1, Network::DNS2};

// Whether the process may read path; path goes to buffer when it may.
bool get_Readable_Path(const std::string& path, char* buffer, unsigned int buffer_length)
{
    if (access(path.c_str(), R_OK) != 0)
        return false;
    if (buffer != nullptr && buffer_length != 0)
        copy_Text(path, buffer, buffer_length);
    return true;
}

// netplan's apply: it brings the interfaces up from the documents.
constexpr const char* netplan_apply_command = "netplan apply";

// The failure of a command whose outcome counts: the command and, on one
// line, what it said.
std::string get_Failure(const std::string& command, std::string messages)
{
    while (!messages.empty() && messages.back() == '\n')
        messages.pop_back();
    std::replace(messages.begin(), messages.end(), '\n', ' ');
    return command + " failed" + (messages.empty() ? "" : ": " + messages);
}

// Runs one command whose outcome counts (NetworkManager's client, netplan's
// apply), its standard output into out. False, with the command and what it
// said in error, unless it ended with status 0.
bool run_Checked(const std::string& command, std::string* out, std::string* error)
{
    std::string messages;
    if (Network_Command::run(command, out, &messages))
        return true;
    *error = get_Failure(command, messages);
    return false;
}

// The last line of text with its line feed, as the command runner keeps it.
std::string get_Last_Line(const std::string& text)
{
    // The search starts before the final line feed, or it would find that one. For "a\nb\n" the
    // size is 4 and end is 2, so the line feed at 1 is found and "b\n" is returned. Text without
    // an earlier line feed is returned whole.
    const size_t end = text.size() > 1 ? text.size() - 2 : 0;
    const size_t start = text.rfind('\n', end);
    return start == std::string::npos || text.size() < 2 ? text : text.substr(start + 1);
}

// What the search for the interface's profile found. A client that failed
// said nothing of the profiles there are.
enum Profile_Search : uint8_t {
    PROFILE_FOUND,
    NO_PROFILE,
    CLIENT_FAILED,
    // Several are bound to the interface, and which one NetworkManager
    // brings up cannot be told.
    PROFILE_AMBIGUOUS,
    // A runtime profile configures the interface's IPv4: a stored one
    // brought up in its place would change what was not asked.
    PROFILE_RUNTIME,
};

std::string get_Profile_Location(const Network_Manager_Profile::Listed_Profile& profile);

// Of the stored profiles bound to the interface, none active, the one
// NetworkManager brings up: autoconnect on, then the highest priority,
// then the most recently used. The reason in error unless found.
Profile_Search choose_Profile(const std::string& interface_name,
                              const std::vector<Network_Manager_Profile::Listed_Profile>& bound,
                              Network_Manager_Profile::Listed_Profile* found, std::string* error)
{
    using namespace Network_Manager_Profile;
    std::vector<Autoconnect> weights(bound.size());
    bool known = true;
    for (size_t i = 0; i < bound.size(); ++i) {
        std::string answer;
        if (!run_Checked(get_Autoconnect_Command(bound[i].uuid), &answer, error))
            return CLIENT_FAILED;
        known = get_Autoconnect(answer, &weights[i]) && known;
    }
    size_t best = 0;
    for (size_t i = 1; i < bound.size(); ++i) {
        if (is_Preferred(weights[i], weights[best]))
            best = i;
    }
    bool alone = known && weights[best].autoconnect;
    for (size_t i = 0; i < bound.size(); ++i) {
        if (i != best && !is_Preferred(weights[best], weights[i]))
            alone = false;
    }
    if (alone) {
        *found = bound[best];
        return PROFILE_FOUND;
    }
    std::string names;
    for (const Listed_Profile& profile : bound)
        names += (names.empty() ? "" : ", ") + get_Profile_Location(profile);
    *error = "NetworkManager may bring up any of the stored profiles bound to " + interface_name +
             ", none active on it: " + names;
    return PROFILE_AMBIGUOUS;
}

// PROFILE_FOUND unless a runtime profile active on the interface gives it
// IPv4 settings, with the reason in error then. One with IPv4 disabled (as
// NetworkManager's external connection of a device it took over) leaves
// the change to the stored profile bound to the interface.
Profile_Search check_Runtime_Profile(const std::string& interface_name, const std::string& listing,
                                     std::string* error)
{
    using namespace Network_Manager_Profile;
    const Listed_Profile runtime = get_Active_Runtime_Profile(listing, interface_name);
    std::string method;
    if (runtime.uuid.empty())
        return PROFILE_FOUND;
    if (!run_Checked(get_Read_Command(Network::MODE, runtime.uuid), &method, error))
        return CLIENT_FAILED;
    if (method.find(":disabled") != std::string::npos)
        return PROFILE_FOUND;
    *error = interface_name + " runs the runtime profile " + get_Profile_Location(runtime) +
             ", which a change of a stored profile would replace: nothing is changed";
    return PROFILE_RUNTIME;
}

// The profile NetworkManager uses for the interface: the stored one active
// on it, else the stored one bound to its name or MAC address that it
// would bring up. The reason in error unless found.
Profile_Search search_Profile(const std::string& interface_name,
                              Network_Manager_Profile::Listed_Profile* found, std::string* error)
{
    using namespace Network_Manager_Profile;
    std::string listing;
    if (!run_Checked(profile_list_command, &listing, error))
        return CLIENT_FAILED;
    const std::vector<Listed_Profile> profiles = get_Stored_Profiles(listing);
    for (const Listed_Profile& profile : profiles) {
        if (profile.device == interface_name) {
            *found = profile;
            return PROFILE_FOUND;
        }
    }
    const std::string mac = Route_Table::get_MAC_Address(interface_name);
    std::vector<Listed_Profile> bound;
    for (const Listed_Profile& profile : profiles) {
        std::string binding;
        if (!run_Checked(get_Binding_Command(profile.uuid), &binding, error))
            return CLIENT_FAILED;
        if (is_Bound(binding, interface_name, mac))
            bound.push_back(profile);
    }
    if (!bound.empty()) {
        const Profile_Search runtime = check_Runtime_Profile(interface_name, listing, error);
        if (runtime != PROFILE_FOUND)
            return runtime;
    }
    if (bound.size() == 1) {
        *found = bound[0];
        return PROFILE_FOUND;
    }
    if (bound.size() > 1)
        return choose_Profile(interface_name, bound, found, error);
    *error = "NetworkManager has no stored profile for " + interface_name +
             " (none active on it, none bound to its name or MAC address)";
    return NO_PROFILE;
}

bool find_Profile(const std::string& interface_name, Network_Manager_Profile::Listed_Profile* found,
                  std::string* error)
{
    return search_Profile(interface_name, found, error) == PROFILE_FOUND;
}

// netplan's configuration directories in the order it reads them: a file
// in a later one hides the file of the same name in an earlier one. The
// module changes files in /etc/netplan alone: the others are shipped by
// packages or made at run time, and a change there does not last.
constexpr const char* netplan_directories[] = {"/lib/netplan", "/etc/netplan", "/run/netplan"};
constexpr const char* netplan_changed_directory = "/etc/netplan";

// The files netplan reads, in the order it merges them: by name.
std::vector<std::string> get_netplan_Files()
{
    namespace fs = std::filesystem;
    std::map<std::string, std::string> by_name;
    for (const char* directory : netplan_directories) {
        std::error_code failed;
        for (fs::directory_iterator entry(directory, failed), end; !failed && entry != end;
             entry.increment(failed)) {
            const std::string name = entry->path().filename().string();
            if (name[0] != '.' && entry->path().extension() == ".yaml")
                by_name[name] = entry->path().string();
        }
    }
    std::vector<std::string> files;
    for (const auto& named : by_name)
        files.push_back(named.second);
    return files;
}

// The device as netplan's match sees it: its name, MAC address and driver
// (each empty when unknown).
Netplan_Document::Device get_netplan_Device(const std::string& interface_name)
{
    std::string mac = Route_Table::get_MAC_Address(interface_name);
    if (mac == "00:00:00:00:00:00")
        mac.clear();
    std::error_code failed;
    const std::filesystem::path driver =
        std::filesystem::read_symlink("/sys/class/net/" + interface_name + "/device/driver", failed);
    return {interface_name, mac, failed ? "" : driver.filename().string()};
}

// The files of netplan's whose documents have a say in the interface's
// configuration. netplan merges a device's definitions from all of them.
std::vector<std::string> get_netplan_Definition_Files(const std::string& interface_name)
{
    const Netplan_Document::Device device = get_netplan_Device(interface_name);
    std::vector<std::string> found;
    for (const std::string& file : get_netplan_Files()) {
        std::string document;
        if (read_File_Text(file.c_str(), &document) && Netplan_Document::is_Mentioned(document, device))
            found.push_back(file);
    }
    return found;
}

// Whether one of netplan's files has a say in the interface's configuration.
bool is_netplan_Defined(const std::string& interface_name)
{
    return !get_netplan_Definition_Files(interface_name).empty();
}

// The definition spread over several files is one the module can neither
// read nor change soundly.
std::string get_netplan_Spread_Error(const std::string& interface_name, const std::vector<std::string>& files)
{
    std::string list;
    for (const std::string& file : files)
        list += (list.empty() ? "" : ", ") + file;
    return interface_name + " is defined in more than one netplan file, which netplan merges (" + list + ")";
}

// What netplan's own parser says of its hierarchy with the file at path
// holding staged_text (the file joins the hierarchy when new) when that is
// not null: a copy in a root of its own, private as netplan wants its
// files. Whether it ended with status 0; its standard error in messages.
bool run_netplan_Generate(const std::string& path, const std::string* staged_text, std::string* messages)
{
    namespace fs = std::filesystem;
    char root[] = "/tmp/orvel-netplan.XXXXXX";
    if (mkdtemp(root) == nullptr) {
        *messages = "no directory for netplan's check";
        return false;
    }
    std::vector<std::string> files = get_netplan_Files();
    if (staged_text != nullptr && std::find(files.begin(), files.end(), path) == files.end())
        files.push_back(path);
    std::error_code failed;
    for (const std::string& file : files) {
        const fs::path copy = fs::path(root) / fs::path(file).relative_path();
        fs::create_directories(copy.parent_path(), failed);
        if (!failed && (file != path || staged_text == nullptr))
            fs::copy_file(file, copy, failed);
        else if (!failed && !is_Replaced(set_File_Atomic(copy.string(), *staged_text, private_file_mode)))
            failed = std::make_error_code(std::errc::io_error);
        if (!failed)
            fs::permissions(copy, fs::perms::owner_read | fs::perms::owner_write, failed);
        if (failed)
            break;
    }
    const bool passed =
        !failed &&
        Network_Command::run("netplan generate --root-dir " + get_Shell_Quoted(root), nullptr, messages);
    fs::remove_all(root, failed);
    // The root, the process id and the time vary from run to run.
    const std::regex varying(std::string(root) + R"(|\(generate:\d+\)|\d\d:\d\d:\d\d\.\d+: )");
    *messages = std::regex_replace(*messages, varying, "");
    return passed;
}

// Whether every line of messages is one of old_messages: a change may take
// a warning away (that of a gateway4 it replaces) but add none.
bool is_Old_Warning_Only(const std::string& messages, const std::string& old_messages)
{
    std::set<std::string> old_lines;
    std::istringstream old_text(old_messages);
    for (std::string line; std::getline(old_text, line);)
        old_lines.insert(line);
    std::istringstream text(messages);
    for (std::string line; std::getline(text, line);) {
        if (!line.empty() && old_lines.count(line) == 0)
            return false;
    }
    return true;
}

// netplan's parser must take the hierarchy with the file at path holding
// staged_text with exit 0 and without a warning (it warns and still exits
// 0), but for warnings the hierarchy as it stands gives already. False, with
// what netplan said in error, otherwise.
bool check_netplan_Staged(const std::string& path, const std::string& staged_text, std::string* error)
{
    std::string messages;
    std::string old_messages;
    if (run_netplan_Generate(path, &staged_text, &messages) &&
        (messages.empty() ||
         (run_netplan_Generate(path, nullptr, &old_messages) && is_Old_Warning_Only(messages, old_messages))))
        return true;
    // Its first line says what is wrong; the next ones quote the line.
    const size_t start = std::min(messages.find_first_not_of('\n'), messages.size());
    messages = messages.substr(start, messages.find('\n', start) - start);
    *error = "netplan rejects the change" + (messages.empty() ? "" : ": " + messages);
    return false;
}

// A static record whose files and asked settings leave it without an address
// or a mask: an update would make one up.
bool check_Static_Record(const Network::Config& staged, std::string* error)
{
    if (staged.ip4_dhcp || (!staged.ip4_address.empty() && !staged.ip4_subnetmask.empty()))
        return true;
    *error = staged.target_interface + " has no IPv4 " +
             (staged.ip4_address.empty() ? "address" : "netmask") +
             " configured: a static setting needs an address and a netmask";
    return false;
}

// What a read shows for an address, mask or gateway that the interface's
// configuration does not hold while it has DHCP or static addressing: the
// live default route's values for the interface the route goes through
// (route, a record of get_Default_IP_Info), those of no route for another.
// A configuration with manual or disabled IPv4 holds no address: nothing
// stands in.
Network::Config get_Read_Fallback(const Network::Config& route, const std::string& interface_name,
                                  uint8_t mode)
{
    Network::Config fallback;
    if (mode != Network::DHCP && mode != Network::STATIC)
        return fallback;
    if (route.target_interface.empty() || route.target_interface == interface_name)
        return route;
    Route_Table::set_No_Route(fallback);
    return fallback;
}

bool is_Address_Setting(Network::CONFIG_TYPE type)
{
    return type == Network::IP_ADDRESS || type == Network::SUBNETMASK || type == Network::GATEWAY;
}

// The document changed to staged where staged differs from what it holds:
// no live value stands in for what it lacks.
uint8_t get_netplan_Update(const std::string& document, const Network::Config& staged, std::string* updated,
                           std::string* reason)
{
    const Netplan_Document::Device device = get_netplan_Device(staged.target_interface);
    return Netplan_Document::get_Update(document, staged, updated, reason, Network::Config{}, device.mac,
                                        device.driver);
}

// Why a change of document, netplan's file, may not be made: another of
// netplan's files makes the interface a port of a bridge or a bond. Named
// with that file; empty when none does.
std::string get_netplan_Port_Error(const std::string& file, const std::string& document,
                                   const std::string& interface_name)
{
    const Netplan_Document::Device device = get_netplan_Device(interface_name);
    for (const std::string& other : get_netplan_Files()) {
        std::string text;
        if (other == file || !read_File_Text(other.c_str(), &text))
            continue;
        const std::string reason = Netplan_Document::get_Port_Reason(text, document, device);
        if (!reason.empty())
            return other + ": " + reason;
    }
    return "";
}

// The change of staged to the netplan document that netplan takes the
// interface's definition from (own_path, the module's own, when none does),
// checked by netplan's parser on the hierarchy with the new text and, when
// write, put in place: the module's own document private, another keeping
// its mode. 0 done; 1 refused: the document cannot be loaded or has a shape
// the update does not handle; 2 refused otherwise, or not written. The
// reason in error; change is set on 0.
uint8_t set_netplan_Change(const Network::Config& staged, const std::string& own_path, bool write,
                           Network::File_Change* change, std::string* error)
{
    if (!check_Static_Record(staged, error))
        return 2;
    // Changed where netplan finds it, as netplan's own tools do; never a
    // second definition beside it.
    const std::vector<std::string> files = get_netplan_Definition_Files(staged.target_interface);
    if (files.size() > 1) {
        *error = get_netplan_Spread_Error(staged.target_interface, files);
        return 2;
    }
    const std::string file = files.empty() ? own_path : files[0];
    if (std::filesystem::path(file).parent_path() != netplan_changed_directory) {
        *error = file + ": " + staged.target_interface + " is defined outside " + netplan_changed_directory +
                 ", where a change would not last or belongs to a package";
        return 2;
    }
    std::string document;
    std::string updated;
    std::string reason;
    const uint8_t result =
        read_File_Text(file.c_str(), &document) ? get_netplan_Update(document, staged, &updated, &reason) : 1;
    if (result == 1) {
        *error =
            file + ": cannot be loaded, or holds a shape, alias or repeated key the update does not handle";
        return 1;
    }
    if (result != 0) {
        *error = file + ": " + reason;
        return 2;
    }
    // A port may keep its settings, but not change them.
    const std::string port_error =
        updated == document ? "" : get_netplan_Port_Error(file, document, staged.target_interface);
    if (!port_error.empty()) {
        *error = port_error;
        return 2;
    }
    // The check sees the text the file would hold; when written, on the
    // staged file's turn, before the rename.
    const auto check = [&](const std::string&) { return check_netplan_Staged(file, updated, &reason); };
    const FILE_MODE_RULE mode_rule = file == own_path ? SET_FILE_MODE : KEEP_FILE_MODE;
    const uint8_t written =
        write ? set_File_Atomic(file, updated, private_file_mode, mode_rule, check) : (check(file) ? 0 : 7);
    if (!is_Replaced(written)) {
        *error =
            file + ": " + (written == 7 ? reason : "cannot be replaced (" + std::to_string(written) + ")");
        return 2;
    }
    *change = {file, true, document, updated};
    return 0;
}

// The profile NetworkManager uses for the interface and the client's
// commands that put a staged record in force on it.
struct Manager_Change {
    Network_Manager_Profile::Listed_Profile profile;
    // What the profile holds now.
    Network_Manager_Profile::Profile_Settings current;
    // A profile edited in place: its text now and after; modify is then
    // the load of its file. Empty when the client modifies it.
    std::string old_text;
    std::string edited;
    std::string modify;
    std::string apply;
};

// NetworkManager's writer drops comments: a profile that has some is
// edited in place and read again, where the client reads the edit as the
// very change it would store. Otherwise the client modifies it; a profile
// with comments that cannot be edited so is left alone, with the reason in
// error.
bool set_Edit_In_Place(const Network::Config& staged, Manager_Change* change, std::string* error)
{
    using namespace Network_Manager_Profile;
    const std::string& file = change->profile.filename;
    std::string keyfile;
    std::string edited;
    std::string expected;
    std::string read_back;
    std::string ignored;
    // A change the client refuses fails with the client's own message.
    if (!read_File_Text(file.c_str(), &keyfile) || !has_Comments(keyfile) ||
        !Network_Command::run(
            get_Offline_Modify_Command(staged, keyfile, file, change->profile.uuid, change->current),
            &expected, &ignored))
        return true;
    if (get_Edited_Keyfile(keyfile, staged, change->current, &edited) &&
        Network_Command::run(get_Offline_Read_Command(edited, file, change->profile.uuid), &read_back,
                             &ignored) &&
        read_back == expected) {
        change->old_text = keyfile;
        change->edited = edited;
        change->modify = get_Load_Command(file);
        return true;
    }
    *error = get_Profile_Location(change->profile) +
             " has comments, which NetworkManager's client would drop, and the change cannot be made "
             "on its lines alone: the profile is left as it is";
    return false;
}

bool get_Manager_Change(const Network::Config& staged, Manager_Change* change, std::string* error)
{
    using namespace Network_Manager_Profile;
    std::string answer;
    if (!check_Static_Record(staged, error) ||
        !find_Profile(staged.target_interface, &change->profile, error) ||
        !run_Checked(get_Settings_Command(change->profile.uuid), &answer, error))
        return false;
    change->current = get_Settings(answer);
    const std::string refusal =
        get_Modify_Refusal(staged, change->current, get_Profile_Location(change->profile));
    if (!refusal.empty()) {
        *error = refusal;
        return false;
    }
    change->modify = get_Modify_Command(staged, change->profile.uuid, change->current);
    change->apply = get_Apply_Command(change->profile, staged.target_interface);
    return set_Edit_In_Place(staged, change, error);
}

// The profile edited in place, then read by NetworkManager; the old text
// back when it cannot read it.
bool put_Edited_Profile(const Manager_Change& change, std::string* error)
{
    const std::string& file = change.profile.filename;
    const uint8_t written = set_File_Atomic(file, change.edited, private_file_mode, KEEP_FILE_MODE);
    if (!is_Replaced(written)) {
        *error = file + ": cannot be replaced (" + std::to_string(written) + ")";
        return false;
    }
    std::string out;
    if (run_Checked(change.modify, &out, error))
        return true;
    if (!is_Replaced(set_File_Atomic(file, change.old_text, private_file_mode, KEEP_FILE_MODE)))
        *error += "; " + file + " keeps the edit, as its old text cannot be put back";
    return false;
}

// The profile as find_Manager names it: "NAME (UUID, FILE)", without the
// name when the file cannot be read.
std::string get_Profile_Location(const Network_Manager_Profile::Listed_Profile& profile)
{
    std::string keyfile;
    const std::string name = read_File_Text(profile.filename.c_str(), &keyfile)
                                 ? Network_Manager_Profile::get_Profile_Name(keyfile, profile.filename) + " "
                                 : "";
    return name + "(" + profile.uuid + ", " + profile.filename + ")";
}

// The ifupdown file at path with the settings written in order, each step
// checked by ifupdown's parser as set_Config checks it; when write, the
// last step writes the file, once every step before it was accepted, so
// that a run changes all of its settings or none.
bool stage_ifupdown_Settings(const std::string& path, bool own_file, const std::string& interface_name,
                             const std::vector<std::pair<Network::CONFIG_TYPE, std::string>>& settings,
                             bool write, Network::Change_Preview* preview, std::string* error)
{
    std::string on_disk;
    if (!read_File_Text(path.c_str(), &on_disk)) {
        *error = path + ": cannot be read";
        return false;
    }
    std::string text = on_disk;
    for (size_t i = 0; i < settings.size(); ++i) {
        const char* const value = settings[i].second.c_str();
        std::string updated;
        if (!Network_Text::is_Valid_Value(settings[i].first, value)) {
            *error = Network_Text::get_Value_Error(settings[i].first, value);
        } else if (Ifupdown_File::stage_Value(path, on_disk, text, settings[i].first, value, interface_name,
                                              own_file, write && i + 1 == settings.size(), &updated, error)) {
            text = updated;
            continue;
        }
        preview->refused_setting = static_cast<int>(i);
        return false;
    }
    if (text != on_disk)
        preview->files.push_back({path, true, on_disk, text});
    preview->commands = {Ifupdown_File::networking_restart_command};
    return true;
}

// The profile's keyfile modified by the real client's offline mode with the
// modify command's settings; the client reports what it would refuse.
bool get_Manager_Preview(const Network::Config& staged, Network::Change_Preview* preview, std::string* error)
{
    Manager_Change change;
    if (!get_Manager_Change(staged, &change, error))
        return false;
    const std::string& file = change.profile.filename;
    std::string keyfile;
    if (!read_File_Text(file.c_str(), &keyfile)) {
        *error = file + ": cannot be read, so the change cannot be checked";
        return false;
    }
    std::string modified = change.edited;
    std::string messages;
    if (change.edited.empty() &&
        !Network_Command::run(Network_Manager_Profile::get_Offline_Modify_Command(
                                  staged, keyfile, file, change.profile.uuid, change.current),
                              &modified, &messages)) {
        *error = get_Failure(change.modify, messages);
        return false;
    }
    if (modified != keyfile)
        preview->files.push_back({file, true, keyfile, modified});
    preview->commands = {change.modify, change.apply};
    return true;
}

} // namespace

const char* Network::get_Interface_Name() { return config.target_interface.c_str(); }

void Network::update_Default_IP_Info()
{
    Config found;
    if (!Route_Table::read_Default_Route(found))
        return;
    {
        const std::lock_guard<std::mutex> lock(default_network_info_mutex);
        // Whose values they are is no news of the host's address.
        default_network_info.target_interface = found.target_interface;
        if (found.ip4_address == default_network_info.ip4_address &&
            found.ip4_subnetmask == default_network_info.ip4_subnetmask &&
            found.ip4_gateway == default_network_info.ip4_gateway)
            return;
        default_network_info.ip4_address = found.ip4_address;
        default_network_info.ip4_subnetmask = found.ip4_subnetmask;
        default_network_info.ip4_gateway = found.ip4_gateway;
        default_network_info_update_flag = true;
    }
    LOG_INFO("IP: %s, Subnetmask: %s, Gateway: %s", found.ip4_address.c_str(), found.ip4_subnetmask.c_str(),
             found.ip4_gateway.c_str());
}

bool Network::get_Default_IP_Info_Update_Flag()
{
    const std::lock_guard<std::mutex> lock(default_network_info_mutex);
    // Reading clears the flag, so one caller learns of a change, and several changes between two
    // calls are reported once.
    const bool flag = default_network_info_update_flag;
    default_network_info_update_flag = false;
    return flag;
}

Network::Config Network::get_Default_IP_Info()
{
    const std::lock_guard<std::mutex> lock(default_network_info_mutex);
    return default_network_info;
}

std::string Network::get_Interface_MAC_Address()
{
    return Route_Table::get_MAC_Address(config.target_interface);
}

bool Network::get_netplan_Config_Exist(char* buffer, unsigned int buffer_length)
{
    return get_Readable_Path(get_netplan_Config_Path(), buffer, buffer_length);
}

std::string Network::get_netplan_Config_Path()
{
    const std::vector<std::string> files = get_netplan_Definition_Files(config.target_interface);
    return files.empty() ? netplan_config_path : files[0];
}

bool Network::get_ifupdown_Config_Exist(char* buffer, unsigned int buffer_length)
{
    // The result may be the interface's own file, the main interfaces file or one that it
    // includes. It is empty when there is neither a readable file of its own nor a stanza for the
    // interface.
    const std::string path =
        Ifupdown_File::find_Path(ifupdown_config_path + config.target_interface, config.target_interface);
    return !path.empty() && get_Readable_Path(path, buffer, buffer_length);
}

bool Network::get_Network_Manager_Config_Exist(char* buffer, unsigned int buffer_length)
{
    return get_Readable_Path(get_Network_Manager_Config_Path(), buffer, buffer_length);
}

std::string Network::get_Network_Manager_Config_Path()
{
    if (config.target_interface.empty())
        return "";
    return nmcli_config_path + config.target_interface + ".nmconnection";
}

bool Network::get_Network_Manager_Service_Status()
{
    char result[32] = {};
    set_Command("systemctl is-active NetworkManager", result, sizeof result);
    return strstr(result, "inactive") == nullptr;
}

Network::MANAGER_TYPE Network::get_Manager_Type(char* buffer, unsigned int buffer_length, std::string* error)
{
    // The module's own netplan document counts only once nothing else
    // configures the interface: it may define other interfaces alone.
    if (is_netplan_Defined(config.target_interface) && get_netplan_Config_Exist(buffer, buffer_length))
        return NETPLAN;
    if (get_ifupdown_Config_Exist(buffer, buffer_length))
        return IFUPDOWN;
    if (get_Network_Manager_Config_Exist(buffer, buffer_length))
        return NETWORK_MANAGER;
    // NetworkManager's own profile of the device, whatever its name; else
    // the module's own netplan document, or one of ours when it has none.
    const bool manager_running = get_Network_Manager_Service_Status();
    Network_Manager_Profile::Listed_Profile profile;
    std::string reason;
    const Profile_Search search =
        manager_running ? search_Profile(config.target_interface, &profile, &reason) : NO_PROFILE;
    if (search == PROFILE_FOUND) {
        copy_Text(profile.filename, buffer, buffer_length);
        return NETWORK_MANAGER;
    }
    // Which of several a change would go to cannot be told, or none is
    // the one in force.
    if (search == PROFILE_AMBIGUOUS || search == PROFILE_RUNTIME) {
        if (error != nullptr)
            *error = reason;
        return UNKNOWN;
    }
    if (get_netplan_Config_Exist(buffer, buffer_length))
        return NETPLAN;
    if (search == NO_PROFILE && manager_running) {
        init_Network_Manager_Config();
        return NETWORK_MANAGER;
    }
    if (search == CLIENT_FAILED) {
        // The client cannot say whether a profile exists: none is made
        // beside one it may have.
        if (error != nullptr)
            *error = reason;
        return UNKNOWN;
    }
    init_netplan_Config();
    copy_Text(netplan_config_path, buffer, buffer_length);
    return NETPLAN;
}

void Network::init_Network_Manager_Config()
{
    const std::string path = get_Network_Manager_Config_Path();
    const std::string profile = Network_Manager_Profile::get_Text(config.target_interface);
    // A file that was there but could not be read becomes private too.
    if (!is_Replaced(set_File_Atomic(path, profile, private_file_mode, SET_FILE_MODE))) {
        LOG_ERROR("Generate Failed");
        return;
    }
    LOG_INFO("Generated: %s", path.c_str());

    const std::string command = Network_Manager_Profile::get_Runtime_Profile_Command(config.target_interface);
    char runtime_profile[value_area_size] = {};
    // The runtime profile is looked up and deleted only after the new file is written; the early
    // return above keeps it in place when that write fails.
    if (set_Command(command.c_str(), runtime_profile, sizeof runtime_profile) == 0) {
        const std::string file = Network_Manager_Profile::get_Runtime_Profile_Path(runtime_profile);
        if (!file.empty() && unlink(file.c_str()) == 0)
            LOG_INFO("Removed old Config");
    }
    // By default NetworkManager notices files added or removed behind its back only on a reload.
    set_Command("nmcli con reload", nullptr, 0);
    LOG_INFO("Config Reloaded");
}

void Network::init_netplan_Config()
{
    const std::string document = Netplan_Document::get_Default(config.target_interface);
    if (!is_Replaced(set_File_Atomic(netplan_config_path, document, private_file_mode, SET_FILE_MODE))) {
        LOG_ERROR("Generate Failed");
        return;
    }
    LOG_INFO("Generated: %s", netplan_config_path);
}

uint8_t Network::get_Config(CONFIG_TYPE type, char* buffer, unsigned int buffer_length)
{
    std::string error;
    return get_Config(type, buffer, buffer_length, &error);
}

uint8_t Network::get_Config(CONFIG_TYPE type, char* buffer, unsigned int buffer_length, std::string* error)
{
    return get_Config(type, buffer, buffer_length, error, true);
}

uint8_t Network::get_Config(CONFIG_TYPE type, char* buffer, unsigned int buffer_length, std::string* error,
                            bool live_fallback)
{
    // Any path the system opens fits.
    char path[PATH_MAX] = {};
    const MANAGER_TYPE manager = get_Manager_Type(path, sizeof path, error);
    if (type > DNS2)
        return 1;
    switch (manager) {
    case NETPLAN: {
        const std::vector<std::string> files = get_netplan_Definition_Files(config.target_interface);
        if (files.size() > 1) {
            *error = get_netplan_Spread_Error(config.target_interface, files);
            return 1;
        }
        const std::string file = files.empty() ? netplan_config_path : files[0];
        std::string document;
        if (!read_File_Text(file.c_str(), &document)) {
            LOG_ERROR("Config File Load Error");
            return 1;
        }
        const Netplan_Document::Device device = get_netplan_Device(config.target_interface);
        char mode = DHCP;
        const bool mode_read = live_fallback && is_Address_Setting(type) &&
                               Netplan_Document::get_Value(document, device, {}, MODE, &mode, 1) == 0;
        const Config fallback =
            mode_read ? get_Read_Fallback(get_Default_IP_Info(), config.target_interface, mode) : Config{};
        const uint8_t result =
            Netplan_Document::get_Value(document, device, fallback, type, buffer, buffer_length);
        if (result == 1)
            LOG_ERROR("Config File Load Error");
        else if (result == 2)
            LOG_ERROR("target inferface is not defined");
        return result == 0 ? 0 : 1;
    }
    case IFUPDOWN:
        put_Value(type, Ifupdown_File::get_File_Value(path, type, config.target_interface), buffer,
                  buffer_length);
        return 0;
    case NETWORK_MANAGER: {
        using namespace Network_Manager_Profile;
        Listed_Profile profile;
        std::string answer;
        if (!find_Profile(config.target_interface, &profile, error) ||
            !run_Checked(get_Read_Command(type, profile.uuid), &answer, error))
            return 1;
        Network_Text::Value value = get_Value(type, get_Last_Line(answer), {});
        // The method decides what stands in for what the profile lacks.
        if (live_fallback && is_Address_Setting(type) && value && value->empty()) {
            std::string method;
            if (!run_Checked(get_Read_Command(MODE, profile.uuid), &method, error))
                return 1;
            const uint8_t mode = static_cast<uint8_t>(get_Value(MODE, get_Last_Line(method), {}).value()[0]);
            value = get_Value(type, get_Last_Line(answer),
                              get_Read_Fallback(get_Default_IP_Info(), config.target_interface, mode));
        }
        put_Value(type, value, buffer, buffer_length);
        return 0;
    }
    default:
        return 1;
    }
}

void Network::set_Interface_Name(const char* name)
{
    if (!Network_Text::is_Interface_Name(name))
        return;
    config.target_interface = name;
    if (get_Info_Log_Status()) {
        const MANAGER_TYPE manager = get_Manager_Type(nullptr, 0);
        LOG_INFO("Interface: %s, Manager Type: %s", config.target_interface.c_str(),
                 MANAGER_TYPE_STRING[manager <= NETWORK_MANAGER ? manager : UNKNOWN]);
    }
    for (const CONFIG_TYPE type : all_config_types) {
        char buffer[value_area_size] = {};
        std::string error;
        if (get_Config(type, buffer, sizeof buffer, &error, false) != 0)
            continue;
        Network_Text::set_Member(config, type, buffer);
    }
}

uint8_t Network::set_Config(CONFIG_TYPE type, const char* str)
{
    std::string error;
    return set_Config(type, str, &error);
}

uint8_t Network::set_Config(CONFIG_TYPE type, const char* str, std::string* error)
{
    if (!Network_Text::is_Valid_Value(type, str)) {
        *error = Network_Text::get_Value_Error(type, str);
        return 1;
    }
    char path[PATH_MAX] = {};
    std::string reason;
    switch (get_Manager_Type(path, sizeof path, &reason)) {
    case IFUPDOWN: {
        const bool own_file = ifupdown_config_path + config.target_interface == path;
        return Ifupdown_File::set_Value(path, type, str, config.target_interface, own_file, error) ? 0 : 1;
    }
    case NETWORK_MANAGER:
    case NETPLAN:
        Network_Text::set_Member(config, type, str);
        return 0;
    default:
        *error = reason.empty() ? "no network manager found" : reason;
        return 1;
    }
}

uint8_t Network::set_Config(const std::vector<std::pair<CONFIG_TYPE, std::string>>& settings,
                            int* refused_setting, std::string* error)
{
    *refused_setting = -1;
    char path[PATH_MAX] = {};
    std::string reason;
    if (get_Manager_Type(path, sizeof path, &reason) == IFUPDOWN) {
        Change_Preview staged;
        const bool own_file = ifupdown_config_path + config.target_interface == path;
        if (stage_ifupdown_Settings(path, own_file, config.target_interface, settings, true, &staged, error))
            return 0;
        *refused_setting = staged.refused_setting;
        return 1;
    }
    // The other managers stage until the apply, which writes all at once.
    for (size_t i = 0; i < settings.size(); ++i) {
        if (set_Config(settings[i].first, settings[i].second.c_str(), error) != 0) {
            *refused_setting = static_cast<int>(i);
            return 1;
        }
    }
    return 0;
}

bool Network::set_Config_Apply() { return apply_Config(nullptr); }

bool Network::set_Config_Apply(std::string* error) { return apply_Config(error); }

bool Network::set_Config_Apply(std::string* error, const std::function<void()>& written)
{
    return apply_Config(error, written);
}

bool Network::apply_Config(std::string* error, const std::function<void()>& written)
{
    const auto note_Written = [&written] {
        if (written)
            written();
    };
    std::string detection_error;
    switch (get_Manager_Type(nullptr, 0, &detection_error)) {
    case IFUPDOWN: {
        // set_Config wrote the file already.
        note_Written();
        std::string reason;
        if (!Ifupdown_File::set_Networking_Restart(&reason) && error != nullptr) {
            *error = reason;
            return false;
        }
        return true;
    }
    case NETWORK_MANAGER: {
        std::string reason;
        if (update_Network_Manager_Config(&reason, note_Written))
            return true;
        if (error != nullptr)
            *error = reason;
        return false;
    }
    case NETPLAN: {
        std::string reason;
        if (!update_netplan_Config(&reason) && error != nullptr) {
            *error = reason;
            return false;
        }
        note_Written();
        std::string out;
        if (!run_Checked(netplan_apply_command, &out, &reason) && error != nullptr) {
            *error = reason;
            return false;
        }
        return true;
    }
    default:
        if (error != nullptr)
            *error = detection_error.empty() ? "no network manager found" : detection_error;
        return false;
    }
}

bool Network::update_Network_Manager_Config(std::string* error, const std::function<void()>& written)
{
    Manager_Change change;
    std::string out;
    if (!get_Manager_Change(config, &change, error))
        return false;
    const bool modified =
        change.edited.empty() ? run_Checked(change.modify, &out, error) : put_Edited_Profile(change, error);
    if (!modified)
        return false;
    if (written)
        written();
    return run_Checked(change.apply, &out, error);
}

bool Network::update_netplan_Config(std::string* error)
{
    if (get_Manager_Type(nullptr, 0) != NETPLAN)
        return true;
    File_Change change;
    const uint8_t result = set_netplan_Change(config, netplan_config_path, true, &change, error);
    // A plain line on standard output, whatever the log switches say.
    if (result == 1)
        fputs("Config File Load Error\n", stdout);
    return result == 0;
}

bool Network::select_Interface(const char* name)
{
    if (!Network_Text::is_Interface_Name(name))
        return false;
    config.target_interface = name;
    return true;
}

bool Network::is_Interface_Name(const char* name) { return Network_Text::is_Interface_Name(name); }

bool Network::is_Prefix_Mask(const char* mask) { return Network_Text::is_Prefix_Mask(mask); }

Network::MANAGER_TYPE Network::find_Manager(std::string* location, std::string* error, std::string* file,
                                            std::string* profile_uuid)
{
    std::string ignored_file;
    std::string ignored_uuid;
    file = file != nullptr ? file : &ignored_file;
    profile_uuid = profile_uuid != nullptr ? profile_uuid : &ignored_uuid;
    // get_Manager_Type's steps, without the two that create a configuration.
    char path[PATH_MAX] = {};
    if (is_netplan_Defined(config.target_interface) && get_netplan_Config_Exist(path, sizeof path)) {
        *location = *file = path;
        return NETPLAN;
    }
    if (get_ifupdown_Config_Exist(path, sizeof path)) {
        *location = *file = path;
        return IFUPDOWN;
    }
    const bool own_profile = get_Network_Manager_Config_Exist(path, sizeof path);
    const bool manager_running = own_profile || get_Network_Manager_Service_Status();
    // The profile a change goes to, which may be another than the module's
    // own.
    Network_Manager_Profile::Listed_Profile profile;
    std::string reason;
    const Profile_Search search =
        manager_running ? search_Profile(config.target_interface, &profile, &reason) : NO_PROFILE;
    if (search == PROFILE_FOUND) {
        *location = get_Profile_Location(profile);
        *file = profile.filename;
        *profile_uuid = profile.uuid;
        return NETWORK_MANAGER;
    }
    // Which one a change would go to cannot be told, or none is the one in
    // force.
    if (search == PROFILE_AMBIGUOUS || search == PROFILE_RUNTIME) {
        *error = reason;
        return UNKNOWN;
    }
    if (own_profile) {
        *location = *file = path;
        return NETWORK_MANAGER;
    }
    if (get_netplan_Config_Exist(path, sizeof path)) {
        *location = *file = path;
        return NETPLAN;
    }
    if (!manager_running) {
        *error = config.target_interface +
                 " has no configuration yet: a real run would first create the "
                 "netplan document " +
                 netplan_config_path + " (DHCP)";
        return UNKNOWN;
    }
    // A real run makes nothing either when the client fails.
    if (search == CLIENT_FAILED) {
        *error = reason;
        return UNKNOWN;
    }
    *error = config.target_interface + " has no configuration yet (" + reason +
             "): a real run would first create the NetworkManager profile " +
             get_Network_Manager_Config_Path() + " (DHCP)";
    return UNKNOWN;
}

bool Network::get_Change_Preview(const std::vector<std::pair<CONFIG_TYPE, std::string>>& settings,
                                 Change_Preview* preview, std::string* error)
{
    Change_Preview found;
    found.manager = find_Manager(&found.location, error);
    bool accepted = false;
    if (found.manager == IFUPDOWN) {
        const bool own_file = ifupdown_config_path + config.target_interface == found.location;
        accepted = stage_ifupdown_Settings(found.location, own_file, config.target_interface, settings, false,
                                           &found, error);
    } else if (found.manager != UNKNOWN) {
        // Staged as set_Config stages them, then written as the apply writes.
        Config staged = config;
        for (size_t i = 0; i < settings.size() && found.refused_setting < 0; ++i) {
            if (Network_Text::is_Valid_Value(settings[i].first, settings[i].second.c_str()))
                Network_Text::set_Member(staged, settings[i].first, settings[i].second.c_str());
            else
                found.refused_setting = static_cast<int>(i);
        }
        if (found.refused_setting >= 0) {
            const auto& refused = settings[static_cast<size_t>(found.refused_setting)];
            *error = Network_Text::get_Value_Error(refused.first, refused.second.c_str());
        } else if (found.manager == NETWORK_MANAGER) {
            accepted = get_Manager_Preview(staged, &found, error);
        } else {
            File_Change change;
            accepted = set_netplan_Change(staged, netplan_config_path, false, &change, error) == 0;
            if (accepted && change.new_text != change.old_text)
                found.files.push_back(change);
            if (accepted)
                found.commands = {netplan_apply_command};
        }
    }
    if (!accepted) {
        found.files.clear();
        found.commands.clear();
    }
    *preview = found;
    return accepted;
}
