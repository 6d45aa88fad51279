// The station: one window on the carried pages, every page call carried to the command table.
#include "bridge/station.hpp"

int main() { return bridge::run_station(); }
