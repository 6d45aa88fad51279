/*
 * Finds and reads the station's settings file and turns some of its values into checked settings.
 * StationSettings::file keeps the first successful load under its mutex and hands out copies that
 * share one read-only map through a shared pointer. A failed load is not kept, so the next call
 * searches again. SettingsFile::load tries the places in order and copies every group and key out
 * of GLib's key file, so lookups never touch GLib.
 */
#include "common/settings_file.hpp"

#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>

std::string StationSettings::user_path(const std::string& config_home) {
    return config_home + "/tavriner_vurovi/station.conf";
}

std::string StationSettings::system_path() { return "/etc/tavriner_vurovi/station.conf"; }

// The lock is held through the load so two first requests do not both read the file. On failure
// file_ stays empty.
Result<SettingsFile> StationSettings::file() const {
    std::lock_guard lock(guard_);
    if (!file_) {
        auto read = SettingsFile::load(places_);
        if (!read) return read;
        file_ = std::move(*read);
    }
    return *file_;
}

namespace {

// Why `path` cannot be reached, when its folder is the cause: a folder this account may not
// enter, or something else than a folder under that name.
std::optional<std::string> folder_refusal(const std::string& path) {
    const std::string folder = std::filesystem::path(path).parent_path().string();
    // A path with no folder part has no folder to check.
    if (folder.empty()) return std::nullopt;
    struct stat place {};
    if (stat(folder.c_str(), &place) != 0) {
        // A missing folder counts as a missing file, so load goes on to the next place.
        if (errno == ENOENT) return std::nullopt;
        return "its folder " + folder + " cannot be reached (" + std::strerror(errno) + ")";
    }
    if (!S_ISDIR(place.st_mode)) return "its folder " + folder + " is not a folder";
    // Search permission (X_OK) on the folder is needed to open any file inside it.
    if (access(folder.c_str(), X_OK) != 0)
        return "its folder " + folder + " is not open to this account (" + std::strerror(errno) +
               "; station-db init makes it root's, mode 0750, for the station's group)";
    return std::nullopt;
}

}  // namespace

Result<SettingsFile> SettingsFile::load(const std::vector<std::string>& places) {
    for (const std::string& path : places) {
        // A folder refusal ends the whole search instead of trying the next place.
        if (auto refused = folder_refusal(path)) return fail("Cannot read the settings file " + path + ": " + *refused);
        std::unique_ptr<GKeyFile, decltype(&g_key_file_free)> keys(g_key_file_new(), g_key_file_free);
        GError* error = nullptr;
        if (g_key_file_load_from_file(keys.get(), path.c_str(), G_KEY_FILE_NONE, &error)) {
            auto values = std::make_shared<std::map<std::pair<std::string, std::string>, std::string>>();
            gchar** groups = g_key_file_get_groups(keys.get(), nullptr);
            for (gchar** group = groups; *group; ++group) {
                gchar** names = g_key_file_get_keys(keys.get(), *group, nullptr, nullptr);
                for (gchar** name = names; name && *name; ++name) {
                    gchar* value = g_key_file_get_string(keys.get(), *group, *name, nullptr);
                    // A key whose value GLib cannot return as a string is left out, so get reports
                    // it as absent.
                    if (value) (*values)[{*group, *name}] = value;
                    g_free(value);
                }
                g_strfreev(names);
            }
            g_strfreev(groups);
            SettingsFile file;
            file.path_ = path;
            file.values_ = std::move(values);
            return file;
        }
        bool missing = g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_NOENT);
        std::string reason = error->message;
        g_error_free(error);
        // Only a missing file moves on to the next place; a file that is there but unreadable or
        // malformed is reported at once.
        if (!missing) return fail("Cannot read the settings file " + path + ": " + reason);
    }
    std::string named;
    // Three places read "a, b or c", two read "a or b", and one reads just "a".
    for (std::size_t i = 0; i < places.size(); ++i)
        named += (i == 0 ? "" : i + 1 == places.size() ? " or " : ", ") + places[i];
    return fail("No settings file: create " + named + " (station-db writes one)");
}

std::optional<std::string> SettingsFile::get(const char* group, const char* key) const {
    auto value = values_->find({group, key});
    if (value == values_->end()) return std::nullopt;
    return value->second;
}

Result<std::optional<std::string>> SettingsFile::absolute_path(const char* group, const char* key) const {
    auto value = get(group, key);
    // A missing or empty setting is no error: the caller gets an empty optional and picks its own
    // default.
    if (!value || value->empty()) return std::optional<std::string>{};
    if (!value->starts_with('/'))
        return fail("The " + std::string(key) + " setting '" + *value + "' in the [" + group + "] section of " + path_ +
                    " is not an absolute path");
    return value;
}

Result<std::chrono::seconds> session_idle_limit(const SettingsFile& file) {
    constexpr int kDefaultMinutes = 10, kLongestMinutes = 24 * 60;
    auto text = file.get("session", "idle_minutes");
    if (!text) return std::chrono::minutes(kDefaultMinutes);
    int minutes = 0;
    auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), minutes);
    // The whole text must be the number: "15" passes, while "15m", "", "0" and "1441" are refused.
    if (error != std::errc{} || end != text->data() + text->size() || minutes < 1 || minutes > kLongestMinutes)
        return fail("The idle_minutes setting '" + *text + "' in the [session] section of " + file.path() +
                    " is not a number of minutes from 1 to " + std::to_string(kLongestMinutes));
    return std::chrono::minutes(minutes);
}

std::string station_name(const SettingsFile& file) {
    if (auto name = file.get("station", "name"); name && !name->empty()) return *name;
    char host[256] = {};
    // The buffer starts zeroed and one byte is held back, so the name stays terminated even when
    // truncated. A failed call gives "".
    if (gethostname(host, sizeof host - 1) != 0) return "";
    return host;
}
