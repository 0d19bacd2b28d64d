// The OS-recovery boot entry on the simulated board. Each case fills its own
// efivars directory and overlay data directory, binds them at the board's
// paths and runs efi_config_probe (one update_OS_Recovery_EFI_Entry call)
// with the fake efibootmgr first on PATH and DEBUG=1. eth0 gets board_mac, so
// that a patched image differs from the template the overlay carries.

#include "efi_image.h"
#include "fake_tools.h"
#include "log_line.h"
#include "sandbox_run.h"

#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <sys/stat.h>

namespace {

// Entries that exist before a run carry other_mac, while those made during a run carry board_mac.
// Comparing bytes thus tells an untouched entry from a newly built one.
const Mac_Address board_mac = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
const Mac_Address other_mac = {0x02, 0x66, 0x77, 0x88, 0x99, 0xaa};
const char* const board_mac_text = "02:11:22:33:44:55";

using Entries = std::map<uint16_t, std::string>;
using Order = std::vector<uint16_t>;
using Calls = std::vector<std::vector<std::string>>;

// The fake records its arguments for each run. Tests compare the whole list of calls, so an extra,
// missing or reordered run of the tool fails them.
const std::vector<std::string> list_call = {"-v"};
const std::vector<std::string> create_call = {"--create-only", "--iface", "eth0", "-L", "tmp_entry"};

std::vector<std::string> get_Delete_Call(const char* number)
{
    return {"--bootnum", number, "--delete-bootnum"};
}
std::vector<std::string> get_Order_Call(const char* order) { return {"--bootorder", order}; }

// Bytes of a complete variable file: the load option wrapped by get_Variable. With active false
// the option's attributes are 0, which is how the tests make an entry the tool lists without a
// '*'.
std::string get_Entry(const std::string& label, const Mac_Address& mac, bool active = true, bool http = false)
{
    return get_Variable(
        get_Load_Option(active ? load_option_active : 0, label, get_Network_Device_Path(mac, 0, http)));
}

// image with its template address replaced by the board's.
std::string get_Patched(std::string image)
{
    // The length 6 is given because address bytes may be zero. The image must contain the template
    // address: if find() fails, replace() throws std::out_of_range.
    const std::string from(reinterpret_cast<const char*>(template_mac.data()), 6);
    image.replace(image.find(from), 6, reinterpret_cast<const char*>(board_mac.data()), 6);
    return image;
}

// What the fake makes for --create-only on the board.
std::string get_Tmp_Entry() { return get_Entry("tmp_entry", board_mac); }

std::string info_Line(const std::string& message)
{
    return Log_Lines("EFI Config").info("update_OS_Recovery_EFI_Entry", message);
}

// Takes the function name because debug lines come from add_Tmp_EFI_Entry as well, while the info
// and error lines expected here all come from update_OS_Recovery_EFI_Entry.
std::string debug_Line(const std::string& function, const std::string& message)
{
    return Log_Lines("EFI Config").debug(function, message);
}

std::string error_Line(const std::string& message)
{
    return Log_Lines("EFI Config").error("update_OS_Recovery_EFI_Entry", message);
}

// The two lines of a throw-away entry created as Boot0005 and appended.
std::string get_Creation_Lines(const std::string& order)
{
    return debug_Line("add_Tmp_EFI_Entry", "Boot Entry: Boot0005") +
           debug_Line("add_Tmp_EFI_Entry", "New BootOrder: " + order);
}

struct Run_Options {
    bool net = true;
    bool with_efibootmgr = true;
    std::string file_size_limit;
    std::string trace_path; // strace's output for the probe's writes
    std::string time_limit; // seconds the probe may take, for a case that could hang it
};

class EFI_Entry_Test : public Fake_Tools_Test {
protected:
    void SetUp() override
    {
        Fake_Tools_Test::SetUp();
        efivars = path("efivars");
        data = path("efi_entry");
        ASSERT_EQ(mkdir(efivars.c_str(), 0755), 0);
        ASSERT_EQ(mkdir(data.c_str(), 0755), 0);
    }

    std::string get_Variable_Path(const std::string& name) const
    {
        return efivars + "/" + get_Variable_File_Name(name);
    }

