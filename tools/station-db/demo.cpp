// seed-demo fills the demo's users, parts and settings through the station's own command
// functions, as add-user does; running it again changes nothing. The demo's passwords are known to
// anyone who reads this file, so it refuses a database that holds any user it did not make: a
// plant's database is never given a demo Admin.
#include <algorithm>
#include <filesystem>
#include <iostream>
#include <set>
#include <utility>
#include <vector>

#include "parts/parts.hpp"
#include "settings/station_settings.hpp"
#include "station_db.hpp"
#include "users/users.hpp"

namespace station_db {

namespace {

struct DemoUser {
    const char *name, *password, *role;
};
struct DemoPart {
    const char *tavrin_part_name, *part_no, *wo, *fc, *cable_id;
};
// The parts' Tavrin names are the programs the simulated tester is started with.
constexpr DemoUser kDemoUsers[] = {{"admin", "admin-1234", "Admin"},
                                   {"qc", "qc-1234", "QC"},
                                   {"supervisor", "super-1234", "Supervisor"},
                                   {"operator", "oper-1234", "Operator"}};
constexpr DemoPart kDemoParts[] = {{"TVR-100", "PN1001", "WO551", "FC1", "CB-1"},
                                   {"TVR-200", "PN2002", "WO552", "FC2", "CB-2"},
                                   {"TVR-300", "PN3003", "WO553", "FC3", "CB-3"}};

bool part_listed(const std::vector<parts::PartNameEntry>& catalogue, const std::string& part_no) {
    return std::any_of(catalogue.begin(), catalogue.end(),
                       [&](const parts::PartNameEntry& entry) { return entry.part_no == part_no; });
}

// The users of the database that the demo did not make: each user must be a demo user (name and
// role) holding the demo's password, one row each.
std::vector<std::string> foreign_users(const db::Database& database) {
    std::multiset<std::pair<std::string, std::string>> demo_made;
    for (const DemoUser& user : kDemoUsers) {
        auto holder = users::login(database, user.password);
        if (holder && (*holder)[0] == user.name && (*holder)[1] == user.role) demo_made.emplace(user.name, user.role);
        else if (!holder && holder.error() != "Invalid password") die(holder.error());
    }
    std::vector<std::string> foreign;
    for (const users::UserEntry& entry : value_or_die(users::fetch_user_entries(database))) {
        auto made = demo_made.find({entry.username, entry.role});
        if (made == demo_made.end()) foreign.push_back(entry.username + " (" + entry.role + ")");
        else demo_made.erase(made);
    }
    return foreign;
}

std::string listed(const std::vector<std::string>& names) {
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) text += (i ? ", " : "") + names[i];
    return text;
}

}  // namespace

int seed_demo(const Options& options) {
    const auto station = station_of(options);
    const db::Database& database = station->database;

    if (auto foreign = foreign_users(database); !foreign.empty())
        die("this database holds users the demo did not make (" + listed(foreign) +
            "): seed-demo gives known passwords to demo users and fills only a database of its own; nothing changed");
    for (const DemoUser& user : kDemoUsers)
        std::cout << value_or_die(ensure_user(database, station->session, user.name, user.role, user.password)) << "\n";

    const auto catalogue = value_or_die(parts::fetch_part_name_entries(database));
    for (const DemoPart& part : kDemoParts) {
        if (part_listed(catalogue, part.part_no)) {
            std::cout << "Part " << part.tavrin_part_name << " (" << part.part_no << ") exists already.\n";
            continue;
        }
        std::cout << value_or_die(parts::add_part(database, station->session, part.tavrin_part_name, part.part_no, part.wo, part.fc,
                                                  part.cable_id, 500, "Barcode"))
                  << "\n";
    }

    if (auto cell_folder = options.value("--cell")) {
        const std::filesystem::path cell = std::filesystem::absolute(*cell_folder);
        or_die(settings::store_port_setting(database, station->session, cell / "tester", cell / "printer"));
    }
    // The cycle-start input on pin 1 (line 23), as the demo's banner tells how to press it.
    or_die(settings::store_cycle_setting(database, station->session, "true", "1", "2"));
    or_die(settings::store_rejection_setting(database, station->session, "true", "false", "false"));
    or_die(settings::store_printer_setting(database, station->session, "Size 1", "Barcode"));
    or_die(settings::store_shift_setting(database, station->session, "06:00", "14:00", "A", "500"));
    std::cout << "Stored the demo settings.\n";
    return 0;
}

}  // namespace station_db
