/*
 * Checks how keys in a configuration file are read, rewritten and commented out, and how a file is
 * replaced whole through set_File_Atomic, on real files in a temporary directory. The table-driven
 * tests write a starting text, make one call and compare its result code and the complete bytes
 * that remain. Later tests make a rewrite fail or be cut short by a foreign owner, a full or
 * read-only tmpfs or SIGKILL, and expect the file to hold one complete content afterwards. Cases
 * that need root skip themselves where the process lacks it.
 */
#include "config_file_handling.h"

#include "test_util.h"
#include "unique_fd.h"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// The word "address" also sits inside "hwaddress", and the hwaddress line comes first. A search
// for "address" therefore meets the wrong line unless the caller passes "hwaddress" as ignore_str,
// which several cases below rely on.
const char* const static_interface = "iface eth0 inet static\n"
                                     "    hwaddress ether 02:00:00:00:00:01\n"
                                     "    address 192.168.1.10\n"
                                     "    netmask 255.255.255.0\n"
                                     "    gateway 192.168.1.1\n";

// Truncates in place, so an existing file stays the same inode with the same owner. The stream's
// destructor flushes before the function returns, so the call under test sees the whole text.
void write_Text(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// Sorted because directory_iterator gives entries in no fixed order. Names starting with a dot are
// listed too, so a temporary file left behind shows up whatever it is called.
std::vector<std::string> list_Directory(const std::string& dir)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Uses lstat(), so a symbolic link is described itself and not its target. If the path is missing,
// the test is marked failed and the zeroed structure comes back, for which S_ISREG and S_ISFIFO
// are both false.
struct stat stat_Path(const std::string& path)
{
    struct stat info {};
    EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
    return info;
}

// readlink() adds no NUL, so the string is built from the returned length. Anything that is not a
// link gives an empty string, which makes a comparison with the expected link text fail when a
// link was replaced by a regular file.
std::string read_Link(const std::string& path)
{
    char text[4096] = {};
    const ssize_t n = readlink(path.c_str(), text, sizeof text - 1);
    return n < 0 ? std::string() : std::string(text, static_cast<size_t>(n));
}

class Config_File_Test : public Temp_Dir_Test {
protected:
    void SetUp() override
    {
        Temp_Dir_Test::SetUp();
        // Just the name is set here. The file does not exist until a test writes it, and
        // MissingFileOrBufferChangesNothing depends on that.
        file = path("eth0");
    }

    std::string file;
};

TEST_F(Config_File_Test, GetDataFindsTheValue)
{
    struct Case {
        const char* text;
        const char* name;
        char token;
        const char* ignore_str;
        bool ignore_comment;
        uint8_t result;
        const char* value;
    } cases[] = {
        {static_interface, "address", ' ', "hwaddress", false, 0, "192.168.1.10"},
        {static_interface, "address", ' ', nullptr, false, 0, "ether 02:00:00:00:00:01"},
        {"    #gateway 192.168.1.1\n", "gateway", ' ', nullptr, false, 3, ""},
        {"    #gateway 192.168.1.1\n", "gateway", ' ', nullptr, true, 0, "192.168.1.1"},
        {"dns 1.1.1.1 # gateway 10.0.0.9\ngateway 10.0.0.1\n", "gateway", ' ', nullptr, false, 0, "10.0.0.1"},
        {"address 10.0.0.5 # lab\n", "address", ' ', nullptr, false, 0, "10.0.0.5 # lab"},
        {"gateway \n", "gateway", ' ', nullptr, false, 0, ""},
        {"gateway 10.0.0.1\r\n", "gateway", ' ', nullptr, false, 0, "10.0.0.1"},
        {"gateway  \t 10.0.0.1", "gateway", ' ', nullptr, false, 0, "10.0.0.1"},
        {"gateways 10.0.0.9\ngateway 10.0.0.1\ngateway 10.0.0.2\n", "gateway", ' ', nullptr, false, 0,
         "10.0.0.1"},
        {"iface eth0 inet dhcp\n", "iface eth0 inet", ' ', nullptr, false, 0, "dhcp"},
        {"mtu= =\t1500\n", "mtu", '=', nullptr, false, 0, "1500"},
        {"mtu 1500\n", "mtu", '=', nullptr, false, 3, ""},
        {"iface eth0 inet static\n", "gateway", ' ', nullptr, false, 3, ""},
        {"", "gateway", ' ', nullptr, false, 3, ""},
        {"    hwaddress ether 02:00:00:00:00:01\n", "address", ' ', "hwaddress", true, 3, ""},
    };
    for (const Case& c : cases) {
        write_Text(file, c.text);
        char buffer[64];
        // The x filling makes stray writes visible: a found value must bring its own NUL, and a
        // failed search must leave all 64 bytes as they were.
        memset(buffer, 'x', sizeof buffer);
        const uint8_t result = Config_File::get_Data(file.c_str(), c.name, buffer, sizeof buffer, c.token,
                                                     c.ignore_str, c.ignore_comment);
        EXPECT_EQ(result, c.result) << c.text;
        if (c.result == 0) {
            EXPECT_STREQ(buffer, c.value) << c.text;
        } else {
            EXPECT_EQ(std::string(buffer, sizeof buffer), std::string(sizeof buffer, 'x')) << c.text;
        }
    }
}

TEST_F(Config_File_Test, GetDataCutsTheValueToTheBuffer)
{
    write_Text(file, "    address 192.168.1.10\n");
    struct Case {
        unsigned int length;
        const char* value;
    } cases[] = {{0, ""}, {1, ""}, {5, "192."}, {13, "192.168.1.10"}};
    for (const Case& c : cases) {
        char buffer[16];
        memset(buffer, 'x', sizeof buffer);
        EXPECT_EQ(Config_File::get_Data(file.c_str(), "address", buffer, c.length, ' ', nullptr, false), 0);
        // Number of bytes the call may touch. For length 5 it is 4 + 1 = 5, so bytes 5 to 15 must
        // still be x.
        const size_t written = c.length == 0 ? 0 : strlen(c.value) + 1;
        if (written > 0) {
            EXPECT_STREQ(buffer, c.value) << c.length;
        }
        EXPECT_EQ(std::string(buffer + written, sizeof buffer - written),
                  std::string(sizeof buffer - written, 'x'))
            << c.length;
    }
}

TEST_F(Config_File_Test, MissingFileOrBufferChangesNothing)
{
    char buffer[8] = "keep";
    // The three calls number their failures differently: a missing file is 1 for get_Data and
    // set_Data_Comment but 2 for set_Data. A null buffer is 2 for get_Data. The empty directory
    // afterwards shows that neither setter creates the file.
    EXPECT_EQ(Config_File::get_Data(file.c_str(), "gateway", buffer, sizeof buffer, ' ', nullptr, false), 1);
    EXPECT_EQ(Config_File::set_Data(file.c_str(), "gateway", "10.0.0.1", ' ', nullptr), 2);
    EXPECT_EQ(Config_File::set_Data_Comment(file.c_str(), "gateway", true, ' ', nullptr), 1);
    EXPECT_STREQ(buffer, "keep");
    EXPECT_TRUE(list_Directory(dir).empty());

    write_Text(file, "gateway 10.0.0.1\n");
    EXPECT_EQ(Config_File::get_Data(file.c_str(), "gateway", nullptr, 8, ' ', nullptr, false), 2);

    // Only a regular file can be replaced; a FIFO is not even read.
    const std::string fifo = path("fifo");
    // No process ever writes to this FIFO, so a plain blocking open for reading would hang the
    // test instead of failing it.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(Config_File::set_Data(fifo.c_str(), "gateway", "10.0.0.1", ' ', nullptr), 2);
    EXPECT_EQ(Config_File::set_Data_Comment(fifo.c_str(), "gateway", true, ' ', nullptr), 1);
    EXPECT_TRUE(S_ISFIFO(stat_Path(fifo).st_mode));
}

TEST_F(Config_File_Test, SetDataRewritesOrAppends)
{
    // Result 0 means matching lines were rewritten, all of them and not just the first. Text
    // before the key stays, while everything after it goes, including "# old" and a '\r', and the
    // rewritten line ends in a line feed. Result 2 means the key was appended behind an extra line
    // feed, with none after it; a commented key counts as absent. A token other than a blank is
    // followed by one, hence "mtu= 9000".
    struct Case {
        const char* text;
        const char* name;
        const char* data;
        char token;
        const char* ignore_str;
        uint8_t result;
        const char* expected;
    } cases[] = {
        {"iface eth0 inet static\n    gateway 192.168.1.1\n", "gateway", "10.0.0.1", ' ', nullptr, 0,
         "iface eth0 inet static\n    gateway 10.0.0.1\n"},
        {"iface eth0 inet static\n", "gateway", "10.0.0.1", ' ', nullptr, 2,
         "iface eth0 inet static\n\ngateway 10.0.0.1"},
        {"", "gateway", "10.0.0.1", ' ', nullptr, 2, "\ngateway 10.0.0.1"},
        {"#netmask 255.255.255.0\n", "netmask", "255.255.0.0", ' ', nullptr, 2,
         "#netmask 255.255.255.0\n\nnetmask 255.255.0.0"},
        {static_interface, "address", "10.0.0.5", ' ', "hwaddress", 0,
         "iface eth0 inet static\n    hwaddress ether 02:00:00:00:00:01\n    address 10.0.0.5\n"
         "    netmask 255.255.255.0\n    gateway 192.168.1.1\n"},
        {static_interface, "iface eth0 inet", "dhcp", ' ', nullptr, 0,
         "iface eth0 inet dhcp\n    hwaddress ether 02:00:00:00:00:01\n    address 192.168.1.10\n"
         "    netmask 255.255.255.0\n    gateway 192.168.1.1\n"},
        {"gateway 1.1.1.1\n\t gateway 2.2.2.2 # old\n", "gateway", "10.0.0.1", ' ', nullptr, 0,
         "gateway 10.0.0.1\n\t gateway 10.0.0.1\n"},
        {"up route gateway 1.1.1.1\r\nmtu 1500", "gateway", "10.0.0.1", ' ', nullptr, 0,
         "up route gateway 10.0.0.1\nmtu 1500"},
        {"a 1\ngateway 1.1.1.1", "gateway", "10.0.0.1", ' ', nullptr, 0, "a 1\ngateway 10.0.0.1\n"},
        {"  mtu=1500 # old\n", "mtu", "9000", '=', nullptr, 0, "  mtu= 9000\n"},
        {"mtu 1500\n", "mtu", "9000", '=', nullptr, 2, "mtu 1500\n\nmtu= 9000"},
    };
    for (const Case& c : cases) {
        write_Text(file, c.text);
        EXPECT_EQ(Config_File::set_Data(file.c_str(), c.name, c.data, c.token, c.ignore_str), c.result)
            << c.text;
        EXPECT_EQ(read_File(file), c.expected) << c.text;
    }
}

TEST_F(Config_File_Test, SetDataReadsBackAfterAppending)
{
    write_Text(file, "iface eth0 inet static\n");
    // The append leaves the last line without a line feed. The second call must still find the key
    // there, so it returns 0 and replaces the value instead of adding a second gateway line; the
    // blank line from the append remains.
    EXPECT_EQ(Config_File::set_Data(file.c_str(), "gateway", "10.0.0.1", ' ', nullptr), 2);
    EXPECT_EQ(Config_File::set_Data(file.c_str(), "gateway", "10.0.0.2", ' ', nullptr), 0);
    EXPECT_EQ(read_File(file), "iface eth0 inet static\n\ngateway 10.0.0.2\n");
    char buffer[32] = {};
    EXPECT_EQ(Config_File::get_Data(file.c_str(), "gateway", buffer, sizeof buffer, ' ', nullptr, false), 0);
    EXPECT_STREQ(buffer, "10.0.0.2");
}

TEST_F(Config_File_Test, SetDataCommentMarksOnlyTheKey)
{
    // A '#' counts as the key's mark only directly before it. So "# gateway" is left alone when
    // uncommenting and becomes "# #gateway" when commenting, and "##gateway" loses one mark.
    // Result 0 says the key was found, even when the line already had the wanted form; 1 says it
    // was not.
    struct Case {
        const char* text;
        const char* name;
        bool set_comment;
        const char* ignore_str;
        uint8_t result;
        const char* expected;
    } cases[] = {
        {"    netmask 255.255.255.0\n", "netmask", true, nullptr, 0, "    #netmask 255.255.255.0\n"},
        {"    #netmask 255.255.255.0\n", "netmask", true, nullptr, 0, "    #netmask 255.255.255.0\n"},
        {"    #netmask 255.255.255.0\n", "netmask", false, nullptr, 0, "    netmask 255.255.255.0\n"},
        {"gateway 10.0.0.1\n", "gateway", false, nullptr, 0, "gateway 10.0.0.1\n"},
        {"gateway 10.0.0.1\n", "gateway", true, nullptr, 0, "#gateway 10.0.0.1\n"},
        {"# gateway 10.0.0.1\n", "gateway", false, nullptr, 0, "# gateway 10.0.0.1\n"},
        {"# gateway 10.0.0.1\n", "gateway", true, nullptr, 0, "# #gateway 10.0.0.1\n"},
        {"##gateway 10.0.0.1", "gateway", false, nullptr, 0, "#gateway 10.0.0.1"},
        {"gateway 1.1.1.1\n #gateway 2.2.2.2\n", "gateway", true, nullptr, 0,
         "#gateway 1.1.1.1\n #gateway 2.2.2.2\n"},
        {static_interface, "address", true, "hwaddress", 0,
         "iface eth0 inet static\n    hwaddress ether 02:00:00:00:00:01\n    #address 192.168.1.10\n"
         "    netmask 255.255.255.0\n    gateway 192.168.1.1\n"},
        {"    hwaddress ether 02:00:00:00:00:01\n", "address", true, "hwaddress", 1,
         "    hwaddress ether 02:00:00:00:00:01\n"},
        {"iface eth0 inet static\n", "gateway", true, nullptr, 1, "iface eth0 inet static\n"},
    };
    for (const Case& c : cases) {
        write_Text(file, c.text);
        EXPECT_EQ(Config_File::set_Data_Comment(file.c_str(), c.name, c.set_comment, ' ', c.ignore_str),
                  c.result)
            << c.text;
        EXPECT_EQ(read_File(file), c.expected) << c.text;
    }
}

// The edits that switch an ifupdown interface to DHCP and back.
TEST_F(Config_File_Test, DhcpAndBackRestoresTheFile)
{
    write_Text(file, static_interface);
    const char* const keys[] = {"address", "netmask", "gateway"};
    // Changes the method on the iface line, then marks or unmarks the three static keys. For
    // "address" the hwaddress line has to be ignored, since the key would match inside it too and
    // the DHCP setup still needs that line unmarked.
    const auto switch_Mode = [&](const char* method, bool set_comment) {
        EXPECT_EQ(Config_File::set_Data(file.c_str(), "iface eth0 inet", method, ' ', nullptr), 0);
        for (const char* key : keys)
            EXPECT_EQ(Config_File::set_Data_Comment(file.c_str(), key, set_comment, ' ',
                                                    strcmp(key, "address") == 0 ? "hwaddress" : nullptr),
                      0);
    };

    switch_Mode("dhcp", true);
    EXPECT_EQ(read_File(file), "iface eth0 inet dhcp\n"
                               "    hwaddress ether 02:00:00:00:00:01\n"
                               "    #address 192.168.1.10\n"
                               "    #netmask 255.255.255.0\n"
                               "    #gateway 192.168.1.1\n");
    char buffer[32] = "untouched";
    // A commented gateway reads as absent, so code asking for it in DHCP mode gets 3 and not the
    // stale static address.
    EXPECT_EQ(Config_File::get_Data(file.c_str(), "gateway", buffer, sizeof buffer, ' ', nullptr, false), 3);

    switch_Mode("static", false);
    // The round trip is exact to the byte because the static values were never removed, merely
    // hidden behind a '#'.
    EXPECT_EQ(read_File(file), static_interface);
}

TEST_F(Config_File_Test, EditThroughLinkKeepsLinkAndMode)
{
    write_Text(file, "gateway 1.1.1.1\n");
    ASSERT_EQ(chmod(file.c_str(), 0640), 0);
    const std::string link = path("link");
    // The link text is relative and has to be resolved against the link's directory, not the
    // working directory. A rename onto the link's own path would turn the link into a regular
    // file, which the checks below would show.
    ASSERT_EQ(symlink("eth0", link.c_str()), 0);

    EXPECT_EQ(Config_File::set_Data(link.c_str(), "gateway", "10.0.0.1", ' ', nullptr), 0);
    EXPECT_EQ(Config_File::set_Data_Comment(link.c_str(), "gateway", true, ' ', nullptr), 0);
    EXPECT_EQ(read_Link(link), "eth0");
    EXPECT_EQ(read_File(file), "#gateway 10.0.0.1\n");
    EXPECT_EQ(stat_Path(file).st_mode & 07777, 0640u);
    EXPECT_EQ(list_Directory(dir), (std::vector<std::string>{"eth0", "link"}));
}

class Atomic_Write_Test : public Temp_Dir_Test {};

TEST_F(Atomic_Write_Test, ReplacesContentWhole)
{
    const std::string file = path("01-netcfg.yaml");
    // Starts with 10001 bytes, so that a later, shorter content written over the old one without
    // truncation would leave a tail of a's. The list after it includes an empty content and one
    // with an embedded NUL, whose length must come from the string and not from strlen().
    EXPECT_EQ(set_File_Atomic(file, std::string(10000, 'a') + "\n", 0600), 0);
    const std::string contents[] = {"short\n", "", "no line feed", std::string("with\0nul", 8)};
    for (const std::string& content : contents) {
        EXPECT_EQ(set_File_Atomic(file, content, 0600), 0);
        EXPECT_EQ(read_File(file), content);
        EXPECT_EQ(list_Directory(dir), std::vector<std::string>{"01-netcfg.yaml"});
    }
}

TEST_F(Atomic_Write_Test, NewFileGetsExactlyTheGivenMode)
{
    // With mask 022 a plain open() with mode 0664 would create the file as 0644, so the expected
    // modes come out only if they are set independently of the mask. The mask belongs to the whole
    // process and is put back at the end for the tests that follow.
    const mode_t old_mask = umask(022);
    const mode_t modes[] = {0600, 0664, 0755};
    for (const mode_t mode : modes) {
        const std::string file = path("new-" + std::to_string(mode));
        EXPECT_EQ(set_File_Atomic(file, "x\n", mode), 0);
        EXPECT_EQ(stat_Path(file).st_mode & 07777, mode);
        EXPECT_EQ(read_File(file), "x\n");
    }
    umask(old_mask);
}

TEST_F(Atomic_Write_Test, ExistingFileKeepsModeAndOwner)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "giving a file to another owner needs root";
    struct Case {
        mode_t mode;
        uid_t uid;
        gid_t gid;
    } cases[] = {{0640, 1234, 5678}, {04755, 4321, 0}, {0604, 0, 0}};
    const std::string file = path("eth0.nmconnection");
    for (const Case& c : cases) {
        write_Text(file, "old\n");
        ASSERT_EQ(chown(file.c_str(), c.uid, c.gid), 0);
        // Must come after chown(), which on Linux clears the set-user-ID bit of an executable file
        // even for root; in the other order the 04755 case would start out as 0755. The 0600
        // passed to set_File_Atomic below must have no effect on a file that exists.
        ASSERT_EQ(chmod(file.c_str(), c.mode), 0);
        EXPECT_EQ(set_File_Atomic(file, "new\n", 0600), 0);
        const struct stat info = stat_Path(file);
        EXPECT_EQ(info.st_mode & 07777, c.mode);
        EXPECT_EQ(info.st_uid, c.uid);
        EXPECT_EQ(info.st_gid, c.gid);
        EXPECT_EQ(read_File(file), "new\n");
    }
}

