// orvel-netcfg on ifupdown's files: a run changes all of its settings or
// none.
#include "orvel_netcfg_test_util.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

using namespace orvel_netcfg_test;

class Orvel_Netcfg_Ifupdown : public Orvel_Netcfg {
protected:
    void set_Up_Case() override { set_Answer("systemctl", "inactive\n"); }
};

// A setting refused after others were accepted leaves the file as it was:
// the address taken before the netmask is not written either, and nothing
// is restarted.
TEST_F(Orvel_Netcfg_Ifupdown, RefusedSettingWritesNoneOfTheRun)
{
    // The gateway is refused beside a command that adds a default route.
    const std::string text = "auto lo\niface lo inet loopback\n\nauto eth0\niface eth0 inet static\n"
                             "    address 192.0.2.10/24\n    post-up ip route add default via 192.0.2.1\n";
    ASSERT_NO_FATAL_FAILURE(write_File(interfaces_path, text, 0644));
    const Tool_Run run = run_Netcfg_Unverified("eth0", {"address=10.9.8.7", "gateway=10.9.8.1"});
    EXPECT_EQ(run.status >> 8, 1);
    const std::string messages = get_Tool_Messages(run.err);
    EXPECT_EQ(messages.rfind("orvel-netcfg: cannot set gateway: ", 0), 0u) << messages;
    EXPECT_NE(messages.find("; nothing was applied (taken before it: address)\n"), std::string::npos)
        << messages;
    EXPECT_EQ(read_File(interfaces_path), text);
    const std::vector<Call> calls = get_Calls("systemctl");
    EXPECT_EQ(std::count(calls.begin(), calls.end(), Call{"restart", "networking.service"}), 0);

    // Accepted, every setting of the run is written at once.
    const std::string plain = "auto lo\niface lo inet loopback\n\nauto eth0\niface eth0 inet static\n"
                              "    address 192.0.2.10/24\n    gateway 192.0.2.1\n";
    ASSERT_NO_FATAL_FAILURE(write_File(interfaces_path, plain, 0644));
    const Tool_Run changed = run_Netcfg_Unverified("eth0", {"address=10.9.8.7", "gateway=10.9.8.1"});
    EXPECT_EQ(changed.status, 0) << changed.err;
    EXPECT_EQ(read_File(interfaces_path),
              "auto lo\niface lo inet loopback\n\nauto eth0\niface eth0 inet static\n"
              "    address 10.9.8.7/24\n    gateway 10.9.8.1\n");
}

} // namespace
