/*
 * Derives the scene's light, sky, cloud and fog colours from where the sun and moon stand over the
 * viewer. A repeating task refreshes the bodies' positions, while update() adjusts the fog and
 * recomputes the sky colours when the sun's angle has changed. The fog step runs first, so it
 * picks up new sky colours on the following update. Both steps work on the same colour members,
 * many of them tied to properties, and the fog step rewrites some of what the sky step produced.
 */
#include "src/Time/light.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"
#include "src/Main/standins.hpp"
#include "src/Main/views.hpp"
#include "src/Time/body_positions.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/math/geodesy.hpp"
#include "keelson/props/raw.hpp"
#include "keelson/scene/sky/sky.hpp"
#include "keelson/structure/event_mgr.hpp"
#include "keelson/timing/sim_time.hpp"

#include <algorithm>
#include <cmath>

namespace {

// Null while the globals, the renderer or its sky are absent; callers then fall back to white
// light and a visibility of 45000.
KSSky* rendererSky()
{
    AVRenderer* renderer = theGlobalState ? theGlobalState->getRenderer() : nullptr;
    return renderer ? renderer->getSky() : nullptr;
}

float clamp01(float v)
{
    return std::clamp(v, 0.0f, 1.0f);
}

// The fog's gamma shapes a colour's balance relative to its brightest channel, which it keeps:
// a dark colour stays dark. Taken on its own, c^e with the small exponents of a low sun
// (0.03 on the horizon) lifts a twilight sky of 0.03 to nearly white. Undone by the inverse
// exponent, as the brightest channel stays where it was.
void gammaCorrect(osg::Vec4f& c, double exponent)
{
    // With exponent 2, (0.4, 0.2, 0.1) becomes (0.4, 0.1, 0.025): the peak stays and the others
    // move against it. Black returns early, as it has no peak to divide by, and negative channels
    // count as 0 because a fractional power of them would be NaN.
    const double peak = std::max({double(c[0]), double(c[1]), double(c[2])});
    if (!(peak > 0.0))
        return;
    for (int i = 0; i < 3; ++i)
        c[i] = float(peak * std::pow(std::max(0.0, double(c[i])) / peak, exponent));
}

} // namespace

AVLight::AVLight() = default;
AVLight::~AVLight() = default;

void AVLight::loadTables()
{
    const KSPath data = theGlobalState ? theGlobalState->getDataRoot() : KSPath();
    _ambient_tbl = std::make_unique<KSInterpTable>(data / "Lighting/ambient");
    _diffuse_tbl = std::make_unique<KSInterpTable>(data / "Lighting/diffuse");
    _specular_tbl = std::make_unique<KSInterpTable>(data / "Lighting/specular");
    _sky_tbl = std::make_unique<KSInterpTable>(data / "Lighting/sky");
}

void AVLight::init()
{
    KS_LOG(KS_EVENT, KS_INFO, "Initializing Lighting interpolation tables.");
    loadTables();
    if (KSEventMgr* events = theGlobalState ? theGlobalState->getEventManager() : nullptr) {
        // One timer however often the subsystem is initialised again.
        events->removeTask("updateObjects");
        events->addTask("updateObjects", [this] { updateObjects(); }, 0.5);
    }
}

void AVLight::reinit()
{
    // No real angle equals this value, so the next update() recomputes the sky as well.
    _prev_sun_angle = -9999.0;
    init();
    // Done at once instead of waiting for the task, and in order of dependence: the sky colours
    // need the sun's angle, and the fog needs the sky colours.
    updateObjects();
    updateSky();
    updateAdjFog();
}

