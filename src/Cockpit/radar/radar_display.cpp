/*
 * Gives a radar display its property nodes, texture, font and periodic redraw. init must run
 * before update, which reads nodes that init looks up. update paces itself by an interval, settles
 * mode, range and scale, then lets the drawing steps add textured quads to one shared pair of
 * arrays and hands the total to the geometry. _scale (texels per nautical mile), _angle_offset and
 * _centerTrans are set before those steps and carry the chosen display mode into them.
 */
#include "src/Cockpit/radar/radar_display.hpp"

#include "src/Cockpit/panel/panel.hpp"
#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"
#include "src/Main/whitelist.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/math/geodesy.hpp"
#include "keelson/scene/util/texture.hpp"

#include <osgDB/Options>
#include <osgText/Text>

#include <cmath>

namespace {

constexpr float kPi = 3.14159265358979f;

// Turning about -z makes positive angles clockwise on the display, like compass bearings: 90
// degrees (given in radians) takes the up vector (0, 1) to (1, 0).
osg::Matrixf rotation(float angle) { return osg::Matrixf::rotate(angle, osg::Vec3f(0, 0, -1)); }

} // namespace

wxRadarBg::wxRadarBg(KSPropertyNode* config, const std::string& defaultName)
    : _name(config->getStringValue("name", defaultName.c_str())),
      _num(config->getIntValue("number", 0)),
      _interval(config->getDoubleValue("update-interval-sec", 1.0)),
      _antenna_ht(config->getDoubleValue("antenna-ht-ft", 0.0))
{
    try {
        _Instrument = avGetNode("/instrumentation/" + _name, _num, true);
    } catch (const std::string& error) {
        KS_LOG(KS_INSTRUMENTS, KS_ALERT, "radar: bad instrument name \"" << _name << "\": " << error);
        _name = defaultName;
        _Instrument = avGetNode("/instrumentation/" + _name, _num, true);
    }
    const std::string tacan = config->getStringValue("tacan-source", "/instrumentation/tacan");
    try {
        _Tacan = avGetNode(tacan, true);
    } catch (const std::string& error) {
        KS_LOG(KS_INSTRUMENTS, KS_ALERT, "radar: bad tacan-source \"" << tacan << "\": " << error);
        _Tacan = avGetNode("/instrumentation/tacan", true);
    }
    _font_node = _Instrument->getNode("font", true);
    if (!_font_node->hasValue("name"))
        _font_node->setStringValue("name", "typewriter.txf");
    const std::pair<const char*, float> defaults[] = {{"size", 8},         {"line-spacing", 0.25f},
                                                       {"color/red", 0},   {"color/green", 0.8f},
                                                       {"color/blue", 0},  {"color/alpha", 1}};
    for (const auto& [path, value] : defaults)
        if (!_font_node->hasValue(path))
            _font_node->setFloatValue(path, value);
    _font_node->addChangeListener(this, true);
}

wxRadarBg::~wxRadarBg()
{
    if (_font_node)
        _font_node->removeChangeListener(this);
}

