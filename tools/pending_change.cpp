#include "pending_change.h"

#include "file_io.h"
#include "network.h"
#include "tried_edit.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace Pending_Change {

namespace {

// Where the managers read the settings: netplan's documents, ifupdown's
// files, NetworkManager's stored profiles. None of them reads
// subdirectories.
constexpr const char* watched_directories[] = {"/etc/netplan", "/etc/network/interfaces.d",
                                               "/etc/NetworkManager/system-connections"};
constexpr const char* watched_files[] = {"/etc/network/interfaces"};
// The only places a revert writes or removes a file, besides the files that
// the links in them lead to: the managers' configuration directories.
constexpr const char* managed_directories[] = {"/etc/netplan/", "/etc/network/",
                                               "/etc/NetworkManager/system-connections/",
                                               "/run/NetworkManager/system-connections/"};
constexpr const char* unit_prefix = "orvel-netcfg-revert-";
constexpr size_t uuid_size_limit = 64;

constexpr const char* staging_path = "/var/lib/orvel-netcfg/pending.new";
constexpr const char* retired_path = "/var/lib/orvel-netcfg/pending.old";
constexpr const char* record_name = "change";
constexpr const char* manifest_name = "manifest";
constexpr const char* copies_name = "files";
// The files as the tried change wrote them, noted before the manager applies
// them.
constexpr const char* tried_name = "tried";
constexpr const char* changed_since = "changed since the change was tried; left as it is";
constexpr const char* left_alone = "made by others after the change was tried";
constexpr mode_t private_mode = 0600;
constexpr mode_t private_directory_mode = 0700;

// One line of the manifest. A file saved (FILE, its copy numbered by its
// place), a watched file that did not exist (ABSENT), a watched directory
// whose new files a revert removes (DIRECTORY), a symbolic link (LINK, its
// copy holding the link's text; the file it leads to is a FILE or ABSENT
// entry of its own).
enum Kind : char { FILE_KIND = 'F', ABSENT_KIND = 'A', DIRECTORY_KIND = 'D', LINK_KIND = 'L' };

struct Entry {
    Kind kind = FILE_KIND;
    std::string path;
    mode_t mode = 0;
    uid_t uid = 0;
    gid_t gid = 0;
};

constexpr size_t entry_fields = 5;

std::string get_Copy_Path(const std::string& pending, size_t index)
{
    return pending + "/" + copies_name + "/" + std::to_string(index);
}

bool is_Regular(const std::string& path, struct stat* status)
{
    return lstat(path.c_str(), status) == 0 && S_ISREG(status->st_mode);
}

// The file a link at path leads to, through every link on the way; empty
// when it cannot be told.
std::string get_Link_Target(const std::string& path, const std::string& link_text)
{
    std::error_code failed;
    const fs::path target = fs::weakly_canonical(fs::path(path).parent_path() / link_text, failed);
    return failed ? "" : target.string();
}

bool read_Link(const std::string& path, std::string* text)
{
    std::error_code failed;
    *text = fs::read_symlink(path, failed).string();
    return !failed;
}

void add_File(const std::string& path, std::vector<Entry>* entries, std::set<std::string>* seen,
              bool followed = false);

// A link, and the file it leads to (saved as a file of its own, or as absent
// when it leads nowhere); a link to anything else is no manager's file.
void add_Link(const std::string& path, const struct stat& status, std::vector<Entry>* entries,
              std::set<std::string>* seen)
{
    std::string text;
    struct stat target_status = {};
    if (!read_Link(path, &text))
        return;
    const std::string target = get_Link_Target(path, text);
    if (target.empty() || (stat(target.c_str(), &target_status) == 0 && !S_ISREG(target_status.st_mode)))
        return;
    entries->push_back({LINK_KIND, path, 0, status.st_uid, status.st_gid});
    add_File(target, entries, seen, true);
}

void add_File(const std::string& path, std::vector<Entry>* entries, std::set<std::string>* seen,
              bool followed)
{
    if (!seen->insert(path).second)
        return;
    struct stat status = {};
    if (lstat(path.c_str(), &status) != 0) {
        if (errno == ENOENT)
            entries->push_back({ABSENT_KIND, path, 0, 0, 0});
    } else if (S_ISREG(status.st_mode)) {
        entries->push_back({FILE_KIND, path, status.st_mode & 07777, status.st_uid, status.st_gid});
    } else if (S_ISLNK(status.st_mode) && !followed) {
        add_Link(path, status, entries, seen);
    }
}

std::vector<Entry> get_Watched(const std::vector<std::string>& extra_files)
{
    std::vector<Entry> entries;
    std::set<std::string> seen;
    for (const char* directory : watched_directories) {
        std::error_code failed;
        fs::directory_iterator entry(directory, failed);
        if (failed)
            continue;
        entries.push_back({DIRECTORY_KIND, directory, 0, 0, 0});
        for (fs::directory_iterator end; !failed && entry != end; entry.increment(failed)) {
            struct stat status = {};
            const std::string path = entry->path().string();
            if (lstat(path.c_str(), &status) == 0 && (S_ISREG(status.st_mode) || S_ISLNK(status.st_mode)))
                add_File(path, &entries, &seen);
        }
    }
    for (const char* file : watched_files)
        add_File(file, &entries, &seen);
    for (const std::string& file : extra_files) {
        if (!file.empty())
            add_File(file, &entries, &seen);
    }
    return entries;
}

std::string get_Manifest_Text(const std::vector<Entry>& entries)
{
    std::string text;
    for (const Entry& entry : entries) {
        const std::string fields[entry_fields] = {std::string(1, entry.kind), entry.path,
                                                  std::to_string(entry.mode), std::to_string(entry.uid),
                                                  std::to_string(entry.gid)};
        for (const std::string& field : fields)
            text += field + '\0';
    }
    return text;
}

bool parse_Manifest(const std::string& text, std::vector<Entry>* entries)
{
    std::vector<std::string> fields;
    for (size_t start = 0; start < text.size();) {
        const size_t end = text.find('\0', start);
        if (end == std::string::npos)
            return false;
        fields.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    if (fields.size() % entry_fields != 0)
        return false;
    for (size_t i = 0; i < fields.size(); i += entry_fields) {
        const char kind = fields[i].size() == 1 ? fields[i][0] : 0;
        if (kind != FILE_KIND && kind != ABSENT_KIND && kind != DIRECTORY_KIND && kind != LINK_KIND)
            return false;
        try {
            entries->push_back({static_cast<Kind>(kind), fields[i + 1],
                                static_cast<mode_t>(std::stoul(fields[i + 2])),
                                static_cast<uid_t>(std::stoul(fields[i + 3])),
                                static_cast<gid_t>(std::stoul(fields[i + 4]))});
        } catch (const std::exception&) {
            return false;
        }
    }
    return true;
}

// Whether path is absolute and plain: no empty, "." or ".." step on the way.
bool is_Plain_Path(const std::string& path)
{
    if (path.size() < 2 || path[0] != '/' || path.back() == '/')
        return false;
    for (size_t start = 1; start <= path.size();) {
        const size_t end = std::min(path.find('/', start), path.size());
        const std::string step = path.substr(start, end - start);
        if (step.empty() || step == "." || step == "..")
            return false;
        start = end + 1;
    }
    return true;
}

bool is_Managed(const std::string& path)
{
    return std::any_of(std::begin(managed_directories), std::end(managed_directories),
                       [&path](const char* directory) { return path.rfind(directory, 0) == 0; });
}

bool is_Watched_Directory(const std::string& path)
{
    return std::any_of(std::begin(watched_directories), std::end(watched_directories),
                       [&path](const char* directory) { return path == directory; });
}

// What in the manifest no tried change can have asked for, or nothing: a
// path that is not plain, a directory that is not watched, a file outside
// the managers' directories that no saved link there leads to.
std::string get_Manifest_Fault(const std::vector<Entry>& entries, const std::string& pending)
{
    std::set<std::string> link_targets;
    std::set<std::string> paths;
    for (size_t i = 0; i < entries.size(); ++i) {
        std::string text;
        if (entries[i].kind == LINK_KIND && read_File_Text(get_Copy_Path(pending, i).c_str(), &text))
            link_targets.insert(get_Link_Target(entries[i].path, text));
    }
    for (const Entry& entry : entries) {
        if (!is_Plain_Path(entry.path))
            return "\"" + entry.path + "\" is not a plain absolute path";
        if (entry.kind == DIRECTORY_KIND
                ? !is_Watched_Directory(entry.path)
                : !is_Managed(entry.path) && (entry.kind == LINK_KIND || link_targets.count(entry.path) == 0))
            return entry.path + " lies outside the managers' configuration directories";
        // A genuine record holds a file's mode, and names each path once.
        if (entry.mode > 07777)
            return entry.path + " has no mode of a configuration file";
        if (entry.kind != DIRECTORY_KIND && !paths.insert(entry.path).second)
            return entry.path + " is named twice";
    }
    return "";
}

bool is_Uuid(const std::string& text)
{
    return text.size() <= uuid_size_limit && (text.empty() || text[0] != '-') &&
           std::all_of(text.begin(), text.end(),
                       [](char c) { return isxdigit(static_cast<unsigned char>(c)) || c == '-'; });
}

// "orvel-netcfg-revert-START-PID", the name every revert service is given.
bool is_Revert_Unit(const std::string& unit)
{
    const std::string rest = unit.rfind(unit_prefix, 0) == 0 ? unit.substr(strlen(unit_prefix)) : "";
    const size_t dash = rest.find('-');
    const auto is_Number = [](const std::string& text) {
        return !text.empty() &&
               std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    return dash != std::string::npos && is_Number(rest.substr(0, dash)) && is_Number(rest.substr(dash + 1));
}

// What in the record no tried change can have, or nothing.
std::string get_Record_Fault(const Record& record)
{
    if (!Network::is_Interface_Name(record.interface_name.c_str()))
        return "interface=" + record.interface_name + " is no interface name";
    const bool known_manager = record.manager == Network::MANAGER_TYPE_STRING[Network::NETPLAN] ||
                               record.manager == Network::MANAGER_TYPE_STRING[Network::IFUPDOWN] ||
                               record.manager == Network::MANAGER_TYPE_STRING[Network::NETWORK_MANAGER];
    if (!known_manager)
        return "manager=" + record.manager + " is no network manager";
    if (!is_Uuid(record.profile_uuid))
        return "profile=" + record.profile_uuid + " is no profile UUID";
    if (!is_Revert_Unit(record.unit))
        return "unit=" + record.unit + " is not a revert service of orvel-netcfg";
    if (record.deadline < record.started)
        return "the deadline comes before the start";
    return "";
}

// What makes the state at path untrustworthy, or nothing: anyone but root
// who may write it could make the revert write what they like.
std::string get_Trust_Fault(const std::string& path)
{
    struct stat status = {};
    if (lstat(path.c_str(), &status) != 0)
        return "";
    if (S_ISLNK(status.st_mode))
        return path + " is a symbolic link";
    if (status.st_uid != geteuid() || (status.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return path + " may be written by others than its owner, root";
    return "";
}

// The first untrustworthy one of the state's paths, or nothing.
std::string get_Trust_Fault(const std::vector<std::string>& paths)
{
    for (const std::string& path : paths) {
        const std::string fault = get_Trust_Fault(path);
        if (!fault.empty())
            return fault;
    }
    return "";
}

std::string get_Refusal(const std::string& path, const std::string& fault)
{
    return path + ": " + fault + "; the record is refused: put the network settings right and remove " +
           pending_path;
}

bool read_Manifest(const std::string& pending, std::vector<Entry>* entries, std::string* error)
{
    std::string text;
    const std::string manifest = pending + "/" + manifest_name;
    const std::string untrusted = get_Trust_Fault({pending, pending + "/" + copies_name, manifest});
    if (!untrusted.empty()) {
        *error = get_Refusal(manifest, untrusted);
        return false;
    }
    if (!read_File_Text(manifest.c_str(), &text) || !parse_Manifest(text, entries)) {
        *error = "cannot read " + manifest;
        return false;
    }
    const std::string fault = get_Manifest_Fault(*entries, pending);
    if (fault.empty())
        return true;
    *error = get_Refusal(manifest, fault);
    return false;
}

std::string get_Record_Text(const Record& record)
{
    return "interface=" + record.interface_name + "\nmanager=" + record.manager +
           "\nprofile=" + record.profile_uuid + "\nstarted=" + std::to_string(record.started) +
           "\ndeadline=" + std::to_string(record.deadline) + "\nunit=" + record.unit + "\n";
}

bool parse_Record(const std::string& text, Record* record)
{
    std::map<std::string, std::string> values;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const size_t equals = line.find('=');
        if (equals != std::string::npos)
            values[line.substr(0, equals)] = line.substr(equals + 1);
    }
    try {
        record->interface_name = values.at("interface");
        record->manager = values.at("manager");
        record->profile_uuid = values.at("profile");
        record->started = std::stoll(values.at("started"));
        record->deadline = std::stoll(values.at("deadline"));
        record->unit = values.at("unit");
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

bool write_Private(const std::string& path, const std::string& text)
{
    return is_Replaced(set_File_Atomic(path, text, private_mode, SET_FILE_MODE));
}

bool make_Private_Directory(const std::string& path)
{
    return mkdir(path.c_str(), private_directory_mode) == 0 || errno == EEXIST;
}

// Copies of the files, and their manifest, into a fresh directory.
bool stage_Files(const std::string& directory, const std::vector<Entry>& entries, std::string* error)
{
    std::error_code failed;
    fs::remove_all(directory, failed);
    if (!make_Private_Directory(state_directory) || mkdir(directory.c_str(), private_directory_mode) != 0 ||
        mkdir((directory + "/" + copies_name).c_str(), private_directory_mode) != 0) {
        *error = "cannot make " + directory + ": " + strerror(errno);
        return false;
    }
    for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].kind != FILE_KIND && entries[i].kind != LINK_KIND)
            continue;
        std::string text;
        const bool read = entries[i].kind == LINK_KIND ? read_Link(entries[i].path, &text)
                                                       : read_File_Text(entries[i].path.c_str(), &text);
        if (!read) {
            *error = "cannot read " + entries[i].path + ": " + strerror(errno);
            return false;
        }
        if (!write_Private(get_Copy_Path(directory, i), text)) {
            *error = "cannot save a copy of " + entries[i].path;
            return false;
        }
    }
    if (!write_Private(directory + "/" + manifest_name, get_Manifest_Text(entries)) ||
        !sync_Directory(directory + "/" + copies_name)) {
        *error = "cannot write the manifest in " + directory;
        return false;
    }
    return true;
}

// The record and the copies into a fresh staging directory.
bool stage(const Record& record, const std::vector<Entry>& entries, std::string* error)
{
    if (!stage_Files(staging_path, entries, error))
        return false;
    if (!write_Private(std::string(staging_path) + "/" + record_name, get_Record_Text(record))) {
        *error = std::string("cannot write the record in ") + staging_path;
        return false;
    }
    return true;
}

bool is_Same(const Entry& entry, const std::string& text)
{
    struct stat status = {};
    std::string current;
    if (entry.kind == LINK_KIND)
        return lstat(entry.path.c_str(), &status) == 0 && S_ISLNK(status.st_mode) &&
               status.st_uid == entry.uid && status.st_gid == entry.gid && read_Link(entry.path, &current) &&
               current == text;
    return is_Regular(entry.path, &status) && (status.st_mode & 07777) == entry.mode &&
           status.st_uid == entry.uid && status.st_gid == entry.gid &&
           read_File_Text(entry.path.c_str(), &current) && current == text;
}

bool put_Back_File(const Entry& entry, const std::string& text)
{
    std::error_code failed;
    fs::create_directories(fs::path(entry.path).parent_path(), failed);
    // A link put in the file's place goes, not the file it leads to.
    struct stat status = {};
    if (lstat(entry.path.c_str(), &status) == 0 && S_ISLNK(status.st_mode) && unlink(entry.path.c_str()) != 0)
        return false;
    if (!is_Replaced(set_File_Atomic(entry.path, text, entry.mode, SET_FILE_MODE)))
        return false;
    if (lstat(entry.path.c_str(), &status) != 0)
        return false;
    if (status.st_uid == entry.uid && status.st_gid == entry.gid)
        return true;
    // The owner first (chown may clear mode bits), then the mode again.
    return chown(entry.path.c_str(), entry.uid, entry.gid) == 0 && chmod(entry.path.c_str(), entry.mode) == 0;
}

// The link made beside its place and renamed over whatever stands there (a
// file a manager wrote in its stead), so that it is never missing.
bool put_Back_Link(const Entry& entry, const std::string& text)
{
    const fs::path path(entry.path);
    const std::string staged =
        (path.parent_path() / ("." + path.filename().string() + ".orvel-netcfg")).string();
    unlink(staged.c_str());
    if (symlink(text.c_str(), staged.c_str()) != 0)
        return false;
    if (lchown(staged.c_str(), entry.uid, entry.gid) != 0 ||
        rename(staged.c_str(), entry.path.c_str()) != 0) {
        const int reason = errno;
        unlink(staged.c_str());
        errno = reason;
        return false;
    }
    sync_Directory(path.parent_path().string());
    return true;
}

bool put_Back(const Entry& entry, const std::string& text)
{
    return entry.kind == LINK_KIND ? put_Back_Link(entry, text) : put_Back_File(entry, text);
}

bool remove_File(const std::string& path, std::vector<std::string>* changed)
{
    if (unlink(path.c_str()) != 0)
        return errno == ENOENT;
    changed->push_back(path);
    sync_Directory(fs::path(path).parent_path().string());
    return true;
}

// The regular files in a watched directory that were not there when the
// change was recorded.
std::vector<std::string> get_Added(const std::string& directory, const std::set<std::string>& saved)
{
    std::error_code failed;
    std::vector<std::string> added;
    for (fs::directory_iterator file(directory, failed), end; !failed && file != end;
         file.increment(failed)) {
        struct stat status = {};
        const std::string path = file->path().string();
        if (saved.count(path) == 0 && lstat(path.c_str(), &status) == 0 &&
            (S_ISREG(status.st_mode) || S_ISLNK(status.st_mode)))
            added.push_back(path);
    }
    return added;
}

// Whether the revert acts on the entry: a link only where something stands
// (the link, or the file a manager wrote in its place), a file outside the
// managers' directories only where a link of the record leads to it on
// disk, as the link put back just before it does. Nothing else outside
// them is written, and nothing there is removed.
bool is_Obeyed(const std::vector<Entry>& entries, size_t index)
{
    const Entry& entry = entries[index];
    struct stat status = {};
    if (entry.kind == LINK_KIND)
        return lstat(entry.path.c_str(), &status) == 0 &&
               (S_ISLNK(status.st_mode) || S_ISREG(status.st_mode));
    if (is_Managed(entry.path))
        return true;
    return std::any_of(entries.begin(), entries.end(), [&entry](const Entry& link) {
        std::string text;
        return link.kind == LINK_KIND && read_Link(link.path, &text) &&
               get_Link_Target(link.path, text) == entry.path;
    });
}

std::set<std::string> get_Saved(const std::vector<Entry>& entries)
{
    std::set<std::string> saved;
    for (const Entry& entry : entries) {
        if (entry.kind == FILE_KIND || entry.kind == LINK_KIND)
            saved.insert(entry.path);
    }
    return saved;
}

// The saved files, and the files as the tried change left them when that
// was noted: a file that differs from both was changed since by others.
struct Restore {
    std::vector<Entry> entries;
    bool noted = false;
    std::vector<Entry> tried;
    std::map<std::string, size_t> tried_index;
    // False to find what cannot be put back without writing anything.
    bool write = true;
};

bool read_Tried(Restore* restore, std::string* error)
{
    const std::string tried = std::string(pending_path) + "/" + tried_name;
    struct stat status = {};
    if (lstat(tried.c_str(), &status) != 0 && errno == ENOENT)
        return true;
    std::string text;
    const std::string manifest = tried + "/" + manifest_name;
    const std::string untrusted = get_Trust_Fault({tried, tried + "/" + copies_name, manifest});
    if (!untrusted.empty()) {
        *error = get_Refusal(manifest, untrusted);
        return false;
    }
    if (!read_File_Text(manifest.c_str(), &text) || !parse_Manifest(text, &restore->tried)) {
        *error = "cannot read " + manifest;
        return false;
    }
    // The paths of the record again, and files new in the managers'
    // directories: nothing else can the change have left.
    std::set<std::string> recorded;
    for (const Entry& entry : restore->entries)
        recorded.insert(entry.path);
    for (const Entry& entry : restore->tried) {
        const bool known = entry.kind == DIRECTORY_KIND
                               ? is_Watched_Directory(entry.path)
                               : recorded.count(entry.path) != 0 || is_Managed(entry.path);
        if (!is_Plain_Path(entry.path) || !known || entry.mode > 07777) {
            *error = get_Refusal(manifest, entry.path + " is no file the tried change can have left");
            return false;
        }
    }
    restore->noted = true;
    for (size_t i = 0; i < restore->tried.size(); ++i)
        restore->tried_index[restore->tried[i].path] = i;
    return true;
}

bool lstat_Exists(const std::string& path)
{
    struct stat status = {};
    return lstat(path.c_str(), &status) == 0;
}

// Whether path holds what the tried change left there, with that copy in
// tried_copy; true for every path when that was not noted (the run ended
// first), as the change then made all that differs.
bool is_As_Tried(const Restore& restore, const std::string& path, std::string* tried_copy)
{
    if (!restore.noted)
        return true;
    const auto found = restore.tried_index.find(path);
    if (found == restore.tried_index.end())
        return false;
    const Entry& entry = restore.tried[found->second];
    if (entry.kind == ABSENT_KIND)
        return !lstat_Exists(path);
    const std::string tried = std::string(pending_path) + "/" + tried_name;
    return read_File_Text(get_Copy_Path(tried, found->second).c_str(), tried_copy) &&
           is_Same(entry, *tried_copy);
}

// What the tried change left at path: absent also when that is not known.
Kind get_Tried_Kind(const Restore& restore, const std::string& path)
{
    const auto found = restore.tried_index.find(path);
    return found == restore.tried_index.end() ? ABSENT_KIND : restore.tried[found->second].kind;
}

// A file that was not there before the change: removed when the change
// made it as it stands, left to whoever made it otherwise. The reason it
// stays, empty when it was removed.
std::string remove_Tried(const Restore& restore, const std::string& path)
{
    std::string tried_copy;
    std::vector<std::string> removed;
    if (is_As_Tried(restore, path, &tried_copy))
        return !restore.write || remove_File(path, &removed) ? "" : strerror(errno);
    return get_Tried_Kind(restore, path) != ABSENT_KIND ? changed_since : left_alone;
}

// Whether the tried change left the saved file at index as it was: what
// others did to it since (an edit, a new mode, its removal) is theirs.
bool is_Untouched(const Restore& restore, size_t index, const std::string& copy)
{
    const Entry& entry = restore.entries[index];
    const auto found = restore.tried_index.find(entry.path);
    if (!restore.noted || found == restore.tried_index.end())
        return false;
    const Entry& tried = restore.tried[found->second];
    std::string tried_copy;
    const std::string tried_path = std::string(pending_path) + "/" + tried_name;
    return tried.kind == entry.kind && tried.mode == entry.mode && tried.uid == entry.uid &&
           tried.gid == entry.gid &&
           read_File_Text(get_Copy_Path(tried_path, found->second).c_str(), &tried_copy) &&
           tried_copy == copy;
}

// The saved file a link of the record led to, with its copy; null when
// none was saved.
const Entry* find_Link_Target(const Restore& restore, const Entry& link, const std::string& link_text,
                              std::string* copy)
{
    const std::string target = get_Link_Target(link.path, link_text);
    for (size_t i = 0; i < restore.entries.size(); ++i) {
        const Entry& entry = restore.entries[i];
        if (entry.kind == FILE_KIND && entry.path == target &&
            read_File_Text(get_Copy_Path(pending_path, i).c_str(), copy))
            return &entry;
    }
    return nullptr;
}

// A link a manager replaced with its own file, which others edited since:
// the link goes back, and the file it leads to takes their edit without
// the change's.
std::string put_Back_Edited_Link(const Restore& restore, const Entry& link, const std::string& link_text,
                                 const std::string& tried_copy, const std::string& current)
{
    std::string target_copy;
    std::string undone;
    const Entry* target = find_Link_Target(restore, link, link_text, &target_copy);
    if (target == nullptr || !Tried_Edit::undo(target_copy, tried_copy, current, &undone))
        return changed_since;
    if (!restore.write)
        return "";
    return put_Back_Link(link, link_text) && put_Back(*target, undone) ? "" : strerror(errno);
}

// A saved file that differs now: put back whole when it holds what the
// change left, with the change's edit undone when others changed it since
// elsewhere. The reason it is not, empty when it is.
std::string put_Back_Tried(const Restore& restore, size_t index, const std::string& copy)
{
    const Entry& entry = restore.entries[index];
    std::string tried_copy;
    std::string current;
    std::string undone;
    struct stat status = {};
    if (is_Untouched(restore, index, copy))
        return left_alone;
    if (is_As_Tried(restore, entry.path, &tried_copy))
        return !restore.write || put_Back(entry, copy) ? "" : strerror(errno);
    if (get_Tried_Kind(restore, entry.path) != FILE_KIND || !is_Regular(entry.path, &status) ||
        !read_File_Text(entry.path.c_str(), &current))
        return changed_since;
    if (entry.kind == LINK_KIND)
        return put_Back_Edited_Link(restore, entry, copy, tried_copy, current);
    if (entry.kind != FILE_KIND || !Tried_Edit::undo(copy, tried_copy, current, &undone))
        return changed_since;
    return !restore.write || put_Back(entry, undone) ? "" : strerror(errno);
}

} // namespace

bool find(Record* record, std::string* error)
{
    error->clear();
    std::string text;
    const std::string path = std::string(pending_path) + "/" + record_name;
    const std::string untrusted = get_Trust_Fault({state_directory, pending_path, path});
    if (!untrusted.empty()) {
        *error = get_Refusal(path, untrusted);
        return false;
    }
    if (!read_File_Text(path.c_str(), &text)) {
        if (errno != ENOENT)
            *error = "cannot read " + path + ": " + strerror(errno);
        return false;
    }
    if (!parse_Record(text, record)) {
        *error = path + ": not a record of a tried change";
        return false;
    }
    const std::string fault = get_Record_Fault(*record);
    if (!fault.empty()) {
        *error = get_Refusal(path, fault);
        return false;
    }
    std::vector<Entry> entries;
    return read_Manifest(pending_path, &entries, error);
}

std::vector<std::string> get_Watched_Files()
{
    std::vector<std::string> files;
    for (const Entry& entry : get_Watched({})) {
        if (entry.kind == FILE_KIND || entry.kind == LINK_KIND)
            files.push_back(entry.path);
    }
    return files;
}

bool save(const Record& record, const std::vector<std::string>& extra_files,
          const std::vector<std::string>& made_files, std::string* error)
{
    for (const std::string& file : extra_files) {
        if (!file.empty() && (!is_Plain_Path(file) || !is_Managed(file))) {
            *error = file + " lies outside the managers' configuration directories, where a revert may "
                            "not write; make the change without --try";
            return false;
        }
    }
    std::vector<Entry> entries = get_Watched(extra_files);
    for (Entry& entry : entries) {
        if (entry.kind == FILE_KIND &&
            std::find(made_files.begin(), made_files.end(), entry.path) != made_files.end())
            entry = {ABSENT_KIND, entry.path, 0, 0, 0};
    }
    std::error_code failed;
    if (!stage(record, entries, error)) {
        fs::remove_all(staging_path, failed);
        return false;
    }
    if (rename(staging_path, pending_path) != 0) {
        *error = std::string("cannot make ") + pending_path + ": " + strerror(errno);
        fs::remove_all(staging_path, failed);
        return false;
    }
    sync_Directory(state_directory);
    return true;
}

bool has_Changes(bool* changes, std::string* error)
{
    std::vector<Entry> entries;
    if (!read_Manifest(pending_path, &entries, error))
        return false;
    const std::set<std::string> saved = get_Saved(entries);
    *changes = false;
    for (size_t i = 0; i < entries.size() && !*changes; ++i) {
        const Entry& entry = entries[i];
        struct stat status = {};
        std::string copy;
        if (entry.kind == DIRECTORY_KIND)
            *changes = !get_Added(entry.path, saved).empty();
        else if (entry.kind == ABSENT_KIND)
            *changes = lstat(entry.path.c_str(), &status) == 0;
        else
            *changes =
                !read_File_Text(get_Copy_Path(pending_path, i).c_str(), &copy) || !is_Same(entry, copy);
    }
    return true;
}

bool note_Tried(std::string* error)
{
    std::vector<Entry> entries;
    if (!read_Manifest(pending_path, &entries, error))
        return false;
    std::vector<std::string> files;
    for (const Entry& entry : entries) {
        if (entry.kind != DIRECTORY_KIND)
            files.push_back(entry.path);
    }
    const std::string tried = std::string(pending_path) + "/" + tried_name;
    const std::string staged = tried + ".new";
    std::error_code failed;
    if (!stage_Files(staged, get_Watched(files), error)) {
        fs::remove_all(staged, failed);
        return false;
    }
    if (rename(staged.c_str(), tried.c_str()) != 0) {
        *error = "cannot make " + tried + ": " + strerror(errno);
        fs::remove_all(staged, failed);
        return false;
    }
    sync_Directory(pending_path);
    return true;
}

namespace {

// Puts the files back, or with write false finds what could not be put
// back whatever the disk does.
bool put_Back_All(bool write, std::vector<std::string>* changed, std::string* error)
{
    Restore restore;
    restore.write = write;
    if (!read_Manifest(pending_path, &restore.entries, error) || !read_Tried(&restore, error))
        return false;
    const std::set<std::string> saved = get_Saved(restore.entries);
    std::vector<std::string> failures;
    const auto take = [&](const std::string& path, const std::string& reason) {
        if (reason.empty())
            changed->push_back(path);
        else if (reason != left_alone)
            failures.push_back(path + " (" + reason + ")");
    };
    for (size_t i = 0; i < restore.entries.size(); ++i) {
        const Entry& entry = restore.entries[i];
        if (entry.kind == DIRECTORY_KIND) {
            for (const std::string& path : get_Added(entry.path, saved))
                take(path, remove_Tried(restore, path));
        } else if (entry.kind == ABSENT_KIND) {
            if (is_Managed(entry.path) && lstat_Exists(entry.path))
                take(entry.path, remove_Tried(restore, entry.path));
        } else if (is_Obeyed(restore.entries, i)) {
            std::string copy;
            if (!read_File_Text(get_Copy_Path(pending_path, i).c_str(), &copy))
                take(entry.path, strerror(errno));
            else if (!is_Same(entry, copy))
                take(entry.path, put_Back_Tried(restore, i, copy));
        }
    }
    if (failures.empty())
        return true;
    std::string list;
    for (const std::string& path : failures)
        list += (list.empty() ? "" : ", ") + path;
    *error = "cannot put back " + list;
    return false;
}

} // namespace

bool restore_Files(std::vector<std::string>* changed, std::string* error)
{
    return put_Back_All(true, changed, error);
}

bool check_Restorable(std::string* error)
{
    std::vector<std::string> changed;
    return put_Back_All(false, &changed, error);
}

bool discard(std::string* error)
{
    std::error_code failed;
    fs::remove_all(retired_path, failed);
    if (rename(pending_path, retired_path) != 0 && errno != ENOENT) {
        *error = std::string("cannot remove ") + pending_path + ": " + strerror(errno);
        return false;
    }
    sync_Directory(state_directory);
    fs::remove_all(retired_path, failed);
    return true;
}

} // namespace Pending_Change
