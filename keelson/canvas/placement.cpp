/*
 * Supplies the destructor body derived destructors need, plus the rebuild-by-default answer.
 */
#include "keelson/canvas/placement.hpp"

namespace keelson::canvas {

Placement::~Placement() = default;

bool Placement::childChanged(KSPropertyNode*)
{
    return false;
}

} // namespace keelson::canvas
