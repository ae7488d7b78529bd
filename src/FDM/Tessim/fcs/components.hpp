#pragma once
// Every flight-control component kind, for the model's table of element names.

#include "src/FDM/Tessim/fcs/actuator.hpp"
#include "src/FDM/Tessim/fcs/fcs_function.hpp"
#include "src/FDM/Tessim/fcs/filter.hpp"
#include "src/FDM/Tessim/fcs/gain.hpp"
#include "src/FDM/Tessim/fcs/navigation.hpp"
#include "src/FDM/Tessim/fcs/pid.hpp"
#include "src/FDM/Tessim/fcs/sensor.hpp"
#include "src/FDM/Tessim/fcs/switch.hpp"
