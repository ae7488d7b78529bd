#pragma once
// An instrument that a unit of its own draws: the place of a panel GPS unit, whose screen is a
// raster area at a panel position. The unit lives apart from the panel (it is a subsystem of
// its own library); the reader hands each new place's area to it through the hook the unit's
// library sets, and the place draws the area the unit fills. Panel and unit share the area, so
// neither outlives the other's screen. Without a hook the area shows its background.

#include "src/Cockpit/panel/panel.hpp"
#include "src/Cockpit/panel/raster_area.hpp"

#include <memory>

/// A unit that draws into a special instrument's place (it places and clips its own output).
class AVPanelDisplayUnit
{
public:
    virtual ~AVPanelDisplayUnit() = default;
    virtual void draw(osg::State& state) = 0;
};

/// Called by the panel reader, on the main thread, with the area of every panel GPS unit place
/// it reads: the unit found or made draws on that area from now on.
using AVPanelGpsUnitHook = void (*)(const std::shared_ptr<RasterArea2D>& area);
void avSetPanelGpsUnitHook(AVPanelGpsUnitHook hook);
AVPanelGpsUnitHook avPanelGpsUnitHook();

class AVSpecialInstrument : public AVPanelInstrument
{
public:
    /// Position and size 0; `unit` is not owned and may be null.
    AVSpecialInstrument(std::shared_ptr<RasterArea2D> area, AVPanelDisplayUnit* unit = nullptr)
        : _area(std::move(area)), _unit(unit)
    {
    }

    void draw(osg::State& state) override;
    RasterArea2D* area() const { return _area.get(); }
    void setUnit(AVPanelDisplayUnit* unit) { _unit = unit; }

private:
    std::shared_ptr<RasterArea2D> _area;
    AVPanelDisplayUnit* _unit;
};
