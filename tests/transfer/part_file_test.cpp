// The local part files a download writes through: abandoned ones are swept
// from the folder, the ones a later download may still resume are kept.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "support/server_process.hpp"
#include "transfer/local_files.hpp"

namespace fs = std::filesystem;
using namespace vt;

TEST(PartFiles, OnlyAbandonedPartFilesAreSweptFromTheFolder) {
    vt::test::TempDir dir{"vt-part-files"};
    const fs::path folder = dir.path();
    const auto write = [&](const std::string& name, std::chrono::hours age) {
        std::ofstream(folder / name) << "held";
        fs::last_write_time(folder / name, fs::file_time_type::clock::now() - age);
    };
    write(partFileName("old.bin"), kStalePartAge + std::chrono::hours(1));
    write(partFileName("recent.bin"), kStalePartAge - std::chrono::hours(1));
    write(".profile", kStalePartAge * 2);
    write("notes.part-1", kStalePartAge * 2);

    auto part = PartFile::create(folder / "new.bin");
    ASSERT_TRUE(part) << part.error().message;
    part->get()->discard();

    EXPECT_FALSE(fs::exists(folder / partFileName("old.bin")));
    EXPECT_TRUE(fs::exists(folder / partFileName("recent.bin")));
    EXPECT_TRUE(fs::exists(folder / ".profile"));
    EXPECT_TRUE(fs::exists(folder / "notes.part-1"));
}