TEST_F(Atomic_Write_Test, ReplacesTheTargetOfLinksAndKeepsThem)
{
    ASSERT_EQ(mkdir(path("real").c_str(), 0755), 0);
    const std::string target = path("real/eth0");
    // Each link reaches real/eth0 by another route: "chain" goes through "relative", while "eth0"
    // and "../real/eth0" make sense only when taken from inside real/.
    struct Case {
        const char* link;
        std::string link_text;
    } cases[] = {
        {"relative", "real/eth0"},       {"absolute", target},
        {"chain", "relative"},           {"real/sibling", "eth0"},
        {"real/dotdot", "../real/eth0"},
    };
    for (const Case& c : cases)
        ASSERT_EQ(symlink(c.link_text.c_str(), path(c.link).c_str()), 0) << c.link;

    for (const Case& c : cases) {
        write_Text(target, "old\n");
        ASSERT_EQ(chmod(target.c_str(), 0640), 0);
        // The content names the link used, so a write that went elsewhere cannot pass on what an
        // earlier round left. After each write the text of all five links is compared, which would
        // also reveal a replaced middle link of the chain.
        const std::string content = std::string("through ") + c.link + "\n";
        EXPECT_EQ(set_File_Atomic(path(c.link), content, 0600), 0) << c.link;
        EXPECT_EQ(read_File(target), content) << c.link;
        EXPECT_TRUE(S_ISREG(stat_Path(target).st_mode)) << c.link;
        EXPECT_EQ(stat_Path(target).st_mode & 07777, 0640u) << c.link;
        for (const Case& other : cases)
            EXPECT_EQ(read_Link(path(other.link)), other.link_text) << c.link;
    }
    EXPECT_EQ(list_Directory(path("real")), (std::vector<std::string>{"dotdot", "eth0", "sibling"}));
}

