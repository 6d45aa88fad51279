// Prints the command table as the pages must call it, one JSON document:
//   {"commands": [{"name": "add_part", "mode": "sync", "allow": "admin",
//                  "keys": [{"key": "partNo", "required": true}, ...]}, ...]}
// An entry that is another name for a command says which: "alias_of": "get_logged_user".
// allow: login_page (anyone), signed_in (every role), supervisor (Supervisor, Admin, QC) or admin
// (Admin, QC). The build writes it for the pages' tests (tests/pages/command_contract.test.js).
#include <iostream>

#include "bridge/command_table.hpp"
#include "bridge/json_text.hpp"

namespace {

const char* allow_name(rights::Allow allow) {
    switch (allow) {
        case rights::Allow::login_page: return "login_page";
        case rights::Allow::signed_in: return "signed_in";
        case rights::Allow::supervisor: return "supervisor";
        case rights::Allow::admin: return "admin";
    }
    return "";
}

}  // namespace

int main() {
    bridge::Json commands = bridge::Json::array();
    for (const bridge::Command& command : bridge::command_table()) {
        bridge::Json keys = bridge::Json::array();
        for (const bridge::ArgumentKey& k : command.keys) keys.push_back({{"key", std::string(k.key)}, {"required", k.required}});
        commands.push_back({{"name", std::string(command.name)},
                            {"mode", command.mode == bridge::Mode::sync ? "sync" : "async"},
                            {"allow", allow_name(command.allow)},
                            {"keys", std::move(keys)}});
        if (!command.alias_of.empty()) commands.back()["alias_of"] = std::string(command.alias_of);
    }
    std::cout << bridge::json_text(bridge::Json{{"commands", std::move(commands)}}) << "\n";
    return 0;
}
