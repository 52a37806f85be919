// The six local commands, called as the page calls them, on a tree each test
// builds in a temporary folder.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "core/json_text.hpp"
#include "core/utf8.hpp"
#include "core/wire_parse.hpp"
#include "host_test_support.hpp"
#include "local/local_fs.hpp"
#include "platform/folders.hpp"
#include "service/commands/registrars.hpp"

namespace vt {
namespace {

// Runs the local file commands against real files and checks replies, exact error texts and what
// is left on disk. Each test gets a fresh fixture object, whose constructor registers the commands
// on the dispatcher of `h`, while `tmp` holds the tree that the helpers fill. A request enters as
// a built Json value through `call` or as text through `callText`, which parses it first and so
// can also carry duplicate keys and escaped bytes; both end in `h.run`. Listing replies are taken
// apart by `byName` or `names`, and `exists` looks at the disk directly. The `Folders` test uses
// no fixture and works by changing the process environment.
class LocalCommands : public ::testing::Test {
protected:
    // Members are initialised before this body runs, although they are declared further down, so
    // the dispatcher in `h` exists by the time the commands are registered.
    LocalCommands() { registerLocalCommands(h.dispatcher); }

    // Text that does not parse marks the test as failed but still runs the command, with null in
    // place of the arguments, so the reply that follows is not a result of the text given.
    Reply callText(const std::string& cmd, std::string_view argsText) {
        auto args = parseWireJson(argsText);
        EXPECT_TRUE(args.has_value()) << argsText;
        return h.run(cmd, args ? *args : Json());
    }
    Reply call(const std::string& cmd, Json args) { return h.run(cmd, std::move(args)); }

    // The stream is a temporary: it is flushed and closed at the end of the statement, so the next
    // line of a test can rely on the content. An existing file is emptied first, and binary mode
    // keeps the bytes as given.
    void writeFile(const std::string& path, std::string_view content = "") {
        std::ofstream(path, std::ios::binary) << content;
    }
    // ASSERT_EQ returns from this helper only. After a failed mkdir the test is marked as failed
    // but carries on with its next line.
    void makeDir(const std::string& path) { ASSERT_EQ(mkdir(path.c_str(), 0755), 0) << path; }
    // The target is stored as text and need not exist, which is how the tests get dangling and
    // looping links. A relative target is resolved from the folder holding the link, not from the
    // working directory.
    void link(const std::string& target, const std::string& at) {
        ASSERT_EQ(symlink(target.c_str(), at.c_str()), 0);
    }
    static bool exists(const std::string& path) {
        struct stat st;
        // lstat does not follow links, so a dangling link counts as existing, and a removed link
        // counts as gone even while its target is still there. The delete tests depend on both.
        return lstat(path.c_str(), &st) == 0;
    }
    // Entries of a listing reply as name -> entry.
    static std::map<std::string, Json> byName(const Json& listing) {
        std::map<std::string, Json> out;
        // The key is the display name, so entries shown alike would collapse into one, with the
        // later one winning. A test that compares the map's size needs distinct display names.
        for (const auto& e : listing["entries"]) out[e["name"].get<std::string>()] = e;
        return out;
    }
    static std::vector<std::string> names(const Json& listing) {
        std::vector<std::string> out;
        // Keeps the order of the reply, which `byName` loses because a map sorts its keys. The
        // ordering tests have to use this one.
        for (const auto& e : listing["entries"]) out.push_back(e["name"]);
        return out;
    }

