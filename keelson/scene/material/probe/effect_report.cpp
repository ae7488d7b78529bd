/*
 * Reads an effect tree from a file, writes its techniques and passes as text, and tests them on an
 * offscreen GL context. readEffectFile() leaves the techniques unbuilt, so the caller builds them
 * before describeEffect() has any to list. The GL part has an order: openContext() first, then
 * validateTechniques(), then checkPrograms(), which skips each technique not yet known to be
 * valid. Both checks make the context current themselves and release it before they return
 * normally.
 */
#include "keelson/scene/material/probe/effect_report.hpp"

#include "keelson/misc/path.hpp"
#include "keelson/props/props_io.hpp"
#include "keelson/scene/util/state_attribute_factory.hpp"

#include <osg/AlphaFunc>
#include <osg/BlendFunc>
#include <osg/ColorMask>
#include <osg/CullFace>
#include <osg/Depth>
#include <osg/Material>
#include <osg/Point>
#include <osg/PolygonMode>
#include <osg/PolygonOffset>
#include <osg/Program>
#include <osg/ShadeModel>
#include <osg/Stencil>
#include <osgViewer/GraphicsWindow>

#include <cstdio>
#include <map>
#include <ostream>

// The X11 windowing system of the scene-graph library, which makes the offscreen contexts.
USE_GRAPHICSWINDOW()