// Tied properties read and write the members themselves, so the pointers must stay valid until
// unbind(). The angles, held as doubles, are published by explicit writes instead.
void AVLight::bind()
{
    auto tie = [&](const std::string& path, float* value) {
        _tiedProperties.Tie(avGetNode("/" + path, true), KSRawValuePointer<float>(value));
    };
    auto tieColour = [&](const std::string& base, osg::Vec4f& c) {
        tie(base + "/red", &c._v[0]);
        tie(base + "/green", &c._v[1]);
        tie(base + "/blue", &c._v[2]);
    };
    // These three are inputs set through the property tree; updateSky() clamps them to 0..1 in
    // place, so the properties show the clamped values.
    tie("rendering/scene/saturation", &_saturation);
    tie("rendering/scene/scattering", &_scattering);
    tie("rendering/scene/overcast", &_overcast);
    tieColour("rendering/scene/ambient", _scene_ambient);
    tieColour("rendering/scene/diffuse", _scene_diffuse);
    tieColour("rendering/scene/specular", _scene_specular);
    tieColour("rendering/dome/sun", _sun_color);
    tieColour("rendering/dome/sky", _sky_color);
    tieColour("rendering/dome/cloud", _cloud_color);
    tieColour("rendering/dome/fog", _fog_color);
    tie("ephemeris/sun/local/x", &_sun_vec._v[0]);
    tie("ephemeris/sun/local/y", &_sun_vec._v[1]);
    tie("ephemeris/sun/local/z", &_sun_vec._v[2]);
    tie("ephemeris/moon/local/x", &_moon_vec._v[0]);
    tie("ephemeris/moon/local/y", &_moon_vec._v[1]);
    tie("ephemeris/moon/local/z", &_moon_vec._v[2]);

    _sunAngleNode = avGetNode("/sim/time/sun-angle-rad", true);
    _sunAngleNode->setDoubleValue(_sun_angle);
    _moonAngleNode = avGetNode("/sim/time/moon-angle-rad", true);
    _moonAngleNode->setDoubleValue(_moon_angle);
    const char* channels[] = {"red", "green", "blue", "alpha"};
    for (int i = 0; i < 4; ++i) {
        _chromeProps[i] = avGetNode(std::string("/rendering/scene/chrome-light/") + channels[i], true);
        _chromeProps[i]->setDoubleValue(0.0);
    }
    _humidityNode = avGetNode("/environment/relative-humidity", true);
}

// The other methods test these nodes for null, so the light can still be computed after this, or
// before bind(), without publishing angles or chrome and with humidity taken as 0.
void AVLight::unbind()
{
    _tiedProperties.Untie();
    for (auto& n : _chromeProps)
        n.reset();
    _sunAngleNode.reset();
    _moonAngleNode.reset();
    _humidityNode.reset();
}

void AVLight::update(double)
{
    updateAdjFog();
    // An exact comparison suffices, since the angle is stored only when the bodies' positions are
    // set. A change of overcast alone reaches the sky colours with the next change of angle.
    if (_sun_angle != _prev_sun_angle) {
        _prev_sun_angle = _sun_angle;
        updateSky();
    }
}

// Sets the angles in radians without touching the direction vectors or the published properties.
// The next updateObjects() replaces them if a clock and the ephemeris exist.
void AVLight::setBodyAngles(double sunAngle, double sunRotation, double moonAngle)
{
    _sun_angle = sunAngle;
    _sun_rotation = sunRotation;
    _moon_angle = moonAngle;
}

void AVLight::updateObjects()
{
    updateBodyPos(true);
    updateBodyPos(false);
}

