// A plug-in for the scene graph's own tools (osgconv, osgviewer): reads the .osg text that this
// library's node classes write and builds the plain scene-graph node each one stands for, so
// that a model dump loads, and converts, outside the simulator with the same nodes.
//
//   OSG_LIBRARY_PATH=<build>/lib osgconv -e keelson_nodes dump.osg dump.osgt
//
// What each class becomes: a transform a matrix of the written fields (scale about a centre,
// rotation about an axis, translation along one), a condition node a group (a node read back
// holds no condition, and shows its first child), the transforms that follow the eye an identity
// transform, an effect geode a geode without its effect, a light node a light source. The plug-in stands alone on the scene
// graph's libraries: it is never linked into the simulator, whose own readers build the real
// nodes.

#include "keelson/scene/model/osg_text_io.hpp"

#include <osg/Geode>
#include <osg/Group>
#include <osg/LightSource>
#include <osg/MatrixTransform>
#include <osgDB/Input>
#include <osgDB/Registry>

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace {

// Moves past `keyword` and what follows it up to the next field: numbers, words true or false,
// and a bracketed list "[ a, b, c ]". Says whether the keyword was there.
bool skipField(osgDB::Input& fr, const char* keyword)
{
    if (!fr[0].matchWord(keyword))
        return false;
    ++fr;
    if (fr[0].matchString("[")) {
        while (!fr.eof() && !fr[0].matchString("]"))
            ++fr;
        if (!fr.eof())
            ++fr;
        return true;
    }
    for (;;) {
        double ignored = 0;
        if (fr.eof() || !(fr[0].getFloat(ignored) || fr[0].matchWord("true") || fr[0].matchWord("false")))
            break;
        ++fr;
    }
    return true;
}

bool skipFields(osgDB::Input& fr, std::initializer_list<const char*> keywords)
{
    bool advanced = false;
    for (const char* keyword : keywords)
        advanced |= skipField(fr, keyword);
    return advanced;
}

osg::MatrixTransform& asMatrixTransform(osg::Object& object) { return static_cast<osg::MatrixTransform&>(object); }

// The rotation of `angle` radians about the axis through `c`, as the animations' rotate
// transforms compute it for points in row form.
osg::Matrixd rotationAbout(double angle, const double c[3], const double axis[3])
{
    const double s = std::sin(-angle), k = std::cos(-angle), t = 1 - k;
    const double x = axis[0], y = axis[1], z = axis[2];
    osg::Matrixd m(t * x * x + k, t * y * x - s * z, t * z * x + s * y, 0,   //
                   t * x * y + s * z, t * y * y + k, t * z * y - s * x, 0,   //
                   t * x * z - s * y, t * y * z + s * x, t * z * z + k, 0,   //
                   0, 0, 0, 1);
    for (int col = 0; col < 3; ++col)
        m(3, col) = c[col] - c[0] * m(0, col) - c[1] * m(1, col) - c[2] * m(2, col);
    return m;
}

bool readConditionNode(osg::Object&, osgDB::Input& fr) { return skipField(fr, "expression") || skipFields(fr, {"yes", "no"}); }

// Centre and factor, written one after the other: a point p goes to c + s (p - c),
// componentwise.
bool readScaleTransform(osg::Object& object, osgDB::Input& fr)
{
    double c[3] = {0, 0, 0}, s[3] = {1, 1, 1};
    bool centre = false, factor = false;
    if (!ksReadOsgNumbers(fr, "center", 3, c, centre) || !ksReadOsgNumbers(fr, "scaleFactor", 3, s, factor))
        return false;
    if (!centre && !factor)
        return false;
    osg::Matrixd m = osg::Matrixd::scale(s[0], s[1], s[2]);
    for (int i = 0; i < 3; ++i)
        m(3, i) = (1 - s[i]) * c[i];
    asMatrixTransform(object).setMatrix(m);
    return true;
}

bool readRotateTransform(osg::Object& object, osgDB::Input& fr)
{
    double center[3] = {0, 0, 0}, axis[3] = {0, 0, 1}, angle = 0;
    bool present = false, advanced = false;
    if (!ksReadOsgNumbers(fr, "center", 3, center, present))
        return false;
    advanced |= present;
    if (!ksReadOsgNumbers(fr, "axis", 3, axis, present))
        return false;
    advanced |= present;
    if (!ksReadOsgNumbers(fr, "angle", 1, &angle, present))
        return false;
    advanced |= present;
    if (advanced)
        asMatrixTransform(object).setMatrix(rotationAbout(angle, center, axis));
    return advanced;
}

bool readTranslateTransform(osg::Object& object, osgDB::Input& fr)
{
    double axis[3] = {0, 0, 0}, value = 0;
    bool present = false, advanced = false;
    if (!ksReadOsgNumbers(fr, "axis", 3, axis, present))
        return false;
    advanced |= present;
    if (!ksReadOsgNumbers(fr, "value", 1, &value, present))
        return false;
    advanced |= present;
    if (advanced)
        asMatrixTransform(object).setMatrix(osg::Matrixd::translate(axis[0] * value, axis[1] * value, axis[2] * value));
    return advanced;
}

// Transforms that follow the eye are the identity away from the view: their fields are read
// past.
bool readOffsetTransform(osg::Object&, osgDB::Input& fr) { return skipField(fr, "scaleFactor"); }

bool readDistScaleTransform(osg::Object&, osgDB::Input& fr)
{
    return skipFields(fr, {"center", "min_v", "max_v", "factor", "offset"});
}

bool readFlashTransform(osg::Object&, osgDB::Input& fr)
{
    return skipFields(fr, {"center", "axis", "power", "min_v", "max_v", "factor", "offset", "twosides"});
}

bool readBillboardTransform(osg::Object&, osgDB::Input& fr) { return skipFields(fr, {"true", "false"}); }

// The effect written after the geode's own fields is passed over whole, or its reference to
// an effect written before.
bool readEffectGeode(osg::Object&, osgDB::Input& fr)
{
    if (!fr[0].matchWord("effect"))
        return false;
    ++fr;
    if (fr[0].matchWord("Use"))
        fr += 2;
    else if (fr[1].isOpenBracket())
        fr.advanceOverCurrentFieldOrBlock();
    return true;
}

// Registered while the plug-in is loaded; the proxies take their readers out again when it
// is unloaded.
// A light node shines from its frame's origin along -z: a light source of the same colours,
// attenuation and cone; a point light's cone is the whole sphere. The fields come one after
// the other, as the light writes them.
bool readLight(osg::Object& object, osgDB::Input& fr)
{
    osg::Light* light = static_cast<osg::LightSource&>(object).getLight();
    if (!light)
        return false;
    light->setPosition(osg::Vec4(0, 0, 0, 1));
    light->setDirection(osg::Vec3(0, 0, -1));
    bool advanced = false, spot = false, present = false;
    if (fr[0].matchWord("type") && (fr[1].matchWord("point") || fr[1].matchWord("spot"))) {
        spot = fr[1].matchWord("spot");
        fr += 2;
        advanced = true;
    }
    double v[4];
    void (osg::Light::*colours[])(const osg::Vec4&) = {&osg::Light::setAmbient, &osg::Light::setDiffuse,
                                                       &osg::Light::setSpecular};
    const char* colourNames[] = {"ambient", "diffuse", "specular"};
    for (int i = 0; i < 3; ++i) {
        if (!ksReadOsgNumbers(fr, colourNames[i], 4, v, present))
            return false;
        if (present)
            (light->*colours[i])(osg::Vec4(float(v[0]), float(v[1]), float(v[2]), float(v[3])));
        advanced |= present;
    }
    if (skipField(fr, "range"))
        advanced = true;
    void (osg::Light::*numbers[])(float) = {&osg::Light::setConstantAttenuation, &osg::Light::setLinearAttenuation,
                                            &osg::Light::setQuadraticAttenuation, &osg::Light::setSpotExponent,
                                            &osg::Light::setSpotCutoff};
    const char* numberNames[] = {"constantAttenuation", "linearAttenuation", "quadraticAttenuation", "spotExponent",
                                 "spotCutoff"};
    for (int i = 0; i < 5; ++i) {
        if (!ksReadOsgNumbers(fr, numberNames[i], 1, v, present))
            return false;
        if (present)
            (light->*numbers[i])(float(v[0]));
        advanced |= present;
    }
    if (advanced && !spot)
        light->setSpotCutoff(180);
    return advanced;
}

struct Registrations {
    Registrations()
    {
        auto matrixClass = [this](const char* name, osgDB::DotOsgWrapper::ReadFunc read) {
            add(new osg::MatrixTransform, name, std::string("Object Node Transform ") + name + " Group", read);
        };
        add(new osg::Group, "keelson::ConditionNode", "Object Node keelson::ConditionNode Group", &readConditionNode);
        matrixClass("keelson::KSScaleTransform", &readScaleTransform);
        matrixClass("keelson::KSOffsetTransform", &readOffsetTransform);
        matrixClass("keelson::KSRotateTransform", &readRotateTransform);
        matrixClass("keelson::KSRotAnimTransform", &readRotateTransform);
        matrixClass("keelson::KSTranslateTransform", &readTranslateTransform);
        matrixClass("KSDistScaleAnimation::Transform", &readDistScaleTransform);
        matrixClass("KSFlashAnimation::Transform", &readFlashTransform);
        matrixClass("KSBillboardAnimation::Transform", &readBillboardTransform);
        add(new osg::LightSource, "keelson::KSLight", "Object Node keelson::KSLight", &readLight);
        add(new osg::Geode, "keelson::EffectGeode", "Object Node Geode keelson::EffectGeode", &readEffectGeode);
    }

    void add(osg::Object* prototype, const char* name, const std::string& associates, osgDB::DotOsgWrapper::ReadFunc read)
    {
        proxies.push_back(std::make_unique<osgDB::RegisterDotOsgWrapperProxy>(
            prototype, name, associates, read, nullptr, osgDB::DotOsgWrapper::READ_ONLY));
    }

    std::vector<std::unique_ptr<osgDB::RegisterDotOsgWrapperProxy>> proxies;
};

const Registrations theRegistrations;

} // namespace
