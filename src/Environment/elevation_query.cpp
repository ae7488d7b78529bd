/*
 * Keeps one replaceable function that answers ground elevation queries.
 */
#include "src/Environment/elevation_query.hpp"

#include "src/Main/globals.hpp"
#include "src/Main/standins.hpp"

namespace {
AVElevationQuery& installedQuery()
{
    // Created on first use, so a query can be installed even during static initialisation.
    static AVElevationQuery query;
    return query;
}
} // namespace

void avSetEnvironmentElevationQuery(AVElevationQuery query) { installedQuery() = std::move(query); }

bool avEnvironmentElevation(const KSGeod& position, double& elevationM)
{
    const AVElevationQuery& query = installedQuery();
    return query ? query(position, elevationM) : false;
}

void avUseSceneryElevation()
{
    avSetEnvironmentElevationQuery([](const KSGeod& position, double& elevationM) {
        // Looked up on every call, so a scenery replaced later is picked up.
        AVScenery* scenery = theGlobalState ? theGlobalState->getScenery() : nullptr;
        return scenery && scenery->get_elevation_m(position, elevationM, nullptr);
    });
}
