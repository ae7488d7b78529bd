// The radar's traffic pass: the objects of "/ai/models" it can see, as target symbols,
// heading lines, TCAS threat symbols with altitude labels, and data labels.

#include "src/Cockpit/radar/radar_display.hpp"

#include "src/Main/av_props.hpp"

#include "keelson/math/geodesy.hpp"

#include <osgText/Text>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

constexpr float kPi = 3.14159265358979f;

// Turning about -z makes a positive angle clockwise with x right and y up, so compass angles can
// be used as they are: a point at (0, r) turned by 90 degrees lands at (r, 0).
osg::Matrixf rotation(float angle) { return osg::Matrixf::rotate(angle, osg::Vec3f(0, 0, -1)); }

// One row of the traffic table. symbolFactor scales the position symbol only; crossSection sets
// how far away the object is still detected, through its fourth root.
struct ObjectKind {
    const char* name;
    float symbolFactor;
    float crossSection;
};

// Names must match the model node's name exactly. With the default reference of 35 nm, a cross
// section of 100 is seen to about 110.7 nm, 0.1 to 19.7 nm and 0.001 to 6.2 nm.
constexpr ObjectKind kKinds[] = {
    {"aircraft", 1, 1},       {"tanker", 1, 1},        {"multiplayer", 1.5f, 1}, {"wingman", 1.5f, 1},
    {"static", 1.5f, 1},      {"ship", 1.5f, 100},     {"carrier", 1.5f, 100},   {"escort", 1.5f, 100},
    {"storm", 1.5f, 100},     {"thermal", 2, 100},     {"rocket", 0.1f, 0.1f},   {"ballistic", 0.001f, 0.001f},
};

const ObjectKind* kindOf(const char* name)
{
    for (const ObjectKind& kind : kKinds)
        if (std::strcmp(kind.name, name) == 0)
            return &kind;
    return nullptr;
}

} // namespace

double wxRadarBg::radioHorizonNm(double objectFt, double antennaFt)
{
    // Heights below zero count as zero, since the square root of a negative number is NaN. An
    // object at 10000 ft and an antenna at 2500 ft give 1.23 * (100 + 50) = 184.5 nm.
    return 1.23 * (std::sqrt(std::max(0.0, objectFt)) + std::sqrt(std::max(0.0, antennaFt)));
}

bool wxRadarBg::withinRadarHorizon(double userAltFt, double objectAltFt, double rangeNm)
{
    _antenna_ht = _Instrument->getDoubleValue("antenna-ht-ft", 0.0);
    // The antenna height stands in only while the own altitude is zero or less; it is not added to
    // the altitude.
    const double antenna = userAltFt > 0 ? userAltFt : _antenna_ht;
    return rangeNm <= radioHorizonNm(objectAltFt, antenna);
}

std::string wxRadarBg::tcasLabelText(double ownFt, double objectFt, bool absolute, bool& below)
{
    // The sign comes from the rounded value: 40 ft lower rounds to 0 and reads "+00" above the
    // symbol, 50 ft lower gives "-01" below it. The absolute form uses the same `below`.
    const long rel = std::lround((objectFt - ownFt) / 100.0);
    below = rel < 0;
    char text[32];
    if (absolute)
        std::snprintf(text, sizeof text, "%03.0f\n", objectFt / 100.0);
    else
        std::snprintf(text, sizeof text, "%c%02ld\n", below ? '-' : '+', std::labs(rel));
    return text;
}

std::string wxRadarBg::targetLabelText(const std::string& identity, double headingRad, double altitudeFt,
                                       double speedKt)
{
    char line[96];
    // The space after \xb0 also ends the hex escape, which would otherwise swallow a following hex
    // digit.
    std::snprintf(line, sizeof line, "\n%03.0f\xb0 %.0fft\n%.0fkts", headingRad * 57.29578, altitudeFt, speedKt);
    return identity + line;
}

