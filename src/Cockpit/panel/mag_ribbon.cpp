/*
 * Scrolls a compass card: draw() turns the indicated heading into a crop, stores it in the layer's
 * texture and has the textured layer draw its quad.
 */
#include "src/Cockpit/panel/mag_ribbon.hpp"

#include "src/Main/av_props.hpp"

#include <cmath>

namespace {

osg::StateSet* ribbonState()
{
    static osg::ref_ptr<osg::StateSet> state = new osg::StateSet;
    return state.get();
}

} // namespace

AVMagRibbon::AVMagRibbon(int w, int h)
    : AVTexturedLayer(AVCroppedTexture("Aircraft/Instruments/Textures/compass-ribbon.rgb", 0, 0, 1, 1), w, h),
      _heading(avGetNode("/instrumentation/magnetic-compass/indicated-heading-deg", true))
{
}

std::array<float, 4> AVMagRibbon::cropFor(double heading)
{
    if (!std::isfinite(heading))
        heading = 0;
    heading = std::fmod(heading, 360.0);
    if (heading < 0)
        heading += 360;
    double x, y;
    // The ranges overlap and the first match wins, so 150 to 180 uses this row. The last branch
    // takes headings below 60.
    if (heading >= 60 && heading <= 180) {
        x = heading / 240;
        y = 0.75;
    } else if (heading >= 150 && heading <= 270) {
        x = (heading - 90) / 240;
        y = 0.5;
    } else if (heading >= 240 && heading <= 360) {
        x = (heading - 180) / 240;
        y = 0.25;
    } else {
        x = (heading + 360 - 270) / 240;
        y = 0;
    }
    // The window is half the texture wide, centred on 1 - x: heading 90 gives x 0.375, so it spans
    // 0.375 to 0.875.
    const double left = 1 - x - 0.25;
    return {float(left), float(y), float(left + 0.5), float(y + 0.25)};
}

void AVMagRibbon::draw(osg::State& state)
{
    const std::array<float, 4> crop = cropFor(_heading->getDoubleValue());
    getTexture().setCrop(crop[0], crop[1], crop[2], crop[3]);
    osg::StateSet* set = ribbonState();
    set->setMode(GL_DEPTH_TEST, osg::StateAttribute::OFF);
    avPanelPushState(state, set);
    AVTexturedLayer::draw(state);
    avPanelPopState(state);
}
