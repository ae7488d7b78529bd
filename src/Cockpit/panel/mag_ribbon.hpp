#pragma once
// The moving card of a magnetic compass: a textured layer whose crop follows the indicated
// magnetic heading, so that a 120-degree window of the four-row card texture scrolls past.

#include "src/Cockpit/panel/panel.hpp"

#include <array>

class AVMagRibbon : public AVTexturedLayer
{
public:
    AVMagRibbon(int w, int h);
    ~AVMagRibbon() override = default;

    /// Moves the crop to the heading (also when the condition fails) and draws without depth test.
    void draw(osg::State& state) override;

    /// The crop (min x, min y, max x, max y) that shows `headingDeg` in the middle of the card.
    static std::array<float, 4> cropFor(double headingDeg);

private:
    KSSharedPtr<KSPropertyNode> _heading;
};
