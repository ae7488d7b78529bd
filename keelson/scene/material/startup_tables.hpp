#pragma once
// The keyword tables and registries the scene code fills before main: the compositor's
// buffer formats, texture filters, comparison functions, shadow texture formats, wrap
// modes and attachment components; the compositor's pass-builder map; the canvas's type
// names, map keywords and empty factory tables; and the "PreOrderBin" render bin, whose
// drawables are drawn in the order the cull traversal met them.
//
// Every table is made on first use, so the order in which start-up objects run does not
// matter; a start-up object of this file touches them all before main. Lookups are exact
// by name; nothing changes after start-up except the canvas tables, which the canvas fills
// on its first use on the main thread.

#include "keelson/props/props.hpp"
#include "keelson/threads/referenced.hpp"

#include <osg/Camera>
#include <osg/Node>
#include <osg/Referenced>
#include <osg/ref_ptr>
#include <osgDB/Options>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace keelson {

namespace compositor {

struct BufferFormat {
    int32_t internalFormat;
    uint32_t sourceFormat;
    uint32_t sourceType;
    bool operator==(const BufferFormat&) const = default;
};

const std::map<std::string, BufferFormat>& bufferFormats();
const std::map<std::string, int32_t>& textureFilters();
const std::map<std::string, int32_t>& comparisonFunctions();
const std::map<std::string, int32_t>& shadowTextureModes();
const std::map<std::string, int32_t>& wrapModes();
const std::map<std::string, osg::Camera::BufferComponent>& attachmentComponents();

class Compositor;
class Pass;

/// Builds a pass of one type from its configuration; the compositor owns the passes. Every
/// pass type overrides build and calls the base's first: the part all types share (camera,
/// cull mask, clears, bindings, attachments), defined by the compositor library.
class PassBuilder : public KSReferenced
{
public:
    virtual ~PassBuilder() = default;
    /// The pass of one `pass` element, or null when the element cannot make one (logged).
    virtual osg::ref_ptr<Pass> build(Compositor* compositor, const KSPropertyNode* root,
                                     const osgDB::Options* options) = 0;
};

/// Pass builders by pass type, filled at start-up by the pass types.
std::map<std::string, KSSharedPtr<PassBuilder>>& getPassBuilderMap();

} // namespace compositor

namespace canvas {

namespace names {
inline const std::string GROUP = "group";
inline const std::string WINDOW = "window";
inline const std::string IMAGE = "image";
inline const std::string TEXT = "text";
inline const std::string MAP = "map";
inline const std::string PATH = "path";
inline const std::string TF = "tf";
// The map element's children.
inline const std::string REF_LAT = "ref-lat";
inline const std::string REF_LON = "ref-lon";
inline const std::string HDG = "hdg";
inline const std::string RANGE = "range";
inline const std::string SCREEN_RANGE = "screen-range";
inline const std::string PROJECTION = "projection";
inline const std::string WEB_MERCATOR = "webmercator";
/// A child name ending so is a geographic coordinate.
inline const std::string GEO_SUFFIX = "-geo";
} // namespace names

/// The largest size of a layout item, in both directions.
constexpr int32_t kMaxLayoutSize = 2147483647;

/// Whether a child name of a map element marks a geographic coordinate.
bool isGeoName(const std::string& name);

class Canvas;
class Element;
class Group;
class Placement;

/// What a placement factory made of one "placement" node (empty: nothing matched).
using PlacementPtr = std::shared_ptr<Placement>;
using Placements = std::vector<PlacementPtr>;
/// Shows a canvas where its "placement" node says; called with that node and the canvas.
using PlacementFactory = std::function<Placements(KSPropertyNode*, KSSharedPtr<Canvas>)>;

/// A style by name: the setters of the element classes that have it, tried in registration
/// order until one fits the element's class (it returns true), how its values animate
/// ("color", "numeric" or empty) and whether groups pass it on to their descendants.
struct StyleSetter {
    std::function<bool(Element&, const KSPropertyNode*)> setter;
    std::string animationType;
    bool inheritable = false;
};

/// Makes the element of a child node of a group, of one element type.
using ChildFactory = std::function<KSSharedPtr<Element>(Group& parent, KSPropertyNode* node)>;

/// Empty at start-up; the canvas fills them on first use.
std::map<std::string, PlacementFactory>& placementFactories();
std::map<std::string, StyleSetter>& styleSetters();
std::map<std::string, ChildFactory>& childFactories();

} // namespace canvas

/// Whether the named render bin prototype is registered with the scene graph.
bool haveRenderBinPrototype(const std::string& name);

} // namespace keelson
