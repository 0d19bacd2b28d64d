#include "pending_change.h"

#include "file_io.h"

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

constexpr const char* staging_path = "/var/lib/orvel-netcfg/pending.new";
constexpr const char* retired_path = "/var/lib/orvel-netcfg/pending.old";
constexpr const char* record_name = "change";
constexpr const char* manifest_name = "manifest";
constexpr const char* copies_name = "files";
constexpr mode_t private_mode = 0600;
constexpr mode_t private_directory_mode = 0700;

// One line of the manifest. A file saved (FILE, its copy numbered by its
// place), a watched file that did not exist (ABSENT), a watched directory
// whose new files a revert removes (DIRECTORY).
enum Kind : char { FILE_KIND = 'F', ABSENT_KIND = 'A', DIRECTORY_KIND = 'D' };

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

void add_File(const std::string& path, std::vector<Entry>* entries, std::set<std::string>* seen)
{
    if (!seen->insert(path).second)
        return;
    struct stat status = {};
    if (lstat(path.c_str(), &status) != 0) {
        if (errno == ENOENT)
            entries->push_back({ABSENT_KIND, path, 0, 0, 0});
    } else if (S_ISREG(status.st_mode)) {
        entries->push_back({FILE_KIND, path, status.st_mode & 07777, status.st_uid, status.st_gid});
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
            if (is_Regular(entry->path().string(), &status))
                add_File(entry->path().string(), &entries, &seen);
        }
    }
    for (const char* file : watched_files)
        add_File(file, &entries, &seen);
    for (const std::string& file : extra_files)
        add_File(file, &entries, &seen);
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
        if (kind != FILE_KIND && kind != ABSENT_KIND && kind != DIRECTORY_KIND)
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

// Copies of the files into a fresh staging directory.
bool stage(const Record& record, const std::vector<Entry>& entries, std::string* error)
{
    std::error_code failed;
    fs::remove_all(staging_path, failed);
    if (!make_Private_Directory(state_directory) || mkdir(staging_path, private_directory_mode) != 0 ||
        mkdir((std::string(staging_path) + "/" + copies_name).c_str(), private_directory_mode) != 0) {
        *error = std::string("cannot make ") + staging_path + ": " + strerror(errno);
        return false;
    }
    for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].kind != FILE_KIND)
            continue;
        std::string text;
        if (!read_File_Text(entries[i].path.c_str(), &text)) {
            *error = "cannot read " + entries[i].path + ": " + strerror(errno);
            return false;
        }
        if (!write_Private(get_Copy_Path(staging_path, i), text)) {
            *error = "cannot save a copy of " + entries[i].path;
            return false;
        }
    }
    if (!write_Private(std::string(staging_path) + "/" + manifest_name, get_Manifest_Text(entries)) ||
        !write_Private(std::string(staging_path) + "/" + record_name, get_Record_Text(record)) ||
        !sync_Directory(std::string(staging_path) + "/" + copies_name)) {
        *error = std::string("cannot write the record in ") + staging_path;
        return false;
    }
    return true;
}

bool is_Same(const Entry& entry, const std::string& text)
{
    struct stat status = {};
    std::string current;
    return is_Regular(entry.path, &status) && (status.st_mode & 07777) == entry.mode &&
           status.st_uid == entry.uid && status.st_gid == entry.gid &&
           read_File_Text(entry.path.c_str(), &current) && current == text;
}

bool put_Back(const Entry& entry, const std::string& text)
{
    std::error_code failed;
    fs::create_directories(fs::path(entry.path).parent_path(), failed);
    if (!is_Replaced(set_File_Atomic(entry.path, text, entry.mode, SET_FILE_MODE)))
        return false;
    struct stat status = {};
    if (lstat(entry.path.c_str(), &status) != 0)
        return false;
    if (status.st_uid == entry.uid && status.st_gid == entry.gid)
        return true;
    // The owner first (chown may clear mode bits), then the mode again.
    return chown(entry.path.c_str(), entry.uid, entry.gid) == 0 && chmod(entry.path.c_str(), entry.mode) == 0;
}

bool remove_File(const std::string& path, std::vector<std::string>* changed)
{
    if (unlink(path.c_str()) != 0)
        return errno == ENOENT;
    changed->push_back(path);
    sync_Directory(fs::path(path).parent_path().string());
    return true;
}

} // namespace

bool find(Record* record, std::string* error)
{
    error->clear();
    std::string text;
    const std::string path = std::string(pending_path) + "/" + record_name;
    if (!read_File_Text(path.c_str(), &text)) {
        if (errno != ENOENT)
            *error = "cannot read " + path + ": " + strerror(errno);
        return false;
    }
    if (!parse_Record(text, record)) {
        *error = path + ": not a record of a tried change";
        return false;
    }
    return true;
}

bool save(const Record& record, const std::vector<std::string>& extra_files, std::string* error)
{
    const std::vector<Entry> entries = get_Watched(extra_files);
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

bool restore_Files(std::vector<std::string>* changed, std::string* error)
{
    std::string text;
    std::vector<Entry> entries;
    const std::string manifest = std::string(pending_path) + "/" + manifest_name;
    if (!read_File_Text(manifest.c_str(), &text) || !parse_Manifest(text, &entries)) {
        *error = "cannot read " + manifest;
        return false;
    }
    std::set<std::string> saved;
    for (const Entry& entry : entries) {
        if (entry.kind == FILE_KIND)
            saved.insert(entry.path);
    }
    std::vector<std::string> failures;
    for (size_t i = 0; i < entries.size(); ++i) {
        const Entry& entry = entries[i];
        if (entry.kind == DIRECTORY_KIND) {
            std::error_code failed;
            std::vector<std::string> added;
            for (fs::directory_iterator file(entry.path, failed), end; !failed && file != end;
                 file.increment(failed)) {
                struct stat status = {};
                const std::string path = file->path().string();
                if (saved.count(path) == 0 && is_Regular(path, &status))
                    added.push_back(path);
            }
            for (const std::string& path : added) {
                if (!remove_File(path, changed))
                    failures.push_back(path);
            }
        } else if (entry.kind == ABSENT_KIND) {
            if (!remove_File(entry.path, changed))
                failures.push_back(entry.path);
        } else {
            std::string copy;
            if (!read_File_Text(get_Copy_Path(pending_path, i).c_str(), &copy)) {
                failures.push_back(entry.path);
            } else if (!is_Same(entry, copy)) {
                if (put_Back(entry, copy))
                    changed->push_back(entry.path);
                else
                    failures.push_back(entry.path);
            }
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