    test::Harness h;
    test::TempDir tmp;
};

::testing::Environment* const kHome = ::testing::AddGlobalTestEnvironment(new test::PrivateHome);

TEST_F(LocalCommands, MalformedArgumentsFailBeforeAnythingRuns) {
    // An absent key and a key holding null give different reasons, and keys match by exact case,
    // so `Path` counts as missing. For `{"to":1,"from":2}` the error names `from`: arguments are
    // checked in the command's order, not in the order of the text.
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"local_list", "{}",
         "invalid args `path` for command `local_list`: command local_list missing required key path"},
        {"local_list", "null",
         "invalid args `path` for command `local_list`: command local_list missing required key path"},
        {"local_list", R"({"path":null})",
         "invalid args `path` for command `local_list`: invalid type: null, expected a string"},
        {"local_list", R"({"path":5})",
         "invalid args `path` for command `local_list`: invalid type: integer `5`, expected a string"},
        {"local_list", R"({"path":"/","path":"/"})",
         "invalid args `path` for command `local_list`: duplicate field `path`"},
        {"local_mkdir", R"({"path":true})",
         "invalid args `path` for command `local_mkdir`: invalid type: boolean `true`, expected a string"},
        {"local_delete", R"({"path":{"p":"/"}})",
         "invalid args `path` for command `local_delete`: invalid type: map, expected a string"},
        {"local_delete", R"({"Path":"/tmp"})",
         "invalid args `path` for command `local_delete`: command local_delete missing required key path"},
        {"local_rename", R"({"to":"x"})",
         "invalid args `from` for command `local_rename`: command local_rename missing required key from"},
        {"local_rename", R"({"to":1,"from":2})",
         "invalid args `from` for command `local_rename`: invalid type: integer `2`, expected a string"},
        {"local_rename", R"({"from":"x"})",
         "invalid args `to` for command `local_rename`: command local_rename missing required key to"},
        {"local_join", R"({"dir":1.5,"name":[]})",
         "invalid args `dir` for command `local_join`: invalid type: floating point `1.5`, expected a "
         "string"},
        {"local_join", R"({"dir":"/","name":["x"]})",
         "invalid args `name` for command `local_join`: invalid type: sequence, expected a string"},
    };
    for (const auto& [cmd, args, error] : cases) {
        auto r = callText(cmd, args);
        // This has to stop the test, because `error()` on the next line may only be read from a
        // failed reply.
        ASSERT_FALSE(r.has_value()) << cmd << " " << args;
        EXPECT_EQ(r.error().message, error);
    }
    // Bad arguments change nothing on disk, even where the good part names a path.
    writeFile(tmp / "keep");
    // The source is a real file and only the target is bad, so a rename that acted before reading
    // both arguments would show up in the check below.
    EXPECT_FALSE(call("local_rename", Json{{"from", tmp / "keep"}, {"to", nullptr}}).has_value());
    // `/` binds tighter than `+`, so the path is built first and the text becomes
    // `{"path":"<tmp>/keep","path":"/"}`. The repeated key refuses the call; neither of the two
    // values is picked.
    EXPECT_FALSE(callText("local_delete", R"({"path":")" + tmp / "keep" + R"(","path":"/"})").has_value());
    EXPECT_TRUE(exists(tmp / "keep"));
}

TEST_F(LocalCommands, APathHoldingNulIsRefusedNotShortened) {
    // "<tmp>/victim\0/ignored" would reach the system as "<tmp>/victim".
    makeDir(tmp / "victim");
    writeFile(tmp / "victim/file");
    // The NUL is added as a one-character std::string because a literal starting with it would be
    // read as a C string and end at once, dropping "/ignored" as well.
    std::string nul = tmp / "victim" + std::string(1, '\0') + "/ignored";
    // Puts the NUL in the middle and at the end of a path, and on either side of a rename. The
    // last row would create `<tmp>/new` if the path were cut at the NUL.
    const std::pair<const char*, Json> calls[] = {
        {"local_delete", Json{{"path", nul}}},
        {"local_rename", Json{{"from", nul}, {"to", tmp / "elsewhere"}}},
        {"local_rename", Json{{"from", tmp / "victim"}, {"to", nul}}},
        {"local_mkdir", Json{{"path", tmp / "new" + std::string(1, '\0')}}},
    };
    for (const auto& [cmd, args] : calls) {
        auto r = call(cmd, args);
        ASSERT_FALSE(r.has_value()) << cmd;
        EXPECT_EQ(r.error().message, "file name contained an unexpected NUL byte");
    }
    // Unlike the calls above, a listing puts the path in front of its reason. The expected text is
    // joined as std::string, so the NUL inside the path is compared too.
    auto listed = call("local_list", Json{{"path", nul}});
    ASSERT_FALSE(listed.has_value());
    EXPECT_EQ(listed.error().message, nul + ": file name contained an unexpected NUL byte");
    EXPECT_TRUE(exists(tmp / "victim/file"));
    EXPECT_FALSE(exists(tmp / "elsewhere") || exists(tmp / "new"));
}

