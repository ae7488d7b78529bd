/*
 * Rewrites the current geodetic position on each update, after common setup.
 */
#include "src/FDM/null_fdm.hpp"

AVNullFDM::~AVNullFDM() = default;

void AVNullFDM::init()
{
    common_init();
    set_inited(true);
}

void AVNullFDM::update(double)
{
    update_position_geodetic(get_Latitude(), get_Longitude(), get_Altitude());
}