    void put_Entry(uint16_t number, const std::string& variable)
    {
        write_Text_File(get_Variable_Path(get_Boot_Name(number)), variable);
    }
    void put_Boot_Order(const Order& order)
    {
        write_Text_File(get_Variable_Path("BootOrder"), get_Boot_Order_Variable(order));
    }
    // Root's and writable by root alone, as the daemon requires, whatever the umask.
    void put_Overlay(const std::string& bytes)
    {
        write_Text_File(data + "/data.bin", bytes);
        chmod((data + "/data.bin").c_str(), 0644);
    }

    // A board with two entries in its boot order and three outside it, so
    // that a new entry gets the number 0005.
    void put_Board()
    {
        put_Entry(0x0000, get_Entry("UEFI Misc Device", other_mac));
        put_Entry(0x0001, get_Entry("debian", other_mac));
        put_Entry(0x0002, get_Entry("UEFI PXEv4", other_mac));
        put_Entry(0x0003, get_Entry("UEFI Shell", other_mac));
        put_Entry(0x0004, get_Entry("spare", other_mac, false));
        put_Boot_Order({0x0001, 0x0002});
    }

    // Reads the hexadecimal number out of names like Boot0005-8be4..., giving key 5. BootOrder
    // begins the same way and has to be left out, as "Orde" is no number and std::stoul would
    // throw. The map makes comparisons independent of directory order.
    Entries get_Entries() const
    {
        Entries entries;
        for (const auto& file : std::filesystem::directory_iterator(efivars)) {
            const std::string name = file.path().filename().string();
            if (name.compare(0, 4, "Boot") == 0 && name.compare(0, 9, "BootOrder") != 0)
                entries[static_cast<uint16_t>(std::stoul(name.substr(4, 4), nullptr, 16))] =
                    read_File(file.path().string());
        }
        return entries;
    }

    Order get_Boot_Order() const
    {
        // If the variable does not parse, the order comes back empty, so a comparison with the
        // expected order fails plainly instead of throwing.
        return get_Boot_Order_Of(read_File(get_Variable_Path("BootOrder"))).value_or(Order{});
    }

    Sandbox_Run run_Update(const Run_Options& run = {})
    {
        std::vector<std::string> options = {"--bind",   efivars + ":" + efi_variable_dir,
                                            "--bind",   data + ":/usr/local/share/orvel/efi_entry",
                                            "--setenv", "DEBUG=1"};
        if (run.with_efibootmgr)
            options.insert(options.end(), {"--path", FAKE_EFIBOOTMGR_DIR});
        options.insert(options.end(), {"--path", ORVEL_FAKES_DIR});
        std::vector<std::string> command;
        if (run.net) {
            options.push_back("--net");
            command = {"/bin/sh", "-c", "ip link set dev eth0 address \"$1\" && shift && exec \"$@\"", "sh",
                       board_mac_text};
        }
        // LeakSanitizer cannot work under ptrace; the untraced runs look for leaks.
        if (!run.trace_path.empty())
            command.insert(command.end(),
                           {"strace", "-qq", "-y", "-e", "signal=none", "-e",
                            "trace=write,pwrite64,writev,pwritev,pwritev2", "-o", run.trace_path, "-E",
                            "ASAN_OPTIONS=" + get_Env("ASAN_OPTIONS") + ":detect_leaks=0"});
        if (!run.time_limit.empty())
            command.insert(command.end(), {"timeout", run.time_limit});
        command.push_back(EFI_CONFIG_PROBE_PATH);
        if (!run.file_size_limit.empty())
            command.push_back(run.file_size_limit);
        return run_In_Sandbox(options, command, path("err"));
    }

