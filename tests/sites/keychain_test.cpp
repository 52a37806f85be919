// Site passwords against a real Secret Service (gnome-keyring), and the site
// commands as the page calls them. Run inside tests/servers/with-keyring.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/events.hpp"
#include "core/wire_parse.hpp"
#include "platform/folders.hpp"
#include "service/app_state.hpp"
#include "service/commands/registrars.hpp"
#include "service/dispatcher.hpp"
#include "sites/password_store.hpp"
#include "sites/site_store.hpp"
#include "support/server_process.hpp"

namespace vt {
namespace {

namespace fs = std::filesystem;

// Output of a shell command (the keychain as another tool sees it).
std::string shell(const std::string& cmd) {
    // Only standard output is collected, and the exit status is dropped, so callers judge a
    // command by what it printed. A shell that cannot be started gives the same empty string as a
    // command that prints nothing.
    std::string out;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    ::pclose(p);
    return out;
}

// Ids in the tests are plain letters, digits and dashes: safe to quote.
std::string lookupWithTool(const std::string& service, const std::string& id) {
    // A missing entry prints nothing, so the tests compare with "" to show that an entry is gone.
    return shell("secret-tool lookup service '" + service + "' account 'site:" + id + "' 2>/dev/null");
}
// printf '%s' adds no line end, so the stored password is exactly the one given. The label differs
// on purpose from the application's: the entry has to be found by service and account alone.
void storeWithTool(const std::string& service, const std::string& id, const std::string& password) {
    shell("printf '%s' '" + password + "' | secret-tool store --label=other-tool service '" + service +
          "' account 'site:" + id + "'");
}

class NullEvents : public EventSink {
public:
    void emit(const std::string&, const Json&) override {}
};

// Gives each test a home folder, a dispatcher with the site commands and a list of ids to clean
// up. The keyring itself is shared between the tests, so whatever a test stores under an id must
// have that id in ids_.
class Keychain : public ::testing::Test {
protected:
    // Skipping here also skips the test's body, while TearDown still runs and finds no ids. The
    // home folder is optional so that a skipped test does not create one.
    void SetUp() override {
        if (const char* k = std::getenv("VT_TEST_KEYRING"); !k || std::string(k) != "1")
            GTEST_SKIP() << "needs the throw-away keyring: run under tests/servers/with-keyring";
        home_.emplace();
        registerSiteCommands(dispatcher_);
    }
    void TearDown() override {
        // Results are ignored because a test may have removed its password already, or never
        // stored one.
        for (const auto& id : ids_) (void)removeSitePassword(id);
    }

    // A site id no other test (or earlier run) uses, removed at the end.
    std::string newId() {
        // The count starts again with each test, so the first id is always "t", the process id and
        // "-0". It is free again only because TearDown removed the entry of the test before.
        std::string id = "t" + std::to_string(::getpid()) + "-" + std::to_string(ids_.size());
        ids_.push_back(id);
        return id;
    }

    // Suits only commands that answer before the dispatcher's call returns: the callback writes to
    // a local variable, and nothing here waits for it. A missing answer becomes the error "no
    // reply".
    Reply call(const std::string& name, Json args) {
        std::optional<Reply> reply;
        EXPECT_TRUE(dispatcher_.call(name, std::move(args), [&](Reply r) { reply = std::move(r); }));
        if (!reply) return fail("no reply");
        return *reply;
    }
    // Takes raw text because some bad input cannot be built as a Json value, such as an object
    // with the key "port" twice. Text that fails to parse gets its own error, which no expected
    // message matches.
    Reply callText(const std::string& name, const std::string& argsText) {
        auto args = parseWireJson(argsText);
        if (!args) return fail("bad test input: " + args.error().message);
        return call(name, std::move(*args));
    }

    // Leaves out the user, protocol and key path, so that loading the list shows the defaults
    // filled in.
    Json siteJson(const std::string& id, bool savePassword) {
        return Json{
            {"id", id}, {"name", "n"}, {"host", "127.0.0.1"}, {"port", 21}, {"savePassword", savePassword}};
    }

    fs::path sitesFile() { return fs::path(*platform::appDataDir()) / "sites.json"; }

