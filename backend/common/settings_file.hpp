#pragma once
// The station's one settings file (GLib key-file format), read when a command first needs it.
// Looked up at $XDG_CONFIG_HOME/tavriner_vurovi/station.conf, else /etc/tavriner_vurovi/station.conf.
#include <memory>
#include <optional>
#include <string>

#include "common/result.hpp"

class SettingsFile {
public:
    static Result<SettingsFile> load();  // the first of the two places that has the file
    static std::string user_path();
    static std::string system_path();

    const std::string& path() const { return path_; }
    std::optional<std::string> get(const char* group, const char* key) const;

private:
    std::string path_;
    std::shared_ptr<struct _GKeyFile> keys_;
};