    std::string efivars;
    std::string data;
};

// Status 0: a new entry was written; 1: none.
#define EXPECT_UPDATE(run, expected_status)                                                                  \
    do {                                                                                                     \
        SKIP_WITHOUT_SANDBOX(run);                                                                           \
        ASSERT_EQ((run).status, expected_status) << (run).out << (run).err;                                  \
    } while (0)

TEST_F(EFI_Entry_Test, GoodEntryIsKeptAndStaleThrowAwayEntryStillDeleted)
{
    put_Entry(0x0001, get_Entry("debian", other_mac));
    // Carries other_mac and not the board's address, and is still kept: a recovery entry need not
    // match the board to count as good. TemplateAddressEntryIsDeletedAndBuiltAnew shows the
    // address that does not pass.
    const std::string good = get_Entry(recovery_label, other_mac, true, true);
    put_Entry(0x0003, good);
    put_Entry(0x0007, get_Entry("tmp_entry", other_mac));
    put_Boot_Order({0x0001, 0x0003, 0x0007});
    put_Overlay(get_Overlay_Data());

    const Sandbox_Run run = run_Update();
    EXPECT_UPDATE(run, 1);
    EXPECT_EQ(run.out, info_Line("OS Recovery EFI Entry Found"));
    EXPECT_EQ(run.err, "");
    // Finding a good entry must not end the run before the stale tmp_entry is dealt with. No
    // --bootorder call follows; number 0007 leaves the boot order through the deletion itself.
    EXPECT_EQ(get_Calls("efibootmgr"), (Calls{list_call, get_Delete_Call("0007")}));
    EXPECT_EQ(get_Entries(), (Entries{{0x0001, get_Entry("debian", other_mac)}, {0x0003, good}}));
    EXPECT_EQ(get_Boot_Order(), (Order{0x0001, 0x0003}));
}

TEST_F(EFI_Entry_Test, CreationAppendsToTheBootOrderAndWritesThePatchedImageOnce)
{
    put_Board();
    put_Overlay(get_Overlay_Data());
    // Taken before the run, so that the comparison below proves the five existing entries
    // unchanged byte for byte and not merely present.
    const Entries before = get_Entries();

    Run_Options options;
    options.trace_path = path("trace");
    const Sandbox_Run run = run_Update(options);
    EXPECT_UPDATE(run, 0);
    EXPECT_EQ(run.out, get_Creation_Lines("0001,0002,0005") + info_Line("OS Recovery EFI Entry Create"));
    EXPECT_EQ(run.err, "");
    // --create-only makes an entry without putting it into the boot order, so a separate call has
    // to append 0005 behind the existing 0001,0002.
    EXPECT_EQ(get_Calls("efibootmgr"), (Calls{list_call, create_call, get_Order_Call("0001,0002,0005")}));
    EXPECT_EQ(get_Boot_Order(), (Order{0x0001, 0x0002, 0x0005}));
    Entries expected = before;
    // The throw-away entry's content is replaced completely by the patched overlay; nothing of
    // "tmp_entry" remains under the number.
    expected[0x0005] = get_Overlay_Data(board_mac);
    EXPECT_EQ(get_Entries(), expected);

    // efivarfs takes a new content only from one write.
    std::istringstream trace(read_File(path("trace")));
    std::vector<std::string> variable_writes;
    for (std::string line; std::getline(trace, line);) {
        if (line.find(efi_variable_dir) != std::string::npos)
            variable_writes.push_back(line);
    }
    // An ASSERT, because the checks below index the first element and an empty vector must stop
    // the test here.
    ASSERT_EQ(variable_writes.size(), 1u) << read_File(path("trace"));
    // Patching swaps six bytes for six, so the template's size is also the size written.
    const std::string size = std::to_string(get_Overlay_Data().size());
    EXPECT_NE(variable_writes[0].find("Boot0005-8be4df61-93ca-11d2-aa0d-00e098032b8c>"), std::string::npos);
    // Matches the tail of a positioned write as strace prints it: full size, offset 0, and the
    // same size returned. A short write or one at another offset does not match.
    EXPECT_NE(variable_writes[0].find(", " + size + ", 0) = " + size), std::string::npos)
        << variable_writes[0];

    // The next start finds it good and changes nothing.
    const Sandbox_Run again = run_Update();
    EXPECT_UPDATE(again, 1);
    EXPECT_EQ(again.out, info_Line("OS Recovery EFI Entry Found"));
    EXPECT_EQ(get_Entries(), expected);
    EXPECT_EQ(get_Boot_Order(), (Order{0x0001, 0x0002, 0x0005}));
}

TEST_F(EFI_Entry_Test, TemplateAddressEntryIsDeletedAndBuiltAnew)
{
    put_Entry(0x0000, get_Entry("debian", other_mac));
    // Without an argument get_Overlay_Data gives the image with the template address, so this
    // stands for a recovery entry that was never patched for a board.
    put_Entry(0x0001, get_Overlay_Data());
    put_Boot_Order({0x0001, 0x0000});
    put_Overlay(get_Overlay_Data());

    const Sandbox_Run run = run_Update();
    EXPECT_UPDATE(run, 0);
    EXPECT_EQ(get_Calls("efibootmgr"),
              (Calls{list_call, get_Delete_Call("0001"), create_call, get_Order_Call("0000,0001")}));
    EXPECT_EQ(get_Entries(),
              (Entries{{0x0000, get_Entry("debian", other_mac)}, {0x0001, get_Overlay_Data(board_mac)}}));
    EXPECT_EQ(get_Boot_Order(), (Order{0x0000, 0x0001}));
}

TEST_F(EFI_Entry_Test, InactiveRecoveryEntryIsNotSeen)
{
    // Has the right label and an acceptable address and lacks just the active attribute. It is
    // neither reused nor deleted, so a second recovery entry appears under the next free number,
    // 0002.
    const std::string inactive = get_Entry(recovery_label, other_mac, false, true);
    put_Entry(0x0000, get_Entry("debian", other_mac));
    put_Entry(0x0001, inactive);
    put_Boot_Order({0x0000});
    put_Overlay(get_Overlay_Data());

    const Sandbox_Run run = run_Update();
    EXPECT_UPDATE(run, 0);
    EXPECT_EQ(get_Calls("efibootmgr"), (Calls{list_call, create_call, get_Order_Call("0000,0002")}));
    EXPECT_EQ(get_Entries().at(0x0001), inactive);
    EXPECT_EQ(get_Entries().at(0x0002), get_Overlay_Data(board_mac));
}

// The tool lists the boot order before the entries; without that line the
// store holds no boot order, and the new entry alone becomes it.
TEST_F(EFI_Entry_Test, WithoutBootOrderTheNewEntryBecomesIt)
{
    put_Entry(0x0000, get_Entry("debian", other_mac));
    put_Overlay(get_Overlay_Data());

    const Sandbox_Run run = run_Update();
    EXPECT_UPDATE(run, 0);
    // Boot0000 exists but was in no boot order, and it is not pulled into the new one.
    EXPECT_EQ(get_Calls("efibootmgr"), (Calls{list_call, create_call, get_Order_Call("0001")}));
    EXPECT_EQ(get_Boot_Order(), (Order{0x0001}));
    EXPECT_EQ(get_Entries().at(0x0001), get_Overlay_Data(board_mac));
}

// The MAC address lies 6 bytes after the marker; only the first 1024 bytes of
// the overlay data count.
TEST_F(EFI_Entry_Test, OverlayDataIsCutTo1024BytesAndMarkerMustFitInIt)
{
    // The length is spelled out because the marker contains zero bytes; built from the plain
    // literal, the string would be empty.
    const std::string marker("\x00\x00\x03\x0b\x25\x00", 6);
    const std::string template_bytes(reinterpret_cast<const char*>(template_mac.data()), 6);
    const std::string board_bytes(reinterpret_cast<const char*>(board_mac.data()), 6);
    // Marker and address at offset at of a 1024-byte image whose other bytes
    // are 0x11; longer images go on past 1024 with 0x22.
    auto overlay_With_Marker = [&](size_t at, size_t size) {
        std::string image(1024, '\x11');
        // Overwrites 12 bytes: with at = 100 the marker fills 100 to 105 and the address 106 to
        // 111. The resize afterwards leaves a 1024-byte image alone or extends it with 0x22.
        image.replace(at, 12, marker + template_bytes);
        image.resize(size, '\x22');
        return image;
    };
    // The limit lies between two neighbouring offsets. At 1012 the 12 bytes end exactly at 1024
    // and the address at 1018 is patched; at 1013 the last address byte falls outside, and nothing
    // is written even if the file itself goes on to 1030 bytes.
    struct Case {
        const char* name;
        std::string overlay;
        std::string written; // empty: nothing written
    } cases[] = {
        {"longer than 1024 bytes", overlay_With_Marker(100, 1500),
         overlay_With_Marker(100, 1024).replace(106, 6, board_bytes)},
        {"address in the last 6 bytes", overlay_With_Marker(1012, 1024),
         overlay_With_Marker(1012, 1024).replace(1018, 6, board_bytes)},
        {"marker in the last 11 bytes", overlay_With_Marker(1013, 1024), ""},
        {"address cut off at 1024 bytes", overlay_With_Marker(1013, 1030), ""},
        {"no marker", std::string(1024, '\x11'), ""},
        {"empty", "", ""},
    };
    for (const Case& c : cases) {
        // The store is emptied for each case, since the Boot0005 left by the one before would
        // change what the listing shows and which number is free.
        std::filesystem::remove_all(efivars);
        std::filesystem::create_directory(efivars);
        std::filesystem::remove(path("efibootmgr.calls"));
        put_Board();
        put_Overlay(c.overlay);

        const Sandbox_Run run = run_Update();
        SKIP_WITHOUT_SANDBOX(run);
        EXPECT_EQ(run.status, c.written.empty() ? 1 : 0) << c.name << ": " << run.out << run.err;
        // The marker is looked for after the throw-away entry was made, so a rejected overlay
        // leaves that entry untouched and in the boot order. This holds for an empty overlay file
        // too, unlike a missing one, which stops the run before any creation.
        EXPECT_EQ(get_Entries().at(0x0005), c.written.empty() ? get_Tmp_Entry() : c.written) << c.name;
        EXPECT_EQ(get_Boot_Order(), (Order{0x0001, 0x0002, 0x0005})) << c.name;
        EXPECT_EQ(run.err, "") << c.name;
    }
}

// Every failure leaves the boot order with all the entries it had; after the
// throw-away entry was made, that entry stays in it for the next start.
TEST_F(EFI_Entry_Test, FailuresGiveTheirLineAndLeaveTheBoardAsTheySay)
{
    const std::string variable_path = std::string(efi_variable_dir) + "/Boot0005-" + efi_global_guid;
    const Order kept = {0x0001, 0x0002};
    const Order with_tmp = {0x0001, 0x0002, 0x0005};
    const std::string padded_overlay =
        get_Overlay_Data() + std::string(1024 - get_Overlay_Data().size(), '\0');
    struct Case {
        const char* name;
        std::function<void(Run_Options&)> arrange;
        Calls calls;
        std::string out;
        std::string err;
        Order order;
        std::optional<std::string> tmp_entry; // Boot0005 left; nullopt: none
    } cases[] = {
        {"no overlay data file",
         [this](Run_Options&) { unlink((data + "/data.bin").c_str()); },
         {list_call},
         "",
         "",
         kept,
         std::nullopt},
        {"overlay data is a directory",
         [this](Run_Options&) {
             unlink((data + "/data.bin").c_str());
             mkdir((data + "/data.bin").c_str(), 0755);
         },
         {list_call},
         "",
         error_Line("Overlay Data Refused: /usr/local/share/orvel/efi_entry/data.bin: not a regular file"),
         kept,
         std::nullopt},
        {"efibootmgr fails",
         [this](Run_Options&) { set_Status("efibootmgr", 1); },
         {list_call, create_call},
         "",
         "efibootmgr: scripted failure\nefibootmgr: scripted failure\n",
         kept,
         std::nullopt},
        {"no eth0",
         [](Run_Options& run) { run.net = false; },
         {list_call, create_call},
         "",
         "efibootmgr: cannot find interface eth0\n",
         kept,
         std::nullopt},
        {"variable file cannot be opened",
         [this](Run_Options&) { write_Text_File(path("efibootmgr.create"), "missing\n"); },
         {list_call, create_call, get_Order_Call("0001,0002,0005")},
         get_Creation_Lines("0001,0002,0005") +
             debug_Line("update_OS_Recovery_EFI_Entry", "Open Failed: " + variable_path),
         "",
         with_tmp,
         std::nullopt},
        {"variable file empty",
         [this](Run_Options&) { write_Text_File(path("efibootmgr.create"), "empty\n"); },
         {list_call, create_call, get_Order_Call("0001,0002,0005")},
         get_Creation_Lines("0001,0002,0005"),
         error_Line("Tmp EFI Entry Data Read Error"),
         with_tmp,
         ""},
        {"short write",
         [this, &padded_overlay](Run_Options& run) {
             put_Overlay(padded_overlay);
             run.file_size_limit = "512";
         },
         {list_call, create_call, get_Order_Call("0001,0002,0005")},
         get_Creation_Lines("0001,0002,0005"),
         error_Line("Write Error: size: 1024"),
         with_tmp,
         get_Patched(padded_overlay).substr(0, 512)},
        {"throw-away entry without marker",
         [this](Run_Options&) { write_Text_File(path("efibootmgr.create"), "pci-function-1\n"); },
         {list_call, create_call, get_Order_Call("0001,0002,0005")},
         get_Creation_Lines("0001,0002,0005"),
         "",
         with_tmp,
         get_Variable(
             get_Load_Option(load_option_active, "tmp_entry", get_Network_Device_Path(board_mac, 1)))},
    };
    for (const Case& c : cases) {
        for (const std::string& board_dir : {efivars, data}) {
            std::filesystem::remove_all(board_dir);
            std::filesystem::create_directory(board_dir);
        }
        for (const char* file : {"efibootmgr.calls", "efibootmgr.create", "efibootmgr.status"})
            std::filesystem::remove(path(file));
        put_Board();
        put_Overlay(get_Overlay_Data());
        const Entries before = get_Entries();
        Run_Options options;
        c.arrange(options);

        const Sandbox_Run run = run_Update(options);
        SKIP_WITHOUT_SANDBOX(run);
        EXPECT_EQ(run.status, 1) << c.name << ": " << run.err;
        EXPECT_EQ(get_Calls("efibootmgr"), c.calls) << c.name;
        EXPECT_EQ(run.out, c.out) << c.name;
        EXPECT_EQ(run.err, c.err) << c.name;
        EXPECT_EQ(get_Boot_Order(), c.order) << c.name;
        Entries expected = before;
        if (c.tmp_entry)
            expected[0x0005] = *c.tmp_entry;
        EXPECT_EQ(get_Entries(), expected) << c.name;
    }
}

// The overlay data goes into a firmware boot variable, so only a regular
// file that no one but root can have written is taken; anything else ends the
// step with its line before the throw-away entry is made. A link is refused,
// not followed, whatever it points at.
TEST_F(EFI_Entry_Test, OverlayDataOthersCouldWriteIsRefused)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "giving a file to another owner needs root";
    const std::string file = data + "/data.bin";
    const std::string refused = "Overlay Data Refused: /usr/local/share/orvel/efi_entry/data.bin: ";
    struct Case {
        const char* name;
        std::function<void()> arrange; // on a root-owned data.bin of mode 0644
        std::string error;             // empty: taken, and the entry made
    } cases[] = {
        {"root's, 0644", [] {}, ""},
        {"root's, 0600", [&] { chmod(file.c_str(), 0600); }, ""},
        {"root's, 0400", [&] { chmod(file.c_str(), 0400); }, ""},
        {"owned by uid 1000", [&] { ASSERT_EQ(chown(file.c_str(), 1000, 0), 0); },
         "owned by uid 1000, not root"},
        {"owned by nobody", [&] { ASSERT_EQ(chown(file.c_str(), 65534, 0), 0); },
         "owned by uid 65534, not root"},
        {"group-writable", [&] { chmod(file.c_str(), 0664); }, "mode 0664: writable by group or others"},
        {"group-writable only", [&] { chmod(file.c_str(), 0620); }, "mode 0620: writable by group or others"},
        {"other-writable", [&] { chmod(file.c_str(), 0646); }, "mode 0646: writable by group or others"},
        {"writable by all, with the sticky bit", [&] { chmod(file.c_str(), 01666); },
         "mode 1666: writable by group or others"},
        // A link is judged by the file it leads to.
        {"a link to a good file",
         [&] {
             ASSERT_EQ(rename(file.c_str(), (data + "/good.bin").c_str()), 0);
             ASSERT_EQ(symlink("good.bin", file.c_str()), 0);
         },
         ""},
        {"a link to a file others may write",
         [&] {
             ASSERT_EQ(rename(file.c_str(), path("outside.bin").c_str()), 0);
             ASSERT_EQ(chmod(path("outside.bin").c_str(), 0666), 0);
             ASSERT_EQ(symlink(path("outside.bin").c_str(), file.c_str()), 0);
         },
         "mode 0666: writable by group or others"},
        // Opened without waiting for a writer: no hang of the step.
        {"a named pipe",
         [&] {
             ASSERT_EQ(unlink(file.c_str()), 0);
             ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
         },
         "not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::string& board_dir : {efivars, data}) {
            std::filesystem::remove_all(board_dir);
            std::filesystem::create_directory(board_dir);
        }
        std::filesystem::remove(path("outside.bin"));
        std::filesystem::remove(path("efibootmgr.calls"));
        put_Board();
        put_Overlay(get_Overlay_Data());
        const Entries before = get_Entries();
        c.arrange();

        Run_Options options;
        options.time_limit = "30";
        const Sandbox_Run run = run_Update(options);
        SKIP_WITHOUT_SANDBOX(run);
        Entries expected = before;
        if (c.error.empty()) {
            EXPECT_EQ(run.status, 0) << run.out << run.err;
            EXPECT_EQ(run.err, "");
            EXPECT_EQ(get_Calls("efibootmgr"),
                      (Calls{list_call, create_call, get_Order_Call("0001,0002,0005")}));
            expected[0x0005] = get_Overlay_Data(board_mac);
            EXPECT_EQ(get_Boot_Order(), (Order{0x0001, 0x0002, 0x0005}));
        } else {
            EXPECT_EQ(run.status, 1) << run.out << run.err;
            EXPECT_EQ(run.out, "");
            EXPECT_EQ(run.err, error_Line(refused + c.error));
            EXPECT_EQ(get_Calls("efibootmgr"), Calls{list_call});
            EXPECT_EQ(get_Boot_Order(), (Order{0x0001, 0x0002}));
        }
        EXPECT_EQ(get_Entries(), expected);
    }
}