void AVLight::updateBodyPos(bool sun)
{
    KSTime* time = theGlobalState ? theGlobalState->getTimeOfDay() : nullptr;
    // Without a clock or the body's ephemeris branch the former values stay in place.
    if (!time || !avGetNode(sun ? "/ephemeris/sun" : "/ephemeris/moon"))
        return;
    double lon = 0, lat = 0;
    subBodyPoint(time->greenwichSiderealTime(), lon, lat, sun);
    KSVec3<double> body = KSGeodesy::geocToCart(KSGeoc::fromRadM(lon, lat, 6378137.0));
    // The point lies one earth radius from the centre, so the length is never zero; dividing by it
    // leaves the unit direction to the body.
    const double len = body.length();
    body = body * (1.0 / len);
    const osg::Vec4f vec(float(body.x()), float(body.y()), float(body.z()), 0.0f);

    const KSGeod view = theGlobalState->getViewPosition();
    const double vl = view.getLongitudeRad(), vp = view.getLatitudeRad();
    // The viewer's local axes in earth-centred coordinates. At latitude 0 and longitude 0, up is
    // (1, 0, 0), north (0, 0, 1) and east (0, 1, 0).
    const KSVec3<double> up(std::cos(vp) * std::cos(vl), std::cos(vp) * std::sin(vl), std::sin(vp));
    double angle = std::acos(std::clamp(up.dot(body), -1.0, 1.0));
    const double c = angle < 0 ? -M_PI : M_PI;
    angle = std::fmod(angle + c, 2.0 * M_PI) - c;

    const KSVec3<double> north(-std::sin(vp) * std::cos(vl), -std::sin(vp) * std::sin(vl), std::cos(vp));
    const KSVec3<double> east(-std::sin(vl), std::cos(vl), 0.0);
    // Measured from south, positive toward east: a body due south gives 0, due east π/2, due west
    // -π/2 and due north π. updateAdjFog() relies on this convention when it compares the sun with
    // the heading.
    const double rotation = std::atan2(east.dot(body), -north.dot(body));

    if (sun) {
        _sun_lon = lon;
        _sun_lat = lat;
        _sun_vec = vec;
        _sun_vec_inv = -vec;
        _sun_angle = angle;
        _sun_rotation = rotation;
        if (_sunAngleNode)
            _sunAngleNode->setDoubleValue(angle);
    } else {
        _moon_lon = lon;
        _moon_lat = lat;
        _moon_vec = vec;
        _moon_vec_inv = -vec;
        _moon_angle = angle;
        _moon_rotation = rotation;
        if (_moonAngleNode)
            _moonAngleNode->setDoubleValue(angle);
    }
}

void AVLight::updateSky()
{
    // Covers a call that comes before init().
    if (!_ambient_tbl)
        loadTables();
    const float humidity = _humidityNode ? _humidityNode->getFloatValue() : 0.0f;
    // At 50 % humidity this is 2250, which gives a visibility_log of about 0.70 and a
    // visibility_inv of 0.95.
    const float av = humidity * 45.0f;
    // Dry air has no haze to scatter the specular light; ln 0 would make every colour NaN.
    const float visibility_log = av > 1.0f ? std::log(av) / 11.0f : 0.0f;
    const float visibility_inv = (45000.0f - av) / 45000.0f;
    // The tables are looked up in degrees, while the member holds radians.
    const float deg = float(_sun_angle * 57.29577951308232);

    _saturation = clamp01(_saturation);
    _scattering = clamp01(_scattering);
    _overcast = clamp01(_overcast);

    const float ambient = float(_ambient_tbl->interpolate(deg) + visibility_inv / 10.0f) * _saturation;
    const float diffuse = float(_diffuse_tbl->interpolate(deg)) * _saturation;
    const float specular = float(_specular_tbl->interpolate(deg) * visibility_log) * _saturation;
    const float sky_brightness = float(_sky_tbl->interpolate(deg)) * _saturation;

    const osg::Vec4f base(0.63f, 0.72f, 0.88f, 1.0f);
    // The brightness enters squared, so the fog darkens faster than the sky: at 0.5 the sky keeps
    // half of its colour and the fog a quarter. Alpha is set afterwards because the scaling
    // changes it too.
    _fog_color = base * (sky_brightness * sky_brightness * _scattering);
    _fog_color[3] = 1.0f;
    const osg::Vec4f blue(0.31f, 0.43f, 0.69f, 1.0f);
    // Overcast blends the blue toward white before the brightness applies: at 0.5 the red channel
    // goes from 0.31 to 0.655.
    _sky_color = (blue + (osg::Vec4f(1, 1, 1, 1) - blue) * _overcast) * sky_brightness;
    _sky_color[3] = 1.0f;
    _cloud_color = base * sky_brightness;
    // The angle is in radians here. Dimming starts smoothly at 1 (about 57 degrees), where the
    // factor is 1, and reaches about 0.80 with the sun on the horizon.
    if (_sun_angle > 1.0)
        _cloud_color *= float(1.0 / std::sqrt(_sun_angle));
    _cloud_color[3] = 1.0f;

    _scene_ambient = _fog_color * ambient + moonlight();
    _scene_ambient[3] = _fog_color[3];
    KSSky* sky = rendererSky();
    const osg::Vec4f scene = sky ? sky->get_scene_color() : osg::Vec4f(1, 1, 1, 1);
    _scene_diffuse = scene * diffuse;
    _scene_diffuse[3] = scene[3];
    osg::Vec4f chrome = _scene_ambient * 0.4f + _scene_diffuse;
    chrome[3] = 1.0f;
    // The properties are written only when the colour has changed, which spares needless writes.
    if (chrome != _scene_chrome) {
        _scene_chrome = chrome;
        for (int i = 0; i < 4; ++i)
            if (_chromeProps[i])
                _chromeProps[i]->setDoubleValue(chrome[i]);
    }
    // Fetched from the sky again before the specular light is computed, because updateAdjFog()
    // overwrites this member with its own sunset tint.
    _sun_color = sky ? sky->get_sun_color() : osg::Vec4f(1, 1, 1, 1);
    _scene_specular = _sun_color * specular;
    _scene_specular[3] = _sun_color[3];
}