TEST_F(LocalCommands, JoinFollowsPosixRules) {
    // A slash is added only where `dir` is not empty and does not end in one: "/a" with an empty
    // name gives "/a/", while "/a//" keeps both of its slashes and gains no third.
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"/home/me", "docs", "/home/me/docs"},
        {"/", "docs", "/docs"},
        {"/home/me/", "docs", "/home/me/docs"},
        {"/home/me", "/etc/hosts", "/etc/hosts"},  // an absolute name replaces dir
        {"", "docs", "docs"},
        {"rel", "a/../b", "rel/a/../b"},  // kept as given
        {"/a", "", "/a/"},
        {"/a//", "b", "/a//b"},
    };
    // The `extra` member shows that a key the command does not know is ignored instead of refused.
    for (const auto& [dir, name, joined] : cases)
        EXPECT_EQ(call("local_join", Json{{"dir", dir}, {"name", name}, {"extra", 1}}), Json(joined))
            << dir << " + " << name;
}

TEST_F(LocalCommands, ParentIgnoresTrailingSlashesAndRootsHaveNone) {
    // The parent is worked out from the text alone. "/a//b//" loses its trailing slashes, then
    // "b", then the slashes before it, leaving "/a". A bare "a" has an empty parent, which differs
    // from having none, and "/a/b/.." gives "/a/b" because ".." is treated as an ordinary name.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"/", std::nullopt},   {"//", std::nullopt},   {"", std::nullopt},  {"/home", "/"},
        {"/home/me", "/home"}, {"/home/me/", "/home"}, {"/a//b//", "/a"},   {"a", ""},
        {"a/b", "a"},          {"./a", "."},           {"/a/b/..", "/a/b"},
    };
    for (const auto& [path, parent] : cases) EXPECT_EQ(local::parentPath(path), parent) << path;

    auto root = call("local_list", Json{{"path", "/"}});
    ASSERT_TRUE(root.has_value()) << root.error().message;
    // A missing parent goes out as null, not as an empty string, so the root can be told apart
    // from a relative name such as "a".
    EXPECT_TRUE((*root)["parent"].is_null());
    makeDir(tmp / "sub");
    auto sub = call("local_list", Json{{"path", tmp / "sub/"}});
    ASSERT_TRUE(sub.has_value()) << sub.error().message;
    EXPECT_EQ((*sub)["parent"], tmp.path());
    EXPECT_EQ((*sub)["path"], tmp / "sub/");  // the argument, unchanged
}

TEST_F(LocalCommands, ListOrdersFoldersFirstThenLowerCasedNames) {
    // Lower-cased, the files compare as "a.txt", "b", "äa", "äb". The two umlaut names come last
    // because the first byte of "ä" is above the ASCII letters, and "äa" precedes "äb" by its
    // second letter. The folders "A" and "C" go ahead of them whatever their names.
    for (const char* f : {"b", "a.txt", "Äb", "äa"}) writeFile(tmp / f);
    for (const char* d : {"A", "C"}) makeDir(tmp / d);
    auto r = call("local_list", Json{{"path", tmp.path()}});
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_EQ(names(*r), (std::vector<std::string>{"A", "C", "a.txt", "b", "äa", "Äb"}));
    EXPECT_EQ((*r)["path"], tmp.path());
    EXPECT_EQ((*r)["entries"][0]["path"], tmp / "A");
    // Keys in wire order.
    std::vector<std::string> keys;
    // `items()` walks the members in the order they were added, so this pins the order of the keys
    // and not just their presence.
    for (const auto& [k, v] : (*r)["entries"][0].items()) keys.push_back(k);
    EXPECT_EQ(keys,
              (std::vector<std::string>{"name", "path", "kind", "size", "modified", "rawName", "sizeText"}));
}

