// sites.json on disk: reading, replacing, surviving crashes, and the one-time
// copy from the former data folder. No keychain is touched here: every list
// saved keeps the passwords of the sites it replaces.
#include "sites/site_store.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/folders.hpp"
#include "sites/migration.hpp"
#include "support/server_process.hpp"

namespace vt {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::writeFile;

fs::path appDir() { return *platform::appDataDir(); }
fs::path sitesFile() { return appDir() / "sites.json"; }

Site site(std::string id, std::string name = "n") {
    return Site{.id = std::move(id), .name = std::move(name), .host = "h", .port = 21, .savePassword = true};
}

TEST(SiteStore, NoFileMeansNoSitesAndAnEmptySaveWritesBrackets) {
    test::TempHome home;
    auto sites = loadSites();
    ASSERT_TRUE(sites) << sites.error().message;
    EXPECT_TRUE(sites->empty());
    EXPECT_FALSE(fs::exists(appDir()));

    ASSERT_TRUE(saveSites({}));
    EXPECT_EQ(readFile(sitesFile()), "[]");
    EXPECT_FALSE(fs::exists(appDir() / "sites.json.tmp"));
}

TEST(SiteStore, HandEditedFileLoadsWithDefaultsAndIsRewrittenInFull) {
    test::TempHome home;
    writeFile(sitesFile(),
              R"([{"id":"a","name":"Lab","host":"h","port":2121,"savePassword":true,"colour":"red"}])");
    auto sites = loadSites();
    ASSERT_TRUE(sites) << sites.error().message;
    ASSERT_EQ(sites->size(), 1u);
    const Site& s = (*sites)[0];
    EXPECT_EQ(s.user, "");
    EXPECT_EQ(s.protocol, Protocol::Ftp);
    EXPECT_TRUE(s.passive);
    EXPECT_FALSE(s.acceptInvalidCerts);
    EXPECT_EQ(s.keyPath, std::nullopt);

    ASSERT_TRUE(saveSites(*sites));
    std::string text = readFile(sitesFile());
    EXPECT_EQ(text, encodeSiteFile(*sites));
    EXPECT_EQ(text.find("colour"), std::string::npos) << "unknown keys are dropped by the next save";
    EXPECT_NE(text.find("\"keyPath\": null"), std::string::npos);
    auto again = loadSites();
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *sites);
}

TEST(SiteStore, SavedListLoadsBackInOrder) {
    test::TempHome home;
    std::vector<Site> sites = {site("z"), site("a"), site("m")};
    sites[1].protocol = Protocol::Sftp;
    sites[1].keyPath = "/home/u/.ssh/id_ed25519";
    ASSERT_TRUE(saveSites(sites));
    auto back = loadSites();
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, sites);
}

TEST(SiteStore, UnreadableFilesFailToLoadWithTheirReason) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"[{\"id\":\"a\"}]", "missing field `name` at line 1 column 11"},
        {"[\"caf\xe9\"]", "stream did not contain valid UTF-8"},
        {"[\"\xed\xa0\x80\"]", "stream did not contain valid UTF-8"},  // an encoded surrogate
        {"[] []", "trailing characters at line 1 column 4"},
    };
    for (const auto& [content, error] : cases) {
        test::TempHome home;
        writeFile(sitesFile(), content);
        auto sites = loadSites();
        ASSERT_FALSE(sites) << content;
        EXPECT_EQ(sites.error().message, error);
    }
    test::TempHome home;
    fs::create_directories(sitesFile());
    auto sites = loadSites();
    ASSERT_FALSE(sites);
    EXPECT_EQ(sites.error().message, "Is a directory (os error 21)");
}

TEST(SiteStore, FailedRenameKeepsTheOldFileAndTheTemporaryOne) {
    test::TempHome home;
    // A folder in the way makes the rename fail after the write succeeded.
    fs::create_directories(sitesFile());
    writeFile(sitesFile() / "keep", "old");
    std::vector<Site> sites = {site("a")};

    auto st = saveSites(sites);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message, "Is a directory (os error 21)");
    EXPECT_EQ(readFile(sitesFile() / "keep"), "old");
    EXPECT_EQ(readFile(appDir() / "sites.json.tmp"), encodeSiteFile(sites));

    // The next save overwrites the leftover and goes through.
    fs::remove_all(sitesFile());
    sites.push_back(site("b"));
    ASSERT_TRUE(saveSites(sites));
    EXPECT_EQ(readFile(sitesFile()), encodeSiteFile(sites));
    EXPECT_FALSE(fs::exists(appDir() / "sites.json.tmp"));
}

TEST(SiteStore, FailedWriteLeavesTheFileAsItWas) {
    test::TempHome home;
    ASSERT_TRUE(saveSites({site("a")}));
    const std::string before = readFile(sitesFile());
    fs::create_directories(appDir() / "sites.json.tmp");

    auto st = saveSites({site("a"), site("b")});
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message, "Is a directory (os error 21)");
    EXPECT_EQ(readFile(sitesFile()), before);
}

TEST(SiteStore, FolderThatCannotBeCreatedIsASystemError) {
    test::TempHome home;
    writeFile(home.path() / "file", "");
    ::setenv("XDG_CONFIG_HOME", (home.path() / "file").c_str(), 1);
    auto st = saveSites({});
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message, "Not a directory (os error 20)");
}

