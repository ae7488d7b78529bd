/*
 * Hands out sound effects from the installed maker, falling back to the plain base class when
 * there is none or it returns null.
 */
#include "src/Model/aircraft_fx.hpp"

namespace {
AVAircraftFXMaker theMaker = nullptr;
} // namespace

void avSetAircraftFXMaker(AVAircraftFXMaker maker) { theMaker = maker; }

KSSharedPtr<AVAircraftFX> avMakeAircraftFX(const std::string& groupName)
{
    if (theMaker)
        if (KSSharedPtr<AVAircraftFX> made = theMaker(groupName))
            return made;
    return KSSharedPtr<AVAircraftFX>(new AVAircraftFX(groupName));
}