    std::optional<test::TempHome> home_;
    AppState state_;
    NullEvents events_;
    // Must stay below state_ and events_: members are initialised in the order of their
    // declaration, and the dispatcher is given both. Functions posted to it run at once, on the
    // thread that posts them.
    Dispatcher dispatcher_{state_, events_, [](std::function<void()> f) { f(); }, 1};
    std::vector<std::string> ids_;
};

TEST_F(Keychain, StoredPasswordReadsBackAndReplacesTheOldOne) {
    const std::string id = newId();
    // The explicit lengths matter for the embedded NUL: without the 10, the string would end after
    // "nul". The other length, 14, counts UTF-8 bytes, two for the accented letter and four for
    // the emoji. The empty password comes last, so it has to replace an existing one.
    const std::vector<std::string> passwords = {"first", std::string("caf\xc3\xa9 \xf0\x9f\x98\x80 \" '", 14),
                                                std::string("nul\0inside", 10), ""};
    for (const auto& pw : passwords) {
        ASSERT_TRUE(setSitePassword(id, pw));
        auto read = readSitePassword(id);
        ASSERT_TRUE(read) << read.error().message;
        ASSERT_TRUE(read->has_value());
        EXPECT_EQ(**read, pw);
        auto has = hasSitePassword(id);
        ASSERT_TRUE(has) << has.error().message;
        EXPECT_TRUE(*has) << "an empty password still counts as saved";
    }
    // One entry, under the current label, found by service and account.
    ASSERT_TRUE(setSitePassword(id, "seen-by-others"));
    // Five passwords were written under this id, and the other tool sees the last one.
    EXPECT_EQ(lookupWithTool("Vintrel FTP", id), "seen-by-others");
}

TEST_F(Keychain, NeverStoredIsNoPasswordAndRemovingItSucceeds) {
    const std::string id = newId();
    // A read has three outcomes: an error, success without a value when nothing is saved, and
    // success with the password, which may be empty.
    auto read = readSitePassword(id);
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_FALSE(read->has_value());
    EXPECT_EQ(*hasSitePassword(id), false);
    EXPECT_TRUE(removeSitePassword(id));
}

TEST_F(Keychain, EntryWrittenByAnotherToolIsFound) {
    const std::string id = newId();
    storeWithTool("Vintrel FTP", id, "from-the-tool");
    auto read = readSitePassword(id);
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(read->value_or("<none>"), "from-the-tool");
    // Overwrites an entry that the application did not create. The lookup after the removal would
    // still find a password if this had added a second entry beside the first.
    ASSERT_TRUE(setSitePassword(id, "replaced"));
    EXPECT_EQ(lookupWithTool("Vintrel FTP", id), "replaced");
    ASSERT_TRUE(removeSitePassword(id));
    EXPECT_EQ(lookupWithTool("Vintrel FTP", id), "");
}

TEST_F(Keychain, LegacyPasswordMovesOnFirstRead) {
    const std::string id = newId();
    storeWithTool("Skellan FTP", id, "legacy-pw");
    // Asking whether a password exists is enough to move it, no read of the password is needed.
    // The lookups below therefore come before readSitePassword, so that the move can be put down
    // to this call.
    auto has = hasSitePassword(id);
    ASSERT_TRUE(has) << has.error().message;
    EXPECT_TRUE(*has);
    EXPECT_EQ(lookupWithTool("Skellan FTP", id), "") << "the legacy entry is deleted once moved";
    EXPECT_EQ(lookupWithTool("Vintrel FTP", id), "legacy-pw");
    auto read = readSitePassword(id);
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(read->value_or("<none>"), "legacy-pw");
}

TEST_F(Keychain, RemovalDeletesLegacyAndCurrentEntries) {
    const std::string id = newId();
    ASSERT_TRUE(setSitePassword(id, "current"));
    // Stored behind the application's back, so that both services hold an entry for the same id.
    // No read comes before the removal, since a read can itself move a legacy entry.
    storeWithTool("Skellan FTP", id, "legacy");
    ASSERT_TRUE(removeSitePassword(id));
    EXPECT_EQ(lookupWithTool("Vintrel FTP", id), "");
    EXPECT_EQ(lookupWithTool("Skellan FTP", id), "");
    // A legacy entry left behind would come back here as the saved password.
    EXPECT_FALSE(readSitePassword(id)->has_value());
}

TEST_F(Keychain, LengthLimitsAreCheckedBeforeTheStore) {
    const std::string id = newId();
    const std::string emoji = "\xf0\x9f\x98\x80";  // two UTF-16 code units
    std::string pairs;
    // 640 emoji of two units each make 1280 UTF-16 units, or 2560 bytes, exactly the limit. One
    // more "x" makes 2562 bytes and is refused.
    for (int i = 0; i < 640; ++i) pairs += emoji;
    const std::string tooLong =
        "Could not save the password in the system keychain: Attribute 'password encoded as UTF-16' is "
        "longer "
        "than platform limit of 2560 chars";
    std::string twoByte;  // 2560 UTF-8 bytes, but 1280 UTF-16 units
    for (int i = 0; i < 1280; ++i) twoByte += "\xc3\xa9";
    // The limit applies to the UTF-16 form, two bytes a unit, although the message speaks of
    // chars. So 1280 letters fit and 1281 do not, and neither the UTF-8 size nor the number of
    // characters decides.
    struct Case {
        std::string password;
        bool stored;
    };
    for (const auto& c : {Case{std::string(1280, 'x'), true}, Case{std::string(1281, 'x'), false},
                          Case{pairs, true}, Case{pairs + "x", false}, Case{twoByte, true}}) {
        auto st = setSitePassword(id, c.password);
        if (c.stored) {
            ASSERT_TRUE(st) << st.error().message;
            EXPECT_EQ(readSitePassword(id)->value_or(""), c.password);
        } else {
            ASSERT_FALSE(st);
            EXPECT_EQ(st.error().message, tooLong);
        }
    }

    // The account name: "site:" plus the id, at most 513 bytes.
    const std::string longId(509, 'i'), okId(508, 'i');
    const std::string userTooLong = "Attribute 'user' is longer than platform limit of 513 chars";
    // All four operations refuse the long id with the same bare text, without the "Could not save"
    // prefix that the password limit has.
    EXPECT_EQ(setSitePassword(longId, "pw").error().message, userTooLong);
    EXPECT_EQ(readSitePassword(longId).error().message, userTooLong);
    EXPECT_EQ(hasSitePassword(longId).error().message, userTooLong);
    EXPECT_EQ(removeSitePassword(longId).error().message, userTooLong);
    // This id does not come from newId, so it has to be listed by hand for TearDown. Listing it
    // before the store means it is cleaned up whatever the check below says.
    ids_.push_back(okId);
    EXPECT_TRUE(setSitePassword(okId, "pw"));
}

TEST_F(Keychain, PasswordCommandsReadTheirArguments) {
    const std::string id = newId();
    auto set = call("set_site_password", Json{{"id", id}, {"password", "pw"}});
    ASSERT_TRUE(set) << set.error().message;
    EXPECT_EQ(*set, Json(nullptr));
    EXPECT_EQ(*call("has_site_password", Json{{"id", id}}), Json(true));
    EXPECT_EQ(*call("has_site_password", Json{{"id", newId()}}), Json(false));

    // The commands run while this list is built; the loop afterwards only compares. The expected
    // texts name the argument and the command first, then the reason.
    const std::vector<std::pair<Reply, std::string>> bad = {
        {call("set_site_password", Json{{"id", id}}),
         "invalid args `password` for command `set_site_password`: command set_site_password missing "
         "required key "
         "password"},
        {call("set_site_password", Json{{"id", 5}, {"password", "x"}}),
         "invalid args `id` for command `set_site_password`: invalid type: integer `5`, expected a string"},
        {call("has_site_password", Json::object()),
         "invalid args `id` for command `has_site_password`: command has_site_password missing required key "
         "id"},
    };
    for (const auto& [reply, text] : bad) {
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error().message, text);
    }
}

TEST_F(Keychain, SaveSitesRemovesPasswordsOfDroppedSitesOnly) {
    // All four ids get a password in the keychain, whatever their site entries say. They differ in
    // the two saves: "kept" is ticked in both, "dropped" is missing from the second, "unticked"
    // loses its tick, and "fresh" appears only in the second, without a tick.
    const std::string kept = newId(), dropped = newId(), unticked = newId(), fresh = newId();
    for (const auto& id : {kept, dropped, unticked, fresh}) ASSERT_TRUE(setSitePassword(id, "pw-" + id));
    // The first save sets the list that the second is compared with. A password goes only if its
    // site was in that old list and is now gone or unticked.
    ASSERT_TRUE(call("save_sites", Json{{"sites", Json::array({siteJson(kept, true), siteJson(dropped, true),
                                                               siteJson(unticked, true)})}}));

    // `fresh` is new to the list: its password is not the save's business.
    auto saved =
        call("save_sites", Json{{"sites", Json::array({siteJson(kept, true), siteJson(unticked, false),
                                                       siteJson(fresh, false)})}});
    ASSERT_TRUE(saved) << saved.error().message;
    EXPECT_EQ(*call("has_site_password", Json{{"id", kept}}), Json(true));
    EXPECT_EQ(*call("has_site_password", Json{{"id", dropped}}), Json(false));
    EXPECT_EQ(*call("has_site_password", Json{{"id", unticked}}), Json(false));
    EXPECT_EQ(*call("has_site_password", Json{{"id", fresh}}), Json(true));

    auto loaded = call("load_sites", Json::object());
    ASSERT_TRUE(loaded) << loaded.error().message;
    ASSERT_EQ(loaded->size(), 3u);
    // The list comes back in the order it was saved, so index 1 is the unticked site.
    EXPECT_EQ((*loaded)[1]["id"], unticked);
    EXPECT_EQ((*loaded)[1]["user"], "") << "defaults are explicit";
    EXPECT_EQ((*loaded)[1]["keyPath"], Json(nullptr));
}

TEST_F(Keychain, SaveOverACorruptFileRemovesNoPassword) {
    const std::string id = newId();
    ASSERT_TRUE(setSitePassword(id, "pw"));
    // One file is JSON cut off before its end, the other has bytes that are not UTF-8. Both must
    // make loading fail rather than give an empty list.
    for (const std::string& corrupt : {"[{\"id\":\"" + id + "\"", std::string("\xff\xfe")}) {
        test::writeFile(sitesFile(), corrupt);
        auto loaded = call("load_sites", Json::object());
        ASSERT_FALSE(loaded);
        // An empty list normally drops every site. Here the old list cannot be read, so there is
        // no telling which sites were dropped, and the password must stay while the file is
        // replaced.
        auto saved = call("save_sites", Json{{"sites", Json::array()}});
        ASSERT_TRUE(saved) << saved.error().message;
        EXPECT_EQ(test::readFile(sitesFile()), "[]");
        EXPECT_EQ(*call("has_site_password", Json{{"id", id}}), Json(true));
    }
}

TEST_F(Keychain, BadSiteListIsRefusedAndChangesNothing) {
    const std::string id = newId();
    ASSERT_TRUE(setSitePassword(id, "pw"));
    ASSERT_TRUE(call("save_sites", Json{{"sites", Json::array({siteJson(id, true)})}}));
    // The exact bytes are kept, so that even a rewrite with the same meaning but another layout
    // would be noticed.
    const std::string before = test::readFile(sitesFile());
    // The site is ticked in the saved list and unticked here. If a refused save were still applied
    // in part, the password would vanish and the check in the loop would catch it. The text stops
    // inside the object so that each case can add its own bad field.
    const std::string head = R"({"sites":[{"id":")" + id + R"(","name":"n","host":"h","savePassword":false,)";
    const std::string err = "invalid args `sites` for command `save_sites`: ";
    // Covers wrong types, a port above the 65535 that a u16 holds, a repeated key, a protocol in
    // the wrong case and missing fields. The error names the cause, and each one has to stop the
    // whole save.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {head + R"("port":"21"}]})", err + "invalid type: string \"21\", expected u16"},
        {head + R"("port":70000}]})", err + "invalid value: integer `70000`, expected u16"},
        {head + R"("port":21,"port":22}]})", err + "duplicate field `port`"},
        {head + R"("port":21,"protocol":"FTP"}]})",
         err + "unknown variant `FTP`, expected one of `ftp`, `ftps`, `sftp`"},
        {head + R"("port":21,"keyPath":5}]})", err + "invalid type: integer `5`, expected a string"},
        {R"({"sites":[{"id":"x"}]})", err + "missing field `name`"},
        {R"({"sites":{}})", err + "invalid type: map, expected a sequence"},
        {R"({})", err + "command save_sites missing required key sites"},
    };
    for (const auto& [args, text] : cases) {
        auto reply = callText("save_sites", args);
        ASSERT_FALSE(reply) << args;
        EXPECT_EQ(reply.error().message, text);
        EXPECT_EQ(test::readFile(sitesFile()), before) << args;
        EXPECT_EQ(*call("has_site_password", Json{{"id", id}}), Json(true)) << args;
    }
}