void wxRadarBg::init()
{
    _serviceable_node = _Instrument->getNode("serviceable", true);
    _sceneryLoadedNode = avGetNode("/sim/sceneryloaded", true);

    _texture_path = _Instrument->getStringValue("radar-texture-path", "Aircraft/Instruments/Textures/od_wxradar.rgb");
    _resultTexture = AVPanelTextureCache::load(_texture_path, false);

    const std::string echo = _Instrument->getStringValue("echo-texture-path", "Aircraft/Instruments/Textures/wxecho.rgb");
    KSPath echoPath = theGlobalState ? theGlobalState->resolveAircraftPath(echo) : KSPath();
    if (echoPath.isNull() && theGlobalState)
        echoPath = theGlobalState->getDataRoot() / echo;
    if (!echoPath.isFile())
        KS_LOG(KS_INSTRUMENTS, KS_WARN, "radar: no symbol sheet " << echo);
    _wxEcho = KSLoadTexture2D(true, echoPath.utf8Str(), nullptr, false, false);

    _Instrument->setFloatValue("trk", 0.0f);
    _Instrument->setFloatValue("tilt", 0.0f);
    _Instrument->setStringValue("status", "");

    _odg = std::make_unique<AVODGauge>();
    _odg->setSize(512);

    _ai_enabled_node = avGetNode("/sim/ai/enabled", true);
    _user_lat_node = avGetNode("/position/latitude-deg", true);
    _user_lon_node = avGetNode("/position/longitude-deg", true);
    _user_alt_node = avGetNode("/position/altitude-ft", true);
    _speed_east_node = avGetNode("/velocities/speed-east-fps", true);
    _speed_north_node = avGetNode("/velocities/speed-north-fps", true);
    _tacan_serviceable_node = _Tacan->getNode("serviceable", true);
    _tacan_distance_node = _Tacan->getNode("indicated-distance-nm", true);
    _tacan_name_node = _Tacan->getNode("name", true);
    _tacan_bearing_node = _Tacan->getNode("indicated-bearing-true-deg", true);
    _tacan_in_range_node = _Tacan->getNode("in-range", true);
    _radar_mode_control_node = _Instrument->getNode("mode-control", true);
    _radar_coverage_node = _Instrument->getNode("limit-deg", true);
    _radar_ref_rng_node = _Instrument->getNode("reference-range-nm", true);
    _radar_hdg_marker_node = _Instrument->getNode("heading-marker", true);
    KSPropertyNode* controls = _Instrument->getNode("display-controls", true);
    _radar_weather_node = controls->getNode("WX", true);
    _radar_position_node = controls->getNode("pos", true);
    _radar_data_node = controls->getNode("data", true);
    _radar_symbol_node = controls->getNode("symbol", true);
    _radar_centre_node = controls->getNode("centre", true);
    _radar_rotate_node = controls->getNode("rotate", true);
    _radar_tcas_node = controls->getNode("tcas", true);
    _radar_absalt_node = controls->getNode("abs-altitude", true);

    _radar_centre_node->setBoolValue(false);
    // Settings that already have a value are kept. The centre request above is cleared regardless,
    // because it is a one-shot command that update resets after serving it.
    if (!_radar_coverage_node->hasValue())
        _radar_coverage_node->setFloatValue(120);
    if (!_radar_ref_rng_node->hasValue())
        _radar_ref_rng_node->setDoubleValue(35);
    if (!_radar_hdg_marker_node->hasValue())
        _radar_hdg_marker_node->setBoolValue(true);
    _x_shift = _y_shift = 0;

    _radarGeode = new osg::Geode;
    osg::StateSet* state = _radarGeode->getOrCreateStateSet();
    state->setTextureAttributeAndModes(0, _wxEcho.get(), osg::StateAttribute::ON);

    _geom = new osg::Geometry;
    _geom->setUseDisplayList(false);
    _vertices = new osg::Vec2Array;
    _vertices->reserve(512);
    _texCoords = new osg::Vec2Array;
    _texCoords->reserve(512);
    _geom->setVertexArray(_vertices.get());
    _geom->setTexCoordArray(0, _texCoords.get());
    osg::ref_ptr<osg::Vec3Array> colours = new osg::Vec3Array;
    colours->push_back(osg::Vec3(1, 1, 1));
    colours->push_back(osg::Vec3(1, 0, 0));
    colours->push_back(osg::Vec3(0, 0, 0));
    // One colour per primitive set, matched by position: white for the quads that update fills,
    // red and black for the two sets after it. Adding or reordering sets means changing the
    // colours too.
    _geom->setColorArray(colours.get(), osg::Array::BIND_PER_PRIMITIVE_SET);
    _geom->addPrimitiveSet(new osg::DrawArrays(osg::PrimitiveSet::QUADS));
    _geom->addPrimitiveSet(new osg::DrawArrays(osg::PrimitiveSet::QUADS));
    _geom->addPrimitiveSet(new osg::DrawArrays(osg::PrimitiveSet::TRIANGLES));
    // Covers the whole 512-texel picture around the origin, so the geometry has a usable bound
    // even while its arrays are empty.
    _geom->setInitialBound(osg::BoundingBox(-256, -256, 0, 256, 256, 0));
    _radarGeode->addDrawable(_geom.get());

    if (_odg->allocRT())
        AVPanelTextureCache::store(_texture_path, _odg->getTexture());
    else
        KS_LOG(KS_INSTRUMENTS, KS_ALERT, "radar: no render target for " << _texture_path);

    _textGeode = new osg::Geode;
    if (osg::Camera* camera = _odg->getCamera()) {
        camera->addChild(_radarGeode.get());
        camera->addChild(_textGeode.get());
    }
    updateFont();
    _time = 0;
}