TEST_F(EFI_Entry_Test, WithoutEfibootmgrNothingChanges)
{
    put_Board();
    put_Overlay(get_Overlay_Data());
    const Entries before = get_Entries();

    Run_Options options;
    options.with_efibootmgr = false;
    const Sandbox_Run run = run_Update(options);
    EXPECT_UPDATE(run, 1);
    EXPECT_EQ(run.out, "");
    // The error output is not compared word for word; it is enough that the program logs no error
    // of its own for the absent tool.
    EXPECT_EQ(run.err.find("[ERROR]"), std::string::npos) << run.err;
    EXPECT_EQ(get_Entries(), before);
    EXPECT_EQ(get_Boot_Order(), (Order{0x0001, 0x0002}));
}

// A failed attempt leaves its throw-away entry; the next start deletes it and
// builds the recovery entry.
TEST_F(EFI_Entry_Test, NextStartRecoversFromAFailedAttempt)
{
    put_Board();
    // Twenty bytes are a readable but useless overlay: the run gets as far as creating Boot0005
    // and then has nothing valid to write into it.
    put_Overlay(get_Overlay_Data(template_mac).substr(0, 20));
    const Sandbox_Run failed = run_Update();
    EXPECT_UPDATE(failed, 1);
    ASSERT_EQ(get_Entries().at(0x0005), get_Tmp_Entry());

    put_Overlay(get_Overlay_Data());
    // Clears the calls of the failed run, so the list compared below belongs to the second start
    // alone. There the deletion frees 0005, and the recovery entry takes that number.
    std::filesystem::remove(path("efibootmgr.calls"));
    const Sandbox_Run run = run_Update();
    EXPECT_UPDATE(run, 0);
    EXPECT_EQ(get_Calls("efibootmgr"),
              (Calls{list_call, get_Delete_Call("0005"), create_call, get_Order_Call("0001,0002,0005")}));
    EXPECT_EQ(get_Entries().at(0x0005), get_Overlay_Data(board_mac));
    EXPECT_EQ(get_Boot_Order(), (Order{0x0001, 0x0002, 0x0005}));
}

