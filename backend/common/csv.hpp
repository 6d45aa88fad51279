#pragma once
// One cell of the CSV files the station writes (the report export, the audit trail, the plant
// report): quoted where needed, a leading apostrophe before a formula's sign so that a spreadsheet
// shows the text instead of running it.
#include <string>
#include <string_view>

std::string csv_cell(std::string_view text);