// A writer process is killed at random points of repeated saves while this
// process keeps reading: every read must find one complete list.
TEST(SiteStoreCrashSafety, KillDuringSaveNeverLeavesAPartialFile) {
    test::TempHome home;
    std::vector<Site> small, large;
    for (int i = 0; i < 300; ++i) {
        large.push_back(site("id" + std::to_string(i), std::string(200, static_cast<char>('a' + i % 26))));
        // Same ids in both lists: switching between them removes no password.
        small.push_back(site("id" + std::to_string(i), "s"));
    }
    // Kill points spread over a few whole saves, however fast this disk is.
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(saveSites(large));
    ASSERT_TRUE(saveSites(small));
    const auto span =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0) * 2;

    std::mt19937 rng(12345);
    int readsOfLarge = 0, readsOfSmall = 0, killedWithTmp = 0;
    for (int round = 0; round < 20; ++round) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (;;) {
                (void)saveSites(large);
                (void)saveSites(small);
            }
        }
        auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(rng() % (span.count() + 1));
        do {
            auto sites = loadSites();
            ASSERT_TRUE(sites) << "round " << round << ": " << sites.error().message;
            ASSERT_TRUE(*sites == small || *sites == large)
                << "round " << round << ": " << sites->size() << " sites";
            ++(*sites == large ? readsOfLarge : readsOfSmall);
        } while (std::chrono::steady_clock::now() < until);
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        if (fs::exists(appDir() / "sites.json.tmp")) ++killedWithTmp;
        auto sites = loadSites();
        ASSERT_TRUE(sites) << sites.error().message;
        ASSERT_TRUE(*sites == small || *sites == large);
    }
    // The writer really replaced the file under the reader's feet.
    EXPECT_GT(readsOfLarge, 0);
    EXPECT_GT(readsOfSmall, 0);
    RecordProperty("killed_mid_save", killedWithTmp);
}

TEST(Migration, CopiesMissingFilesOnceAndNeverOverwrites) {
    test::TempHome home;
    const fs::path legacy = *platform::formerAppDataDir();
    ASSERT_EQ(legacy.parent_path(), appDir().parent_path());
    writeFile(legacy / "sites.json", R"([{"id":"old","name":"n","host":"h","port":21}])");
    writeFile(legacy / "known_hosts", "[h]:22 ssh-ed25519 AAAA\n");

    runStartupMigration();
    auto sites = loadSites();
    ASSERT_TRUE(sites) << sites.error().message;
    ASSERT_EQ(sites->size(), 1u);
    EXPECT_EQ((*sites)[0].id, "old");
    EXPECT_EQ(readFile(appDir() / "known_hosts"), "[h]:22 ssh-ed25519 AAAA\n");

    // The user edits; a later start copies nothing again.
    writeFile(sitesFile(), encodeSiteFile({site("new")}));
    writeFile(appDir() / "known_hosts", "mine\n");
    runStartupMigration();
    EXPECT_EQ((*loadSites())[0].id, "new");
    EXPECT_EQ(readFile(appDir() / "known_hosts"), "mine\n");
    EXPECT_TRUE(fs::exists(legacy / "sites.json")) << "the legacy folder is left in place";
}

TEST(Migration, CopiesOnlyWhatIsMissingAndSkipsFolders) {
    struct Case {
        const char* what;
        std::vector<std::string> legacyFiles, legacyDirs, appFiles;
        std::vector<std::pair<std::string, std::string>> expected;  // file in the app folder, content
    };
    const std::vector<Case> cases = {
        {"known_hosts already present",
         {"sites.json", "known_hosts"},
         {},
         {"known_hosts"},
         {{"sites.json", "legacy sites.json"}, {"known_hosts", "app known_hosts"}}},
        {"a folder named like the file is skipped",
         {"known_hosts"},
         {"sites.json"},
         {},
         {{"known_hosts", "legacy known_hosts"}}},
        {"other files stay behind", {"other"}, {}, {}, {}},
    };
    for (const auto& c : cases) {
        test::TempDir root;
        const fs::path legacy = root.path() / "former", app = root.path() / "deep" / "current";
        for (const auto& f : c.legacyFiles) writeFile(legacy / f, "legacy " + f);
        for (const auto& d : c.legacyDirs) fs::create_directories(legacy / d);
        for (const auto& f : c.appFiles) writeFile(app / f, "app " + f);
        migrateLegacyData(legacy.string(), app.string());
        std::size_t present = 0;
        for (const auto& e : fs::directory_iterator(app)) present += e.is_regular_file();
        EXPECT_EQ(present, c.expected.size()) << c.what;
        for (const auto& [name, content] : c.expected) EXPECT_EQ(readFile(app / name), content) << c.what;
    }

    test::TempDir root;
    writeFile(root.path() / "former", "a file, not a folder");
    migrateLegacyData((root.path() / "former").string(), (root.path() / "current").string());
    EXPECT_FALSE(fs::exists(root.path() / "current")) << "nothing to migrate: the folder is not even created";
}

}  // namespace
}  // namespace vt