// Each listing line is examined on its own, whatever bytes it holds: a NUL
// byte neither cuts its line nor glues the next one to it, so only the entry
// whose own line says "tmp_entry" is deleted. The store holds a good recovery
// entry, a foreign entry Boot0009 and a throw-away Boot0007; the listing shows
// Boot0009's line (or one of another name) holding a NUL before Boot0007's.
TEST_F(EFI_Entry_Test, AListingLineHoldingANulByteStandsAlone)
{
    const std::string good = get_Entry(recovery_label, other_mac, true, true);
    const std::string foreign = get_Entry("odd", other_mac);
    const std::string nul(1, '\0');
    // In the last case the NUL and 254 blanks make 255 characters, just what fgets() takes into a
    // 256-byte buffer. The next piece would then begin with "Boot0009* tmp_entry" and look like a
    // deletable entry, although the store's Boot0009 is the foreign one.
    struct Case {
        const char* name;
        std::string line;
    } cases[] = {
        {"NUL inside the line", "Boot0009* odd" + nul + "name"},
        {"line starting with NUL", nul + "Boot0009* odd"},
        // Past a piece of a reader that takes the line in pieces, the rest
        // of the line must not pass for a line of its own.
        {"long line starting with NUL", nul + std::string(254, ' ') + "Boot0009* tmp_entry"},
    };
    for (const Case& c : cases) {
        std::filesystem::remove_all(efivars);
        std::filesystem::create_directory(efivars);
        std::filesystem::remove(path("efibootmgr.calls"));
        put_Entry(0x0003, good);
        put_Entry(0x0009, foreign);
        put_Entry(0x0007, get_Entry("tmp_entry", other_mac));
        put_Boot_Order({0x0003, 0x0009, 0x0007});
        put_Overlay(get_Overlay_Data());
        // Replaces the listing the fake would give, while deletions still act on the store. The
        // recovery line comes first and Boot0007 last, so the odd line stands between two that
        // must both be recognised.
        write_Text_File(path("efibootmgr.listing"),
                        "BootOrder: 0003,0009,0007\n"
                        "Boot0003* CORVANE HTTP OS Recovery\tMAC(0266778899aa,1)/Uri()\n" +
                            c.line + "\nBoot0007* tmp_entry\tMAC(0266778899aa,1)\n");

        const Sandbox_Run run = run_Update();
        SKIP_WITHOUT_SANDBOX(run);
        EXPECT_EQ(run.status, 1) << c.name << ": " << run.out << run.err;
        EXPECT_EQ(run.out, info_Line("OS Recovery EFI Entry Found")) << c.name;
        EXPECT_EQ(get_Calls("efibootmgr"), (Calls{list_call, get_Delete_Call("0007")})) << c.name;
        EXPECT_EQ(get_Entries(), (Entries{{0x0003, good}, {0x0009, foreign}})) << c.name;
        EXPECT_EQ(get_Boot_Order(), (Order{0x0003, 0x0009})) << c.name;
    }
}