TEST_F(LocalCommands, NamesThatAreNotUtf8AreListedRenamedAndDeletedByTheirBytes) {
    // Two names that differ only in a byte that is not UTF-8, in a folder
    // whose own name is not UTF-8 either: each call goes through the text
    // the page gets and sends back.
    const std::string dir = tmp / "d\xE8";
    makeDir(dir);
    // The contents repeat the differing byte, so the text left in a file later tells which of the
    // two was renamed.
    writeFile(dir + "/caf\xE8.txt", "e8");
    writeFile(dir + "/caf\xE9.txt", "e9");
    auto wire = [](const Json& v) { return jsonText(v, true); };

    auto listed = callText("local_list", "{\"path\":" + wire(exactText(dir)) + "}");
    ASSERT_TRUE(listed.has_value()) << listed.error().message;
    Json entries = (*listed)["entries"];
    ASSERT_EQ(entries.size(), 2u);
    // Equal display names keep the folder's order, which is the system's.
    if (wire(entries[0]["rawName"]).find("e9") != std::string::npos) std::swap(entries[0], entries[1]);
    EXPECT_EQ(wire((*listed)["path"]), wire(exactText(dir)));
    // The display name replaces the bad byte with U+FFFD and is the same for both files. Only
    // `rawName` and `path` still say which file is meant.
    EXPECT_EQ(wire(entries[0]["name"]), R"("caf\ufffd.txt")");
    EXPECT_EQ(wire(entries[0]["rawName"]), R"("caf\udce8.txt")");
    EXPECT_EQ(wire(entries[1]["rawName"]), R"("caf\udce9.txt")");
    EXPECT_NE(entries[0]["path"], entries[1]["path"]);

    // Renamed to a plain name, then the other one deleted, each by its path.
    auto renamed = callText("local_rename", "{\"from\":" + wire(entries[0]["path"]) +
                                                ",\"to\":" + wire(exactText(dir + "/plain.txt")) + "}");
    ASSERT_TRUE(renamed.has_value()) << renamed.error().message;
    auto deleted = callText("local_delete", "{\"path\":" + wire(entries[1]["path"]) + "}");
    ASSERT_TRUE(deleted.has_value()) << deleted.error().message;
    EXPECT_FALSE(exists(dir + "/caf\xE8.txt"));
    EXPECT_FALSE(exists(dir + "/caf\xE9.txt"));
    std::ifstream kept(dir + "/plain.txt");
    // Finding "e8" proves that the path of the first entry reached the first file; a mix-up of the
    // two would leave "e9" here.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "e8");

    // A name typed with the display form finds nothing and says which path.
    auto lossy = callText("local_delete", "{\"path\":" + wire(exactText(dir) + "/caf\uFFFD.txt") + "}");
    // U+FFFD is itself valid UTF-8 with bytes of its own, so the display form names a different
    // file, one that does not exist. The folder part is exact, which leaves the file name as the
    // only cause of the error.
    ASSERT_FALSE(lossy.has_value());
    EXPECT_NE(lossy.error().message.find("No such file"), std::string::npos) << lossy.error().message;
}

TEST_F(LocalCommands, ListKeepsTheFoldersOrderForNamesEqualInLowerCase) {
    for (const char* f : {"x", "X", "é", "É"}) writeFile(tmp / f);
    // The order readdir yields them in, which the listing must keep.
    std::vector<std::string> yielded;
    DIR* d = opendir(tmp.path().c_str());
    // Skipping names that start with a dot drops "." and "..", which readdir yields as well. None
    // of the four test files starts with a dot.
    while (dirent* e = readdir(d))
        if (e->d_name[0] != '.') yielded.push_back(e->d_name);
    closedir(d);
    auto pos = [&](const std::string& n) {
        return std::find(yielded.begin(), yielded.end(), n) - yielded.begin();
    };
    auto listed = names(*call("local_list", Json{{"path", tmp.path()}}));
    ASSERT_EQ(listed.size(), 4u);
    // Both sides are booleans, so the check holds whichever way round the file system yields the
    // pair: "x" must be listed first exactly when it was read first. The pair "é" and "É" fills
    // places 2 and 3 because its bytes sort after "x".
    EXPECT_EQ(listed[0] == "x", pos("x") < pos("X"));
    EXPECT_EQ(listed[2] == "é", pos("é") < pos("É"));
}