osg::Vec4f AVLight::moonlight() const
{
    // The moon lights the night's ground as far as it stands above the horizon and as much
    // of its face as the sun lights, (1 - cos elongation) / 2, the elongation taken between
    // the bodies' sub-points. By day and in the early twilight the sky outshines it.
    const double elevation = M_PI / 2 - _moon_angle;
    // Fades in from 0 at a sun angle of 93 degrees to 1 at 102; 97.5 gives 0.5.
    const double night = std::clamp((_sun_angle * 57.29577951308232 - 93.0) / 9.0, 0.0, 1.0);
    if (!(elevation > 0.0) || !(night > 0.0))
        return osg::Vec4f();
    const double sunLength = osg::Vec3f(_sun_vec[0], _sun_vec[1], _sun_vec[2]).length();
    const double moonLength = osg::Vec3f(_moon_vec[0], _moon_vec[1], _moon_vec[2]).length();
    double lit = 1.0;  // no ephemeris yet: a full moon
    // A computed direction has length 1, so 0.5 tells it clearly from an unset zero vector and
    // keeps the division sound.
    if (sunLength > 0.5 && moonLength > 0.5) {
        const double c = (_sun_vec[0] * _moon_vec[0] + _sun_vec[1] * _moon_vec[1] + _sun_vec[2] * _moon_vec[2]) /
                         (sunLength * moonLength);
        // Opposite bodies (c = -1) give a full moon, 1; a right angle gives 0.5; the same
        // direction gives 0.
        lit = (1.0 - std::clamp(c, -1.0, 1.0)) / 2.0;
    }
    // A full moon overhead: a dim, cool light that shows the land's shapes and the pavement.
    const float level = float(0.3 * std::sin(elevation) * lit * night) * _saturation;
    return osg::Vec4f(0.75f, 0.8f, 0.95f, 0.0f) * level;
}