void wxRadarBg::shutdown() { _odg.reset(); }

void wxRadarBg::valueChanged(KSPropertyNode*)
{
    updateFont();
    // A full interval on the clock lets the next update redraw with the new font at once, rather
    // than waiting for the current interval to run out.
    _time = _interval;
}

void wxRadarBg::updateFont()
{
    _font_color = osg::Vec4(_font_node->getFloatValue("color/red", 0), _font_node->getFloatValue("color/green", 0),
                            _font_node->getFloatValue("color/blue", 0), _font_node->getFloatValue("color/alpha", 0));
    _font_size = _font_node->getFloatValue("size", 0);
    _font_spacing = _font_node->getFloatValue("line-spacing", 0) * _font_size;

    const std::string name = _font_node->getStringValue("name", "typewriter.txf");
    KSPath path;
    if (!name.empty() && name[0] == '/') {
        // A font from outside the data folder only where files may be read.
        path = avValidatePath(name, false);
        if (path.isNull())
            KS_LOG(KS_INSTRUMENTS, KS_ALERT, "radar: refusing to read the font " << name);
    } else if (theGlobalState) {
        path = theGlobalState->getDataRoot() / "Fonts" / name;
    }
    // A refused, missing or unreadable font leaves _font as it was, so labels go on with the
    // previous font or, before any was loaded, the text library's own.
    if (!path.isNull() && path.isFile()) {
        osg::ref_ptr<osgDB::Options> options = new osgDB::Options("monochrome");
        if (osg::ref_ptr<osgText::Font> font = osgText::readRefFontFile(path.utf8Str(), options.get())) {
            _font = font;
            _font->setMinFilterHint(osg::Texture::NEAREST);
            // Sharp texels for a pixel display (this scene-graph version sets the glyph
            // margins itself).
            _font->setMagFilterHint(osg::Texture::NEAREST);
        }
    } else if (!path.isNull()) {
        KS_LOG(KS_INSTRUMENTS, KS_WARN, "radar: no font " << path.utf8Str());
    }

    static const float defaults[4][3] = {{0, 1, 1}, {0, 1, 1}, {1, 0.5f, 0}, {1, 0, 0}};
    for (int level = 0; level < 4; ++level) {
        KSPropertyNode* colour = _font_node->getNode("tcas/color", level, true);
        _tcas_colors[size_t(level)] =
            osg::Vec4(colour->getFloatValue("red", defaults[level][0]), colour->getFloatValue("green", defaults[level][1]),
                      colour->getFloatValue("blue", defaults[level][2]), colour->getFloatValue("alpha", 1));
    }
}

