#include "common/settings_file.hpp"

#include <glib.h>

std::string SettingsFile::user_path() {
    return std::string(g_get_user_config_dir()) + "/tavriner_vurovi/station.conf";
}

std::string SettingsFile::system_path() { return "/etc/tavriner_vurovi/station.conf"; }

Result<SettingsFile> SettingsFile::load() {
    for (const std::string& path : {user_path(), system_path()}) {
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
    return fail("No settings file: create " + user_path() + " or " + system_path() +
                " (station-db writes one)");
}

std::optional<std::string> SettingsFile::get(const char* group, const char* key) const {
    gchar* value = g_key_file_get_string(keys_.get(), group, key, nullptr);
    if (!value) return std::nullopt;
    std::string result = value;
    g_free(value);
    return result;
}
