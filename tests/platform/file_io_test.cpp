// Durable writes in a scratch folder: what is on the disk after a replace,
// a failed replace and appends.
#include "platform/file_io.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace vt::platform {
namespace {

namespace fs = std::filesystem;

class FileIo : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("vt-file-io-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        fs::permissions(dir_, fs::perms::owner_all);
        fs::remove_all(dir_);
    }
    std::string path(const char* name) const { return (dir_ / name).string(); }
    fs::path dir_;
};

TEST_F(FileIo, ReplaceSwapsTheWholeContentAndLeavesNoTemporaryFile) {
    auto file = path("sites.json");
    ASSERT_TRUE(replaceFileDurably(file, "first, and longer"));
    ASSERT_TRUE(replaceFileDurably(file, "second"));
    EXPECT_EQ(readWholeFile(file).value(), "second");
    EXPECT_FALSE(fs::exists(file + ".tmp"));
}

TEST_F(FileIo, FailedReplaceKeepsTheOldFile) {
    auto file = path("sites.json");
    ASSERT_TRUE(replaceFileDurably(file, "old"));
    if (::geteuid() == 0) {
        // Root writes through permissions; a temporary name taken by a
        // folder still makes the write fail before the rename.
        fs::create_directory(file + ".tmp");
        EXPECT_EQ(replaceFileDurably(file, "new").error(), EISDIR);
        fs::remove(file + ".tmp");
    } else {
        fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec);
        EXPECT_EQ(replaceFileDurably(file, "new").error(), EACCES);
    }
    EXPECT_EQ(readWholeFile(file).value(), "old");
    EXPECT_EQ(readWholeFile(path("missing")).error(), ENOENT);
}

TEST_F(FileIo, AppendStartsItsOwnLine) {
    struct Case {
        const char* before;
        const char* after;
    };
    const Case cases[] = {
        {nullptr, "entry\n"},
        {"", "entry\n"},
        {"kept\n", "kept\nentry\n"},
        {"kept", "kept\nentry\n"},  // a last line without its newline
    };
    for (const auto& c : cases) {
        auto file = path("known_hosts");
        fs::remove(file);
        if (c.before) std::ofstream(file) << c.before;
        ASSERT_TRUE(appendLineDurably(file, "entry\n"));
        EXPECT_EQ(readWholeFile(file).value(), c.after) << (c.before ? c.before : "(no file)");
    }
}

}  // namespace
}  // namespace vt::platform