TEST_F(Atomic_Write_Test, DanglingLinkGetsItsTargetCreated)
{
    const std::string link = path("link");
    ASSERT_EQ(symlink("missing", link.c_str()), 0);
    // Here the passed mode does count, because the target is created new; the link stays and the
    // file appears under the name it points to.
    EXPECT_EQ(set_File_Atomic(link, "new\n", 0600), 0);
    EXPECT_EQ(read_Link(link), "missing");
    EXPECT_EQ(read_File(path("missing")), "new\n");
    EXPECT_EQ(stat_Path(path("missing")).st_mode & 07777, 0600u);
}

TEST_F(Atomic_Write_Test, RefusesWhatIsNotARegularFile)
{
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
    ASSERT_EQ(mkdir(path("dir").c_str(), 0755), 0);
    // This link points to itself, so following it never reaches a file.
    ASSERT_EQ(symlink("link", path("link").c_str()), 0);
    const std::string paths[] = {path("fifo"), path("dir"), path("dir/"),
                                 path("link"), "",          path("none/file")};
    // Matches paths index by index. Result 1 refuses a path that leads to no replaceable file,
    // such as a FIFO, a directory, a link loop or an empty name; 2 comes from a missing parent
    // directory.
    const uint8_t results[] = {1, 1, 1, 1, 1, 2};
    for (size_t i = 0; i < std::size(paths); ++i)
        EXPECT_EQ(set_File_Atomic(paths[i], "new\n", 0600), results[i]) << paths[i];
    EXPECT_TRUE(S_ISFIFO(stat_Path(path("fifo")).st_mode));
    EXPECT_TRUE(list_Directory(path("dir")).empty());
    EXPECT_EQ(list_Directory(dir), (std::vector<std::string>{"dir", "fifo", "link"}));
}

