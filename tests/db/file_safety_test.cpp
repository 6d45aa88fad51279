// The station's files where another account, a drive or a planted link could reach them: which
// settings file it reads, the modes of the kept reports, and which export file it adds to.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>

#include "bridge/station_context.hpp"
#include "reports/report_export.hpp"
#include "reports/unsaved_reports.hpp"
#include "support/test_db.hpp"

namespace fs = std::filesystem;

namespace {

class Folder {
public:
    Folder() {
        char pattern[] = "/tmp/file-safety-test-XXXXXX";
        path_ = mkdtemp(pattern);
    }
    ~Folder() { fs::remove_all(path_); }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

unsigned mode_of(const fs::path& path) {
    struct stat status {};
    lstat(path.c_str(), &status);
    return status.st_mode & 07777;
}

std::string text_of(const fs::path& path) {
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

}  // namespace

// Where the system's settings folder exists in any form, its file is the only one read, even where
// this account cannot look into the folder; the account's own file serves only where there is none.
TEST(FileSafety, TheSystemsSettingsFileAloneIsReadWhereItsFolderExists) {
    Folder folder;
    const fs::path system_folder = folder.path() / "etc/tavriner_vurovi";
    const std::string user = (folder.path() / "user.conf").string(), system = (system_folder / "station.conf").string();
    std::ofstream(user) << "[database]\n";
    fs::create_directories(system_folder.parent_path());
    const struct {
        const char* name;
        std::function<void()> make;
        std::vector<std::string> read;
    } cases[] = {
        {"no folder", [] {}, {user, system}},
        {"an empty folder", [&] { fs::create_directory(system_folder); }, {system}},
        {"the file",
         [&] {
             fs::create_directory(system_folder);
             std::ofstream(system) << "[database]\n";
         },
         {system}},
        {"a folder closed to everyone",
         [&] {
             fs::create_directory(system_folder);
             fs::permissions(system_folder, fs::perms::none);
         },
         {system}},
        {"a file in the folder's place", [&] { std::ofstream(system_folder) << "x"; }, {system}},
        {"a dangling link in the folder's place", [&] { fs::create_symlink(folder.path() / "nowhere", system_folder); }, {system}},
    };
    for (const auto& c : cases) {
        fs::remove_all(system_folder);
        c.make();
        EXPECT_EQ(bridge::StationPlaces::settings_to_read(user, system), c.read) << c.name;
    }
}

// Whatever the umask, the kept reports are the account's alone: the folders made for them 0700,
// the file 0600, also after it is rewritten.
TEST(FileSafety, KeptReportsAreTheAccountsAlone) {
    Folder folder;
    const mode_t umask_before = umask(0);
    const fs::path file = folder.path() / "state/tavriner_vurovi/unsaved-reports";
    const reports::KeptReports kept(file.string());
    test_db::reset_database();
    const reports::Report report{"P-1", "17-12-2026", "10:00:00", "A", "ann", "WO", "FC", "FAIL", "reply", "FAIL"};
    EXPECT_TRUE(kept.keep_unsaved(report));
    EXPECT_TRUE(kept.keep_unsaved(report));
    umask(umask_before);
    EXPECT_EQ(mode_of(folder.path() / "state"), 0700u);
    EXPECT_EQ(mode_of(file.parent_path()), 0700u);
    EXPECT_EQ(mode_of(file), 0600u);
    // Reports the server refuses stay kept: the file is written anew, with the same mode.
    auto conn = test_station().database.connect();
    ASSERT_TRUE(conn) << conn.error();
    kept.store_unsaved(*conn, [](db::Connection&, const reports::Report&) -> Result<void> {
        return fail("refused");
    });
    ASSERT_TRUE(fs::exists(file));
    EXPECT_EQ(mode_of(file), 0600u);
}

// The page names the export file to add to; the station adds only to a regular file in the export
// folder, never through a link or into a pipe, and says why.
TEST(FileSafety, AnExportIsContinuedOnlyInARegularFileOfTheExportFolder) {
    Folder folder;
    const fs::path exports = folder.path() / "exports", outside = folder.path() / "outside.txt";
    fs::create_directories(exports);
    test_settings::use_settings_with("[export]\nfolder=" + exports.string() + "\n");
    test_db::reset_database();
    const reports::DrivePlaces no_drives{"/nonexistent/mounts", {}};
    auto step = [&](const std::optional<std::string>& file) {
        return reports::export_reports_to_drive(test_station().database, no_drives, file, 0, 0, std::nullopt,
                                                std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    };
    const mode_t umask_before = umask(077);
    auto first = step(std::nullopt);
    umask(umask_before);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(mode_of(first->file), 0640u);  // the account's and its group's, whatever the umask

    std::ofstream(outside) << "not the station's\n";
    fs::create_symlink(outside, exports / "reports-1111.csv");
    mkfifo((exports / "reports-2222.csv").c_str(), 0600);
    fs::create_directory(exports / "reports-3333.csv");
    const struct {
        std::string name, error;
    } cases[] = {
        {fs::path(first->file).filename().string(), ""},
        {"reports-1111.csv", "it is a link, not a file the station wrote"},
        {"reports-2222.csv", "it is not a file the station wrote"},
        {"reports-3333.csv", "Is a directory"},
    };
    for (const auto& c : cases) {
        const std::string path = (exports / c.name).string();
        auto continued = step(path);
        if (c.error.empty()) {
            EXPECT_TRUE(continued) << c.name << ": " << continued.error();
        } else {
            ASSERT_FALSE(continued) << c.name;
            EXPECT_EQ(continued.error(), "Cannot open " + path + ": " + c.error);
        }
    }
    EXPECT_EQ(text_of(outside), "not the station's\n");
}
