#pragma once
// The station's world, built once when a program starts and handed to every command: its
// settings, its database, the reports kept while the database is away, where its drives appear,
// the saved port names, the GPIO lines and the login session.
//
// A handler names the pieces it uses as its first parameters, before its decoded arguments:
//
//   Result<std::vector<std::string>> login(const db::Database& database, const std::string& pwd);
//
// and the command table hands them over (bridge/command.hpp). Nothing else reads the settings
// file or the environment: the places come from StationPlaces, once.
#include <string>
#include <type_traits>
#include <vector>

#include "common/settings_file.hpp"
#include "db/database.hpp"
#include "devices/gpio_lines.hpp"
#include "devices/serial_commands.hpp"
#include "health/metrics.hpp"
#include "reports/report_export.hpp"
#include "reports/unsaved_reports.hpp"
#include "users/session.hpp"

namespace bridge {

// Where a station keeps its things.
struct StationPlaces {
    std::vector<std::string> settings_files;  // the settings file: the first of these that exists
    std::string kept_reports;                 // the kept-reports file
    std::string account;                      // the account the station runs as (its drives' folders)
    std::string password_guard;               // the count of wrong passwords in a row

    // From the environment the program starts in: the system's settings file when there is one,
    // else the user's ($XDG_CONFIG_HOME, else ~/.config); state under $XDG_STATE_HOME, else
    // ~/.local/state.
    static StationPlaces from_environment();
    // Where the settings are read: the system's file alone where its folder exists in any form (a
    // station: its root-owned file is never swapped for one the account controls), else the user's
    // (the demo, the tests).
    static std::vector<std::string> settings_to_read(const std::string& user_file, const std::string& system_file);
    // The settings file `settings_file` alone, state in `state_folder` (the tests and the tools).
    static StationPlaces with_settings(const std::string& settings_file, const std::string& state_folder);
};

class StationContext {
public:
    explicit StationContext(const StationPlaces& places);
    StationContext(const StationContext&) = delete;
    StationContext& operator=(const StationContext&) = delete;

    StationSettings settings;
    db::Database database;
    reports::KeptReports kept_reports;
    reports::DrivePlaces drives;
    serial_ports::StoredPorts stored_ports;
    gpio_lines::Lines gpio;
    rights::Session session;
    health::Metrics metrics;

    // The piece a handler's parameter of type Piece (const or not, by reference) asks for.
    template <class Piece>
    Piece& piece() {
        if constexpr (std::is_same_v<Piece, StationSettings>) return settings;
        else if constexpr (std::is_same_v<Piece, db::Database>) return database;
        else if constexpr (std::is_same_v<Piece, reports::KeptReports>) return kept_reports;
        else if constexpr (std::is_same_v<Piece, reports::DrivePlaces>) return drives;
        else if constexpr (std::is_same_v<Piece, serial_ports::StoredPorts>) return stored_ports;
        else if constexpr (std::is_same_v<Piece, gpio_lines::Lines>) return gpio;
        else if constexpr (std::is_same_v<Piece, rights::Session>) return session;
        else if constexpr (std::is_same_v<Piece, health::Metrics>) return metrics;
        else static_assert(sizeof(Piece) == 0, "a handler asks for something the station context does not hold");
    }
};

}  // namespace bridge
