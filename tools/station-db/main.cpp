// The station database from the shell: create it, register users, seed the demo, migrate, export
// the reports, write the audit trail, report the plant's yield, show and clear a password lock. The command lines are kUsage below;
// each command's file tells what it does (init.cpp, migrate.cpp, users.cpp, demo.cpp, export.cpp,
// audit.cpp, plant_report.cpp, password_lock.cpp, health.cpp).
#include <sodium.h>

#include <algorithm>
#include <iostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "station_db.hpp"

using namespace station_db;

namespace {

// Text only: the options actually accepted come from kCommands, so a change to one must be made by
// hand in the other. It goes to standard error, with exit status 2, when the command word is
// unknown or its options fail to parse.
constexpr std::string_view kUsage =
    "usage: station-db init [--socket PATH | --host HOST --port PORT --admin-user USER]\n"
    "                       [--ssl-ca FILE [--ssl-cert FILE --ssl-key FILE] | --tls off]\n"
    "                       [--database NAME] [--app-user USER] [--app-host HOST]\n"
    "                       [--config FILE] [--group GROUP] [--force]\n"
    "                       [--reader NAME --reader-password-file FILE [--reader-host HOST]]\n"
    "       station-db migrate [--socket PATH | --host HOST --port PORT --admin-user USER]\n"
    "                          [--ssl-ca FILE [--ssl-cert FILE --ssl-key FILE] | --tls off]\n"
    "                          [--database NAME]\n"
    "       station-db add-user --name NAME --role Admin|QC|Supervisor|Operator [--config FILE]\n"
    "       station-db seed-demo [--cell DIR] [--config FILE]\n"
    "       station-db migrate-passwords [--config FILE]\n"
    "       station-db export-reports [--from DATE] [--to DATE] [--part P] [--result R]\n"
    "                                 [--operator NAME] [--format csv|json] [--config FILE]\n"
    "       station-db audit [--from DATE] [--to DATE] [--format csv|json] [--config FILE]\n"
    "       station-db plant-report [--from DATE] [--to DATE] [--format csv|json|html] [--config FILE]\n"
    "       station-db password-lock [--user ACCOUNT | --state-dir DIR] [--clear]\n"
    "       station-db health [--config FILE]\n";

// One subcommand: the word matched against the first argument, the options parse_options accepts
// after it, and the function run with them, whose return value becomes the process's exit status.
struct Command {
    std::string_view name;
    std::vector<Option> options;
    int (*run)(const Options&);
};

// Searched in order and the first name that matches wins. Options marked kSwitch take no value;
// every other one takes the next argument, so "init --force" is a switch while "init --config
// FILE" reads FILE.
const Command kCommands[] = {
    {"init",
     {{"--socket"}, {"--host"}, {"--port"}, {"--admin-user"}, {"--ssl-ca"}, {"--ssl-cert"}, {"--ssl-key"}, {"--tls"},
      {"--database"}, {"--app-user"}, {"--app-host"},
      {"--config"}, {"--group"}, {"--force", kSwitch}, {"--reader"}, {"--reader-password-file"}, {"--reader-host"}},
     init},
    {"migrate",
     {{"--socket"}, {"--host"}, {"--port"}, {"--admin-user"}, {"--ssl-ca"}, {"--ssl-cert"}, {"--ssl-key"}, {"--tls"},
      {"--database"}},
     migrate},
    {"add-user", {{"--name"}, {"--role"}, {"--config"}}, add_user},
    {"seed-demo", {{"--cell"}, {"--config"}}, seed_demo},
    {"migrate-passwords", {{"--config"}}, migrate_passwords},
    {"export-reports",
     {{"--from"}, {"--to"}, {"--part"}, {"--result"}, {"--operator"}, {"--format"}, {"--config"}},
     export_reports},
    {"audit", {{"--from"}, {"--to"}, {"--format"}, {"--config"}}, audit},
    {"plant-report", {{"--from"}, {"--to"}, {"--format"}, {"--config"}}, plant_report},
    {"password-lock", {{"--user"}, {"--state-dir"}, {"--clear", kSwitch}}, password_lock},
    {"health", {{"--config"}}, show_health},
};

}  // namespace

int main(int argc, char** argv) {
    // libsodium must be initialised before any of its functions are called; doing it once here,
    // before the command is chosen, means every command may use it without its own setup.
    if (sodium_init() < 0) die("libsodium cannot start");
    // The program name is dropped, so args[0] is the command word.
    const std::vector<std::string> args(argv + 1, argv + argc);
    // With no arguments the lambda is false for every entry, so find_if returns the end and the
    // usage is printed with exit status 2.
    const auto command = std::find_if(std::begin(kCommands), std::end(kCommands),
                                      [&](const Command& c) { return !args.empty() && c.name == args[0]; });
    if (command == std::end(kCommands)) {
        std::cerr << kUsage;
        return 2;
    }
    // subspan(1) skips the command word, and only this command's options are accepted: "station-db
    // health --force" fails with "unknown option --force".
    auto options = parse_options(std::span(args).subspan(1), command->options);
    if (!options) {
        std::cerr << "station-db: " << options.error() << "\n" << kUsage;
        return 2;
    }
    // The command's return value is the exit status; 0 for success, as every command shown here
    // returns.
    return command->run(*options);
}
