/*
 * Pins down how a launch link is split into its parts and the exact message given when it is
 * refused. The table tests feed links to parseLaunchUrl, which gives either a LaunchUrl or an
 * error with a message, and each row runs under a SCOPED_TRACE so a failure shows its row. The
 * password is located separately by passwordSpan, which works on the raw link text. Either outcome
 * of the parse can be passed to launchJson, whose output is compared as text.
 */
#include "app/launch_url.hpp"

#include <gtest/gtest.h>

namespace {

using vt::app::LaunchUrl;
using vt::app::parseLaunchUrl;

struct Good {
    const char* name;
    const char* text;
    LaunchUrl want;
};

TEST(LaunchUrl, ReadsEachPartOfAServerLink) {
    // The last @ ends the login part and the first colon in it splits user from password; escapes
    // are decoded after that. So bob:se:cr%40t@h gives user bob, password se:cr@t and host h. The
    // scheme is lower-cased while the host keeps its case, and a path of just "/" comes out empty.
    const Good cases[] = {
        {"sftp with user, port and path",
         "sftp://alice@files.example:2222/srv/data",
         {"sftp", "files.example", 2222, "alice", "", "/srv/data"}},
        {"default ports by scheme", "ftp://files.example", {"ftp", "files.example", 21, "", "", ""}},
        {"ftps keeps port 21", "ftps://files.example/", {"ftps", "files.example", 21, "", "", ""}},
        {"sftp default port", "SFTP://Host.Example", {"sftp", "Host.Example", 22, "", "", ""}},
        {"password after the first colon", "ftp://bob:se:cr%40t@h/", {"ftp", "h", 21, "bob", "se:cr@t", ""}},
        {"unescaped @ in the password", "ftp://bob:p@ss@h", {"ftp", "h", 21, "bob", "p@ss", ""}},
        {"escaped user and path",
         "sftp://a%20b@h/My%20Files/%C3%A9",
         {"sftp", "h", 22, "a b", "", "/My Files/\xC3\xA9"}},
        {"IPv6 literal with port", "sftp://u@[::1]:2200/tmp", {"sftp", "::1", 2200, "u", "", "/tmp"}},
        {"query and fragment dropped", "ftp://h/pub?x=1#top", {"ftp", "h", 21, "", "", "/pub"}},
        {"empty password is no password", "ftp://bob:@h", {"ftp", "h", 21, "bob", "", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = parseLaunchUrl(c.text);
        // Ends the test at the first link that does not parse, because the checks below read
        // through got.
        ASSERT_TRUE(got) << got.error().message;
        EXPECT_EQ(got->protocol, c.want.protocol);
        EXPECT_EQ(got->host, c.want.host);
        EXPECT_EQ(got->port, c.want.port);
        EXPECT_EQ(got->user, c.want.user);
        EXPECT_EQ(got->password, c.want.password);
        EXPECT_EQ(got->path, c.want.path);
    }
}

TEST(LaunchUrl, RefusesWhatCannotBeOpenedWithoutQuotingIt) {
    struct Bad {
        const char* text;
        const char* error;
    };
    // Ports 0 and 65536 lie just outside the accepted range, and 21x has a digit prefix that must
    // not be taken as 21. The escapes %4 and %2 are cut short, while %0A and %00 are well formed
    // but decode to control characters.
    const Bad cases[] = {
        {"files.example", "not a link: it needs ftp://, ftps:// or sftp://"},
        {"http://u:hunter2@h/",
         "links of this kind cannot be opened: only ftp://, ftps:// and sftp:// links can"},
        {"sftp:h/path", "the link has no server: it must read sftp://host"},
        {"sftp://u:hunter2@/x", "the link names no host"},
        {"ftp://u:hunter2@h:0/", "the link's port is not a number from 1 to 65535"},
        {"ftp://u:hunter2@h:65536/", "the link's port is not a number from 1 to 65535"},
        {"ftp://u:hunter2@h:21x/", "the link's port is not a number from 1 to 65535"},
        {"ftp://h a/", "the link's host name holds characters no host name has"},
        {"sftp://[::1/", "the link's IPv6 address has no closing ]"},
        {"sftp://[::1]x/", "the link has text after its IPv6 address"},
        // Decoded CR LF would end an FTP command line and start another.
        {"ftp://u%0D%0APASS%20x@h/",
         "the user name in the link holds a control character or a broken % escape"},
        {"ftp://u:hunter2%0A@h/", "the password in the link holds a control character or a broken % escape"},
        {"ftp://u:hunter2%4@h/", "the password in the link holds a control character or a broken % escape"},
        {"ftp://h/a%0D%0ADELE%20b", "the path in the link holds a control character or a broken % escape"},
        {"ftp://h/a%2", "the path in the link holds a control character or a broken % escape"},
        {"ftp://h/a%00b", "the path in the link holds a control character or a broken % escape"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto got = parseLaunchUrl(c.text);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().message, c.error);
        // Holds even if a table row is edited to expect a message that quotes the password.
        EXPECT_EQ(got.error().message.find("hunter2"), std::string::npos);
    }
}

TEST(LaunchUrl, FindsThePasswordToBlankOnTheCommandLine) {
    struct Case {
        const char* text;
        const char* password;  // nullptr: none to blank
    };
    // Only the part before the first slash after the host counts, so the colon and @ in /p:q@r and
    // /x:y@z are ignored. An empty password gives no span.
    const Case cases[] = {
        {"sftp://u:hunter2@h:22/p:q@r", "hunter2"},
        {"ftp://u:p@ss@h/", "p@ss"},
        {"ftp://u:@h/", nullptr},
        {"ftp://u@h/x:y@z", nullptr},
        {"ftp://h:21", nullptr},
        {"not a link", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::string_view text = c.text;
        auto span = vt::app::passwordSpan(text);
        if (!c.password) {
            EXPECT_FALSE(span);
            continue;
        }
        ASSERT_TRUE(span);
        EXPECT_EQ(text.substr(span->first, span->second), c.password);
    }
}

// Comparing the dumped text fixes the order of the fields as well as their values. A failed parse
// yields the error alone, with no empty fields beside it.
TEST(LaunchUrl, HandsThePageTheFieldsOrTheError) {
    EXPECT_EQ(vt::app::launchJson(parseLaunchUrl("sftp://u:pw@h:2/x")).dump(),
              R"({"protocol":"sftp","host":"h","port":2,"user":"u","password":"pw","path":"/x"})");
    EXPECT_EQ(vt::app::launchJson(parseLaunchUrl("sftp://")).dump(), R"({"error":"the link names no host"})");
}

}  // namespace
