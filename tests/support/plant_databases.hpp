#pragma once
// A small plant on the private server for the plant report's tests: two station databases beside
// the test's own (one whose reports name two stations, one without a station column), a database
// whose report_table is not a station's, and a read-only plant account that may read those three
// only, with a settings file of its own. Each database is named after the test's own, so that
// tests run side by side on the server keep apart; everything is made afresh and dropped again.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_db.hpp"

class PlantDatabases {
public:
    PlantDatabases() {
        const auto settings = test_station().database.settings().file();
        if (!settings) throw std::runtime_error(settings.error());
        own_ = settings->get("database", "name").value_or("tavrin_project");
        line1 = own_ + "_line1";
        line2 = own_ + "_line2";
        other_ = own_ + "_other";
        account_ = "plant_" + own_;
        drop();
        test_db::Admin admin;
        for (const std::string& name : {line1, line2}) {
            admin.run("CREATE DATABASE " + name);
            admin.run("CREATE TABLE " + name + ".report_table LIKE " + own_ + ".report_table");
        }
        // Line 2's reports are of a version before reports named their station.
        admin.run("ALTER TABLE " + line2 + ".report_table DROP COLUMN station");
        admin.run("CREATE DATABASE " + other_);
        admin.run("CREATE TABLE " + other_ + ".report_table (id INT, part_no TEXT, result TEXT)");
        admin.run("CREATE USER '" + account_ + "'@'%' IDENTIFIED BY 'plant-pw'");
        for (const std::string& name : {line1, line2, other_})
            admin.run("GRANT SELECT ON " + name + ".* TO '" + account_ + "'@'%'");

        // The plant account's settings: the test's own, another account, no database named.
        std::ifstream in(settings->path());
        std::string plant, line;
        while (std::getline(in, line)) {
            if (line.starts_with("user=")) line = "user=" + account_;
            else if (line.starts_with("password=")) line = "password=plant-pw";
            else if (line.starts_with("name=")) continue;
            plant += line + "\n";
        }
        config = std::filesystem::temp_directory_path() / ("plant-" + std::to_string(getpid()) + ".conf");
        std::ofstream(config) << plant;
    }
    ~PlantDatabases() {
        try {
            drop();
        } catch (const std::exception&) {
        }
        std::filesystem::remove(config);
    }
    PlantDatabases(const PlantDatabases&) = delete;
    PlantDatabases& operator=(const PlantDatabases&) = delete;

    struct Report {
        std::string part, date, shift, result, station = {};
    };
    // Stores `reports` in `database` (their station where it has a station column).
    static void store(const std::string& database, const std::vector<Report>& reports, bool with_station = false) {
        std::string values;
        for (const Report& r : reports)
            values += std::string(values.empty() ? "" : ", ") + "('" + r.part + "', '" + r.date + "', '10:00:00', '" +
                      r.shift + "', '" + r.result + "'" + (with_station ? ", '" + r.station + "'" : "") +
                      ", 'ada', 'W', 'F', '', '')";
        test_db::Admin(database).run(std::string("INSERT INTO report_table (part_no, date, time, shift, result") +
                                     (with_station ? ", station" : "") + ", op_name, wo, fc, res_data, error) VALUES " +
                                     values);
    }

    std::string line1, line2;          // the station databases: line1 has a station column
    std::filesystem::path config;      // the plant account's settings file

private:
    void drop() {
        test_db::Admin admin;
        for (const std::string& name : {line1, line2, other_}) admin.run("DROP DATABASE IF EXISTS " + name);
        admin.run("DROP USER IF EXISTS '" + account_ + "'@'%'");
    }

    std::string own_, other_, account_;
};