void wxRadarBg::update(double dt)
{
    if (!_sceneryLoadedNode->getBoolValue())
        return;
    // The texture keeps the last picture: the gauge draws only in a frame that redrew it.
    if (_odg)
        _odg->setRenderEnabled(false);
    if (!_odg || !_serviceable_node->getBoolValue()) {
        _Instrument->setStringValue("status", "");
        return;
    }
    _time += dt;
    if (_interval > _time)
        return;
    // Subtracting the interval instead of zeroing the clock keeps the average rate: at 1 s, a
    // clock of 1.25 leaves 0.25 towards the next scan. A long frame still gives one redraw per
    // call, and the rest is carried over.
    _time -= _interval;

    const std::string mode = _Instrument->getStringValue("display-mode", "arc");
    if (mode == "map") {
        // Recentres on entering map mode only; doing it at each scan would wipe out the shift that
        // panMap accumulates.
        if (_display_mode != MAP) {
            _display_mode = MAP;
            centerMap();
        }
    } else if (mode == "plan") {
        _display_mode = PLAN;
    } else if (mode == "bscan") {
        _display_mode = BSCAN;
    } else {
        _display_mode = ARC;
    }

    const std::string power = _Instrument->getStringValue("switch", "on");
    if (power == "off") {
        _Instrument->setStringValue("status", "");
        return;
    }
    if (power == "stby") {
        _Instrument->setStringValue("status", "STBY");
        return;
    }
    if (power == "tst") {
        _Instrument->setStringValue("status", "TST");
        return;
    }

    float range = _Instrument->getFloatValue("range", 40.0f);
    if (!(range > 0)) {
        // A range of 0 or less has no scale: the last range stays (the default before any).
        if (range != _bad_range || std::isnan(range) != std::isnan(_bad_range)) {
            KS_LOG(KS_INSTRUMENTS, KS_WARN, "radar: refusing the range " << range << " nm of " << _name);
            _bad_range = range;
        }
        range = _range_nm > 0 ? _range_nm : 40.0f;
    }
    // Map shifts are in texels at the old scale, so they would be wrong after a range change;
    // centerMap zeroes them and takes the present position as the new origin.
    if (range != _range_nm) {
        centerMap();
        _range_nm = range;
    }
    _radar_ref_rng = _radar_ref_rng_node->getDoubleValue();
    _view_heading = float(avGetDouble("/orientation/heading-deg", 0) * M_PI / 180.0);
    _centerTrans.makeTranslate(0, 0, 0);
    // The range lies 200 texels from the centre, inside the picture's half width of 256. At 40 nm
    // that is 5 texels per nautical mile.
    _scale = float(200.0 / _range_nm);
    _angle_offset = 0;

    switch (_display_mode) {
    case ARC:
        // The aircraft sits 200 texels below the centre, so the range can span 400: at 40 nm the
        // scale is 10, and a point 40 nm ahead lands at y = -200 + 400 = 200. The negative heading
        // turns the picture heading-up.
        _scale = 400.0f / _range_nm;
        _angle_offset = -_view_heading;
        _centerTrans.makeTranslate(0, -200, 0);
        break;
    case MAP:
        panMap();
        if (_radar_centre_node->getBoolValue()) {
            centerMap();
            _radar_centre_node->setBoolValue(false);
        }
        _centerTrans.makeTranslate(_x_shift, _y_shift, 0);
        break;
    case PLAN:
        if (_radar_rotate_node->getBoolValue())
            _angle_offset = -_view_heading;
        break;
    case BSCAN:
        _angle_offset = -_view_heading;
        break;
    }

    // The arrays are emptied, not replaced, because the geometry refers to them. Labels are
    // removed too, or those of earlier scans would pile up.
    _vertices->clear();
    _texCoords->clear();
    _textGeode->removeDrawables(0, _textGeode->getNumDrawables());
    updateWeather();
    updateTargets();
    updateTacan();
    updateHeadingMarker();

    auto* quads = static_cast<osg::DrawArrays*>(_geom->getPrimitiveSet(0));
    quads->set(osg::PrimitiveSet::QUADS, 0, GLsizei(_vertices->size()));
    quads->dirty();
    _vertices->dirty();
    _texCoords->dirty();
    _geom->dirtyBound();
    _odg->setRenderEnabled(true);
    ++_redraws;
}

void wxRadarBg::updateWeather() { _Instrument->setStringValue("status", _Instrument->getStringValue("mode", "WX")); }