TEST_F(LocalCommands, ListKindsSizesAndLinks) {
    writeFile(tmp / "five", "12345");
    makeDir(tmp / "folder");
    writeFile(tmp / "folder/inner", "xx");
    link(tmp / "folder", tmp / "to-folder");
    // The target is relative and still resolves, because it is looked up from the folder that
    // holds the link.
    link("five", tmp / "to-five");
    // Nothing exists at the target, so the listing has only the link itself to describe. Its size
    // is the length of the stored target text, which is why the expected value is computed from
    // that path.
    link(tmp / "nowhere/at/all", tmp / "dangling");
    // A link to itself never resolves. It is listed as a link of size 9, the length of
    // "self-loop", instead of failing the whole listing.
    link("self-loop", tmp / "self-loop");
    writeFile(tmp / "bad\xFFname");

    auto r = call("local_list", Json{{"path", tmp.path()}});
    ASSERT_TRUE(r.has_value()) << r.error().message;
    auto e = byName(*r);
    struct Want {
        const char* name;
        const char* kind;
        std::uint64_t size;
    };
    const Want wants[] = {
        {"five", "file", 5},
        {"folder", "dir", 0},
        {"to-folder", "dir", 0},  // a working link shows its target
        {"to-five", "file", 5},
        {"dangling", "link", std::string(tmp / "nowhere/at/all").size()},  // the link's own size
        {"self-loop", "link", 9},
        {"bad\uFFFDname", "file", 0},
    };
    ASSERT_EQ(e.size(), std::size(wants));
    for (const auto& w : wants) {
        // The name is checked first because `operator[]` on the map would quietly insert a null
        // entry for a missing one.
        ASSERT_TRUE(e.count(w.name)) << w.name;
        EXPECT_EQ(e[w.name]["kind"], w.kind) << w.name;
        EXPECT_EQ(e[w.name]["size"], w.size) << w.name;
        // The path inside the folder, not the target.
        if (e[w.name]["rawName"].is_null()) {
            // Holds only where `rawName` is null, meaning that the display name is the real name.
            // The entry with the bad byte is compared after the loop, through `exactText`.
            EXPECT_EQ(e[w.name]["path"], tmp / w.name) << w.name;
        }
    }
    EXPECT_EQ(names(*r)[0], "folder");
    // The link to a folder is sorted among the folders as well, so its kind is settled before the
    // sort.
    EXPECT_EQ(names(*r)[1], "to-folder");
    EXPECT_EQ(e["bad\uFFFDname"]["path"], exactText(tmp / "bad\xFFname"));
}

