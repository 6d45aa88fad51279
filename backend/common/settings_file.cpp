#include "common/settings_file.hpp"

#include <glib.h>

std::string StationSettings::user_path(const std::string& config_home) {
    return config_home + "/tavriner_vurovi/station.conf";
}

std::string StationSettings::system_path() { return "/etc/tavriner_vurovi/station.conf"; }

Result<SettingsFile> StationSettings::file() const {
    std::lock_guard lock(guard_);
    if (!file_) {
        auto read = SettingsFile::load(places_);
        if (!read) return read;
        file_ = std::move(*read);
    }
    return *file_;
}

Result<SettingsFile> SettingsFile::load(const std::vector<std::string>& places) {
    for (const std::string& path : places) {
        SettingsFile file;
        file.path_ = path;
        file.keys_.reset(g_key_file_new(), g_key_file_free);
        GError* error = nullptr;
        if (g_key_file_load_from_file(file.keys_.get(), path.c_str(), G_KEY_FILE_NONE, &error)) return file;
        bool missing = g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_NOENT);
        std::string reason = error->message;
        g_error_free(error);
        if (!missing) return fail("Cannot read the settings file " + path + ": " + reason);
    }
    std::string named;
    for (std::size_t i = 0; i < places.size(); ++i)
        named += (i == 0 ? "" : i + 1 == places.size() ? " or " : ", ") + places[i];
    return fail("No settings file: create " + named + " (station-db writes one)");
}

std::optional<std::string> SettingsFile::get(const char* group, const char* key) const {
    gchar* value = g_key_file_get_string(keys_.get(), group, key, nullptr);
    if (!value) return std::nullopt;
    std::string result = value;
    g_free(value);
    return result;
}
