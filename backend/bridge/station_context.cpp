/*
 * Works out where the station keeps its things from the environment and the account's password
 * entry, then builds each piece of the context from them. from_environment takes the XDG folders
 * or their defaults under the home folder, chooses the settings files through settings_to_read,
 * and puts the kept-reports and password-guard files under the state folder; with_settings does
 * the same for a given file and folder. The constructor builds its members in their declared
 * order, so database is built from settings after settings exists. The port and session lambdas
 * capture this and read database and settings only when they are called.
 */
#include "bridge/station_context.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "settings/station_settings.hpp"
#include "users/users.hpp"

namespace bridge {

namespace {

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    // An unset variable and a set but empty one both come back empty, and callers treat both as
    // absent.
    return value ? value : "";
}

// $HOME, else the account's home folder.
std::string home_folder() {
    if (std::string home = environment("HOME"); !home.empty()) return home;
    const passwd* user = getpwuid(geteuid());
    // With no password entry, or one without a home folder, the home folder is /tmp.
    return user && user->pw_dir ? user->pw_dir : "/tmp";
}

std::string account_name() {
    const passwd* user = getpwuid(geteuid());
    // Empty when the effective user has no password entry.
    return user ? user->pw_name : "";
}

}  // namespace

StationPlaces StationPlaces::from_environment() {
    // Each variable that is unset or empty takes its default under the home folder.
    std::string config = environment("XDG_CONFIG_HOME"), state = environment("XDG_STATE_HOME");
    if (config.empty()) config = home_folder() + "/.config";
    if (state.empty()) state = home_folder() + "/.local/state";
    return {settings_to_read(StationSettings::user_path(config), StationSettings::system_path()),
            state + "/tavriner_vurovi/unsaved-reports",
            account_name(),
            state + "/tavriner_vurovi/password-guard"};
}

// The system's folder counts as there whatever keeps this account from looking into it: a folder
// it may not enter still holds the station's settings, and never hands over to the user's file.
std::vector<std::string> StationPlaces::settings_to_read(const std::string& user_file, const std::string& system_file) {
    const std::string folder = std::filesystem::path(system_file).parent_path().string();
    struct stat place {};
    // lstat does not follow a link, so a link whose target is missing still counts as the folder
    // being there.
    if (lstat(folder.c_str(), &place) == 0 || errno != ENOENT) return {system_file};
    return {user_file, system_file};
}

StationPlaces StationPlaces::with_settings(const std::string& settings_file, const std::string& state_folder) {
    return {{settings_file}, state_folder + "/tavriner_vurovi/unsaved-reports", account_name(),
            state_folder + "/tavriner_vurovi/password-guard"};
}

StationContext::StationContext(const StationPlaces& places)
    : settings(places.settings_files),
      database(settings),
      kept_reports(places.kept_reports),
      drives(reports::DrivePlaces::of_account(places.account)),
      stored_ports([this]() -> Result<serial_ports::SavedPorts> {
          // Ports are fetched from the database each time this runs, and a failed fetch passes its
          // text on unchanged.
          auto ports = settings::get_port_setting(database);
          if (!ports) return fail(ports.error());
          return serial_ports::SavedPorts{std::move((*ports)[0]), std::move((*ports)[1])};
      }),
      gpio(settings),
      session(places.account, places.password_guard, std::chrono::system_clock::now,
              rights::SessionChecks{
                  .still_user = [this](const rights::User& user) { return users::still_user(database, user.name, user.role); },
                  .idle_limit = [this]() -> Result<std::chrono::seconds> {
                      // The idle limit is read again from the settings file on each check rather
                      // than fixed when the context is built.
                      auto file = settings.file();
                      if (!file) return fail(file.error());
                      return session_idle_limit(*file);
                  }}) {}

}  // namespace bridge