// As another user the owner cannot be handed on: the rewrite fails after the
// temporary file exists, and must remove it.
TEST_F(Atomic_Write_Test, OwnerFailureLeavesOriginalAndNoTemporary)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "switching to another user needs root";
    const std::string file = path("eth0");
    write_Text(file, "old\n");
    ASSERT_EQ(chown(file.c_str(), 4321, 4321), 0);
    ASSERT_EQ(chmod(file.c_str(), 0666), 0);
    // File and directory are opened to everyone so that the other user can read the one and create
    // files in the other. What remains to fail is giving the new file to owner 4321, reported as
    // 4.
    ASSERT_EQ(chmod(dir.c_str(), 0777), 0);

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group goes first, since setgid() would be refused once root is given up. The child
        // leaves through _exit() so that it runs none of the parent's test teardown, and 100 stays
        // apart from the result codes.
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(100);
        _exit(set_File_Atomic(file, "new\n", 0600));
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 4);
    EXPECT_EQ(read_File(file), "old\n");
    EXPECT_EQ(stat_Path(file).st_uid, 4321u);
    EXPECT_EQ(list_Directory(dir), std::vector<std::string>{"eth0"});
}

// A small tmpfs in a mount namespace of this process's own, so that nothing
// of it shows or stays outside the test.
class Small_Disk_Test : public Temp_Dir_Test {
protected:
    void SetUp() override
    {
        Temp_Dir_Test::SetUp();
        disk = path("disk");
        ASSERT_EQ(mkdir(disk.c_str(), 0755), 0);
        // The order matters: the namespace is split off first, then all mounts in it are made
        // private, and only then is the tmpfs mounted. On a system with shared mounts, skipping
        // the middle step would let the new mount spread outside.
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64k") != 0)
            GTEST_SKIP() << "a private mount namespace needs root: " << strerror(errno);
        mounted = true;
        file = disk + "/eth0";
        write_Text(file, "gateway 1.1.1.1\n");
    }
    void TearDown() override
    {
        // TearDown() also runs after SetUp() has skipped, hence the flag. The tmpfs is detached
        // before the base class finishes, so the mount point is an ordinary directory again by
        // then.
        if (mounted)
            umount2(disk.c_str(), MNT_DETACH);
        Temp_Dir_Test::TearDown();
    }

