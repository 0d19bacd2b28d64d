#pragma once

// The simulated board's network configuration for the tests of the network
// module and of orvel-netcfg: a fresh tmpfs over each configuration
// directory, the fake tools first on PATH, and the real netplan, ifupdown
// and NetworkManager tools to check what was written (the netplan document's
// text tests use the tools on the host). The board's test executables run in
// orvel-sandbox (see tests/CMakeLists.txt); every user defines
// ORVEL_FAKES_DIR.

#include "fake_tools.h"
#include "log.h"
#include "log_line.h"
#include "test_util.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace network_config_test {

constexpr const char* netplan_path = "/etc/netplan/01-netcfg.yaml";
constexpr const char* ifupdown_eth0_path = "/etc/network/interfaces.d/eth0";
constexpr const char* interfaces_path = "/etc/network/interfaces";
constexpr const char* profile_eth0_path = "/etc/NetworkManager/system-connections/eth0.nmconnection";

// What "netplan generate" runs: netplan 1.1 (Debian 13) then reloads the
// running system's udev and systemd, a root directory given or not, which a
// test must not do to the host (and which fails in a build root).
constexpr const char* real_netplan_generator = "/usr/libexec/netplan/generate";
constexpr const char* real_ifquery = "/usr/sbin/ifquery";
constexpr const char* real_nmcli = "/usr/bin/nmcli";

const char* const default_document = "network:\n"
                                     "  ethernets:\n"
                                     "    eth0:\n"
                                     "      dhcp4: true\n"
                                     "      nameservers:\n"
                                     "        addresses:\n"
                                     "          - 1.1.1.1\n"
                                     "          - 8.8.8.8\n";

const char* const eth0_profile = "[connection]\n"
                                 "type=ethernet\n"
                                 "autoconnect=yes\n"
                                 "autoconnect-priority=0\n"
                                 "interface-name=eth0\n"
                                 "\n"
                                 "[ethernet]\n"
                                 "\n"
                                 "[ipv4]\n"
                                 "method=auto\n"
                                 "\n"
                                 "[proxy]\n";

const char* const static_interface = "auto eth0\n"
                                     "iface eth0 inet static\n"
                                     "    hwaddress ether 02:00:00:00:00:01\n"
                                     "    address 192.0.2.10\n"
                                     "    netmask 255.255.255.0\n"
                                     "    gateway 192.0.2.1\n";

const char* const dhcp_interface = "auto eth0\n"
                                   "iface eth0 inet dhcp\n"
                                   "    hwaddress ether 02:00:00:00:00:01\n"
                                   "    #address 192.0.2.10\n"
                                   "    #netmask 255.255.255.0\n"
                                   "    #gateway 192.0.2.1\n";

// The module's log lines.
const Log_Lines network_log("Network");

inline void write_File(const std::string& path, const std::string& text, mode_t mode = 0600)
{
    write_Text_File(path, text);
    ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}

inline mode_t get_Mode(const std::string& path)
{
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

inline bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// The real tools, each run with its standard error kept apart.
struct Tool_Run {
    int status = -1;
    std::string out;
    std::string err;
};

inline Tool_Run run_Tool(const std::string& command, const std::string& scratch)
{
    Tool_Run run;
    const std::string err_path = scratch + "/tool.err";
    run.out = run_Command(command + " 2>" + err_path, &run.status);
    run.err = read_File(err_path);
    return run;
}

// The document passes "netplan generate" with nothing on standard error: a
// copy with the mode given, in a root of its own under scratch.
inline void expect_netplan_Accepts_Text(const std::string& document, mode_t mode, const std::string& scratch)
{
    const std::string root = scratch + "/netplan-root";
    std::filesystem::remove_all(root);
    ASSERT_TRUE(std::filesystem::create_directories(root + "/etc/netplan"));
    ASSERT_NO_FATAL_FAILURE(write_File(root + "/etc/netplan/01-netcfg.yaml", document, mode));
    const Tool_Run run = run_Tool(std::string(real_netplan_generator) + " --root-dir " + root, scratch);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "") << document;
}

// The calls of the fake netplan for one update and apply: the real parser's
// check on a copy of the hierarchy in a root of its own, then "apply".
inline void expect_netplan_Checked_And_Applied(const std::vector<std::vector<std::string>>& calls)
{
    ASSERT_EQ(calls.size(), 2u);
    ASSERT_EQ(calls[0].size(), 3u);
    EXPECT_EQ(calls[0][0], "generate");
    EXPECT_EQ(calls[0][1], "--root-dir");
    EXPECT_EQ(calls[0][2].rfind("/tmp/orvel-netplan.", 0), 0u) << calls[0][2];
    EXPECT_FALSE(exists(calls[0][2])) << "the check's root is removed";
    EXPECT_EQ(calls[1], std::vector<std::string>{"apply"});
}

