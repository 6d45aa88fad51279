#pragma once
// The station's one settings file (GLib key-file format).
//
// `StationSettings` is the file as a station holds it: read at the first request that needs it and kept
// for the life of the process. While it cannot be read (missing, unreadable), each request tries
// again and says why, so a file written while the station runs is taken at the next command.
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"

// One read of the file: its values, taken out of GLib's key file when it is read, so that any
// number of threads may look them up at once.
class SettingsFile {
public:
    // The first of `places` that has a file; the places are named in the text when none has. A
    // file that is there but cannot be read ends the search, with the path and why (its folder,
    // when the folder is what keeps it out).
    static Result<SettingsFile> load(const std::vector<std::string>& places);

    const std::string& path() const { return path_; }
    std::optional<std::string> get(const char* group, const char* key) const;
    // A setting that names a file or folder: refused, naming the key and the file, unless it is an
    // absolute path (a relative one would be taken from whatever folder the program started in).
    Result<std::optional<std::string>> absolute_path(const char* group, const char* key) const;

private:
    std::string path_;
    std::shared_ptr<const std::map<std::pair<std::string, std::string>, std::string>> values_;  // [group, key]
};

// The station's name, as its reports record it: `[station] name` of the settings file, else the
// computer's host name.
std::string station_name(const SettingsFile& file);

// How long an Admin's, QC's or Supervisor's session in the window lasts without a command:
// `[session] idle_minutes`, 1 to 1440, else 10.
Result<std::chrono::seconds> session_idle_limit(const SettingsFile& file);

class StationSettings {
public:
    // Where a station looks: the user's file (the demo and the tests), else the system's.
    static std::string user_path(const std::string& config_home);  // CONFIG_HOME/tavriner_vurovi/station.conf
    static std::string system_path();                              // /etc/tavriner_vurovi/station.conf

    explicit StationSettings(std::vector<std::string> places) : places_(std::move(places)) {}
    StationSettings(const StationSettings&) = delete;
    StationSettings& operator=(const StationSettings&) = delete;

    Result<SettingsFile> file() const;

private:
    const std::vector<std::string> places_;
    mutable std::mutex guard_;
    mutable std::optional<SettingsFile> file_;
};