// A sentinel password goes through every site command and its failures; it
// must not show up in sites.json, in any reply or error text, or anywhere in
// the process's output or the user's folders.
TEST_F(Keychain, PasswordAppearsNowhereButTheKeychain) {
    const std::string id = newId();
    const std::string sentinel = "S3ntinel-" + std::to_string(::getpid()) + "-pw";
    std::vector<std::string> texts;
    // Keeps what a caller would see, the reply or the error text, for the search below.
    auto keep = [&](const Reply& r) { texts.push_back(r ? r->dump() : r.error().message); };

    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    keep(call("set_site_password", Json{{"id", id}, {"password", sentinel}}));
    keep(call("save_sites", Json{{"sites", Json::array({siteJson(id, true)})}}));
    keep(call("load_sites", Json::object()));
    keep(call("has_site_password", Json{{"id", id}}));
    // Three calls fail, each for another reason: the account name is too long at 605 bytes, the
    // password exceeds 1280 units, and the password is a number. The first two carry the sentinel,
    // so their error texts could repeat it.
    keep(call("set_site_password", Json{{"id", std::string(600, 'x')}, {"password", sentinel}}));
    keep(call("set_site_password", Json{{"id", id}, {"password", sentinel + std::string(1300, 'x')}}));
    keep(call("set_site_password", Json{{"id", id}, {"password", 5}}));
    auto read = readSitePassword(id);
    // The password itself is not added: it is the sentinel, and the search would find it.
    texts.push_back(read ? "read ok" : read.error().message);
    std::string out = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();

    // Checked before the searches, because finding no trace proves something only if the password
    // was really stored. It also shows that the refused calls left the stored one alone.
    ASSERT_TRUE(read && read->has_value());
    EXPECT_EQ(**read, sentinel) << "the keychain does hold it";
    EXPECT_EQ(out.find(sentinel), std::string::npos) << out;
    for (const auto& t : texts) EXPECT_EQ(t.find(sentinel), std::string::npos) << t;
    for (const auto& e : fs::recursive_directory_iterator(home_->path())) {
        if (!e.is_regular_file()) continue;
        EXPECT_EQ(test::readFile(e.path()).find(sentinel), std::string::npos) << e.path();
    }
}

}  // namespace
}  // namespace vt