TEST_F(LocalCommands, ListTimesBeforeTheFirstSecondAreUnknown) {
    struct Case {
        const char* name;
        timespec mtime;
        std::optional<std::int64_t> modified;
    };
    // Nanoseconds count forwards even before 1970, so {-1, 999'999'999} is one nanosecond before
    // the epoch. Values under one full second give null, "half-second" included. From there on the
    // time is cut to milliseconds: 1 s and 999,999,999 ns give 1999, not 2000.
    const Case cases[] = {
        {"before-1970", {-86400, 0}, std::nullopt},
        {"just-before", {-1, 999'999'999}, std::nullopt},
        {"epoch", {0, 0}, std::nullopt},
        {"half-second", {0, 500'000'000}, std::nullopt},
        {"one-second", {1, 0}, 1000},
        {"cut-not-rounded", {1, 999'999'999}, 1999},
        {"recent", {1'700'000'000, 123'456'789}, 1'700'000'000'123},
    };
    for (const auto& c : cases) {
        writeFile(tmp / c.name);
        // utimensat takes the access time first and the modification time second; only the second
        // matters to the listing.
        timespec times[2] = {c.mtime, c.mtime};
        ASSERT_EQ(utimensat(AT_FDCWD, (tmp / c.name).c_str(), times, 0), 0) << c.name;
    }
    // A dangling link carries its own time.
    link("gone", tmp / "dangling");
    timespec linkTimes[2] = {{2, 0}, {2, 0}};
    // AT_SYMLINK_NOFOLLOW sets the time on the link itself. Without it the call would follow the
    // link to "gone" and fail, as there is no such file.
    ASSERT_EQ(utimensat(AT_FDCWD, (tmp / "dangling").c_str(), linkTimes, AT_SYMLINK_NOFOLLOW), 0);

    auto e = byName(*call("local_list", Json{{"path", tmp.path()}}));
    for (const auto& c : cases) {
        Json want = c.modified ? Json(*c.modified) : Json(nullptr);
        EXPECT_EQ(e[c.name]["modified"], want) << c.name;
    }
    EXPECT_EQ(e["dangling"]["modified"], 2000);
}

TEST_F(LocalCommands, ListOfAnEmptyFolderAndFailures) {
    makeDir(tmp / "empty");
    auto r = call("local_list", Json{{"path", tmp / "empty"}});
    ASSERT_TRUE(r.has_value()) << r.error().message;
    // Comparing the dumped text pins the key order together with the values, and shows that an
    // empty folder gives an empty array, not null.
    EXPECT_EQ(r->dump(),
              Json({{"path", tmp / "empty"}, {"parent", tmp.path()}, {"entries", Json::array()}}).dump());

    writeFile(tmp / "file");
    // The path is put in front of each reason, so the empty path gives a message that starts with
    // ": ".
    const std::pair<std::string, const char*> failures[] = {
        {tmp / "missing", "No such file or directory (os error 2)"},
        {tmp / "file", "Not a directory (os error 20)"},
        {"", "No such file or directory (os error 2)"},
    };
    for (const auto& [path, text] : failures) {
        auto f = call("local_list", Json{{"path", path}});
        ASSERT_FALSE(f.has_value()) << path;
        EXPECT_EQ(f.error().message, path + ": " + text);
    }
}

TEST_F(LocalCommands, MkdirCreatesOneFolder) {
    EXPECT_EQ(call("local_mkdir", Json{{"path", tmp / "new"}}), Json(nullptr));
    struct stat st;
    ASSERT_EQ(stat((tmp / "new").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));

    writeFile(tmp / "file");
    // An existing folder is an error, not a silent success. The messages carry the bare system
    // text, without the path prefix a failed listing has.
    const std::pair<std::string, const char*> failures[] = {
        {tmp / "new", "File exists (os error 17)"},
        {tmp / "file", "File exists (os error 17)"},
        {tmp / "no/parent", "No such file or directory (os error 2)"},
    };
    for (const auto& [path, text] : failures) {
        auto r = call("local_mkdir", Json{{"path", path}});
        ASSERT_FALSE(r.has_value()) << path;
        EXPECT_EQ(r.error().message, text);
    }
    // Missing parents are not created on the way, so the failed call must not have left "no"
    // behind.
    EXPECT_FALSE(exists(tmp / "no"));
}

TEST_F(LocalCommands, RenameReplacesFilesButNeverAFolder) {
    writeFile(tmp / "a", "new");
    writeFile(tmp / "b", "old");
    EXPECT_EQ(call("local_rename", Json{{"from", tmp / "a"}, {"to", tmp / "b"}}), Json(nullptr));
    EXPECT_FALSE(exists(tmp / "a"));
    std::ifstream in(tmp / "b");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "new");

    makeDir(tmp / "d1");
    makeDir(tmp / "d2");
    makeDir(tmp / "full");
    writeFile(tmp / "full/x");
    EXPECT_EQ(call("local_rename", Json{{"from", tmp / "d1"}, {"to", tmp / "moved"}}), Json(nullptr));
    // A plain POSIX rename would let a folder replace an empty folder; here that is refused with
    // error 17. A file moved onto a folder gets error 21 instead. A refused call leaves its source
    // in place, which is why "moved" can serve three rows in a row.
    const std::tuple<std::string, std::string, const char*> failures[] = {
        {tmp / "moved", tmp / "d2", "File exists (os error 17)"},  // even an empty folder stays
        {tmp / "moved", tmp / "full", "File exists (os error 17)"},
        {tmp / "moved", tmp / "b", "File exists (os error 17)"},
        {tmp / "missing", tmp / "c", "No such file or directory (os error 2)"},
        {tmp / "b", tmp / "full", "Is a directory (os error 21)"},
    };
    for (const auto& [from, to, text] : failures) {
        auto r = call("local_rename", Json{{"from", from}, {"to", to}});
        ASSERT_FALSE(r.has_value()) << from << " -> " << to;
        EXPECT_EQ(r.error().message, text);
    }
    EXPECT_TRUE(exists(tmp / "moved") && exists(tmp / "d2") && exists(tmp / "full/x") && exists(tmp / "b"));
}

TEST_F(LocalCommands, DeleteRemovesATreeButNothingItsLinksPointTo) {
    // Outside the tree: a folder with a file, and a lone file.
    makeDir(tmp / "outside");
    writeFile(tmp / "outside/precious", "keep");
    writeFile(tmp / "outside-file", "keep");
    // The tree, with links at several depths.
    makeDir(tmp / "tree");
    std::string deep = tmp / "tree";
    // `deep` grows with each pass, giving d0/d1/.../d19 nested in one another with a file in each.
    // The removal has to empty the innermost folder before the ones around it.
    for (int i = 0; i < 20; ++i) {
        deep += "/d" + std::to_string(i);
        makeDir(deep);
        writeFile(deep + "/f");
    }
    link(tmp / "outside", tmp / "tree/to-outside");
    // A link in the innermost folder checks that links are removed as links at depth too, not just
    // directly under the deleted folder.
    link(tmp / "outside", deep + "/to-outside-deep");
    link(tmp / "outside-file", tmp / "tree/d0/to-file");
    link("missing", tmp / "tree/dangling");

    EXPECT_EQ(call("local_delete", Json{{"path", tmp / "tree"}}), Json(nullptr));
    EXPECT_FALSE(exists(tmp / "tree"));
    EXPECT_TRUE(exists(tmp / "outside/precious"));
    EXPECT_TRUE(exists(tmp / "outside-file"));
}

TEST_F(LocalCommands, DeleteOfSingleEntriesAndFailures) {
    makeDir(tmp / "target");
    writeFile(tmp / "target/kept");
    writeFile(tmp / "file");
    link(tmp / "target", tmp / "dir-link");
    link("nothing", tmp / "dangling");
    makeDir(tmp / "empty");
    for (const char* name : {"file", "dir-link", "dangling", "empty"}) {
        EXPECT_EQ(call("local_delete", Json{{"path", tmp / name}}), Json(nullptr)) << name;
        EXPECT_FALSE(exists(tmp / name)) << name;
    }
    // Deleting "dir-link" must remove the link and leave the folder behind it alone, contents
    // included.
    EXPECT_TRUE(exists(tmp / "target/kept"));

    // "link/" names the folder behind the link; it is refused, not emptied.
    link(tmp / "target", tmp / "slash-link");
    auto viaSlash = call("local_delete", Json{{"path", tmp / "slash-link/"}});
    ASSERT_FALSE(viaSlash.has_value());
    EXPECT_EQ(viaSlash.error().message, "Not a directory (os error 20)");
    EXPECT_TRUE(exists(tmp / "target/kept"));

    auto missing = call("local_delete", Json{{"path", tmp / "missing"}});
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().message, "No such file or directory (os error 2)");
}