namespace keelson::probe {

namespace {

using Names = std::map<unsigned, const char*>;

// There is one table for each meaning, because the same number can stand for different things in
// different calls: 1 is GL_ONE as a blend factor but GL_LINES as a primitive type. Pick the table
// by the parameter being printed.
const Names kComparison = {{0x0200, "GL_NEVER"},   {0x0201, "GL_LESS"},     {0x0202, "GL_EQUAL"},
                           {0x0203, "GL_LEQUAL"},  {0x0204, "GL_GREATER"},  {0x0205, "GL_NOTEQUAL"},
                           {0x0206, "GL_GEQUAL"},  {0x0207, "GL_ALWAYS"}};
const Names kStencilOp = {{0x1E00, "GL_KEEP"},  {0x0000, "GL_ZERO"},   {0x1E01, "GL_REPLACE"},
                          {0x1E02, "GL_INCR"},  {0x1E03, "GL_DECR"},   {0x150A, "GL_INVERT"},
                          {0x8507, "GL_INCR_WRAP"}, {0x8508, "GL_DECR_WRAP"}};
const Names kBlendFactor = {{0x0000, "GL_ZERO"},
                            {0x0001, "GL_ONE"},
                            {0x0300, "GL_SRC_COLOR"},
                            {0x0301, "GL_ONE_MINUS_SRC_COLOR"},
                            {0x0302, "GL_SRC_ALPHA"},
                            {0x0303, "GL_ONE_MINUS_SRC_ALPHA"},
                            {0x0304, "GL_DST_ALPHA"},
                            {0x0305, "GL_ONE_MINUS_DST_ALPHA"},
                            {0x0306, "GL_DST_COLOR"},
                            {0x0307, "GL_ONE_MINUS_DST_COLOR"},
                            {0x0308, "GL_SRC_ALPHA_SATURATE"},
                            {0x8001, "GL_CONSTANT_COLOR"},
                            {0x8002, "GL_ONE_MINUS_CONSTANT_COLOR"},
                            {0x8003, "GL_CONSTANT_ALPHA"},
                            {0x8004, "GL_ONE_MINUS_CONSTANT_ALPHA"}};
// A material's colour mode "off" is the value after GL_AMBIENT_AND_DIFFUSE.
const Names kColorMode = {{0x1200, "GL_AMBIENT"},  {0x1602, "GL_AMBIENT_AND_DIFFUSE"}, {0x1201, "GL_DIFFUSE"},
                          {0x1600, "GL_EMISSION"}, {0x1202, "GL_SPECULAR"},            {0x1603, "GL_COLOR_INDEXES"}};
const Names kPolygonMode = {{0x1B02, "GL_FILL"}, {0x1B01, "GL_LINE"}, {0x1B00, "GL_POINT"}};
const Names kFace = {{0x0404, "GL_FRONT"}, {0x0405, "GL_BACK"}, {0x0408, "GL_FRONT_AND_BACK"}};
const Names kShade = {{0x1D00, "GL_FLAT"}, {0x1D01, "GL_SMOOTH"}};
// A mode that is not listed is still printed, as its bare number: GL_LIGHT0 appears as 0x4000.
const Names kModes = {{0x0BC0, "GL_ALPHA_TEST"},
                      {0x0BE2, "GL_BLEND"},
                      {0x0B44, "GL_CULL_FACE"},
                      {0x0B71, "GL_DEPTH_TEST"},
                      {0x0B50, "GL_LIGHTING"},
                      {0x0B90, "GL_STENCIL_TEST"},
                      {0x809E, "GL_SAMPLE_ALPHA_TO_COVERAGE"},
                      {0x8642, "GL_VERTEX_PROGRAM_POINT_SIZE"},
                      {0x8643, "GL_VERTEX_PROGRAM_TWO_SIDE"},
                      {0x8037, "GL_POLYGON_OFFSET_FILL"},
                      {0x2A02, "GL_POLYGON_OFFSET_LINE"},
                      {0x2A01, "GL_POLYGON_OFFSET_POINT"},
                      {0x0B10, "GL_POINT_SMOOTH"}};

// A value missing from the table gives only its hexadecimal form, so an unexpected enumerant shows
// up in the report instead of being lost. Four digits are the minimum width, not a limit: the
// longest result, 0xFFFFFFFF, takes 11 bytes with its terminator and fits the buffer.
std::string gl(const Names& names, unsigned value)
{
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%04X", value);
    auto found = names.find(value);
    return found == names.end() ? std::string(hex) : std::string(found->second) + "=" + hex;
}

// The value is a set of bits, so ON and OVERRIDE are tested separately: 1 gives "ON", 3 gives
// "ON|OVERRIDE" and 2 gives "OFF|OVERRIDE". Other bits, such as PROTECTED, are not reported.
std::string onOff(unsigned value)
{
    std::string text = (value & osg::StateAttribute::ON) ? "ON" : "OFF";
    if (value & osg::StateAttribute::OVERRIDE)
        text += "|OVERRIDE";
    return text;
}

// %g drops trailing zeros, so a half-red opaque colour reads (0.5 0 0 1). Four such numbers of at
// most 13 characters each fit the buffer with room to spare.
std::string vec(const osg::Vec4& v)
{
    char text[96];
    std::snprintf(text, sizeof text, "(%g %g %g %g)", v.r(), v.g(), v.b(), v.a());
    return text;
}

// Compares addresses, not values: an attribute with the same settings as a factory object but
// allocated on its own is not marked. The result is a suffix with its own leading space, or an
// empty string, so the caller can append it unconditionally.
const char* shared(const osg::StateAttribute* a)
{
    StateAttributeFactory* f = StateAttributeFactory::instance();
    const osg::StateAttribute* sharedOnes[] = {f->getStandardAlphaFunc(), f->getStandardBlendFunc(),
                                               f->getSmoothShadeModel(),  f->getFlatShadeModel(),
                                               f->getCullFaceFront(),     f->getCullFaceBack()};
    for (const osg::StateAttribute* s : sharedOnes)
        if (s == a)
            return " shared";
    return "";
}

// Writes one line per attribute. The casts are tried in turn and at most one branch adds details;
// a type without a branch, such as a Program, still gets its class name and the shared mark. To
// report a new type, add a branch here and, if it has enumerants, a table above.
void describeAttribute(const osg::StateAttribute* a, std::ostream& out)
{
    out << "    attribute " << a->className();
    if (const auto* f = dynamic_cast<const osg::AlphaFunc*>(a)) {
        out << " function " << gl(kComparison, f->getFunction()) << " reference " << f->getReferenceValue();
    } else if (const auto* b = dynamic_cast<const osg::BlendFunc*>(a)) {
        out << " source-rgb " << gl(kBlendFactor, b->getSourceRGB()) << " destination-rgb "
            << gl(kBlendFactor, b->getDestinationRGB()) << " source-alpha " << gl(kBlendFactor, b->getSourceAlpha())
            << " destination-alpha " << gl(kBlendFactor, b->getDestinationAlpha());
    } else if (const auto* m = dynamic_cast<const osg::ColorMask*>(a)) {
        // The masks are booleans and print as digits, so writing colour but not alpha reads 1110.
        out << " rgba " << m->getRedMask() << m->getGreenMask() << m->getBlueMask() << m->getAlphaMask();
    } else if (const auto* c = dynamic_cast<const osg::CullFace*>(a)) {
        out << " face " << gl(kFace, c->getMode());
    } else if (const auto* d = dynamic_cast<const osg::Depth*>(a)) {
        out << " function " << gl(kComparison, d->getFunction()) << " range " << d->getZNear() << " "
            << d->getZFar() << " write-mask " << d->getWriteMask();
    } else if (const auto* mat = dynamic_cast<const osg::Material*>(a)) {
        // The colours and the shininess are those of the front face; a material with different
        // back values shows only its front ones.
        out << " color-mode " << gl(kColorMode, mat->getColorMode()) << " ambient "
            << vec(mat->getAmbient(osg::Material::FRONT)) << " diffuse " << vec(mat->getDiffuse(osg::Material::FRONT))
            << " specular " << vec(mat->getSpecular(osg::Material::FRONT)) << " emissive "
            << vec(mat->getEmission(osg::Material::FRONT)) << " shininess "
            << mat->getShininess(osg::Material::FRONT);
    } else if (const auto* p = dynamic_cast<const osg::Point*>(a)) {
        const osg::Vec3& at = p->getDistanceAttenuation();
        out << " size " << p->getSize() << " min " << p->getMinSize() << " max " << p->getMaxSize()
            << " attenuation (" << at.x() << " " << at.y() << " " << at.z() << ")";
    } else if (const auto* pm = dynamic_cast<const osg::PolygonMode*>(a)) {
        out << " front " << gl(kPolygonMode, pm->getMode(osg::PolygonMode::FRONT)) << " back "
            << gl(kPolygonMode, pm->getMode(osg::PolygonMode::BACK));
    } else if (const auto* po = dynamic_cast<const osg::PolygonOffset*>(a)) {
        out << " factor " << po->getFactor() << " units " << po->getUnits();
    } else if (const auto* s = dynamic_cast<const osg::ShadeModel*>(a)) {
        out << " mode " << gl(kShade, s->getMode());
    } else if (const auto* st = dynamic_cast<const osg::Stencil*>(a)) {
        // The mask is a bit pattern and not an enumerant, so it goes through an empty table to get
        // plain hexadecimal: 255 prints as 0x00FF.
        out << " function " << gl(kComparison, st->getFunction()) << " reference " << st->getFunctionRef()
            << " mask " << gl({}, st->getFunctionMask()) << " stencil-fail "
            << gl(kStencilOp, st->getStencilFailOperation()) << " z-fail "
            << gl(kStencilOp, st->getStencilPassAndDepthFailOperation()) << " pass "
            << gl(kStencilOp, st->getStencilPassAndDepthPassOperation());
    }
    out << shared(a) << "\n";
}

// Modes and attributes come from ordered maps, so the same pass prints its lines in the same order
// on each run. Texture modes and texture attributes are kept by the state set in separate per-unit
// lists, which are not written here, and neither are uniforms.
void describePass(const Pass& pass, size_t index, std::ostream& out)
{
    out << "  pass " << index;
    if (!pass.getName().empty())
        out << " \"" << pass.getName() << "\"";
    out << " rendering-hint " << pass.getRenderingHint();
    // The bin number and name count only in this mode; otherwise the pass inherits its bin and the
    // stored values would mislead.
    if (pass.getRenderBinMode() == osg::StateSet::USE_RENDERBIN_DETAILS)
        out << " render-bin " << pass.getBinNumber() << " \"" << pass.getBinName() << "\"";
    out << "\n";
    for (const auto& [mode, value] : pass.getModeList())
        out << "    mode " << gl(kModes, mode) << " " << onOff(value) << "\n";
    // entry.first is the attribute and entry.second its override flags, which are left out of the
    // report.
    for (const auto& [key, entry] : pass.getAttributeList())
        describeAttribute(entry.first.get(), out);
}

} // namespace

// The path becomes the effect's name, which is what describeEffect() prints in its first line. If
// reading throws, the smart pointers release the half-made effect and tree.
osg::ref_ptr<Effect> readEffectFile(const std::string& path)
{
    osg::ref_ptr<Effect> effect = new Effect;
    KSSharedPtr<KSPropertyNode> tree = new KSPropertyNode;
    readProperties(KSPath(path), tree.get(), 0, true);
    effect->setRoot(tree);
    effect->setName(path);
    return effect;
}

// For each technique the always-valid flag is looked at first, then whether a validity predicate
// is set. "predicate" means only that one exists: nothing is evaluated here, so no graphics
// context is needed. An effect whose techniques have not been built reports 0 techniques.
void describeEffect(const Effect& effect, std::ostream& out)
{
    out << "effect \"" << effect.getName() << "\" techniques " << effect.techniques.size() << "\n";
    for (const auto& technique : effect.techniques) {
        out << "technique \"" << technique->getName() << "\" scheme \"" << technique->getScheme() << "\" "
            << (technique->getAlwaysValid() ? "always-valid"
                                            : technique->getValidityPredicate() ? "predicate" : "never-valid")
            << " passes " << technique->passes.size() << "\n";
        for (size_t i = 0; i < technique->passes.size(); ++i)
            describePass(*technique->passes[i], i, out);
    }
}

osg::ref_ptr<osg::GraphicsContext> openContext()
{
    GLDriverAllocations driver;
    osg::ref_ptr<osg::GraphicsContext::Traits> traits = new osg::GraphicsContext::Traits;
    // DISPLAY is read first, so that a screen named there is kept and only unset details take the
    // default: with ":0.1" the context is made on screen 1.
    traits->readDISPLAY();
    traits->setUndefinedScreenDetailsToDefaultScreen();
    // Nothing is drawn into this surface; it exists only to make the context current, so a tiny
    // one will do.
    traits->width = 16;
    traits->height = 16;
    traits->pbuffer = true;
    traits->doubleBuffer = false;
    osg::ref_ptr<osg::GraphicsContext> gc = osg::GraphicsContext::createGraphicsContext(traits.get());
    // The context is realized here so that callers can make it current at once. On failure the
    // local pointer drops it.
    if (!gc || !gc->valid() || !gc->realize())
        return nullptr;
    return gc;
}

bool validateTechniques(Effect& effect, osg::GraphicsContext* gc, std::ostream& out)
{
    GLDriverAllocations driver;
    osg::RenderInfo info(gc->getState(), nullptr);
    // The first round of queries only queues the validations on the context; the answers are not
    // ready yet and are ignored.
    for (const auto& technique : effect.techniques)
        technique->queryValidity(info);
    // On failure nothing has been written to the stream.
    if (!gc->makeCurrent())
        return false;
    // Runs the queued validations, which need the context to be current. Without this step the
    // second round would still find the techniques pending.
    gc->runOperations();
    gc->releaseContext();
    for (const auto& technique : effect.techniques) {
        const Technique::ValidityStatus status = technique->queryValidity(info);
        out << "technique \"" << technique->getName() << "\": "
            << (status == Technique::Valid ? "valid" : status == Technique::Invalid ? "invalid" : "pending") << "\n";
    }
    return true;
}

// Also returns false, with nothing written, when the context cannot be made current. An effect
// without programs, or without a valid technique, returns true.
bool checkPrograms(Effect& effect, osg::GraphicsContext* gc, std::ostream& out)
{
    GLDriverAllocations driver;
    osg::RenderInfo info(gc->getState(), nullptr);
    if (!gc->makeCurrent())
        return false;
    // Gathers the overall result, so that one failure does not stop the loop and each remaining
    // program is still reported.
    bool linked = true;
    for (const auto& technique : effect.techniques) {
        // Pending counts as not valid here, so calling this before validateTechniques() could skip
        // techniques that would turn out to be usable.
        if (technique->queryValidity(info) != Technique::Valid)
            continue;
        for (size_t p = 0; p < technique->passes.size(); ++p) {
            // The PROGRAM slot of a state set holds osg::Program objects, which makes the static
            // cast sound. It is null for a pass that uses the fixed-function pipeline.
            auto* program = static_cast<osg::Program*>(technique->passes[p]->getAttribute(osg::StateAttribute::PROGRAM));
            if (!program)
                continue;
            osg::State& state = *gc->getState();
            // Applying the program compiles its shaders and links it for this context if that has
            // not been done yet, so it must come before the link status and logs are read.
            program->apply(state);
            osg::Program::PerContextProgram* pcp = program->getPCP(state);
            std::string log;
            const bool ok = pcp && pcp->isLinked();
            if (pcp)
                pcp->getInfoLog(log);
            // Compile errors are kept in the shaders' own logs, while the program's log may say
            // only that linking failed, so both are joined.
            for (unsigned i = 0; i < program->getNumShaders(); ++i) {
                std::string shaderLog;
                osg::Shader::PerContextShader* pcs = program->getShader(i)->getPCS(state);
                if (pcs && pcs->getInfoLog(shaderLog) && !shaderLog.empty())
                    log += shaderLog;
            }
            // The logs are written only on failure; warnings from a program that linked are
            // dropped.
            out << "program of technique \"" << technique->getName() << "\" pass " << p << ": "
                << (ok ? "linked" : "failed: " + log) << "\n";
            linked = linked && ok;
        }
    }
    gc->releaseContext();
    return linked;
}

} // namespace keelson::probe
