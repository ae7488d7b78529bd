#include "src/Environment/elevation_query.hpp"

namespace {
AVElevationQuery& installedQuery()
{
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
