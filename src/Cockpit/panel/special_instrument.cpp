/*
 * Draws a panel place through its unit when it has one, else its area, and keeps the reader's
 * hook.
 */
#include "src/Cockpit/panel/special_instrument.hpp"

void AVSpecialInstrument::draw(osg::State& state)
{
    if (_unit)
        _unit->draw(state);
    else if (_area)
        _area->draw(state);
}

namespace {
AVPanelGpsUnitHook gpsUnitHook = nullptr;
}

void avSetPanelGpsUnitHook(AVPanelGpsUnitHook hook) { gpsUnitHook = hook; }

AVPanelGpsUnitHook avPanelGpsUnitHook() { return gpsUnitHook; }
