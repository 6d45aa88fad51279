// The health file of a station nobody uses: with no command reaching for the database, the file's
// link state still follows the database, up or away, so that an idle station at its login page is
// neither reported down while its server answers nor up while it is gone.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "bridge/health_writer.hpp"
#include "common/task_pool.hpp"
#include "health/metrics.hpp"
#include "support/test_db.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Folder {
    fs::path path;
    Folder() {
        char pattern[] = "/tmp/health-writer-test-XXXXXX";
        path = mkdtemp(pattern);
    }
    ~Folder() { fs::remove_all(path); }
};

// The value of the sample `series` in the file, or -1 when the file or the sample is missing.
double sample(const fs::path& file, const std::string& series) {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with(series + " ")) return std::stod(line.substr(series.size() + 1));
    return -1;
}

}  // namespace

TEST(IdleStationHealth, TheFileFollowsTheDatabaseWithoutAnyCommand) {
    std::stringstream test_settings;
    test_settings << std::ifstream(fs::path(std::getenv("XDG_CONFIG_HOME")) / "tavriner_vurovi/station.conf").rdbuf();
    struct Case {
        const char* name;
        std::string settings;  // before the [health] section
        double up;
    };
    const Case cases[] = {
        {"the server answers", test_settings.str(), 1},
        {"nothing listens at the server's port",
         "[database]\nuser=zozezize\npassword=any\nhost=127.0.0.1\nport=" + std::to_string(test_db::closed_port()) +
             "\nname=tavrin_project\n\n[security]\npassword_salt=00112233445566778899aabbccddeeff\n",
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Folder folder;
        std::ofstream(folder.path / "station.conf") << c.settings << "\n[health]\ntextfile_folder=" << folder.path.string() << "\n";
        bridge::StationContext station(bridge::StationPlaces::with_settings(folder.path / "station.conf", folder.path / "state"));
        TaskPool workers(1);
        bridge::HealthWriter writer(station, workers);
        ASSERT_TRUE(writer.enabled());
        const fs::path file = folder.path / health::kFileName;
        // The first write finds the link never used and sends the probe; a later one carries its answer.
        writer.write();
        for (int i = 0; i < 100 && sample(file, "station_db_last_success_timestamp_seconds") <= 0 && c.up == 1; ++i) {
            std::this_thread::sleep_for(100ms);
            writer.write();
        }
        if (c.up == 0) {  // the probe's failure, once it has had time to fail
            std::this_thread::sleep_for(2s);
            writer.write();
        }
        EXPECT_EQ(sample(file, "station_db_up"), c.up);
        EXPECT_EQ(sample(file, "station_db_last_success_timestamp_seconds") > 0, c.up == 1);
    }
}
