/*
 * Checks how Tried_Edit::undo takes a tried change back out of a file that may have been edited
 * since. Each table row gives the text before the change, the text as tried and the text now. The
 * first test expects the old lines back with later edits kept, and the second expects a refusal.
 * Both build most interface-file rows from two shared texts.
 */
#include "tried_edit.h"

#include <gtest/gtest.h>

namespace {

const std::string before = "auto eth0\n"
                           "iface eth0 inet static\n"
                           "    address 192.0.2.10\n"
                           "    netmask 255.255.255.0\n"
                           "    gateway 192.0.2.1\n"
                           "\n"
                           "auto eth2\n"
                           "iface eth2 inet dhcp\n";
// Differs from before in the address line alone, .10 becoming .20, so that is the one line an undo
// has to turn back.
const std::string tried = "auto eth0\n"
                          "iface eth0 inet static\n"
                          "    address 192.0.2.20\n"
                          "    netmask 255.255.255.0\n"
                          "    gateway 192.0.2.1\n"
                          "\n"
                          "auto eth2\n"
                          "iface eth2 inet dhcp\n";

// Changes the first match only. Without a match the text comes back as it was, so a mistyped
// pattern quietly turns a row into a different case.
std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    const size_t at = text.find(from);
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

TEST(Tried_Edit, OthersChangesStayAndTheTriedLinesGoBack)
{
    struct Case {
        const char* name;
        std::string before, tried, current, expected;
    };
    // In the row with x, the change added x and someone later added e: undoing drops x and keeps
    // e.
    const Case cases[] = {
        {"as tried", before, tried, tried, before},
        {"another stanza edited", before, tried, replaced(tried, "eth2 inet dhcp", "eth2 inet manual"),
         replaced(before, "eth2 inet dhcp", "eth2 inet manual")},
        {"lines added before and after", before, tried, "# kept\n" + tried + "source /etc/x\n",
         "# kept\n" + before + "source /etc/x\n"},
        {"lines added at the file's start", "a\nb\n", "a\nB\n", "new\na\nB\n", "new\na\nb\n"},
        {"the first line changed", "a\n", "b\n", "z\nb\n", "z\na\n"},
        {"a line the change added", "a\nb\nc\nd\n", "a\nb\nx\nc\nd\n", "a\nb\nx\nc\nd\ne\n",
         "a\nb\nc\nd\ne\n"},
        {"no final line feed", "a\nb", "a\nc", "z\na\nc", "z\na\nb"},
        {"CR LF lines", "a\r\nb\r\nc\r\n", "a\r\nB\r\nc\r\n", "a\r\nB\r\nc\r\nd\r\n", "a\r\nb\r\nc\r\nd\r\n"},
        {"nothing was tried", before, before, "other\n", "other\n"},
        {"the lines beside it changed", before, tried,
         replaced(replaced(tried, "netmask 255.255.255.0", "netmask 255.0.0.0"), "auto eth0\n",
                  "allow-hotplug eth0\n"),
         replaced(replaced(before, "netmask 255.255.255.0", "netmask 255.0.0.0"), "auto eth0\n",
                  "allow-hotplug eth0\n")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string undone;
        // Stops the test on a refusal, since undone would then hold no result to compare.
        ASSERT_TRUE(Tried_Edit::undo(c.before, c.tried, c.current, &undone));
        EXPECT_EQ(undone, c.expected);
    }
}

TEST(Tried_Edit, ChangesItCannotTellApartAreRefused)
{
    struct Case {
        const char* name;
        std::string before, tried, current;
    };
    // With B in two places, nothing shows which one the change made.
    const Case cases[] = {
        {"the tried line changed again", before, tried, replaced(tried, "192.0.2.20", "192.0.2.30")},
        {"the tried lines removed", before, tried, "auto eth2\niface eth2 inet dhcp\n"},
        {"the tried lines twice", "a\nb\n", "a\nB\n", "a\nB\nz\na\nB\n"},
        {"a file emptied", "a\n", "", "x\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A preset value shows that a refusal leaves the output string alone.
        std::string undone = "untouched";
        EXPECT_FALSE(Tried_Edit::undo(c.before, c.tried, c.current, &undone));
        EXPECT_EQ(undone, "untouched");
    }
}

} // namespace
