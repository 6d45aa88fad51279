#include "common/settings_file.hpp"

#include <glib.h>
#include <unistd.h>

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
        std::unique_ptr<GKeyFile, decltype(&g_key_file_free)> keys(g_key_file_new(), g_key_file_free);
        GError* error = nullptr;
        if (g_key_file_load_from_file(keys.get(), path.c_str(), G_KEY_FILE_NONE, &error)) {
            auto values = std::make_shared<std::map<std::pair<std::string, std::string>, std::string>>();
            gchar** groups = g_key_file_get_groups(keys.get(), nullptr);
            for (gchar** group = groups; *group; ++group) {
                gchar** names = g_key_file_get_keys(keys.get(), *group, nullptr, nullptr);
                for (gchar** name = names; name && *name; ++name) {
                    gchar* value = g_key_file_get_string(keys.get(), *group, *name, nullptr);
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
        if (!missing) return fail("Cannot read the settings file " + path + ": " + reason);
    }
    std::string named;
    for (std::size_t i = 0; i < places.size(); ++i)
        named += (i == 0 ? "" : i + 1 == places.size() ? " or " : ", ") + places[i];
    return fail("No settings file: create " + named + " (station-db writes one)");
}

std::optional<std::string> SettingsFile::get(const char* group, const char* key) const {
    auto value = values_->find({group, key});
    if (value == values_->end()) return std::nullopt;
    return value->second;
}

std::string station_name(const SettingsFile& file) {
    if (auto name = file.get("station", "name"); name && !name->empty()) return *name;
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) != 0) return "";
    return host;
}