namespace vt {
namespace {

// A keyring the user leaves locked is unreachable, not empty: a read must not
// pass for "no password saved". Locking would disturb the tests sharing the
// keyring, so this runs itself again inside a keyring of its own.
TEST(LockedKeychain, IsReportedAsUnreachable) {
    // The variable tells the two runs apart. The outer run only starts the inner one and reads its
    // output, so it never locks the keyring it shares with other tests.
    if (!std::getenv("VT_LOCKED_KEYRING_CHILD")) {
        if (const char* k = std::getenv("VT_TEST_KEYRING"); !k || std::string(k) != "1")
            GTEST_SKIP() << "needs the throw-away keyring: run under tests/servers/with-keyring";
        std::string self = fs::read_symlink("/proc/self/exe").string();
        // The variables of the outer keyring are removed so that the inner run does not inherit
        // them. Error output is merged in, so a failure of the inner run can be read in the outer
        // one's message.
        std::string out = shell("env -u VT_TEST_KEYRING -u VT_TEST_KEYRING_BUS VT_LOCKED_KEYRING_CHILD=1 '" +
                                test::sourcePath("tests/servers/with-keyring") + "' '" + self +
                                "' --gtest_filter=LockedKeychain.* 2>&1");
        // Asks for one passed test, not just for the absence of failures: if the inner test were
        // skipped or the filter matched nothing, Google Test would report 0 tests passed.
        EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
        return;
    }
    test::TempHome home;
    // Stored while the keyring is still open, so that there is an entry the later calls cannot
    // reach.
    ASSERT_TRUE(setSitePassword("locked", "pw"));
    shell(
        "gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets --method "
        "org.freedesktop.Secret.Service.Lock \"['/org/freedesktop/secrets/collection/login']\" >/dev/null");
    const std::string locked = "Couldn't access platform secure storage: Cannot ";
    EXPECT_EQ(readSitePassword("locked").error().message,
              "Could not read the saved password from the system keychain: " + locked +
                  "read an item in a locked collection");
    // Both calls give the same text, so a locked keyring is an error here too and not a plain
    // "no".
    EXPECT_EQ(hasSitePassword("locked").error().message, readSitePassword("locked").error().message);
    EXPECT_EQ(setSitePassword("locked", "pw2").error().message,
              "Could not save the password in the system keychain: " + locked +
                  "create an item in a locked collection");
    EXPECT_EQ(removeSitePassword("locked").error().message,
              "Could not remove the saved password from the system keychain: " + locked +
                  "delete an item in a locked collection");
}

}  // namespace
}  // namespace vt
