// orvel-netcfg on the simulated board: it shows and changes the settings
// under each manager, and refuses bad input before anything is written or
// run.
#include "live_state.h"
#include "orvel_netcfg_test_util.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace orvel_netcfg_test;
using Json = nlohmann::json;

// On standard error, as the module's log lines are in this tool.
std::string manager_Line(const std::string& manager, const std::string& interface_name = "eth0")
{
    // The string that info returns is compared with the tool's standard error, so the expected
    // line follows the log object's own layout and only the function name and the message text are
    // spelled out here. Many cases compare the whole of the error output, so this text has to
    // match the tool's character for character.
    return network_log.info("set_Interface_Name",
                            "Interface: " + interface_name + ", Manager Type: " + manager);
}

// Two runs on one board: the first has no arguments and no document to read, so it generates one
// and shows it; the second rewrites that same document as static and applies it. The second
// depends on the file the first one left.
TEST_F(Orvel_Netcfg, ShowsAndChangesUnderNetplan)
{
    set_Answer("systemctl", "inactive\n");
    Tool_Run run = run_Netcfg({});
    EXPECT_EQ(run.status, 0) << run.err;
    // The comparison covers the whole of standard error, so the order counts too: the document is
    // generated first and the manager is reported after it. The second run expects the manager
    // line alone, since the document exists by then.
    EXPECT_EQ(run.err, network_log.info("init_netplan_Config", "Generated: /etc/netplan/01-netcfg.yaml") +
                           manager_Line("netplan"));
    // With DHCP the live address of the board's eth0 shows.
    EXPECT_EQ(run.out, shown("dhcp", "192.0.2.10", "255.255.255.0", "192.0.2.1", "1.1.1.1", "8.8.8.8") +
                           shown_Live("192.0.2.10/24", "192.0.2.1"));
    // A plain read is enough to create the document, and it must hold the default text exactly,
    // because the change that follows edits this file.
    EXPECT_EQ(read_File(netplan_path), default_document);

    // netplan apply puts the document's address and default route on eth0,
    // as the real one does.
    run = run_Netcfg({"--interface", "eth0", "mode=static", "address=192.0.2.20", "netmask=255.255.255.0",
                      "gateway=192.0.2.254", "dns1=198.51.100.53", "dns2="});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, manager_Line("netplan"));
    // The gateway shown is the document's default route.
    EXPECT_EQ(run.out, shown("static", "192.0.2.20", "255.255.255.0", "192.0.2.254", "198.51.100.53", "") +
                           shown_Live("192.0.2.20/24", "192.0.2.254"));
    EXPECT_EQ(read_File(netplan_path), "network:\n"
                                       "  ethernets:\n"
                                       "    eth0:\n"
                                       "      dhcp4: false\n"
                                       "      addresses:\n"
                                       "        - 192.0.2.20/24\n"
                                       "      routes:\n"
                                       "        - to: default\n"
                                       "          via: 192.0.2.254\n"
                                       "      nameservers:\n"
                                       "        addresses:\n"
                                       "          - 198.51.100.53\n");
    // The text comparison above proves the layout; this asks netplan whether it takes the file at
    // all. The recorded calls are then examined, and the nmcli log must be empty, since a change
    // under netplan has no business with NetworkManager's client.
    expect_netplan_Accepts(netplan_path);
    expect_netplan_Checked_And_Applied(get_Calls("netplan"));
    EXPECT_TRUE(get_Calls("nmcli").empty());
    // The board's link as it was, for the cases after this one.
    EXPECT_TRUE(restore_Board_Link());
}

// The gateway shown is the one the document holds as its default route,
// not the live one.
TEST_F(Orvel_Netcfg, GatewayShownIsTheDocumentsDefaultRoute)
{
    set_Answer("systemctl", "inactive\n");
    ASSERT_NO_FATAL_FAILURE(write_File(netplan_path, "network:\n  ethernets:\n    eth0:\n      dhcp4: false\n"
                                                     "      addresses:\n        - 10.9.8.7/24\n"
                                                     "      routes:\n        - to: default\n"
                                                     "          via: 10.9.8.1\n"));
    const Tool_Run run = run_Netcfg({});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, shown("static", "10.9.8.7", "255.255.255.0", "10.9.8.1", "", "") +
                           shown_Live("192.0.2.10/24", "192.0.2.1"));
}