// Names and boot orders from the listing reach a command line only as
// four-digit boot numbers.
TEST_F(EFI_Entry_Test, ListingTextThatIsNotABootNumberIsNeverPassedOn)
{
    // The bad names have five digits, a letter that is not hexadecimal, text after the number, or
    // no '*' behind it; none leads to a deletion, although three of them say tmp_entry. In the
    // second case the valid Boot0005 is still deleted, but the order holding "$(reboot)" is not
    // handed on. Neither run reaches a --bootorder call.
    struct Case {
        const char* name;
        std::string listing;
        Calls calls;
    } cases[] = {
        {"bad names",
         "BootOrder: 0001\n"
         "Boot12345* tmp_entry\tMAC(021122334455,1)\n"
         "Boot00G1* CORVANE HTTP OS Recovery\tMAC(02a4c6e8f1b3,1)\n"
         "Boot0001;reboot* tmp_entry\n"
         "Boot0001 tmp_entry\n",
         {list_call, create_call}},
        {"bad boot order",
         "BootOrder: 0001,$(reboot)\n"
         "Boot0005* tmp_entry\n",
         {list_call, get_Delete_Call("0005"), create_call}},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(path("efibootmgr.calls"));
        put_Overlay(get_Overlay_Data());
        // The listing is plain scripted text here and no entries are put into the store, so the
        // recorded calls alone show what was taken from it.
        set_Answer("efibootmgr", c.listing);
        const Sandbox_Run run = run_Update();
        SKIP_WITHOUT_SANDBOX(run);
        EXPECT_EQ(run.status, 1) << c.name << ": " << run.err;
        EXPECT_EQ(get_Calls("efibootmgr"), c.calls) << c.name;
    }
}

} // namespace