inline std::vector<std::string> list_Directory(const std::string& path)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Why a case cannot run here: empty on the simulated board's network.
inline std::string get_Network_Board_Absence()
{
    if (getenv("ORVEL_NETWORK_BOARD") == nullptr || is_Host_Network_Namespace())
        return "needs the simulated board (orvel-sandbox --net, see tests/CMakeLists.txt)";
    return "";
}

// Puts the board's eth0 back as the sandbox made it (192.0.2.10/24, the
// default route via 192.0.2.1): the fake managers' applies change it, as
// real ones do, and a case that runs several independent steps starts each
// from the board's own state.
inline ::testing::AssertionResult restore_Board_Link()
{
    const int status = system("ip -4 addr flush dev eth0 && ip addr add 192.0.2.10/24 dev eth0 && "
                              "ip route replace default via 192.0.2.1 dev eth0");
    if (status != 0)
        return ::testing::AssertionFailure() << "cannot restore eth0 (status " << status << ")";
    return ::testing::AssertionSuccess();
}

// A fresh tmpfs over each directory given, for the life of the object.
class Board_Dirs {
public:
    ::testing::AssertionResult mount(std::initializer_list<const char*> targets, unsigned long flags = 0)
    {
        for (const char* target : targets) {
            mounts.push_back(std::make_unique<Scoped_Tmpfs>(target, flags));
            if (!mounts.back()->is_Mounted())
                return ::testing::AssertionFailure() << mounts.back()->get_Error();
        }
        return ::testing::AssertionSuccess();
    }
    void clear() { mounts.clear(); }

private:
    std::vector<std::unique_ptr<Scoped_Tmpfs>> mounts;
};

// The base of every case of the board's configuration: the fakes first on
// PATH and the configuration directories empty, then the case's own
// set_Up_Case. A case that cannot run here is skipped before anything is
// mounted, and set_Up_Case never runs for it.
class Network_Board_Config_Test : public Fake_Tools_Test {
protected:
    void SetUp() final
    {
        Fake_Tools_Test::SetUp();
        const std::string absence = get_Network_Board_Absence();
        if (!absence.empty())
            GTEST_SKIP() << absence;
        // All of /etc/network: ifupdown's files are found from
        // /etc/network/interfaces. orvel-netcfg's lock and tried changes too.
        ASSERT_TRUE(config_dirs.mount({"/etc/netplan", "/run/netplan", "/etc/network",
                                       "/etc/NetworkManager/system-connections", "/run/NetworkManager",
                                       "/var/lib/orvel-netcfg"}));
        ASSERT_EQ(mkdir("/etc/network/interfaces.d", 0755), 0);
        ASSERT_EQ(mkdir("/run/NetworkManager/system-connections", 0755), 0);
        set_Up_Case();
    }
    void TearDown() final
    {
        config_dirs.clear();
        set_Info_Log(true);
        Fake_Tools_Test::TearDown();
    }
    // What the case needs beyond the empty board (files, fake answers).
    virtual void set_Up_Case() {}

    // Makes a configuration directory read-only for the rest of the case.
    void set_Read_Only(const char* target) { ASSERT_TRUE(config_dirs.mount({target}, MS_RDONLY)); }

    // The document at path passes "netplan generate", with its mode.
    void expect_netplan_Accepts(const std::string& path)
    {
        expect_netplan_Accepts_Text(read_File(path), get_Mode(path), dir);
    }

    // What "ifquery -i FILE eth0" reports; nothing may go to standard error.
    std::string get_ifquery(const std::string& path, const std::string& interface_name = "eth0")
    {
        const Tool_Run run = run_Tool(std::string(real_ifquery) + " -i " + path + " " + interface_name, dir);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "") << read_File(path);
        return run.out;
    }

    // The profile at path as NetworkManager reads it, with the settings
    // given applied, printed as a keyfile. The daemon takes a profile's id
    // from its file name; reading standard input, nmcli is told it.
    std::string get_nmcli_Offline(const std::string& path, const std::string& settings = "")
    {
        const Tool_Run run =
            run_Tool(std::string(real_nmcli) + " --offline connection modify connection.id eth0 " + settings +
                         " <" + path,
                     dir);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "") << read_File(path);
        return run.out;
    }

    // The profile "nmcli --offline connection add type ethernet" makes with
    // the id and the settings given, as a keyfile.
    std::string get_nmcli_Added(const std::string& id, const std::string& settings)
    {
        const Tool_Run run =
            run_Tool(std::string(real_nmcli) + " --offline connection add type ethernet con-name '" + id +
                         "' " + settings,
                     dir);
        EXPECT_EQ(run.status, 0) << run.err;
        // It warns on standard output of a master it does not know.
        return run.out.substr(std::min(run.out.find("[connection]"), run.out.size()));
    }

private:
    Board_Dirs config_dirs;
};

} // namespace network_config_test
