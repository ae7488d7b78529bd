#pragma once
// How the environment asks for the ground elevation below a point: ridge lift and the
// terrain sampler call avEnvironmentElevation(), which goes to the function installed with
// avSetEnvironmentElevationQuery(): the library installs the scenery's elevation query
// (AVScenery::get_elevation_m); tests install slopes. With none installed no ground is
// found anywhere.
//
// Threads: main thread only.

#include "keelson/math/geod.hpp"

#include <functional>

/// The ground elevation in metres below `position`; false when no ground is found there.
using AVElevationQuery = std::function<bool(const KSGeod& position, double& elevationM)>;

/// Installs the query; an empty function removes it.
void avSetEnvironmentElevationQuery(AVElevationQuery query);
bool avEnvironmentElevation(const KSGeod& position, double& elevationM);
/// Installs the scenery's query: the "scenery" subsystem of the global state, no ground
/// while there is none.
void avUseSceneryElevation();