// Reads the switches once, then passes each model through handleTarget(), which filters by kind,
// position, horizon, detection range and sector before it appends quads and labels. _scale,
// _view_heading, _angle_offset, _radar_ref_rng and _centerTrans must be set for the current
// picture beforehand.
void wxRadarBg::updateTargets()
{
    if (!_ai_enabled_node->getBoolValue())
        return;
    const bool tcas = _radar_tcas_node->getBoolValue();
    const bool absAlt = _radar_absalt_node->getBoolValue();
    const bool pos = _radar_position_node->getBoolValue();
    const bool symbol = _radar_symbol_node->getBoolValue();
    const bool data = _radar_data_node->getBoolValue();
    // TCAS alone draws nothing; one of the three display switches must be on as well.
    if (!pos && !symbol && !data)
        return;
    const float limit = std::clamp(_radar_coverage_node->getFloatValue(), 0.0f, 180.0f) * kPi / 180.0f;
    // A model without an id reads as 0, so the default of -1 does not select it.
    const int selectedId = avGetInt("/instrumentation/radar/selected-id", -1);

    KSPropertyNode* models = avGetNode("/ai/models", true);
    KSPropertyNode* selected = nullptr;
    for (int i = models->nChildren() - 1; i >= 0; --i) {
        KSPropertyNode* model = models->getChild(i);
        if (!model || model->nChildren() == 0)
            continue;
        // The selected model is held back so that its quads and label are added after the others.
        // With TCAS on there is no selection.
        if (!tcas && model->getIntValue("id", 0) == selectedId) {
            selected = model;
            continue;
        }
        handleTarget(model, false, tcas, absAlt, pos, symbol, data, limit);
    }
    if (selected)
        handleTarget(selected, true, tcas, absAlt, pos, symbol, data, limit);
}

void wxRadarBg::handleTarget(KSPropertyNode* model, bool selected, bool tcas, bool absAlt, bool pos, bool symbol,
                             bool data, float limit)
{
    const ObjectKind* kind = kindOf(model->getName());
    if (!kind)
        return;
    const double lat = model->getDoubleValue("position/latitude-deg", 0);
    const double lon = model->getDoubleValue("position/longitude-deg", 0);
    const double alt = model->getDoubleValue("position/altitude-ft", 0);
    // A NaN altitude would not be stopped by the horizon test, because std::max(0.0, NaN) yields
    // 0.0.
    if (!std::isfinite(lat) || !std::isfinite(lon) || !std::isfinite(alt))
        return;
    const double ownLat = _user_lat_node->getDoubleValue(), ownLon = _user_lon_node->getDoubleValue();
    const double ownAlt = _user_alt_node->getDoubleValue();
    double course = 0, back = 0, distance = 0;
    if (!KSGeodesy::inverse(KSGeod::fromDeg(ownLon, ownLat), KSGeod::fromDeg(lon, lat), course, back, distance))
        return;
    const double range = distance * 0.0005399568034557235;
    if (!withinRadarHorizon(ownAlt, alt, range))
        return;
    // The reference is the detection range for a cross section of 1. Range grows with the fourth
    // root, as in the radar equation, so a hundredfold cross section gives only 3.16 times the
    // range.
    const double reference = _radar_ref_rng > 0 ? _radar_ref_rng : 35.0;
    if (range > std::pow(double(kind->crossSection), 0.25) * reference)
        return;

    // Wrapped into -pi to pi so that the sector test works across north: course 350 and view
    // heading 10 differ by 340 degrees, which becomes -20.
    float relative = float(course * M_PI / 180.0) - _view_heading;
    if (relative >= kPi)
        relative -= 2 * kPi;
    if (relative < -kPi)
        relative += 2 * kPi;
    if (relative > limit || relative < -limit)
        return;

    // Drawing angles carry _angle_offset, whereas the sector test above is relative to
    // _view_heading; the two need not be equal.
    const float bearing = float(course * M_PI / 180.0) + _angle_offset;
    const float heading = float(model->getDoubleValue("orientation/true-heading-deg", 0) * M_PI / 180.0) + _angle_offset;
    const float radius = _scale * float(range);

    // drawTcasSymbol() returns false for a model without a threat level, which then falls back to
    // the plain position symbol.
    const bool drawn = tcas && drawTcasSymbol(model, ownAlt, alt, bearing, radius, absAlt);
    if (pos && !drawn) {
        const float k = kind->symbolFactor * 120 * 0.125f;
        // The leftmost matrix acts first: size the quad, push it up by the radius, swing it to the
        // bearing, then move it to the own ship's place. Swapping the middle two would leave it
        // straight above the own ship.
        addQuad(osg::Matrixf::scale(k, k, 1) * osg::Matrixf::translate(0, radius, 0) * rotation(bearing) * _centerTrans,
                osg::Vec2f(0.375f, 0.375f));
    }
    // Turning by heading - bearing first lets the later turn by bearing cancel out, so the line
    // ends up pointing along the heading.
    if (symbol && !tcas)
        addQuad(osg::Matrixf::scale(75, 75, 1) * rotation(heading - bearing) * osg::Matrixf::translate(0, radius, 0) *
                    rotation(bearing) * _centerTrans,
                osg::Vec2f(0, 0.375f));
    // A selected target gets its label even with data labels off. In TCAS mode a target with no
    // symbol on the picture gets none.
    if ((data || selected) && !(tcas && !drawn && !pos))
        addTargetLabel(model, alt, heading, radius, bearing, selected);
}

