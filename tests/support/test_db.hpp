#pragma once
// Helpers for tests that run against the private MariaDB server.
#include <string>
#include <vector>

#include "db/database.hpp"

namespace test_db {

// Empties every table and puts back the seed rows of the single-row tables.
void reset_database();

// Runs one statement (no parameters) and fails the test if it fails.
void run(const std::string& sql);

// The rows of a query, each column as text ("NULL" for NULL).
std::vector<std::vector<std::string>> rows(const std::string& sql);

// A local port that nothing listens on (the kernel's pick, closed again at once): a database
// server that is down.
unsigned closed_port();

}  // namespace test_db

namespace test_settings {

// Points this process at a copy of the test settings file with `extra` appended (for instance
// "[gpio]\nsimulated=/tmp/x\n"). Call it before the first command that reads the settings.
void use_settings_with(const std::string& extra);

}  // namespace test_settings