void wxRadarBg::addQuad(const osg::Matrixf& m, const osg::Vec2f& cell)
{
    static const osg::Vec3f corners[4] = {{-0.7f, -0.7f, 0}, {0.7f, -0.7f, 0}, {0.7f, 0.7f, 0}, {-0.7f, 0.7f, 0}};
    static const osg::Vec2f offsets[4] = {{0, 0}, {0.125f, 0}, {0.125f, 0.125f}, {0, 0.125f}};
    for (int i = 0; i < 4; ++i) {
        const osg::Vec3f p = corners[i] * m;
        _vertices->push_back(osg::Vec2f(p.x(), p.y()));
        _texCoords->push_back(cell + offsets[i]);
    }
}

void wxRadarBg::centerMap()
{
    _lat = _user_lat_node->getDoubleValue();
    _lon = _user_lon_node->getDoubleValue();
    _x_shift = _y_shift = 0;
}

// Adds the distance flown since the stored position, along its course, to the map shift, so the
// aircraft moves across a north-up map that stands still. _scale must be current before the call.
void wxRadarBg::panMap()
{
    const double lat = _user_lat_node->getDoubleValue(), lon = _user_lon_node->getDoubleValue();
    double course = 0, back = 0, distance = 0;
    if (KSGeodesy::inverse(KSGeod::fromDeg(_lon, _lat), KSGeod::fromDeg(lon, lat), course, back, distance)) {
        // distance is in metres and _scale per nautical mile; 1852 m times this factor is 1. At 5
        // texels per nautical mile, 1852 m flown east adds 5 to _x_shift.
        const double k = _scale * 0.0005399568034557235;
        _x_shift += float(std::sin(course * M_PI / 180.0) * distance * k);
        _y_shift += float(std::cos(course * M_PI / 180.0) * distance * k);
    }
    _lat = lat;
    _lon = lon;
}

void wxRadarBg::updateHeadingMarker()
{
    if (!_radar_hdg_marker_node->getBoolValue())
        return;
    // In heading-up modes _angle_offset cancels the heading and the marker points straight up;
    // with an offset of 0 it turns to the heading itself. The matrices apply from left to right:
    // size, turn, then place.
    addQuad(osg::Matrixf::scale(75, 75, 1) * rotation(_view_heading + _angle_offset) * _centerTrans,
            osg::Vec2f(0.25f, 0.375f));
}

void wxRadarBg::updateTacan()
{
    if (_radar_mode_control_node->getIntValue() != 1 || !_tacan_in_range_node->getBoolValue())
        return;
    const float distance = _tacan_distance_node->getFloatValue() * _scale;
    const float bearing = _tacan_bearing_node->getFloatValue() * kPi / 180.0f + _angle_offset;
    // A NaN or infinite reading would put unusable vertices into the shared array and spoil its
    // bound, so the symbol is left out of this scan.
    if (!std::isfinite(distance) || !std::isfinite(bearing))
        return;
    // The first turn cancels the last, so the symbol swings out to its bearing but stays upright.
    // For 20 nm at bearing 90 degrees, scale 5 and no offset, it sits at (100, 0) from the centre.
    addQuad(osg::Matrixf::scale(75, 75, 1) * rotation(-bearing) * osg::Matrixf::translate(0, distance, 0) *
                rotation(bearing) * _centerTrans,
            osg::Vec2f(0.125f, 0.375f));
}

// The new text is returned with no reference held, so the caller must hand it to a ref_ptr or a
// geode.
osgText::Text* wxRadarBg::makeLabel(const osg::Vec4& colour) const
{
    auto* text = new osgText::Text;
    if (_font)
        text->setFont(_font.get());
    text->setFontResolution(12, 12);
    text->setCharacterSize(_font_size);
    text->setColor(colour);
    text->setLineSpacing(_font_spacing);
    return text;
}

// Finds the point 16 texels right of and above a symbol at the given bearing and radius, by the
// same cancelling turns as in updateTacan. bearing is in radians and used as given; _angle_offset
// is not added here. With 90 degrees, radius 100 and no centre shift the result is (116, 16).
osg::Vec3f wxRadarBg::labelAnchor(float bearing, float radius) const
{
    return osg::Vec3f(16, 16, 0) * rotation(-bearing) * osg::Matrixf::translate(0, radius, 0) * rotation(bearing) *
           _centerTrans;
}