bool wxRadarBg::drawTcasSymbol(KSPropertyNode* model, double userAltFt, double altFt, float bearing, float radius,
                               bool absoluteAltitude)
{
    int level = model->getIntValue("tcas/threat-level", -1);
    if (level < 0)
        return false;
    // The sheet and the colour table have four threat levels; higher ones show as the highest.
    level = std::min(level, 3);
    const double vs = model->getDoubleValue("velocities/vertical-speed-fps", 0);
    // The column shows the vertical trend, with a dead band of 3 ft/s either way; the row falls
    // from 0.875 for level 0 to 0.5 for level 3.
    const float s = vs < -3 ? 0.625f : vs > 3 ? 0.75f : 0.5f;
    const float t = float(7 - level) * 0.125f;
    // The turn by -bearing cancels the later one, so the symbol stays upright wherever it sits.
    addQuad(osg::Matrixf::scale(25, 25, 1) * rotation(-bearing) * osg::Matrixf::translate(0, radius, 0) *
                rotation(bearing) * _centerTrans,
            osg::Vec2f(s, t));

    osgText::Text* label = makeLabel(_tcas_colors[size_t(level)]);
    label->setAlignment(osgText::Text::LEFT_CENTER);
    const osg::Vec3f p = labelAnchor(bearing, radius);
    bool below = false;
    const std::string text = tcasLabelText(userAltFt, altFt, absoluteAltitude, below);
    label->setPosition(osg::Vec3(std::trunc(p.x()) - 30, std::trunc(p.y()) + (below ? -30 : 2), 0));
    label->setText(text);
    _textGeode->addDrawable(label);
    return true;
}

void wxRadarBg::addTargetLabel(KSPropertyNode* model, double altFt, float heading, float radius, float bearing,
                               bool highlight)
{
    osgText::Text* label = makeLabel(highlight ? osg::Vec4(1, 1, 1, 1) : _font_color);
    const osg::Vec3f p = labelAnchor(bearing, radius);
    label->setPosition(osg::Vec3(std::trunc(p.x()), std::trunc(p.y()), 0));
    label->setAlignment(osgText::Text::LEFT_BOTTOM_BASE_LINE);
    // The transponder id wins over the callsign. With both empty the first line stays blank and
    // the other two keep their places.
    std::string identity = model->getStringValue("transponder-id", "");
    if (identity.empty())
        identity = model->getStringValue("callsign", "");
    label->setText(targetLabelText(identity, heading, altFt, model->getDoubleValue("velocities/true-airspeed-kt", 0)));
    _textGeode->addDrawable(label);
}