// Three runs on the same interface file: read it as static, change it to DHCP, change it back to
// static with new values. Each run starts from the file the one before left, so the steps cannot
// be reordered without changing the expected texts.
TEST_F(Orvel_Netcfg, ShowsAndChangesUnderIfupdown)
{
    ASSERT_NO_FATAL_FAILURE(write_File(ifupdown_eth0_path, static_interface, 0644));
    Tool_Run run = run_Netcfg({"-i", "eth0"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, manager_Line("ifupdown"));
    EXPECT_EQ(run.out, shown("static", "192.0.2.10", "255.255.255.0", "192.0.2.1", "", "") +
                           shown_Live("192.0.2.10/24", "192.0.2.1"));

    // No interface is named here, yet the file of eth0 is the one that changes: eth0 is the
    // default when the option is absent.
    run = run_Netcfg({"mode=dhcp"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, manager_Line("ifupdown"));
    // The files keep no address for DHCP; the lease is live.
    EXPECT_EQ(run.out, shown("dhcp", "", "", "", "", "") + shown_Live("192.0.2.10/24 (leased)", "192.0.2.1"));
    EXPECT_EQ(read_File(ifupdown_eth0_path), dhcp_interface);
    // ifquery is asked as well as the text compared, so the file must also make sense to
    // ifupdown's own parser. The hwaddress line is not a setting of this tool, and it has to
    // survive the change to DHCP and the change back.
    EXPECT_EQ(get_ifquery(ifupdown_eth0_path), "hwaddress: 02:00:00:00:00:01\n");

    run = run_Netcfg({"mode=static", "address=198.51.100.5", "gateway=198.51.100.1"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(get_ifquery(ifupdown_eth0_path), "hwaddress: 02:00:00:00:00:01\n"
                                               "address: 198.51.100.5\n"
                                               "netmask: 255.255.255.0\n"
                                               "gateway: 198.51.100.1\n"
                                               "broadcast: 198.51.100.255\n");
    // The live block alone is searched for, in /24 notation. It shows that the restart took effect
    // on the link and that the file is not merely rewritten.
    EXPECT_NE(run.out.find(shown_Live("198.51.100.5/24", "198.51.100.1")), std::string::npos) << run.out;
    EXPECT_TRUE(restore_Board_Link());
    // Two changes make two restarts; the read at the start adds none. Because whole lists are
    // compared, a further systemctl call of another kind would fail the case as well.
    EXPECT_EQ(get_Calls("systemctl"),
              (std::vector<Call>{{"restart", "networking.service"}, {"restart", "networking.service"}}));
    EXPECT_FALSE(exists(netplan_path));
}

// The client is scripted in this case: its answers come from files and do not change when the tool
// modifies the profile. The case therefore judges a change by the calls the tool makes, not by the
// values it shows afterwards.
TEST_F(Orvel_Netcfg, ShowsAndChangesUnderNetworkManager)
{
    ASSERT_NO_FATAL_FAILURE(write_File(profile_eth0_path, eth0_profile));
    const std::string uuid = "2f6c4a1e-8d3b-4c5e-9a7f-0b1c2d3e4f50";
    // Each answer file is named after the field that is asked for, and its content has the
    // client's terse form with colons between the values. This row ties the profile's UUID to eth0
    // and to its file, and the later change has to address the profile by that UUID.
    write_Text_File(path("nmcli.UUID,DEVICE,FILENAME.out"), uuid + ":eth0:" + profile_eth0_path + "\n");
    write_Text_File(path("nmcli.ipv4.method.out"), "ipv4.method:manual\n");
    write_Text_File(path("nmcli.ipv4.addresses.out"), "ipv4.addresses:192.0.2.10/24\n");
    write_Text_File(path("nmcli.ipv4.gateway.out"), "ipv4.gateway:192.0.2.1\n");
    write_Text_File(path("nmcli.ipv4.dns.out"), "ipv4.dns:198.51.100.53\n");
    Tool_Run run = run_Netcfg({});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, manager_Line("network manager"));
    EXPECT_EQ(run.out, shown("static", "192.0.2.10", "255.255.255.0", "192.0.2.1", "198.51.100.53", "") +
                           shown_Live("192.0.2.10/24", "192.0.2.1"));

    // The call log grows over runs, so it is removed here to leave the second run's calls alone
    // for the search below.
    std::filesystem::remove(path("nmcli.calls"));
    // The client's answers are the case's own: nothing comes up to wait for.
    run = run_Netcfg({"--no-wait", "gateway=192.0.2.254", "dns2=198.51.100.54"});
    EXPECT_EQ(run.status, 0) << run.err;
    const std::vector<Call> calls = get_Calls("nmcli");
    // Two settings are asked for, but one client call carries the complete IPv4 configuration: the
    // method and the address are repeated as they were, and the new dns2 is joined by a comma to
    // the server already configured. Sending dns2 alone would drop 198.51.100.53.
    const Call modify = {"con",
                         "mod",
                         uuid,
                         "ipv4.method",
                         "manual",
                         "ipv4.addresses",
                         "192.0.2.10/24",
                         "ipv4.gateway",
                         "192.0.2.254",
                         "ipv4.dns",
                         "198.51.100.53,198.51.100.54"};
    const Call reapply = {"device", "reapply", "eth0"};
    const auto modified = std::find(calls.begin(), calls.end(), modify);
    // The search has to succeed before the iterator is moved, and the next position has to be
    // checked before it is read, since stepping past or reading the end of the vector is
    // undefined. ASSERT leaves the case at once where EXPECT would carry on into those lines.
    ASSERT_NE(modified, calls.end());
    ASSERT_NE(modified + 1, calls.end());
    // The reapply must be the very next call after the modification: a stored profile that is
    // modified does not act on the device until it is applied.
    EXPECT_EQ(*(modified + 1), reapply);
    // The scripted client does not touch the file, so unchanged text here proves that the tool
    // makes its change through the client and does not edit the profile itself.
    EXPECT_EQ(read_File(profile_eth0_path), eth0_profile);
}

// Bad input ends the run before anything is created, written or run.
TEST_F(Orvel_Netcfg, RefusesBadInputAndTouchesNothing)
{
    // A valid ifupdown file is put in place so that there is something to change: a run that went
    // ahead despite its bad argument would leave a trace in this file or in the systemctl log.
    ASSERT_NO_FATAL_FAILURE(write_File(ifupdown_eth0_path, static_interface, 0644));
    struct Case {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"--interface", "a/b"}, "orvel-netcfg: invalid interface name \"a/b\"\n"},
        {{"--interface", "abcdefghijklmnop"}, "orvel-netcfg: invalid interface name \"abcdefghijklmnop\"\n"},
        {{"--interface", ""}, "orvel-netcfg: invalid interface name \"\"\n"},
        {{"--interface", "-x"}, "orvel-netcfg: invalid interface name \"-x\"\n"},
        {{"-i", "--all", "mode=dhcp"}, "orvel-netcfg: invalid interface name \"--all\"\n"},
        {{"--interface=-a", "--dry-run", "mode=dhcp"}, "orvel-netcfg: invalid interface name \"-a\"\n"},
        {{"--interface"}, "orvel-netcfg: --interface needs an interface name\n"},
        {{"address=192.0.2.1", "gateway=192.0.2.256"},
         "orvel-netcfg: invalid gateway \"192.0.2.256\": four numbers from 0 to 255 joined by \".\"\n"},
        {{"dns1=$(reboot)"},
         "orvel-netcfg: invalid dns1 \"$(reboot)\": four numbers from 0 to 255 joined by \".\"\n"},
        {{"address="}, "orvel-netcfg: invalid address \"\": four numbers from 0 to 255 joined by \".\"\n"},
        {{"mode=auto"}, "orvel-netcfg: invalid mode \"auto\": dhcp or static\n"},
        {{"speed=1000"}, "orvel-netcfg: unknown setting \"speed=1000\" (see --help)\n"},
        {{"address"}, "orvel-netcfg: unknown setting \"address\" (see --help)\n"},
        {{"--verbose"}, "orvel-netcfg: unknown option \"--verbose\" (see --help)\n"},
        // No manager holds a mask with gaps: refused before the address
        // before it is written.
        {{"address=10.9.8.7", "netmask=255.0.255.0"},
         "orvel-netcfg: invalid netmask \"255.0.255.0\": not a prefix length: the one bits "
         "must come first, as in 255.255.255.0\n"},
        {{"--dry-run", "netmask=255.255.0.255"},
         "orvel-netcfg: invalid netmask \"255.255.0.255\": not a prefix length: the one bits "
         "must come first, as in 255.255.255.0\n"},
        {{"--try", "netmask=255.255.255.1"},
         "orvel-netcfg: invalid netmask \"255.255.255.1\": not a prefix length: the one bits "
         "must come first, as in 255.255.255.0\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const Tool_Run run = run_Netcfg(c.args);
        // The status is a wait status, with the exit code in the bits above the low eight: exit
        // code 2 arrives as 512, and 512 >> 8 is 2. Usage errors give 2 here, while runs that fail
        // later, on reading or applying, give 1 in the other cases.
        EXPECT_EQ(run.status >> 8, 2);
        EXPECT_EQ(run.out, "");
        // The error text must be the message and nothing more. No manager line comes before it, so
        // the refusal happens before a manager is reported.
        EXPECT_EQ(run.err, c.message);
    }
    // These checks stand after the loop because nothing is reset between the rows: one look at the
    // file, the directories and the call logs covers the runs of the whole table together.
    EXPECT_EQ(read_File(ifupdown_eth0_path), static_interface);
    EXPECT_TRUE(list_Directory("/etc/netplan").empty());
    EXPECT_TRUE(list_Directory("/etc/NetworkManager/system-connections").empty());
    EXPECT_TRUE(get_Calls("systemctl").empty());
    EXPECT_TRUE(get_Calls("nmcli").empty());
}

// NetworkManager runs and its client cannot list the profiles: no run makes
// a profile for want of one, and each fails with what the client said.
TEST_F(Orvel_Netcfg, FailingProfileListingCreatesNothingAndFailsTheRun)
{
    const Call listing = {"-g", "UUID,DEVICE,FILENAME", "connection", "show"};
    // The script joins its arguments with "$*" and compares them with the profile listing: that
    // one call prints the error and exits with 8, and any other call exits with 0. A run that
    // ignored the failed listing would thus find the client willing to modify or add a profile,
    // and the checks below would catch it.
    write_Text_File(path("nmcli.run"), "[ \"$*\" = '-g UUID,DEVICE,FILENAME connection show' ] || exit 0\n"
                                       "echo 'Error: NetworkManager is not running.' >&2\nexit 8\n");
    // The message is built from the command as it was run, the word "failed" and the client's
    // error text without its line break, so that the rows below can add their own ending.
    const std::string failed =
        "nmcli -g UUID,DEVICE,FILENAME connection show failed: Error: NetworkManager is not running.";
    // The same failure is met by a read, a change, a dry run and a timed try. The wording in front
    // differs with the step that met it, and the plain change adds that nothing was applied.
    struct Case {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{}, "orvel-netcfg: cannot read mode: " + failed + "\n"},
        {{"mode=dhcp"}, "orvel-netcfg: cannot set mode: " + failed + "; nothing was applied\n"},
        {{"--dry-run", "mode=dhcp"}, "orvel-netcfg: " + failed + "\n"},
        {{"--try", "30", "mode=dhcp"}, "orvel-netcfg: " + failed + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const Tool_Run run = run_Netcfg(c.args);
        EXPECT_EQ(run.status >> 8, 1);
        // rfind with position 0 looks for the message at the very start and nowhere else, so it
        // acts as a prefix test. Text after the first message is allowed, since a run may report
        // more than one problem.
        EXPECT_EQ(get_Tool_Messages(run.err).rfind(c.message, 0), 0u) << run.err;
    }
    EXPECT_TRUE(list_Directory("/etc/NetworkManager/system-connections").empty());
    EXPECT_TRUE(list_Directory("/etc/netplan").empty());
    // The log holds the calls of the four runs, and each must be the listing itself: no attempt to
    // add, modify or bring up a profile may follow a listing that failed.
    for (const Call& call : get_Calls("nmcli"))
        EXPECT_EQ(call, listing);
    EXPECT_TRUE(get_Calls("systemd-run").empty());
}

TEST_F(Orvel_Netcfg, UnreadableDocumentFails)
{
    // The bracket is never closed, so the text is not valid YAML and the parser fails, unlike a
    // document that loads but lacks the interface.
    ASSERT_NO_FATAL_FAILURE(write_File(netplan_path, "network: [unclosed\n"));
    const Tool_Run run = run_Netcfg({});
    EXPECT_EQ(run.status >> 8, 1);
    // The settings are still printed, with a placeholder where the value would be, so a reader
    // sees which one is missing. The exit code and the module's log line on standard error carry
    // the failure; the run must not report empty values as if they had been configured.
    EXPECT_NE(run.out.find("mode: (cannot be read)\n"), std::string::npos) << run.out;
    EXPECT_NE(run.err.find(network_log.error("get_Config", "Config File Load Error")), std::string::npos)
        << run.err;
}

// A netplan update that is refused leaves the document as it was, applies
// nothing and fails the run with the reason: a document the update does not
// handle (with the module's plain line), a change netplan would reject, and
// one netplan's own parser rejects.
TEST_F(Orvel_Netcfg, RefusedNetplanUpdateFailsTheRun)
{
    const std::string failed = "orvel-netcfg: cannot apply the settings: /etc/netplan/01-netcfg.yaml: ";
    const std::string not_handled =
        "cannot be loaded, or holds a shape, alias or repeated key the update does not handle\n";
    struct Case {
        const char* what;
        const char* document;
        std::string err;
        const char* module_line; // the module's plain line, before the tool's message
    } cases[] = {
        {"alias", "network:\n  ethernets:\n    eth1: &common\n      dhcp4: true\n    eth0: *common\n",
         failed + not_handled, "Config File Load Error\n"},
        {"key written twice", "network:\n  ethernets:\n    eth0:\n      dhcp4: true\n      dhcp4: false\n",
         failed + not_handled, "Config File Load Error\n"},
        {"second NIC holds the default route",
         "network:\n  ethernets:\n    eth0:\n      dhcp4: true\n    eth1:\n      addresses: [192.0.2.5/24]\n"
         "      routes:\n        - to: default\n          via: 192.0.2.1\n",
         failed + "eth1 holds the IPv4 default route already\n", ""},
        {"key netplan does not know",
         "network:\n  ethernets:\n    eth0:\n      dhcp4: true\n      wake-up: true\n",
         failed +
             "netplan rejects the change: /etc/netplan/01-netcfg.yaml:10:7: Error in network definition: "
             "unknown key 'wake-up'\n",
         ""},
    };
    set_Answer("systemctl", "inactive\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row writes its document anew, so a row that did alter the file could not influence
        // the next one.
        ASSERT_NO_FATAL_FAILURE(write_File(netplan_path, c.document));
        const Tool_Run run =
            run_Netcfg({"mode=static", "address=10.9.8.7", "netmask=255.255.255.0", "gateway=10.9.8.1"});
        EXPECT_EQ(run.status >> 8, 1);
        // The order on standard error is fixed: the manager line, then the module's plain line
        // where there is one, then the tool's own message with the reason.
        EXPECT_EQ(run.err, manager_Line("netplan") + c.module_line + c.err);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(read_File(netplan_path), c.document);
        // The directory must hold the one document and nothing else. netplan reads the YAML files
        // it finds there, so a leftover copy from the check would become part of the
        // configuration.
        EXPECT_EQ(list_Directory("/etc/netplan"), std::vector<std::string>{"01-netcfg.yaml"});
        // Calls that check the change are allowed, which is why the log is searched for "apply"
        // instead of being expected empty. It is not cleared between the rows, so each pass looks
        // at the earlier rows' calls again.
        for (const Call& call : get_Calls("netplan")) {
            EXPECT_NE(call, Call{"apply"});
        }
    }
}

// A "netplan apply" that fails fails the run with what netplan said; the
// document holds the change, which netplan's check had accepted.
TEST_F(Orvel_Netcfg, FailingNetplanApplyFailsTheRun)
{
    set_Answer("systemctl", "inactive\n");
    ASSERT_NO_FATAL_FAILURE(write_File(netplan_path, default_document));
    // Only "apply" fails; the other subcommands exit with 0, so the change gets through the checks
    // and the failure comes at the last step.
    write_Text_File(path("netplan.run"),
                    "[ \"$1\" = apply ] || exit 0\n"
                    "echo 'Failed to connect system bus: No such file or directory' >&2\n"
                    "exit 1\n");
    const Tool_Run run = run_Netcfg({"mode=static", "address=10.9.8.7", "netmask=255.255.255.0"});
    EXPECT_EQ(run.status >> 8, 1);
    EXPECT_EQ(run.err,
              manager_Line("netplan") +
                  "orvel-netcfg: cannot apply the settings: netplan apply failed: Failed to connect system "
                  "bus: No such file or directory\n");
    EXPECT_NE(read_File(netplan_path).find("- 10.9.8.7/24\n"), std::string::npos);
}

// eth0 on DHCP in a cloud image's own document: shown from it and changed in
// it, with no document of the module's own beside it for netplan to merge.
// One left there by an older run makes the definition two files' and fails
// the run, naming both.
TEST_F(Orvel_Netcfg, CloudImageDocumentIsTheOneChanged)
{
    const std::string cloud_image = "/etc/netplan/50-cloud-init.yaml";
    // The definition carries keys the tool has no setting for: version, a match by MAC address and
    // set-name. They have to come through the change, because without the match and set-name the
    // definition would select its device differently.
    const std::string document =
        "network:\n  version: 2\n  ethernets:\n    eth0:\n      dhcp4: true\n"
        "      match:\n        macaddress: 52:54:00:12:34:56\n      set-name: eth0\n";
    set_Answer("systemctl", "inactive\n");
    ASSERT_NO_FATAL_FAILURE(write_File(cloud_image, document));
    Tool_Run run = run_Netcfg({});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(get_Shown(run.out, "mode"), "dhcp");
    // The first case of this group sees a read generate 01-netcfg.yaml. Here eth0 is already
    // defined in another document, so the same kind of read must add no file.
    EXPECT_EQ(list_Directory("/etc/netplan"), std::vector<std::string>{"50-cloud-init.yaml"});

    run = run_Netcfg({"mode=static", "address=10.9.8.7", "netmask=255.255.255.0", "gateway=10.9.8.1"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(get_Shown(run.out, "mode"), "static");
    EXPECT_EQ(get_Shown(run.out, "address"), "10.9.8.7");
    const std::string changed = read_File(cloud_image);
    // The search strings include their indentation, so each key must also stand at the right
    // depth: six spaces put dhcp4 and set-name inside eth0, and eight put the list item below its
    // addresses key.
    EXPECT_NE(changed.find("      dhcp4: false\n"), std::string::npos) << changed;
    EXPECT_NE(changed.find("        - 10.9.8.7/24\n"), std::string::npos) << changed;
    EXPECT_NE(changed.find("      set-name: eth0\n"), std::string::npos) << changed;
    expect_netplan_Accepts(cloud_image);
    EXPECT_EQ(list_Directory("/etc/netplan"), std::vector<std::string>{"50-cloud-init.yaml"});

    // From here on two documents define eth0. netplan would merge them, so a change made in one
    // could be altered by what the other says, and the run has to refuse to choose.
    ASSERT_NO_FATAL_FAILURE(write_File(netplan_path, default_document));
    // The accepted change above has left calls in the log. It is removed so that the empty log
    // expected at the end speaks for the refused run alone.
    std::filesystem::remove(path("netplan.calls"));
    run = run_Netcfg({"mode=dhcp"});
    EXPECT_EQ(run.status >> 8, 1);
    EXPECT_EQ(run.err,
              manager_Line("netplan") +
                  "orvel-netcfg: cannot apply the settings: eth0 is defined in more than one netplan file, "
                  "which netplan merges (/etc/netplan/01-netcfg.yaml, /etc/netplan/50-cloud-init.yaml)\n");
    // Both documents are compared in full: the refusal must come before either of them is written,
    // not after one is done.
    EXPECT_EQ(read_File(cloud_image), changed);
    EXPECT_EQ(read_File(netplan_path), default_document);
    EXPECT_TRUE(get_Calls("netplan").empty());
}

// Ubuntu's NetworkManager keeps a profile bound to no device as netplan's
// 90-NM-<uuid>.yaml with "match: {}", which takes every device: eth0 is
// shown from it, and a change is refused with the reason, since it would
// change every device; no definition of eth0 is added beside it, and
// nothing is applied.
TEST_F(Orvel_Netcfg, NetworkManagerMatchAllDefinitionIsNotChanged)
{
    const std::string manager_document = "/etc/netplan/90-NM-0b3a7d2c-1f4e-4c2b-9a8d-5e6f7a8b9c0d.yaml";
    const std::string document =
        "network:\n  version: 2\n  ethernets:\n    NM-0b3a7d2c-1f4e-4c2b-9a8d-5e6f7a8b9c0d:\n"
        "      renderer: NetworkManager\n      match: {}\n      dhcp4: true\n      networkmanager:\n"
        "        uuid: \"0b3a7d2c-1f4e-4c2b-9a8d-5e6f7a8b9c0d\"\n        name: \"Wired connection 1\"\n";
    set_Answer("systemctl", "inactive\n");
    ASSERT_NO_FATAL_FAILURE(write_File(manager_document, document));
    Tool_Run run = run_Netcfg({});
    EXPECT_EQ(run.status, 0) << run.err;
    // Reading is allowed where changing is not: the definition applies to eth0 as it does to any
    // device, so its DHCP mode is a true answer for eth0.
    EXPECT_EQ(get_Shown(run.out, "mode"), "dhcp");
    run = run_Netcfg({"mode=static", "address=10.9.8.7", "netmask=255.255.255.0", "gateway=10.9.8.1"});
    EXPECT_EQ(run.status >> 8, 1);
    // The reason names the file and the definition and points to NetworkManager, which owns it.
    // The manager line still comes first, since the refusal is met while applying and not while
    // parsing the arguments.
    EXPECT_EQ(run.err, manager_Line("netplan") +
                           "orvel-netcfg: cannot apply the settings: " + manager_document +
                           ": the definition NM-0b3a7d2c-1f4e-4c2b-9a8d-5e6f7a8b9c0d matches every device "
                           "(match: {}), so a change there would change every device it matches; it is "
                           "NetworkManager's: change the device with NetworkManager\n");
    EXPECT_EQ(read_File(manager_document), document);
    // The case also rules out the tempting way round the refusal, a separate definition of eth0 in
    // a document of its own: the directory still lists the one file.
    EXPECT_EQ(list_Directory("/etc/netplan"),
              std::vector<std::string>{"90-NM-0b3a7d2c-1f4e-4c2b-9a8d-5e6f7a8b9c0d.yaml"});
    EXPECT_TRUE(get_Calls("netplan").empty());
}

TEST_F(Orvel_Netcfg, HelpExplainsAndChangesNothing)
{
    const Tool_Run run = run_Netcfg({"--help"});
    EXPECT_EQ(run.status, 0);
    // The usage line must be the very first text on standard output, hence the prefix test, while
    // the syntax of a setting may stand anywhere below it.
    EXPECT_EQ(run.out.rfind("Usage: orvel-netcfg [--interface NAME] [--json] [SETTING=VALUE...]\n", 0), 0u);
    EXPECT_NE(run.out.find("mode=dhcp|static"), std::string::npos);
    EXPECT_TRUE(list_Directory("/etc/netplan").empty());
    // Even a read has to find out which manager is in charge. Help needs no manager, so it must
    // not ask systemctl anything and must not generate a document as a read can.
    EXPECT_TRUE(get_Calls("systemctl").empty());
}

// With --json standard output holds one JSON object, whatever the run: a
// usage error's too, wherever "--json" stands (it is never taken as the
// value of another option), and the help text.
TEST_F(Orvel_Netcfg, JsonIsOneObjectWhateverTheRun)
{
    ASSERT_NO_FATAL_FAILURE(write_File(ifupdown_eth0_path, static_interface, 0644));
    // In the first four rows "--json" stands next to an option that lacks its value. It must be
    // recognised as an option of its own, so the error is the missing value and the report is
    // still JSON; taken as a value, it would give an interface named "--json" and plain text
    // output.
    struct Case {
        std::vector<std::string> args;
        const char* error;
    } cases[] = {
        {{"--interface", "--json"}, "--interface needs an interface name"},
        {{"--json", "-i"}, "-i needs an interface name"},
        {{"-i", "--json", "mode=dhcp"}, "-i needs an interface name"},
        {{"--wait", "--json", "mode=dhcp"}, "--wait needs seconds"},
        {{"--verbose", "--json"}, "unknown option \"--verbose\" (see --help)"},
        {{"speed=1000", "--json"}, "unknown setting \"speed=1000\" (see --help)"},
        {{"--interface", "a/b", "--json"}, "invalid interface name \"a/b\""},
        {{"netmask=255.255.0.255", "--json"},
         "invalid netmask \"255.255.0.255\": not a prefix length: the one bits must come first, as in "
         "255.255.255.0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        const Tool_Run run = run_Netcfg(c.args);
        EXPECT_EQ(run.status >> 8, 2);
        // The message goes to standard error in plain form with the tool's name in front, and into
        // the object without that name, so both kinds of reader get the same reason.
        EXPECT_EQ(run.err, std::string("orvel-netcfg: ") + c.error + "\n");
        Json report;
        ASSERT_NO_THROW(report = Json::parse(run.out)) << run.out;
        // The whole object is compared, so a further key would fail the row as well as a wrong
        // value. The status inside must agree with the exit code checked above.
        EXPECT_EQ(report, (Json{{"error", c.error}, {"status", 2}}));
    }
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--json", "--help"}, std::vector<std::string>{"-h", "--json"}}) {
        const Tool_Run run = run_Netcfg(args);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "");
        Json report;
        ASSERT_NO_THROW(report = Json::parse(run.out)) << run.out;
        ASSERT_TRUE(report.is_object());
        EXPECT_EQ(report.size(), 2u) << run.out;
        // The help text inside the object is compared with what a plain "--help" run prints, so
        // the two forms cannot drift apart and the text need not be repeated here.
        EXPECT_EQ(report["help"], run_Netcfg({"--help"}).out);
        EXPECT_EQ(report["status"], 0);
    }
    EXPECT_EQ(read_File(ifupdown_eth0_path), static_interface);
    EXPECT_TRUE(get_Calls("systemctl").empty());
    EXPECT_TRUE(get_Calls("nmcli").empty());
}

// ---- The interface asked ----

// A read shows what the file says of the interface: the manual method, IPv4
// disabled, an interface of IPv6 alone; never the live address (the board's
// eth0 has 192.0.2.10/24) as a configured one.
TEST_F(Orvel_Netcfg, ReadShowsWhatTheFileSays)
{
    const std::string uuid = "2f6c4a1e-8d3b-4c5e-9a7f-0b1c2d3e4f50";
    // The four rows reach two modes that cannot be asked for as settings: "manual" for an ifupdown
    // stanza that leaves the addresses to others, and "disabled" where IPv4 is off or the
    // interface has IPv6 entries alone. An IPv6 address such as 2001:db8::5/64 must not end up in
    // the address field.
    struct Case {
        const char* what;
        const char* path;
        const char* file;
        const char* manager;
        const char* mode;
    } cases[] = {
        {"ifupdown's manual method", interfaces_path, "auto eth0\niface eth0 inet manual\n", "ifupdown",
         "manual"},
        {"ifupdown, IPv6 alone", interfaces_path,
         "auto eth0\niface eth0 inet6 static\n    address 2001:db8::5/64\n", "ifupdown", "disabled"},
        {"netplan, IPv6 alone", netplan_path,
         "network:\n  ethernets:\n    eth0:\n      dhcp4: false\n      addresses: [\"2001:db8::5/64\"]\n",
         "netplan", "disabled"},
        {"NetworkManager, IPv4 disabled", profile_eth0_path, eth0_profile, "network manager", "disabled"},
    };
    // The client's answers are set once for the table although one row is about NetworkManager.
    // The rows for ifupdown and netplan must still find their own manager with these answers in
    // place.
    write_Text_File(path("nmcli.UUID,DEVICE,FILENAME.out"), uuid + ":eth0:" + profile_eth0_path + "\n");
    write_Text_File(path("nmcli.ipv4.method.out"), "ipv4.method:disabled\n");
    write_Text_File(path("nmcli.ipv4.addresses.out"), "ipv4.addresses:\n");
    write_Text_File(path("nmcli.ipv4.gateway.out"), "ipv4.gateway:\n");
    write_Text_File(path("nmcli.ipv4.dns.out"), "ipv4.dns:\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The three possible files are removed before each row, so the one written next is the
        // sole source. A missing file makes unlink fail, and that result is ignored on purpose.
        for (const char* file : {netplan_path, interfaces_path, profile_eth0_path})
            unlink(file);
        ASSERT_NO_FATAL_FAILURE(write_File(c.path, c.file));
        Tool_Run run = run_Netcfg({});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, manager_Line(c.manager));
        // The five configured values are empty while the live block shows the board's address.
        // This is the difference the case is about: filling the empty fields from the link would
        // present an address that no file contains.
        EXPECT_EQ(run.out, shown(c.mode, "", "", "", "", "") + shown_Live("192.0.2.10/24", "192.0.2.1"));
        run = run_Netcfg({"--json"});
        EXPECT_EQ(run.status, 0) << run.err;
        Json report;
        ASSERT_NO_THROW(report = Json::parse(run.out)) << run.out;
        EXPECT_EQ(report["configured"], (Json{{"mode", c.mode},
                                              {"address", ""},
                                              {"netmask", ""},
                                              {"gateway", ""},
                                              {"dns1", ""},
                                              {"dns2", ""}}));
        // The file must be the same after both reads, the plain one and the JSON one: showing
        // settings does not tidy or rewrite the source.
        EXPECT_EQ(read_File(c.path), c.file);
    }
}

// eth1 on DHCP while eth0 holds the default route: it shows none of eth0's
// values, and static alone would take eth0's address and gateway, so it is
// refused with the reason and the document stays as it was.
TEST_F(Orvel_Netcfg, AnotherInterfacesLiveValuesAreNeitherShownNorWritten)
{
    set_Answer("systemctl", "inactive\n");
    const char* const document = "network:\n  ethernets:\n    eth0:\n      dhcp4: true\n"
                                 "    eth1:\n      dhcp4: true\n";
    ASSERT_NO_FATAL_FAILURE(write_File(netplan_path, document));
    Tool_Run run = run_Netcfg_On("eth1");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(get_Shown(run.out, "mode"), "dhcp");
    EXPECT_EQ(get_Shown(run.out, "address"), "0.0.0.0");
    EXPECT_EQ(get_Shown(run.out, "netmask"), "255.255.255.255");
    EXPECT_EQ(get_Shown(run.out, "gateway"), "0.0.0.0");
    // eth0's own fallback stays.
    run = run_Netcfg_On("eth0");
    EXPECT_EQ(run.out, shown("dhcp", "192.0.2.10", "255.255.255.0", "192.0.2.1", "", "") +
                           shown_Live("192.0.2.10/24", "192.0.2.1"));

    run = run_Netcfg_Unverified("eth1", {"mode=static"});
    EXPECT_EQ(run.status >> 8, 1);
    EXPECT_EQ(
        get_Tool_Messages(run.err),
        "orvel-netcfg: cannot apply the settings: eth1 has no IPv4 address configured: a static setting "
        "needs an address and a netmask\n");
    // The dry run must reach the same verdict with the same reason, although it writes nothing
    // either way; otherwise it would promise a change that the real run refuses.
    run = run_Netcfg({"--interface", "eth1", "--dry-run", "mode=static"});
    EXPECT_EQ(run.status >> 8, 1);
    EXPECT_EQ(get_Tool_Messages(run.err),
              "orvel-netcfg: the change would be refused: eth1 has no IPv4 address configured: a static "
              "setting needs an address and a netmask\n");
    EXPECT_EQ(read_File(netplan_path), document);
    // The refusal comes from the tool's own reasoning, before netplan is called even to check a
    // document.
    EXPECT_TRUE(get_Calls("netplan").empty());
}

// eth1 holds the default route (a second link on the board); eth0 set
// static without a gateway gets none: neither eth1's gateway in its
// definition nor a gateway shown as its own.
TEST_F(Orvel_Netcfg, StaticWithoutGatewayTakesNoneOfAnotherInterface)
{
    set_Answer("systemctl", "inactive\n");
    // A veth pair gives the board a second Ethernet link without hardware; both ends are brought
    // up because one end has no carrier while the other is down. The last command moves the
    // default route to eth1, so the system has a gateway, but one that is not eth0's.
    int status =
        system("ip link add eth1 type veth peer name eth1-peer && ip addr add 198.51.100.2/24 dev eth1 "
               "&& ip link set eth1 up && ip link set eth1-peer up && "
               "ip route replace default via 198.51.100.1 dev eth1");
    ASSERT_EQ(status, 0);
    const char* const document = "network:\n  ethernets:\n    eth0:\n      dhcp4: true\n"
                                 "    eth1:\n      dhcp4: true\n";
    ASSERT_NO_FATAL_FAILURE(write_File(netplan_path, document));
    // Address and netmask are given and the gateway is left out on purpose. The result must be a
    // definition without a routes key, not one filled from whichever default route the system
    // happens to have.
    const Tool_Run run = run_Netcfg({"--json", "mode=static", "address=192.0.2.20", "netmask=255.255.255.0"});
    EXPECT_EQ(run.status, 0) << run.err;
    const std::string changed = "network:\n  ethernets:\n    eth0:\n      dhcp4: false\n      addresses:\n"
                                "        - 192.0.2.20/24\n    eth1:\n      dhcp4: true\n";
    EXPECT_EQ(read_File(netplan_path), changed);
    Json report;
    ASSERT_NO_THROW(report = Json::parse(run.out)) << run.out;
    EXPECT_EQ(report["configured"]["gateway"], "0.0.0.0");
    // Without a gateway the run can still be verified: the address is on eth0 and the list of
    // eth0's default routes is empty, which is exactly what was asked. A missing route must not
    // count as a failure here.
    EXPECT_EQ(report["verified"], true);
    EXPECT_EQ(report["live"]["default_routes"], Json::array());
    // Removing one end of a veth pair removes the other, and the routes through eth1 go with it.
    // This comes before the board's link is restored, so the default route set there meets no
    // leftover of this case.
    status = system("ip link del eth1");
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(restore_Board_Link());
}

// The module's own netplan document defines eth1 alone; ifupdown configures
// eth0 (as Debian's installer leaves it): ifupdown is eth0's manager, for
// reading and for a change, and the document stays as it was.
TEST_F(Orvel_Netcfg, ManagerIsTheOneInChargeOfTheInterfaceAsked)
{
    // The document exists but says nothing of eth0. Its presence alone must not make netplan the
    // manager, or the change below would add a second configuration of eth0 beside the one
    // ifupdown applies.
    const char* const document = "network:\n  ethernets:\n    eth1:\n      dhcp4: true\n";
    const char* const interfaces = "source /etc/network/interfaces.d/*\n\nauto lo\niface lo inet loopback\n\n"
                                   "allow-hotplug eth0\niface eth0 inet static\n    address 192.0.2.10/24\n"
                                   "    gateway 192.0.2.1\n";
    ASSERT_NO_FATAL_FAILURE(write_File(netplan_path, document));
    ASSERT_NO_FATAL_FAILURE(write_File(interfaces_path, interfaces, 0644));
    Tool_Run run = run_Netcfg({});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, manager_Line("ifupdown"));
    EXPECT_EQ(run.out, shown("static", "192.0.2.10", "255.255.255.0", "192.0.2.1", "", "") +
                           shown_Live("192.0.2.10/24", "192.0.2.1"));

    // One setting is changed in a file that also holds the loopback stanza, a source line and an
    // allow-hotplug line. The expected text differs from the original in the gateway line alone.
    run = run_Netcfg({"--no-wait", "gateway=192.0.2.254"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, manager_Line("ifupdown"));
    EXPECT_EQ(read_File(interfaces_path),
              "source /etc/network/interfaces.d/*\n\nauto lo\niface lo inet loopback\n\n"
              "allow-hotplug eth0\niface eth0 inet static\n    address 192.0.2.10/24\n"
              "    gateway 192.0.2.254\n");
    EXPECT_EQ(read_File(netplan_path), document);
    EXPECT_TRUE(get_Calls("netplan").empty());
    // The one restart belongs to the change; neither the read nor the choice of the manager
    // restarted anything. The netplan log is empty for the same interface, so the two managers are
    // not both set to work on it.
    EXPECT_EQ(get_Calls("systemctl"), (std::vector<Call>{{"restart", "networking.service"}}));
}

// ---- ifupdown files as installers and ifupdown's examples leave them ----

// Debian's installer declares eth0 in /etc/network/interfaces.
const char* const installer_interfaces = "source /etc/network/interfaces.d/*\n"
                                         "\n"
                                         "auto lo\n"
                                         "iface lo inet loopback\n"
                                         "\n"
                                         "allow-hotplug eth0\n"
                                         "iface eth0 inet dhcp\n"
                                         "# This is an autoconfigured IPv6 interface\n"
                                         "iface eth0 inet6 auto\n";

TEST_F(Orvel_Netcfg, InstallerFileIsShownAndChangedInPlace)
{
    ASSERT_NO_FATAL_FAILURE(write_File(interfaces_path, installer_interfaces, 0644));
    Tool_Run run = run_Netcfg({});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, manager_Line("ifupdown"));
    // The file has no address for DHCP, so the configured fields are empty. The live block has no
    // "(leased)" note because the board's starting address is a permanent one, whatever the file
    // says of DHCP.
    EXPECT_EQ(run.out, shown("dhcp", "", "", "", "", "") + shown_Live("192.0.2.10/24", "192.0.2.1"));

    run = run_Netcfg({"mode=static", "address=10.9.8.7", "netmask=255.255.255.0", "gateway=10.9.8.1"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, manager_Line("ifupdown"));
    EXPECT_EQ(run.out, shown("static", "10.9.8.7", "255.255.255.0", "10.9.8.1", "", "") +
                           shown_Live("10.9.8.7/24", "10.9.8.1"));
    EXPECT_TRUE(restore_Board_Link());
    // The expected text is derived from the original, so the case states the differences alone.
    // The new options go in front of the "# This" comment, that is, right after the inet line and
    // still inside its stanza; placed after the comment they would follow the inet6 stanza's
    // explanation.
    std::string expected = installer_interfaces;
    expected.insert(expected.find("# This"), "    address 10.9.8.7\n"
                                             "    netmask 255.255.255.0\n"
                                             "    gateway 10.9.8.1\n");
    // The text "inet dhcp" is nine characters long and occurs once, in eth0's IPv4 stanza. The
    // lines for lo and for inet6 stay as they are.
    expected.replace(expected.find("inet dhcp"), 9, "inet static");
    EXPECT_EQ(read_File(interfaces_path), expected);
    get_ifquery(interfaces_path);
    EXPECT_EQ(get_Calls("systemctl"), (std::vector<Call>{{"restart", "networking.service"}}));
    EXPECT_TRUE(list_Directory("/etc/netplan").empty());
    // The installer's file sources the interfaces.d directory, so a new file for eth0 there would
    // be read as a second definition. The change has to stay in the file that declares the
    // interface.
    EXPECT_TRUE(list_Directory("/etc/network/interfaces.d").empty());
}

// A setting that is not written ends the run with status 1, the setting, the
// file and the reason, before anything is applied; the file stays.
TEST_F(Orvel_Netcfg, RefusedSettingFailsWithItsReason)
{
    // Three different refusals: no IPv4 stanza to edit, a result that ifup itself rejects, and a
    // method the tool does not change. In the first row mode stands before address on the command
    // line, yet the address is the setting named. In the second, static without an address is
    // refused because ifup requires one, and its several error lines are joined with "; " into one
    // message.
    struct Case {
        const char* path;
        const char* file;
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {interfaces_path,
         "iface eth0 inet6 auto\n",
         {"mode=static", "address=10.9.8.7"},
         "orvel-netcfg: cannot set address: /etc/network/interfaces: no \"iface eth0 inet\" stanza; nothing "
         "was "
         "applied\n"},
        {ifupdown_eth0_path,
         "auto eth0\niface eth0 inet dhcp\n",
         {"mode=static"},
         "orvel-netcfg: cannot set mode: /etc/network/interfaces.d/eth0: ifup rejects the change: ifup: "
         "missing "
         "required variable: address; ifup: missing required configuration variables for interface "
         "eth0/inet; "
         "ifup: failed to bring up eth0; nothing was applied\n"},
        {ifupdown_eth0_path,
         "iface eth0 inet manual\n",
         {"mode=dhcp"},
         "orvel-netcfg: cannot set mode: /etc/network/interfaces.d/eth0: the \"iface eth0 inet\" stanza has "
         "the "
         "method \"manual\"; only static and dhcp are changed; nothing was applied\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        ASSERT_NO_FATAL_FAILURE(write_File(c.path, c.file, 0644));
        const Tool_Run run = run_Netcfg(c.args);
        EXPECT_EQ(run.status >> 8, 1);
        EXPECT_EQ(run.err, manager_Line("ifupdown") + c.message);
        EXPECT_EQ(read_File(c.path), c.file);
        // The rows use two different files. Without this removal the interfaces file of the first
        // row would still declare eth0 while the next rows test the file in interfaces.d.
        unlink(c.path);
    }
    // The logs are looked at once, after the rows: a refused setting must end the run before the
    // networking service is restarted, since a restart would interrupt the link for nothing.
    EXPECT_TRUE(get_Calls("systemctl").empty());
    EXPECT_TRUE(list_Directory("/etc/netplan").empty());
}

// A networking service that does not restart fails the run with what
// systemctl said; the file keeps the setting written before.
TEST_F(Orvel_Netcfg, FailedRestartFailsTheRun)
{
    ASSERT_NO_FATAL_FAILURE(write_File(ifupdown_eth0_path, static_interface, 0644));
    write_Text_File(path("systemctl.run"), "echo 'Job for networking.service failed.' >&2\nexit 1\n");
    const Tool_Run run = run_Netcfg({"gateway=192.0.2.254"});
    EXPECT_EQ(run.status >> 8, 1);
    EXPECT_EQ(run.err,
              manager_Line("ifupdown") +
                  "orvel-netcfg: cannot apply the settings: systemctl restart networking.service failed: "
                  "Job for networking.service failed.\n");
    // As with a failed netplan apply, the file is not rolled back: the new gateway is stored and
    // would take effect at the next successful restart. The single recorded call shows that the
    // restart is not tried again.
    EXPECT_NE(read_File(ifupdown_eth0_path).find("    gateway 192.0.2.254\n"), std::string::npos);
    EXPECT_EQ(get_Calls("systemctl"), (std::vector<Call>{{"restart", "networking.service"}}));
}

// The configurations an example shows: its paragraphs, cut at lines that
// hold only "#", uncommented when all their lines are comments, that start
// with a stanza.
std::vector<std::string> get_Example_Configurations(const std::string& text)
{
    std::vector<std::string> found;
    std::vector<std::string> block;
    // Ends the current paragraph: it decides whether the paragraph is commented out, strips the
    // comment signs if so, and keeps the result when it begins with a stanza. It works on the
    // enclosing function's variables by reference, so it can be called both at a separator and at
    // the end of the text.
    const auto flush = [&]() {
        // A paragraph counts as commented out when each of its lines starts with "#". A single
        // line without the sign makes it live text, and then its comments are kept as they are.
        // Indexing the first character relies on lines that are not empty, which holds because
        // blank lines act as separators and are not collected.
        const bool commented =
            std::all_of(block.begin(), block.end(), [](const std::string& line) { return line[0] == '#'; });
        std::string configuration;
        // "# " is cut as two characters and a bare "#" as one: "# iface eth0 inet dhcp" becomes
        // "iface eth0 inet dhcp", while "#" followed by a tab keeps the tab and so the option's
        // indentation.
        for (const std::string& line : block)
            configuration += !commented ? line : line.substr(line.rfind("# ", 0) == 0 ? 2 : 1);
        // The test for emptiness covers two separators in a row, where there is nothing to keep.
        // The stanza test drops paragraphs of prose, which look like commented configurations
        // until they are stripped.
        if (!block.empty() && starts_Stanza(configuration))
            found.push_back(configuration);
        // The paragraph is cleared whether it was kept or not; otherwise dropped prose would be
        // joined to the next configuration.
        block.clear();
    };
    for (const std::string& line : split_Lines(text)) {
        if (split_Words(line).empty() || line == "#\n")
            flush();
        else
            block.push_back(line);
    }
    // The last paragraph may have no separator after it, so it is closed here; without this call a
    // configuration at the end of the text would be lost.
    flush();
    return found;
}

// The interfaces a configuration declares with an inet stanza.
std::vector<std::string> get_Inet_Interfaces(const std::string& text)
{
    std::vector<std::string> names;
    for (const std::string& line : split_Lines(text)) {
        const std::vector<std::string> words = split_Words(line);
        // The size test comes first so that short lines are not indexed beyond their end. The
        // third word must be exactly "inet", which leaves out inet6 stanzas, and a name already
        // found is skipped, so an interface with two inet stanzas is tested once. The order of
        // first appearance is kept, and the expected table depends on it.
        if (words.size() >= 3 && words[0] == "iface" && words[2] == "inet" &&
            std::find(names.begin(), names.end(), words[1]) == names.end())
            names.push_back(words[1]);
    }
    return names;
}

// The fixture adds nothing to its base; it gives the tests on real files a suite name of their
// own, while the read, static and DHCP steps come from the base.
class Orvel_Netcfg_Real_Files : public Orvel_Netcfg_Ifupdown_Steps {};

// Every inet interface of the configurations that ifupdown's own examples
// show, and of shapes installers write: read, static, DHCP.
TEST_F(Orvel_Netcfg_Real_Files, EveryStepIsSoundOrRefused)
{
    struct Entry {
        std::string name;
        std::string text;
    };
    std::vector<Entry> entries;
    for (const char* example : {"network-interfaces", "bridge", "pattern-matching"}) {
        const std::string text = read_File(std::string("/usr/share/doc/ifupdown/examples/") + example);
        // The examples come from the installed package. An empty text stops the case with a hint,
        // because going on would give a shorter table and a confusing comparison.
        ASSERT_FALSE(text.empty()) << example << ": is ifupdown installed?";
        // The number counts the configurations found in one example, with or without an inet
        // interface. This is why the table has gaps: network-interfaces#3 is a configuration that
        // declares none, so the rows go from #2 to #4.
        int number = 0;
        for (const std::string& configuration : get_Example_Configurations(text))
            entries.push_back({std::string(example) + "#" + std::to_string(++number), configuration});
    }
    entries.push_back({"installer", installer_interfaces});
    entries.push_back({"dual stack A/N",
                       "auto eth0\niface eth0 inet static\n\taddress 192.168.1.10/24\n\tgateway 192.168.1.1\n"
                       "\niface eth0 inet6 static\n\taddress 2001:db8::10/64\n\tgateway 2001:db8::1\n"});
    entries.push_back(
        {"VLAN and bridge over eth0",
         "auto eth0\niface eth0 inet manual\n\nauto eth0.10\niface eth0.10 inet static\n"
         "    address 198.51.100.10\n    netmask 255.255.255.0\n\nauto br0\niface br0 inet dhcp\n"
         "    bridge_ports eth0\n"});

    std::string table;
    for (const Entry& entry : entries) {
        for (const std::string& interface_name : get_Inet_Interfaces(entry.text)) {
            SCOPED_TRACE(entry.name + " " + interface_name + ":\n" + entry.text);
            // The file is written again for each interface, not once for each entry, because the
            // steps for the interface before may have changed it.
            ASSERT_NO_FATAL_FAILURE(write_File(interfaces_path, entry.text, 0644));
            expect_Read(interfaces_path, interface_name);
            // The results are stored in two statements so that static surely runs before DHCP:
            // both work on the same file, and the DHCP step starts from what the static step left.
            const std::string static_step = run_Static_Step(interfaces_path, interface_name);
            const std::string dhcp_step = run_DHCP_Step(interfaces_path, interface_name);
            // The outcomes are gathered as text and compared once at the end, so a change in
            // behaviour shows as a difference over the whole table and a refusal that becomes an
            // acceptance is noticed as well as the reverse.
            table +=
                entry.name + " " + interface_name + ": static " + static_step + ", dhcp " + dhcp_step + "\n";
        }
    }
    // Refused: lo (loopback), a second inet stanza of eth0, a file with
    // stanzas ifupdown cannot read, and the manual method (bridge ports,
    // interfaces configured by other programs).
    EXPECT_EQ(table, "network-interfaces#1 lo: static refused, dhcp refused\n"
                     "network-interfaces#2 eth0: static accepted, dhcp accepted\n"
                     "network-interfaces#4 eth0: static refused, dhcp refused\n"
                     "network-interfaces#5 eth0: static accepted, dhcp accepted\n"
                     "network-interfaces#6 eth0: static accepted, dhcp accepted\n"
                     "network-interfaces#7 eth0: static accepted, dhcp accepted\n"
                     "network-interfaces#7 eth1: static accepted, dhcp accepted\n"
                     "network-interfaces#8 lan: static accepted, dhcp accepted\n"
                     "network-interfaces#8 internet: static accepted, dhcp accepted\n"
                     "network-interfaces#10 home: static refused, dhcp refused\n"
                     "network-interfaces#12 home: static refused, dhcp refused\n"
                     "network-interfaces#13 eth0: static refused, dhcp refused\n"
                     "network-interfaces#14 eth0: static refused, dhcp refused\n"
                     "bridge#1 br0: static accepted, dhcp accepted\n"
                     "pattern-matching#1 eth0: static accepted, dhcp accepted\n"
                     "pattern-matching#1 eth1: static accepted, dhcp accepted\n"
                     "pattern-matching#2 foo: static accepted, dhcp accepted\n"
                     "pattern-matching#4 bar: static accepted, dhcp accepted\n"
                     "installer lo: static refused, dhcp refused\n"
                     "installer eth0: static accepted, dhcp accepted\n"
                     "dual stack A/N eth0: static accepted, dhcp accepted\n"
                     "VLAN and bridge over eth0 eth0: static refused, dhcp refused\n"
                     "VLAN and bridge over eth0 eth0.10: static accepted, dhcp accepted\n"
                     "VLAN and bridge over eth0 br0: static accepted, dhcp accepted\n");
}

// ---- NetworkManager's own profiles ----

// Profiles the real client writes, with the ids NetworkManager, cloud-init
// and netplan give them.
class Orvel_Netcfg_Manager : public Orvel_Netcfg_Manager_Steps {};

// The profile NetworkManager has active on eth0 is changed, whatever its id,
// and no second profile is made beside it.
TEST_F(Orvel_Netcfg_Manager, ProfileInChargeIsChangedWhateverItsName)
{
    // The profile has an id that says nothing of eth0; its binding is the ifname setting. The tool
    // must find it by the UUID active on the device, which the call below puts in place, and not
    // by a name it expects.
    const std::string uuid = add_Profile("Wired connection 1", "ifname eth0");
    const std::string file = std::string(connections) + "Wired connection 1.nmconnection";
    set_Active(uuid);
    const Tool_Run run =
        run_Netcfg({"mode=static", "address=10.9.8.7", "netmask=255.255.255.0", "gateway=10.9.8.1"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(get_Key(read_File(file), "ipv4", "method"), "manual");
    EXPECT_EQ(get_Key(read_File(file), "ipv4", "address1"), "10.9.8.7/24,10.9.8.1");
    EXPECT_EQ(list_Directory(connections), std::vector<std::string>{"Wired connection 1.nmconnection"});
    EXPECT_EQ(get_Shown(run.out, "address"), "10.9.8.7");
    const std::vector<Call> calls = get_Calls("nmcli");
    // The profile is already the active one on eth0, so a reapply is enough to put the change on
    // the device. The next case covers a profile that is not active, where it would not be.
    EXPECT_NE(std::find(calls.begin(), calls.end(), Call{"device", "reapply", "eth0"}), calls.end());
}

// A stored profile bound to eth0 that is not the one active on it: with
// NetworkManager's external connection there (which it makes, under /run,
// when it takes over a device already configured) a reapply succeeds and
// applies that one, so nothing would change (seen on the emulated board);
// with none there a reapply fails. The run brings the profile up on eth0,
// which then is the one active.
TEST_F(Orvel_Netcfg_Manager, ProfileNotActiveIsBroughtUpOnTheDevice)
{
    const std::string uuid = add_Profile("Wired connection 1", "ifname eth0");
    const std::string file = std::string(connections) + "Wired connection 1.nmconnection";
    const std::string external = get_nmcli_Added("eth0", "ifname eth0 ipv4.method disabled");
    write_File("/run/NetworkManager/system-connections/eth0.nmconnection", external);
    const std::string external_uuid = get_Key(external, "connection", "uuid");
    // The first pass has the external connection active on eth0, the second has nothing active. In
    // both the stored profile must end up in force, so the same checks serve for both.
    for (const std::string& active : {"eth0 " + external_uuid + "\n", std::string()}) {
        SCOPED_TRACE("active: " + active);
        write_Text_File(path("nmcli.daemon"), active);
        std::filesystem::remove(path("nmcli.calls"));
        const Tool_Run run =
            run_Netcfg({"mode=static", "address=10.9.8.7", "netmask=255.255.255.0", "gateway=10.9.8.1"});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(get_Key(read_File(file), "ipv4", "address1"), "10.9.8.7/24,10.9.8.1");
        const std::vector<Call> calls = get_Calls("nmcli");
        EXPECT_NE(std::find(calls.begin(), calls.end(), Call{"connection", "up", uuid, "ifname", "eth0"}),
                  calls.end());
        // A reapply must not be made even in addition to the activation: it acts on the profile
        // that is active on the device, and that is not the one that was changed.
        EXPECT_EQ(std::find(calls.begin(), calls.end(), Call{"device", "reapply", "eth0"}), calls.end());
        // The record now names the stored profile, so the activation was carried out on eth0 and
        // not merely requested.
        EXPECT_EQ(read_File(path("nmcli.daemon")), "eth0 " + uuid + "\n");
    }
}

// eth0 runs a runtime profile on DHCP (as the initrd's default connection)
// beside a stored one bound to eth0 that NetworkManager does not start
// (autoconnect off, static): that one is not eth0's configuration. Neither
// a read nor a change takes it: the change is refused with the reason,
// nothing is modified or brought up, eth0 keeps its profile.
TEST_F(Orvel_Netcfg_Manager, RuntimeProfileInForceIsNotReplaced)
{
    const std::string runtime_file = "/run/NetworkManager/system-connections/default_connection.nmconnection";
    const std::string runtime = get_nmcli_Added("Wired Connection", "ifname eth0 ipv4.method auto");
    write_File(runtime_file, runtime);
    const std::string runtime_uuid = get_Key(runtime, "connection", "uuid");
    add_Profile("old",
                "ifname eth0 ipv4.method manual ipv4.addresses 192.0.2.50/24 connection.autoconnect no");
    const std::string old_file = std::string(connections) + "old.nmconnection";
    const std::string old_text = read_File(old_file);
    set_Active(runtime_uuid);

    const Tool_Run read = run_Netcfg({});
    EXPECT_EQ(read.out.find("192.0.2.50"), std::string::npos) << read.out;
    // A DNS server is the smallest change there is, and still it must be refused: writing it to
    // the stored profile and bringing that up would replace the whole running configuration,
    // address included.
    const Tool_Run run = run_Netcfg({"--no-wait", "dns1=4.4.4.4"});
    EXPECT_NE(run.status, 0) << run.out;
    // The message is searched for within the error output, and it has to name the running profile
    // by id, UUID and file, so that the user can tell which connection stands in the way.
    EXPECT_NE(run.err.find("eth0 runs the runtime profile Wired Connection (" + runtime_uuid + ", " +
                           runtime_file +
                           "), which a change of a stored profile would replace: nothing is "
                           "changed"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(read_File(old_file), old_text);
    EXPECT_EQ(read_File(runtime_file), runtime);
    for (const Call& call : get_Calls("nmcli")) {
        // The first two words identify the kind of call. A call with fewer words gives an empty
        // string, which matches none of the entries below and avoids reading beyond the vector.
        const std::string words = call.size() > 1 ? call[0] + " " + call[1] : "";
        // The client accepts shortened commands, so the modification is listed in both its short
        // and its full spelling. Calls that merely read are allowed.
        for (const char* changing :
             {"con mod", "connection modify", "connection up", "connection load", "device reapply"})
            EXPECT_NE(words, changing);
    }
    EXPECT_EQ(read_File(path("nmcli.daemon")), "eth0 " + runtime_uuid + "\n");
}

// A client call that fails fails the run, which names it; nothing is shown
// as if it had been done.
// ---- the fake managers' effect on the board's eth0 ----

// eth0's addresses and default routes as one line: "A/N[ lease]; via G".
std::string get_Live_eth0()
{
    Live_State::State state;
    std::string error;
    // A failed read returns its error as the text. The comparison in the caller then fails and
    // prints the reason, with no separate error path needed.
    if (!Live_State::read("eth0", &state, &error))
        return error;
    std::string text;
    for (const Live_State::Address& address : state.addresses)
        text += address.address + "/" + std::to_string(address.prefix_length) +
                (address.dynamic ? " lease" : "") + "; ";
    for (const Live_State::Route& route : state.default_routes)
        text += "via " + route.gateway + (route.dhcp ? " (dhcp)" : "") + "; ";
    return text;
}

// What each manager's apply puts on eth0, as the real one would: a static
// address alone and permanent with the default route through its gateway,
// or the peer's DHCP lease (a finite lifetime, its router; networkd and
// NetworkManager mark the lease's route, dhclient-script does not); with
// live.off a manager that brings nothing up.
TEST_F(Orvel_Netcfg_Manager, AnApplyPutsTheSettingsOnTheInterface)
{
    const std::vector<std::string> to_static = {"mode=static", "address=10.9.8.7", "netmask=255.255.255.0",
                                                "gateway=10.9.8.1"};
    const std::string static_live = "10.9.8.7/24; via 10.9.8.1; ";
    const std::string board_live = "192.0.2.10/24; via 192.0.2.1; ";
    // The rows differ in the route's DHCP mark alone: ifupdown's lease has a plain route, the
    // other two a marked one. The address carries the lease mark in each of them.
    struct Case {
        const char* manager;
        std::string lease_live;
    } cases[] = {
        {"netplan", "192.0.2.10/24 lease; via 192.0.2.1 (dhcp); "},
        {"ifupdown", "192.0.2.10/24 lease; via 192.0.2.1; "},
        {"network manager", "192.0.2.10/24 lease; via 192.0.2.1 (dhcp); "},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.manager);
        // What a row leaves behind has to go before the next one: the link's state, the switch
        // that stops managers from acting, the profiles, the record of active profiles, the
        // systemctl answer and both configuration files. Any of the files could otherwise make the
        // next run choose the wrong manager.
        ASSERT_TRUE(restore_Board_Link());
        unlink(path("live.off").c_str());
        for (const std::string& name : list_Directory(connections))
            unlink((connections + name).c_str());
        unlink(path("nmcli.daemon").c_str());
        unlink(path("systemctl.out").c_str());
        unlink(ifupdown_eth0_path);
        unlink(netplan_path);
        // The manager's name is a plain character pointer, so one side is made a std::string;
        // comparing two pointers would compare addresses and not text.
        if (row.manager == std::string("netplan")) {
            set_Answer("systemctl", "inactive\n");
        } else if (row.manager == std::string("ifupdown")) {
            ASSERT_NO_FATAL_FAILURE(write_File(ifupdown_eth0_path, dhcp_interface, 0644));
        } else {
            set_Active(add_Profile("Wired connection 1", "ifname eth0"));
        }
        Tool_Run run = run_Netcfg(to_static);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.err.find("Manager Type: " + std::string(row.manager)), std::string::npos) << run.err;
        EXPECT_EQ(get_Live_eth0(), static_live);
        // This run gives the interface its lease again, which is the state the failing run below
        // starts from and must leave untouched.
        ASSERT_EQ(run_Netcfg({"mode=dhcp"}).status, 0);
        EXPECT_EQ(get_Live_eth0(), row.lease_live);

        // A manager that does not bring the settings up fails the run, the
        // difference named, once the wait is over.
        write_Text_File(path("live.off"), "");
        // The wait is cut to one second because this run is bound to use all of it. The option and
        // its value go in front of the settings used by the first run.
        std::vector<std::string> waited = {"--wait", "1"};
        waited.insert(waited.end(), to_static.begin(), to_static.end());
        run = run_Netcfg(waited);
        EXPECT_EQ(run.status >> 8, 1);
        // The text is compared as a prefix up to the address eth0 still holds; what follows inside
        // the parentheses may vary.
        EXPECT_EQ(
            get_Tool_Messages(run.err).rfind("orvel-netcfg: after 1 s the live state is not what was "
                                             "asked: 10.9.8.7/24 is not on eth0 (it holds 192.0.2.10/24",
                                             0),
            0u)
            << run.err;
        // The leading line break ties the match to the start of a line. The output reports the
        // lease that is really there, not the static address that was asked for.
        EXPECT_NE(run.out.find("\nlive address: 192.0.2.10/24 (leased)\n"), std::string::npos) << run.out;
        EXPECT_EQ(get_Live_eth0(), row.lease_live);
    }
    EXPECT_TRUE(restore_Board_Link());
    EXPECT_EQ(get_Live_eth0(), board_live);
}

TEST_F(Orvel_Netcfg_Manager, FailingClientFailsTheRun)
{
    const std::string uuid = add_Profile("Wired connection 1", "ifname eth0");
    const std::string file = std::string(connections) + "Wired connection 1.nmconnection";
    const std::string before = read_File(file);
    set_Active(uuid);
    // The script fails for "con mod" alone and lets other calls go on, so the settings can still
    // be read and the failure falls on the modification.
    write_Text_File(path("nmcli.run"),
                    "[ \"$1\" = con ] && [ \"$2\" = mod ] || exit 0\n"
                    "echo 'Error: Failed to modify connection: Insufficient privileges' >&2\nexit 1\n");
    Tool_Run run = run_Netcfg({"mode=static", "address=10.9.8.7", "netmask=255.255.255.0"});
    EXPECT_EQ(run.status >> 8, 1);
    // The message repeats the command with its arguments in quotes. No gateway was given and the
    // profile has none, so the command passes an empty one, which is visible as ''.
    EXPECT_EQ(run.err,
              manager_Line("network manager") + "orvel-netcfg: cannot apply the settings: nmcli con mod '" +
                  uuid +
                  "' ipv4.method 'manual' ipv4.addresses '10.9.8.7/24' ipv4.gateway '' failed: Error: "
                  "Failed to modify connection: Insufficient privileges\n");
    EXPECT_EQ(read_File(file), before);

    // NetworkManager not running: no setting can be read.
    write_Text_File(path("nmcli.run"), "echo 'Error: NetworkManager is not running.' >&2\nexit 8\n");
    // Now the client fails at whatever it is asked, the listing included, so the run cannot even
    // find the profile. As with a document that cannot be read, the output has a placeholder and
    // the reason stands on standard error.
    run = run_Netcfg({});
    EXPECT_EQ(run.status >> 8, 1);
    EXPECT_NE(run.out.find("mode: (cannot be read)\n"), std::string::npos) << run.out;
    EXPECT_NE(
        run.err.find("orvel-netcfg: cannot read mode: nmcli -g UUID,DEVICE,FILENAME connection show failed: "
                     "Error: NetworkManager is not running.\n"),
        std::string::npos)
        << run.err;
    EXPECT_EQ(read_File(file), before);
}

// Profiles as NetworkManager, cloud-init, netplan and a bridge leave them,
// each active on eth0: read, static, DHCP. After each step either only the
// IPv4 method, addresses and gateway changed and the real client reads the
// file, or the step is refused with the client's reason and the file stays.
TEST_F(Orvel_Netcfg_Manager, RealProfilesEveryStepIsSoundOrRefused)
{
    const std::string mac = get_MAC();
    struct Entry {
        const char* id;
        std::string settings;
        const char* shown_address;
    } entries[] = {
        {"Wired connection 1", "ifname eth0", "192.0.2.10"},
        {"Wired connection 2", "ethernet.mac-address " + mac, "192.0.2.10"},
        {"cloud-init eth0",
         "ethernet.mac-address " + mac +
             " ipv4.method manual ipv4.addresses 192.0.2.50/24 ipv4.gateway 192.0.2.1 ipv4.dns 198.51.100.53 "
             "connection.autoconnect-priority 120",
         "192.0.2.50"},
        {"netplan-eth0", "ifname eth0 ipv6.method ignore ipv4.dns-search example.org", "192.0.2.10"},
        {"br0 port", "ifname eth0 slave-type bridge master br0", ""},
    };
    std::string table;
    for (const Entry& entry : entries) {
        SCOPED_TRACE(entry.id);
        // The profiles of the entry before are removed, so one profile at a time is stored and
        // active and there is no choice to make between several.
        for (const std::string& name : list_Directory(connections))
            unlink((connections + name).c_str());
        // Each profile read on the board as it starts (the steps before
        // changed the live address a DHCP profile shows).
        ASSERT_TRUE(restore_Board_Link());
        const std::string uuid = add_Profile(entry.id, entry.settings);
        const std::string file = std::string(connections) + entry.id + ".nmconnection";
        set_Active(uuid);

        const Tool_Run read = expect_Read(file, "eth0");
        // An empty expected address means that the entry makes no claim about it: the bridge port
        // has none of its own. Its mode is still recorded in the table.
        if (entry.shown_address[0] != '\0') {
            EXPECT_EQ(get_Shown(read.out, "address"), entry.shown_address);
        }
        table += std::string(entry.id) + ": read " + get_Shown(read.out, "mode") + ", static " +
                 run_Static_Step(file, uuid, "eth0") + ", dhcp " + run_DHCP_Step(file, uuid, "eth0") + "\n";
    }
    // A bridge port has no IPv4 settings of its own: the client refuses them.
    EXPECT_EQ(table, "Wired connection 1: read dhcp, static accepted, dhcp accepted\n"
                     "Wired connection 2: read dhcp, static accepted, dhcp accepted\n"
                     "cloud-init eth0: read static, static accepted, dhcp accepted\n"
                     "netplan-eth0: read dhcp, static accepted, dhcp accepted\n"
                     "br0 port: read static, static refused, dhcp refused\n");
}

// ---- netplan's own documents ----

// The ids of a document's ethernet definitions, in order, read from its
// text: the keys one level below "ethernets:".
std::vector<std::string> get_Ethernet_Ids(const std::string& text)
{
    std::vector<std::string> ids;
    // The largest value of size_t stands for "not inside an ethernets section", and in the second
    // variable for "no id seen yet". Real indents are small, so the marker cannot collide with
    // one.
    size_t section_indent = std::string::npos;
    size_t id_indent = std::string::npos;
    for (const std::string& line : split_Lines(text)) {
        const size_t indent = line.find_first_not_of(' ');
        // Blank lines and comments are skipped before the indent is used. A comment may stand at
        // any depth, and one at the left margin would otherwise end the section too early.
        if (indent == std::string::npos || line[indent] == '#' || line[indent] == '\n')
            continue;
        // Cuts the indent and the trailing spaces and line break. For "  ethernets:" the indent is
        // 2 and the last character is at position 11, so the length is 11 + 1 - 2 = 10, the length
        // of "ethernets:".
        const std::string body = line.substr(indent, line.find_last_not_of(" \n") + 1 - indent);
        // A line no deeper than the section's own key ends it. The same line is then looked at by
        // the next test, so it may open a new section at once.
        if (section_indent != std::string::npos && indent <= section_indent)
            section_indent = std::string::npos;
        if (section_indent == std::string::npos) {
            if (body == "ethernets:") {
                section_indent = indent;
                id_indent = std::string::npos;
            }
            continue;
        }
        // The first line inside the section sets the depth of the ids, whatever indentation the
        // document uses. With "ethernets:" at 2 and "eth0:" at 4, a line at 6 such as
        // "nameservers:" is deeper than the ids and is not taken for one.
        if (id_indent == std::string::npos)
            id_indent = indent;
        // The colon must be the last character, so an id whose definition follows on the same line
        // is not collected. The colon itself is cut from the name.
        if (indent == id_indent && body.back() == ':')
            ids.push_back(body.substr(0, body.size() - 1));
    }
    return ids;
}

// No members are added: the class names a suite of its own for tests on whole netplan documents
// and takes the read, static and DHCP steps from its base.
class Orvel_Netcfg_Netplan_Files : public Orvel_Netcfg_Netplan_Steps {};

// Every ethernet of netplan's shipped examples, and shapes that
// NetworkManager, cloud-init and people write: read, static, DHCP.
TEST_F(Orvel_Netcfg_Netplan_Files, EveryStepIsSoundOrRefused)
{
    struct Entry {
        std::string name;
        std::string text;
        std::vector<std::string> interfaces;
    };
    std::vector<Entry> entries;
    const std::string examples = "/usr/share/doc/netplan/examples";
    ASSERT_TRUE(exists(examples)) << "is netplan.io installed?";
    for (const std::string& file : list_Directory(examples)) {
        int status = -1;
        // With -f, zcat passes a file that is not compressed through unchanged, so the examples
        // can be read whether the package ships them compressed or plain.
        const std::string text = run_Command("zcat -f " + examples + "/" + file, &status);
        ASSERT_EQ(status, 0) << file;
        const std::vector<std::string> ids = get_Ethernet_Ids(text);
        // Documents without an Ethernet definition are left out, as they have no interface to
        // test. The name in the table is the file name up to its first dot, which drops both .yaml
        // and a further .gz.
        if (!ids.empty())
            entries.push_back({file.substr(0, file.find('.')), text, ids});
    }
    // A lower bound on what was collected: if the examples moved or the scan for ids stopped
    // finding them, the case ends here with a clear reason before the long comparison.
    ASSERT_GE(entries.size(), 10u);
    entries.push_back(
        {"90-NM-uuid",
         "network:\n  version: 2\n  ethernets:\n    NM-3f3c2d6e-1b7a-4a59-9a43-8d1f1b2a0c11:\n"
         "      renderer: NetworkManager\n      match:\n        name: \"eth0\"\n      dhcp4: true\n"
         "      wakeonlan: true\n      networkmanager:\n"
         "        uuid: \"3f3c2d6e-1b7a-4a59-9a43-8d1f1b2a0c11\"\n"
         "        name: \"Wired connection 1\"\n        passthrough:\n"
         "          ipv6.ip6-privacy: \"-1\"\n",
         {"eth0"}});
    entries.push_back(
        {"50-cloud-init",
         "# This file is generated from information provided by the datasource.\n"
         "network:\n    ethernets:\n        eth0:\n            dhcp4: true\n            match:\n"
         "                macaddress: 52:54:00:12:34:56\n            set-name: eth0\n"
         "    version: 2\n",
         {"eth0"}});
    // The id "id0" is not the name of a device: the definition reaches eth0 through its MAC
    // address and set-name. The interface asked for is therefore given by hand in this entry, not
    // scanned from the text.
    entries.push_back({"renamed by MAC",
                       "network:\n  version: 2\n  ethernets:\n    id0:\n      match:\n"
                       "        macaddress: \"52:54:00:12:34:56\"\n      set-name: eth0\n      dhcp4: true\n"
                       "      nameservers:\n        search: [example.org]\n",
                       {"eth0"}});
    // NetworkManager's definition of a profile bound to no device.
    entries.push_back(
        {"90-NM-uuid match-all",
         "network:\n  version: 2\n  ethernets:\n    NM-0b3a7d2c-1f4e-4c2b-9a8d-5e6f7a8b9c0d:\n"
         "      renderer: NetworkManager\n      match: {}\n      dhcp4: true\n      networkmanager:\n"
         "        uuid: \"0b3a7d2c-1f4e-4c2b-9a8d-5e6f7a8b9c0d\"\n        name: \"Wired connection 1\"\n",
         {"eth0"}});
    entries.push_back({"name pattern",
                       "network:\n  version: 2\n  ethernets:\n    all-eth:\n      match:\n"
                       "        name: \"eth*\"\n      dhcp4: true\n",
                       {"eth0"}});
    // Comments at several places, flow style lists, a second address and more than two name
    // servers: a change has to cope with each of these. The commented dhcp4 and gateway4 lines
    // must not be taken for settings.
    entries.push_back({"installer with notes",
                       "# This is the network config written by 'subiquity'\n"
                       "network:\n  ethernets:\n    eth0:\n      # dhcp4: true\n"
                       "      addresses: [192.0.2.10/24, 10.1.1.1/8]   # the office address\n"
                       "      #gateway4: 192.0.2.254\n"
                       "      nameservers: {addresses: [1.1.1.1, 8.8.8.8, 9.9.9.9, \"2001:db8::53\"]}\n"
                       "      routes: [{to: default, via: 192.0.2.1}]  # the firewall\n  version: 2\n",
                       {"eth0"}});
    entries.push_back({"VLAN on eth0 with the default route",
                       "network:\n  version: 2\n  ethernets:\n    eth0:\n      dhcp4: false\n  vlans:\n"
                       "    eth0.10:\n      id: 10\n      link: eth0\n      addresses: [198.51.100.10/24]\n"
                       "      routes:\n        - to: default\n          via: 198.51.100.1\n",
                       {"eth0"}});
    entries.push_back({"second NIC with the default route",
                       "network:\n  version: 2\n  ethernets:\n    eth0:\n      dhcp4: true\n    eth1:\n"
                       "      addresses: [192.0.2.5/24]\n      routes: [{to: 0.0.0.0/0, via: 192.0.2.1}]\n",
                       {"eth0"}});

    std::string table;
    for (const Entry& entry : entries) {
        for (const std::string& interface_name : entry.interfaces) {
            SCOPED_TRACE(entry.name + " " + interface_name + ":\n" + entry.text);
            // The document is restored for each interface, since the steps before may have
            // rewritten it, and entries such as bonding_router have six interfaces in one text.
            ASSERT_NO_FATAL_FAILURE(write_File(netplan_path, entry.text));
            const std::string read = read_Step(netplan_path, interface_name);
            const std::string static_step = run_Static_Step(netplan_path, interface_name);
            // The static and the DHCP outcome are independent: a second default route is refused
            // for static, but DHCP writes none, so "source_routing ens3" and the entries with the
            // route on another interface refuse the first step and accept the second. Ports of a
            // bond or a bridge refuse both.
            const std::string dhcp_step = run_DHCP_Step(netplan_path, interface_name);
            table += entry.name + " " + interface_name + ": read " + read + ", static " + static_step +
                     ", dhcp " + dhcp_step + "\n";
        }
    }
    // Refused: a change beside another definition's default route, on a
    // port of a bond or a bridge, to a definition that matches every device
    // or a pattern, and an id that netplan applies by MAC address or a
    // pattern.
    EXPECT_EQ(
        table,
        "bonding_router enp1s0: read static, static refused (enp1s0 is a port of the bond bond-wan: its "
        "IPv4 settings belong on bond-wan), dhcp refused (enp1s0 is a port of the bond bond-wan: its "
        "IPv4 settings belong on bond-wan)\n"
        "bonding_router enp2s0: read static, static refused (enp2s0 is a port of the bond bond-lan: its "
        "IPv4 settings belong on bond-lan), dhcp refused (enp2s0 is a port of the bond bond-lan: its "
        "IPv4 settings belong on bond-lan)\n"
        "bonding_router enp3s0: read static, static refused (enp3s0 is a port of the bond bond-lan: its "
        "IPv4 settings belong on bond-lan), dhcp refused (enp3s0 is a port of the bond bond-lan: its "
        "IPv4 settings belong on bond-lan)\n"
        "bonding_router enp4s0: read static, static refused (enp4s0 is a port of the bond bond-wan: its "
        "IPv4 settings belong on bond-wan), dhcp refused (enp4s0 is a port of the bond bond-wan: its "
        "IPv4 settings belong on bond-wan)\n"
        "bonding_router enp5s0: read static, static refused (enp5s0 is a port of the bond "
        "bond-conntrack: its IPv4 settings belong on bond-conntrack), dhcp refused (enp5s0 is a port of "
        "the bond bond-conntrack: its IPv4 settings belong on bond-conntrack)\n"
        "bonding_router enp6s0: read static, static refused (enp6s0 is a port of the bond "
        "bond-conntrack: its IPv4 settings belong on bond-conntrack), dhcp refused (enp6s0 is a port of "
        "the bond bond-conntrack: its IPv4 settings belong on bond-conntrack)\n"
        "bridge enp3s0: read static, static refused (enp3s0 is a port of the bridge br0: its IPv4 "
        "settings belong on br0), dhcp refused (enp3s0 is a port of the bridge br0: its IPv4 settings "
        "belong on br0)\n"
        "bridge_vlan enp0s25: read dhcp, static accepted, dhcp accepted\n"
        "dhcp enp3s0: read dhcp, static accepted, dhcp accepted\n"
        "dhcp_wired8021x enp3s0: read dhcp, static accepted, dhcp accepted\n"
        "direct_connect_gateway eth0: read static, static accepted, dhcp accepted\n"
        "direct_connect_gateway_ipv6 eth0: read disabled, static accepted, dhcp accepted\n"
        "infiniband ib0: read refused, static refused (the definition ib0 matches devices by its match "
        "or set-name, not by the name ib0), dhcp refused (the definition ib0 matches devices by its "
        "match or set-name, not by the name ib0)\n"
        "ipv6_tunnel eth0: read static, static accepted, dhcp accepted\n"
        "loopback_interface lo: read static, static accepted, dhcp accepted\n"
        "offload ens1: read static, static accepted, dhcp accepted\n"
        "openvswitch eth0: read static, static refused (eth0 is a port of the bridge ovs0: its IPv4 "
        "settings belong on ovs0), dhcp refused (eth0 is a port of the bridge ovs0: its IPv4 settings "
        "belong on ovs0)\n"
        "route_metric enred: read dhcp, static accepted, dhcp accepted\n"
        "route_metric engreen: read dhcp, static accepted, dhcp accepted\n"
        "source_routing ens3: read static, static refused (ens5 holds the IPv4 default route already), "
        "dhcp accepted\n"
        "source_routing ens5: read static, static accepted, dhcp accepted\n"
        "sriov eno1: read static, static accepted, dhcp accepted\n"
        "sriov enp1s16f1: read static, static accepted, dhcp accepted\n"
        "sriov vf1: read refused, static refused (the definition vf1 matches devices by its match or "
        "set-name, not by the name vf1), dhcp refused (the definition vf1 matches devices by its match "
        "or set-name, not by the name vf1)\n"
        "sriov_vlan eno1: read static, static accepted, dhcp accepted\n"
        "sriov_vlan enp1s16f1: read static, static accepted, dhcp accepted\n"
        "static enp3s0: read static, static accepted, dhcp accepted\n"
        "static_multiaddress enp3s0: read static, static accepted, dhcp accepted\n"
        "static_singlenic_multiip_multigateway eno1: read static, static accepted, dhcp accepted\n"
        "vlan mainif: read static, static accepted, dhcp accepted\n"
        "vxlan lo: read static, static accepted, dhcp accepted\n"
        "windows_dhcp_server enp3s0: read dhcp, static accepted, dhcp accepted\n"
        "90-NM-uuid eth0: read dhcp, static accepted, dhcp accepted\n"
        "50-cloud-init eth0: read dhcp, static accepted, dhcp accepted\n"
        "renamed by MAC eth0: read dhcp, static accepted, dhcp accepted\n"
        "90-NM-uuid match-all eth0: read dhcp, static refused (the definition "
        "NM-0b3a7d2c-1f4e-4c2b-9a8d-5e6f7a8b9c0d matches every device (match: {}), so a change there "
        "would change every device it matches; it is NetworkManager's: change the device with "
        "NetworkManager), dhcp accepted\n"
        "name pattern eth0: read dhcp, static refused (the definition all-eth matches eth0 by the name "
        "pattern eth*, so a change there would change every device it matches), dhcp accepted\n"
        "installer with notes eth0: read static, static accepted, dhcp accepted\n"
        "VLAN on eth0 with the default route eth0: read static, static refused (eth0.10 holds the IPv4 "
        "default route already), dhcp accepted\n"
        "second NIC with the default route eth0: read dhcp, static refused (eth1 holds the IPv4 default "
        "route already), dhcp accepted\n");
}

// ---- standard output: the results alone, every write of them checked ----

class Orvel_Netcfg_Output : public Orvel_Netcfg {
protected:
    void set_Up_Case() override
    {
        ASSERT_NO_FATAL_FAILURE(write_File(ifupdown_eth0_path, static_interface, 0644));
        // The FIFO is made once for each case and reused by its runs; mkfifo fails when the path
        // exists, so this cannot be moved into the function that starts a run.
        ASSERT_EQ(mkfifo(path("out.fifo").c_str(), 0600), 0);
    }

    // orvel-netcfg with the arguments, its standard output on /dev/full or
    // on a pipe whose reader has gone, as after "| head -1" once head has
    // ended: a FIFO held open for reading and writing, opened for writing,
    // and its reading end closed before orvel-netcfg starts.
    Tool_Run run_Netcfg_Into(const std::vector<std::string>& args, bool reader_gone)
    {
        // Each argument is put in single quotes for the shell, which keeps spaces and signs such
        // as "|" literal. An argument that itself holds a single quote would end the quoting
        // early, so the cases must not use one.
        std::string command = ORVEL_NETCFG_PATH;
        for (const std::string& arg : args)
            command += " '" + arg + "'";
        // /dev/full accepts being opened and fails each write with "No space left on device", so a
        // full disk can be tried without filling one.
        if (!reader_gone)
            return run_Tool(command + " >/dev/full", dir);
        const std::string fifo = path("out.fifo");
        // Opening a FIFO for writing alone waits for a reader. Descriptor 3, open for both, serves
        // as that reader until 4 is open and is then closed, so the write end exists without any
        // reader and a write to it fails with "Broken pipe". The tool gets it as standard output,
        // and its extra copy of 4 is closed.
        return run_Tool("exec 3<>" + fifo + " 4>" + fifo + " 3<&-; " + command + " >&4 4>&-", dir);
    }
};

// The first line a reader gets is a result, not a log line.
TEST_F(Orvel_Netcfg_Output, StandardOutputHoldsTheResultsAlone)
{
    const Tool_Run run = run_Netcfg({});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, shown("static", "192.0.2.10", "255.255.255.0", "192.0.2.1", "", "") +
                           shown_Live("192.0.2.10/24", "192.0.2.1"));
    EXPECT_EQ(run.err, manager_Line("ifupdown"));
    // Standard error is discarded, so the line that arrives can have come from standard output
    // alone. The status is not checked: a shell pipeline reports that of its last command, which
    // is head's and not the tool's.
    const Tool_Run first = run_Tool(std::string(ORVEL_NETCFG_PATH) + " 2>/dev/null | head -1", dir);
    EXPECT_EQ(first.out, "interface: eth0\n");
}

// A full disk or a reader that has gone fails the run with the reason, never
// with SIGPIPE; a change made before stays made, and the message says so.
TEST_F(Orvel_Netcfg_Output, FailedWriteOfTheResultsFailsTheRun)
{
    const std::string failed = "orvel-netcfg: cannot write to standard output: ";
    const std::string full = "No space left on device";
    const std::string gone = "Broken pipe";
    // Three kinds of run meet both kinds of failure. The help rows expect no manager line, since
    // help asks for no manager. In the change rows the file afterwards is the DHCP one and the
    // message says that the settings were applied: the output fails after the work is done, and a
    // bare error would suggest that nothing had happened.
    struct Case {
        const char* name;
        std::vector<std::string> args;
        bool reader_gone; // else /dev/full
        std::string err;
        const char* file; // the interface's file afterwards
    } cases[] = {
        {"settings, full disk", {}, false, manager_Line("ifupdown") + failed + full + "\n", static_interface},
        {"settings, reader gone",
         {},
         true,
         manager_Line("ifupdown") + failed + gone + "\n",
         static_interface},
        {"help, full disk", {"--help"}, false, failed + full + "\n", static_interface},
        {"help, reader gone", {"--help"}, true, failed + gone + "\n", static_interface},
        {"change, full disk",
         {"mode=dhcp"},
         false,
         manager_Line("ifupdown") + failed + full + " (the settings were applied)\n",
         dhcp_interface},
        {"change, reader gone",
         {"mode=dhcp"},
         true,
         manager_Line("ifupdown") + failed + gone + " (the settings were applied)\n",
         dhcp_interface},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The change rows leave a DHCP file behind, so the static one is written again before each
        // run and the file check at the end of a row speaks for that row alone.
        ASSERT_NO_FATAL_FAILURE(write_File(ifupdown_eth0_path, static_interface, 0644));
        const Tool_Run run = run_Netcfg_Into(c.args, c.reader_gone);
        // A run ended by SIGPIPE would not give 1 here: killed directly it has wait status 13, and
        // 13 >> 8 is 0; reported through a shell it is 141. The tool has to see the failed write
        // itself and exit with 1, and the full status is printed to tell these apart.
        EXPECT_EQ(run.status >> 8, 1) << "wait status " << run.status;
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(read_File(ifupdown_eth0_path), c.file);
    }
}

} // namespace