TEST(Folders, HomeAndAppDataFollowTheEnvironment) {
    struct Case {
        const char* home;
        const char* xdg;
        const char* appData;
    };
    const char* savedHome = getenv("HOME");
    const char* savedXdg = getenv("XDG_CONFIG_HOME");
    // Copied into strings because the pointers from getenv may no longer be valid once setenv or
    // unsetenv has changed the variable.
    std::string keepHome = savedHome ? savedHome : "", keepXdg = savedXdg ? savedXdg : "";
    // An empty or relative XDG_CONFIG_HOME falls back to ".config" under HOME. A trailing slash on
    // HOME is kept by `homeDir` but not doubled in the data folder: "/home/me/" gives
    // "/home/me/.config/...".
    const Case cases[] = {
        {"/home/me", "/cfg", "/cfg/app.vintrel.ftp"},
        {"/home/me", nullptr, "/home/me/.config/app.vintrel.ftp"},
        {"/home/me/", "", "/home/me/.config/app.vintrel.ftp"},
        {"/home/me", "relative/cfg", "/home/me/.config/app.vintrel.ftp"},  // not absolute: ignored
    };
    for (const auto& c : cases) {
        setenv("HOME", c.home, 1);
        if (c.xdg)
            setenv("XDG_CONFIG_HOME", c.xdg, 1);
        else
            unsetenv("XDG_CONFIG_HOME");
        EXPECT_EQ(platform::homeDir(), c.home);
        EXPECT_EQ(platform::appDataDir(), c.appData) << c.home << " " << (c.xdg ? c.xdg : "(unset)");
    }
    // Relies on the state the last pass left: HOME is "/home/me" and XDG_CONFIG_HOME is relative,
    // hence ignored.
    EXPECT_EQ(platform::formerAppDataDir(), "/home/me/.config/app.skellan.ftp");
    // Without HOME the password database answers.
    unsetenv("HOME");
    auto home = platform::homeDir();
    ASSERT_TRUE(home.has_value());
    EXPECT_TRUE(home->starts_with("/")) << *home;
    // The environment is shared by the whole process, and other tests read HOME, so it must not
    // stay unset.
    setenv("HOME", keepHome.c_str(), 1);
    setenv("XDG_CONFIG_HOME", keepXdg.c_str(), 1);
}

TEST_F(LocalCommands, HomeIsTheUsersHomeFolder) {
    // The expected value is read from the environment at the time of the call, since the test run
    // has its own home folder.
    EXPECT_EQ(call("local_home", Json::object()), Json(getenv("HOME")));
    EXPECT_EQ(platform::systemErrorText(2), "No such file or directory (os error 2)");
    EXPECT_EQ(platform::systemErrorText(13), "Permission denied (os error 13)");
}

}  // namespace
}  // namespace vt
