#pragma once
// The folder format lives with the station: backend/devices/gpio_folder.hpp.
#include "../../backend/devices/gpio_folder.hpp"