void AVLight::updateAdjFog()
{
    AVViewInterface* view = theGlobalState ? theGlobalState->getCurrentView() : nullptr;
    const double heading = view ? view->getHeading_deg() * M_PI / 180.0 : 0.0;
    const double offset = view ? view->getHeadingOffset_deg() * M_PI / 180.0 : 0.0;
    // Two full turns either way are accepted, as the angle is wrapped further down. Beyond that
    // the method logs and returns, and the previous fog colours stay.
    const double limit = 4.0 * M_PI;
    if (_sun_rotation < -limit || _sun_rotation > limit) {
        KS_LOG(KS_EVENT, KS_ALERT, "Sun rotation bad = " << _sun_rotation);
        return;
    }
    if (heading < -limit || heading > limit) {
        KS_LOG(KS_EVENT, KS_ALERT, "Heading rotation bad = " << heading);
        return;
    }
    if (offset < -limit || offset > limit) {
        KS_LOG(KS_EVENT, KS_ALERT, "Heading offset bad = " << offset);
        return;
    }
    KSSky* sky = rendererSky();
    const osg::Vec4f s = sky ? sky->get_scene_color() : osg::Vec4f(1, 1, 1, 1);
    const float visibility = sky ? sky->get_effective_visibility() : 45000.0f;
    const FogInputs inputs{heading,    offset,    _sun_rotation, _sun_angle,  s,     _fog_color,
                           _sky_color, _sun_color, visibility,   _saturation, _scattering, _gamma};
    // The inputs include colours and the gamma that this method itself changes, so it runs again
    // when updateSky() has rewritten them, and otherwise costs one comparison.
    if (_fogValid && inputs == _fogInputs)
        return;
    if (_gamma != 2.5f) {
        gammaCorrect(_fog_color, 2.5 / _gamma);
        gammaCorrect(_sky_color, 2.5 / _gamma);
    }
    // Higher powers on red and green than on blue shift the balance: (0.9, 0.7, 0.5) becomes
    // (0.73, 0.34, 0.25).
    _sun_color.set(s[0] * s[0] * s[0], s[1] * s[1] * s[1], s[2] * s[2], _sun_color[3]);

    // 0.87 at a visibility of 45000 or more, 0.57 at 20000 and 0.33 at 0.
    const float avf = float(0.87 - (45000.0 - std::min(45000.0f, visibility)) / 83333.33);
    // This equals the squared sine of the sun's angle: 0 overhead and 1 on the horizon. The floor
    // keeps the division by it below finite.
    float sif = float(0.5 - std::cos(2.0 * _sun_angle) * 0.5);
    if (sif < 0.001f)
        sif = 0.001f;
    // Zero when the view points at the sun. Heading 90 degrees with the sun due east (rotation
    // π/2) sums to -2π, which wraps to 0.
    double rotation = offset - (_sun_rotation + M_PI + heading);
    rotation = std::fmod(rotation, 2.0 * M_PI);
    if (rotation < 0)
        rotation += 2.0 * M_PI;
    // 1 looking toward the sun, 0 looking directly away, and the same on both sides.
    const float t = float(std::fabs((rotation - M_PI) / M_PI));
    // The exponent narrows the tint around the sun as it climbs: on the horizon the falloff is t
    // squared, at a sif of 0.25 it is t to the eighth.
    const float sun_fx = std::pow(t * t, 1.0f / sif) * avf * 1.0639f * _saturation * _scattering;
    // sif * avf is at most 0.87, so the gamma stays positive, 0.075 at the least, and the inverse
    // exponent on the next pass stays finite.
    _gamma = (0.9f - sif * avf) * 2.5f;

    _adj_fog_color = _fog_color * (1.0f - sun_fx) + _sun_color * sun_fx;
    _adj_fog_color[3] = 0.0f;
    if (_gamma != 2.5f) {
        gammaCorrect(_adj_fog_color, _gamma / 2.5);
        gammaCorrect(_fog_color, _gamma / 2.5);
        gammaCorrect(_sky_color, _gamma / 2.5);
    }
    // The sky dome's sunset glow over its horizon (keelson/scene/sky/sky_dome.cpp): within
    // ten degrees of sunset, strongest toward the sun and half as strong away from it.
    _horizon_fog_color = _adj_fog_color;
    if (const double sunDeg = _sun_angle * 57.29577951308232; sunDeg > 80.0 && sunDeg < 100.0) {
        // On the horizon and facing the sun the glow is 10, adding 0.5 to red and 0.25 to green
        // and taking 0.33 from blue. It falls to 0 at 80 and 100 degrees, so the tint does not
        // jump at the limits.
        const float glow = float(10.0 - std::fabs(90.0 - sunDeg)) * (1.0f - (1.0f - t) / 2.0f);
        const osg::Vec4f tint(0.05f, 0.025f, -0.033333335f, 0.0f);
        for (int i = 0; i < 3; ++i)
            _horizon_fog_color[i] = clamp01(_adj_fog_color[i] + tint[i] * glow);
    }
    // Recorded after the colours and gamma have changed, so the next call compares with what this
    // one left behind. Keeping the values from the start would make every frame look changed and
    // rework the colours again.
    _fogInputs = {heading,    offset,    _sun_rotation, _sun_angle,  s,     _fog_color,
                  _sky_color, _sun_color, visibility,   _saturation, _scattering, _gamma};
    _fogValid = true;
}
