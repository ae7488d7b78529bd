#pragma once
// An instrument that a unit of its own draws: the place of a panel GPS unit, whose screen is a
// raster area at a panel position. Until a unit takes the place, the area shows its
// background.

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
