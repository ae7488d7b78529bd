#include "keelson/scene/material/startup_tables.hpp"

#include <osg/GL>
#include <osg/Texture>
#include <osgUtil/RenderBin>

namespace keelson {

namespace compositor {

const std::map<std::string, BufferFormat>& bufferFormats()
{
    // The three-component formats take RGBA as source, and depth-stencil FLOAT as type.
    static const std::map<std::string, BufferFormat> table = {
        {"rgb8", {0x8051, 0x1908, 0x1401}},          {"rgba8", {0x8058, 0x1908, 0x1401}},
        {"rgb16f", {0x881B, 0x1908, 0x1406}},        {"rgb32f", {0x8815, 0x1908, 0x1406}},
        {"rgba16f", {0x881A, 0x1908, 0x1406}},       {"rgba32f", {0x8814, 0x1908, 0x1406}},
        {"r32f", {0x822E, 0x1903, 0x1406}},          {"rg16f", {0x822F, 0x8227, 0x1406}},
        {"rg32f", {0x8230, 0x8227, 0x1406}},         {"depth16", {0x81A5, 0x1902, 0x1403}},
        {"depth24", {0x81A6, 0x1902, 0x1406}},       {"depth32", {0x81A7, 0x1902, 0x1406}},
        {"depth32f", {0x8CAC, 0x1902, 0x1406}},      {"depth-stencil", {0x88F0, 0x84F9, 0x1406}},
    };
    return table;
}

const std::map<std::string, int32_t>& textureFilters()
{
    static const std::map<std::string, int32_t> table = {
        {"linear", 0x2601},  {"linear-mipmap-linear", 0x2703},  {"linear-mipmap-nearest", 0x2701},
        {"nearest", 0x2600}, {"nearest-mipmap-linear", 0x2702}, {"nearest-mipmap-nearest", 0x2700},
    };
    return table;
}

const std::map<std::string, int32_t>& comparisonFunctions()
{
    static const std::map<std::string, int32_t> table = {
        {"never", 0x200},   {"less", 0x201},     {"equal", 0x202},  {"lequal", 0x203},
        {"greater", 0x204}, {"notequal", 0x205}, {"gequal", 0x206}, {"always", 0x207},
    };
    return table;
}

const std::map<std::string, int32_t>& shadowTextureModes()
{
    static const std::map<std::string, int32_t> table = {
        {"luminance", 0x1909}, {"intensity", 0x8049}, {"alpha", 0x1906}};
    return table;
}

const std::map<std::string, int32_t>& wrapModes()
{
    static const std::map<std::string, int32_t> table = {
        {"clamp", 0x2900}, {"clamp-to-edge", 0x812F}, {"clamp-to-border", 0x812D},
        {"repeat", 0x2901}, {"mirror", 0x8370},
    };
    return table;
}

const std::map<std::string, osg::Camera::BufferComponent>& attachmentComponents()
{
    static const std::map<std::string, osg::Camera::BufferComponent> table = {
        {"depth", osg::Camera::DEPTH_BUFFER},
        {"stencil", osg::Camera::STENCIL_BUFFER},
        {"packed-depth-stencil", osg::Camera::PACKED_DEPTH_STENCIL_BUFFER},
        {"color", osg::Camera::COLOR_BUFFER},
        {"color0", osg::Camera::COLOR_BUFFER0},
        {"color1", osg::Camera::COLOR_BUFFER1},
        {"color2", osg::Camera::COLOR_BUFFER2},
        {"color3", osg::Camera::COLOR_BUFFER3},
        {"color4", osg::Camera::COLOR_BUFFER4},
        {"color5", osg::Camera::COLOR_BUFFER5},
        {"color6", osg::Camera::COLOR_BUFFER6},
        {"color7", osg::Camera::COLOR_BUFFER7},
    };
    return table;
}

std::map<std::string, KSSharedPtr<PassBuilder>>& getPassBuilderMap()
{
    static std::map<std::string, KSSharedPtr<PassBuilder>> builders;
    return builders;
}

} // namespace compositor

namespace canvas {

bool isGeoName(const std::string& name)
{
    return name.size() >= names::GEO_SUFFIX.size() &&
           name.compare(name.size() - names::GEO_SUFFIX.size(), names::GEO_SUFFIX.size(), names::GEO_SUFFIX) == 0;
}

std::map<std::string, PlacementFactory>& placementFactories()
{
    static std::map<std::string, PlacementFactory> table;
    return table;
}

std::map<std::string, StyleSetter>& styleSetters()
{
    static std::map<std::string, StyleSetter> table;
    return table;
}

std::map<std::string, ChildFactory>& childFactories()
{
    static std::map<std::string, ChildFactory> table;
    return table;
}

/// Draws its drawables in the order the cull traversal met them. Not sorting at all is not
/// enough: a bin keeps its leaves grouped by state, so of three siblings with the states A, B,
/// A the third would be drawn before the second. Sorting by traversal order undoes that.
class PreOrderBin : public osgUtil::RenderBin
{
public:
    PreOrderBin() = default;
    PreOrderBin(const RenderBin& rhs, const osg::CopyOp& op = osg::CopyOp::SHALLOW_COPY) : RenderBin(rhs, op) {}
    osg::Object* cloneType() const override { return new PreOrderBin(); }
    osg::Object* clone(const osg::CopyOp& op) const override { return new PreOrderBin(*this, op); }
    bool isSameKindAs(const osg::Object* obj) const override { return dynamic_cast<const PreOrderBin*>(obj); }
    const char* libraryName() const override { return "keelson"; }
    const char* className() const override { return "PreOrderBin"; }
    void sortImplementation() override { sortTraversalOrder(); }
};

} // namespace canvas

bool haveRenderBinPrototype(const std::string& name)
{
    return osgUtil::RenderBin::getRenderBinPrototype(name) != nullptr;
}

namespace {

// Registers the prototype while the program starts and takes it out at exit.
struct PreOrderBinRegistration {
    PreOrderBinRegistration() : bin(new canvas::PreOrderBin)
    {
        osgUtil::RenderBin::addRenderBinPrototype("PreOrderBin", bin.get());
    }
    ~PreOrderBinRegistration() { osgUtil::RenderBin::removeRenderBinPrototype(bin.get()); }
    osg::ref_ptr<osgUtil::RenderBin> bin;
} thePreOrderBin;

// Makes every table before main, so that none is first built on a loading thread.
struct TouchTables {
    TouchTables()
    {
        compositor::bufferFormats();
        compositor::textureFilters();
        compositor::comparisonFunctions();
        compositor::shadowTextureModes();
        compositor::wrapModes();
        compositor::attachmentComponents();
        compositor::getPassBuilderMap();
        canvas::placementFactories();
        canvas::styleSetters();
        canvas::childFactories();
    }
} theTables;

} // namespace

} // namespace keelson

// Named by the library's link options so the registrations above are kept in every program.
extern "C" void ks_link_startup_tables() {}
