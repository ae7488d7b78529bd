#pragma once
// The launcher's aircraft services in one include: the aircraft list models of
// src/Launcher/aircraft, and the default aircraft and start airport that "defaults.xml" names
// (weather_scenarios.hpp, with the other readers of that file).
//
// Threads: GUI thread only.

#include "src/Launcher/aircraft/aircraft_item_model.hpp"
#include "src/Launcher/aircraft/aircraft_info.hpp"
#include "src/Launcher/aircraft/recent_aircraft_model.hpp"
#include "src/Launcher/weather_scenarios.hpp"