    // Writes blocks until the tmpfs refuses one. The 64k hold at most 16 blocks of 4096 bytes, so
    // the loop ends quickly.
    void fill_Disk()
    {
        const Unique_Fd filler(open((disk + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
        const std::string block(4096, 'f');
        while (write(filler.get(), block.data(), block.size()) > 0) {
        }
    }

    std::string disk;
    std::string file;
    bool mounted = false;
};

TEST_F(Small_Disk_Test, FullDiskLeavesOriginalAndNoTemporary)
{
    fill_Disk();
    EXPECT_EQ(set_File_Atomic(file, std::string(100000, 'n'), 0600), 3);
    EXPECT_EQ(Config_File::set_Data(file.c_str(), "gateway", "10.0.0.1", ' ', nullptr), 2);
    EXPECT_EQ(Config_File::set_Data_Comment(file.c_str(), "gateway", true, ' ', nullptr), 1);
    EXPECT_EQ(read_File(file), "gateway 1.1.1.1\n");
    EXPECT_EQ(list_Directory(disk), (std::vector<std::string>{"eth0", "filler"}));

    // With room again the same edit goes through.
    ASSERT_EQ(unlink((disk + "/filler").c_str()), 0);
    EXPECT_EQ(Config_File::set_Data(file.c_str(), "gateway", "10.0.0.1", ' ', nullptr), 0);
    EXPECT_EQ(read_File(file), "gateway 10.0.0.1\n");
}

TEST_F(Small_Disk_Test, ReadOnlyDirectoryLeavesOriginal)
{
    // A read-only mount stops root too, which permission bits would not. No new file can be
    // created next to the old one, so the result is 2, unlike the 3 of a write that runs out of
    // space.
    ASSERT_EQ(mount(nullptr, disk.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
    EXPECT_EQ(set_File_Atomic(file, "new\n", 0600), 2);
    EXPECT_EQ(Config_File::set_Data(file.c_str(), "gateway", "10.0.0.1", ' ', nullptr), 2);
    EXPECT_EQ(read_File(file), "gateway 1.1.1.1\n");
    EXPECT_EQ(list_Directory(disk), std::vector<std::string>{"eth0"});
}

// A writer killed at any moment of a rewrite leaves one complete version.
TEST_F(Atomic_Write_Test, KilledWriterLeavesACompleteVersion)
{
    const std::string file = path("interfaces");
    // 1048577 and 786433 bytes of different letters: a mixture or a cut-off version equals
    // neither, and the size makes a rewrite long enough for the kill to land inside one.
    const std::string versions[] = {std::string(1 << 20, 'a') + "\n", std::string(3 << 18, 'b') + "\n"};
    ASSERT_EQ(set_File_Atomic(file, versions[0], 0644), 0);

    for (int round = 0; round < 12; ++round) {
        int fds[2];
        ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
        Unique_Fd done_read(fds[0]);
        Unique_Fd done_write(fds[1]);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Starts at 1, so the first rewrite of round 0 really changes the content from
            // versions[0]. One byte goes into the pipe for each completed call.
            for (unsigned int i = 1;; ++i) {
                set_File_Atomic(file, versions[i % 2], 0644);
                if (write(done_write.get(), "x", 1) != 1)
                    _exit(1);
            }
        }
        // The parent's copy of the write end must be closed; otherwise read() would wait forever
        // instead of reporting the end if the child died early.
        done_write.reset();
        // Let a few rewrites finish, then kill the writer inside the next one.
        char byte;
        int finished = 0;
        // Waits for one, two or three completed rewrites in turn: round 5 gives 5 % 3 = 2, so the
        // loop stops at 3. The child does not wait for the parent and is already on a later
        // rewrite when the signal comes.
        while (finished <= round % 3 && read(done_read.get(), &byte, 1) == 1)
            ++finished;
        kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // A child that had left through _exit(1) would not count as signalled, so this proves it
        // was still writing. Leftover temporary files are not checked, as a killed process cannot
        // remove its own.
        EXPECT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(finished, round % 3 + 1);
        const std::string now = read_File(file);
        EXPECT_TRUE(now == versions[0] || now == versions[1])
            << "round " << round << ": " << now.size() << " bytes";
    }
}

} // namespace
