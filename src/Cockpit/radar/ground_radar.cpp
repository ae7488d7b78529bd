/*
 * Turns an airport's layout into flat coloured geometry and has a render-to-texture camera draw it
 * for one frame. A change of either source property leads through updateTexture, which gathers
 * strips and node lists from the navigation data, to drawAirport, which refills three drawables
 * that createTexture made once. Positions go through texelPosition, so strips and pavements share
 * one scale and centre. Pavements take a longer path: ring, tessellation, then merging into one
 * geometry with renumbered indices.
 */
#include "src/Cockpit/radar/ground_radar.hpp"

#include "src/Airports/airport.hpp"
#include "src/Cockpit/panel/panel.hpp"
#include "src/Main/av_props.hpp"
#include "src/Navaids/navdatacache.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/math/geodesy.hpp"

#include <osg/Camera>
#include <osgUtil/Tessellator>

#include <cmath>

namespace {

constexpr double kDegToRad = M_PI / 180.0;

/// Switches the camera off once it has drawn its frame.
class SingleFrameCallback : public osg::Camera::DrawCallback
{
public:
    // The callback receives a const camera, hence the cast. With a node mask of 0 the following
    // traversals pass the camera by, so the texture keeps what was just drawn until drawAirport
    // raises the mask again.
    void operator()(const osg::Camera& camera) const override { const_cast<osg::Camera&>(camera).setNodeMask(0); }
};

// Splits a quadratic Bezier curve at its midpoint and recurses into both halves. It appends
// interior points only, in order from p0 to p1, so the caller adds the end points itself; depth 3
// gives 1 + 2 + 4 = 7 points. With p0 (0, 0), c (4, 8) and p1 (8, 0), the first split yields (4,
// 4).
void subdivide(const osg::Vec3f& p0, const osg::Vec3f& c, const osg::Vec3f& p1, int depth, osg::Vec3Array& out)
{
    if (depth == 0)
        return;
    const osg::Vec3f m0 = (p0 + c) * 0.5f, m1 = (c + p1) * 0.5f, mid = (m0 + m1) * 0.5f;
    subdivide(p0, m0, mid, depth - 1, out);
    out.push_back(mid);
    subdivide(mid, m1, p1, depth - 1, out);
}

// Copies an index set into one of type To, adding `by` to each index and keeping the primitive
// mode. The sum is cast to To's element type, so the caller must choose a To that holds the
// largest raised index.
template <class From, class To>
osg::ref_ptr<osg::PrimitiveSet> raised(const From& from, unsigned by)
{
    osg::ref_ptr<To> to = new To(from.getMode());
    to->reserve(from.size());
    for (unsigned i = 0; i < from.size(); ++i)
        to->push_back(typename To::value_type(from[i] + by));
    return to;
}

} // namespace

GroundRadar::GroundRadar(KSPropertyNode* config)
{
    auto source = [config](const char* name, const char* fallback) {
        const std::string path = config->getStringValue(name, fallback);
        try {
            return KSPropertyNode_ptr(avGetNode(path, true));
        } catch (const std::string& error) {
            KS_LOG(KS_INSTRUMENTS, KS_ALERT, "ground radar: bad " << name << " \"" << path << "\": " << error);
            return KSPropertyNode_ptr(avGetNode(fallback, true));
        }
    };
    _airportId = source("airport-id-source", "/sim/airport/closest-airport-id");
    _range = source("range-source", "/instrumentation/radar/range");
    _tessellator = new osgUtil::Tessellator;
    createTexture(config->getStringValue("texture-name", "Aircraft/Instruments/Textures/od_groundradar.rgb"));
    updateTexture();
    _airportId->addChangeListener(this);
    _range->addChangeListener(this);
}

GroundRadar::~GroundRadar()
{
    _airportId->removeChangeListener(this);
    _range->removeChangeListener(this);
}

void GroundRadar::update(double) {}

void GroundRadar::valueChanged(KSPropertyNode*) { updateTexture(); }

void GroundRadar::createTexture(const std::string& path)
{
    setSize(512);
    allocRT();
    _geode = new osg::Geode;
    _geode->getOrCreateStateSet()->setMode(GL_BLEND, osg::StateAttribute::OFF);

    osg::ref_ptr<osg::Vec4Array> green = new osg::Vec4Array;
    green->push_back(osg::Vec4(0, 0.5f, 0, 1));
    osg::ref_ptr<osg::Vec4Array> cyan = new osg::Vec4Array;
    cyan->push_back(osg::Vec4(0, 0.5f, 0.5f, 1));
    for (int i = 0; i < 3; ++i) {
        osg::ref_ptr<osg::Geometry> geometry = new osg::Geometry;
        geometry->setUseDisplayList(false);
        geometry->setVertexArray(new osg::Vec3Array);
        geometry->setColorArray(i == 2 ? cyan.get() : green.get(), osg::Array::BIND_OVERALL);
        // Drawables 0 and 2 get an empty quad set whose count drawAirport fills in later. Drawable
        // 1 starts without one, because the tessellator decides how many sets the pavements need
        // and of which kind.
        if (i != 1)
            geometry->addPrimitiveSet(new osg::DrawArrays(osg::PrimitiveSet::QUADS, 0, 0));
        _geode->addDrawable(geometry);
    }
    if (osg::Camera* camera = getCamera()) {
        camera->setPostDrawCallback(new SingleFrameCallback);
        camera->addChild(_geode.get());
        camera->setNodeMask(0);
        camera->setProjectionMatrixAsOrtho2D(0, getTextureWidth(), 0, getTextureHeight());
        AVPanelTextureCache::store(path, getTexture());
    } else {
        KS_LOG(KS_INSTRUMENTS, KS_ALERT, "ground radar: no render target for " << path);
    }
}

void GroundRadar::updateTexture()
{
    const std::string ident = _airportId->getStringValue();
    if (ident.empty() || !NavDataCache::instance())
        return;
    KSSharedPtr<AVAirport> airport = AVAirport::findByIdent(ident);
    if (!airport)
        return;
    AVGroundRadarAirport picture;
    picture.tower = airport->getTowerLocation();
    for (unsigned i = 0; i < airport->numTaxiways(); ++i)
        if (KSSharedPtr<AVTaxiway> t = airport->getTaxiwayByIndex(i))
            picture.taxiways.push_back({t->geod(), t->heading(), t->length(), t->width()});
    for (unsigned i = 0; i < airport->numPavements(); ++i)
        if (KSSharedPtr<AVPavement> p = airport->getPavementByIndex(i))
            picture.pavements.push_back(p->nodes());
    for (const AVRunwayRef& r : airport->getRunwaysWithoutReciprocals())
        picture.runways.push_back({r->geod(), r->heading(), r->length(), r->width()});
    if (picture.runways.empty() && picture.taxiways.empty() && picture.pavements.empty()) {
        // Nothing to show of it: the last picture is more use than an empty one.
        KS_LOG(KS_INSTRUMENTS, KS_INFO, "ground radar: " << ident << " has no runways, taxiways or pavements");
        return;
    }
    drawAirport(picture);
}

void GroundRadar::drawAirport(const AVGroundRadarAirport& airport)
{
    double rangeNm = _range->getDoubleValue();
    // Written as a negation so that NaN is refused too; the second test refuses infinity, which
    // would give a scale of 0.
    if (!(rangeNm > 0) || !std::isfinite(rangeNm)) {
        // No scale for such a range: the last one stays.
        if (!_badRangeLogged)
            KS_LOG(KS_INSTRUMENTS, KS_WARN, "ground radar: refusing the range " << rangeNm << " nm");
        _badRangeLogged = true;
        if (_lastGoodRange <= 0)
            return;
        rangeNm = _lastGoodRange;
    } else {
        _badRangeLogged = false;
    }
    if (!_geode)
        return;
    _lastGoodRange = rangeNm;
    // Texels per metre. A range of 10 nm gives 200 / 18520 = 0.0108, so a 3000 m runway is about
    // 32 texels long.
    const double scale = 200.0 / (rangeNm * 1852.0);

    osg::ref_ptr<osg::Vec3Array> taxiways = new osg::Vec3Array;
    for (const auto& strip : airport.taxiways)
        appendRectangle(airport.tower, scale, strip, *taxiways);
    auto* taxiGeometry = _geode->getDrawable(0)->asGeometry();
    taxiGeometry->setVertexArray(taxiways.get());
    static_cast<osg::DrawArrays*>(taxiGeometry->getPrimitiveSet(0))->setCount(GLsizei(taxiways->size()));

    auto* paved = _geode->getDrawable(1)->asGeometry();
    paved->removePrimitiveSet(0, paved->getNumPrimitiveSets());
    osg::ref_ptr<osg::Vec3Array> pavement = new osg::Vec3Array;
    for (const auto& nodes : airport.pavements)
        if (osg::ref_ptr<osg::Geometry> polygon = pavementGeometry(airport.tower, scale, nodes, _tessellator.get()))
            appendPolygon(*paved, *pavement, *polygon);
    paved->setVertexArray(pavement.get());

    osg::ref_ptr<osg::Vec3Array> runways = new osg::Vec3Array;
    for (const auto& strip : airport.runways)
        appendRectangle(airport.tower, scale, strip, *runways);
    auto* runwayGeometry = _geode->getDrawable(2)->asGeometry();
    runwayGeometry->setVertexArray(runways.get());
    static_cast<osg::DrawArrays*>(runwayGeometry->getPrimitiveSet(0))->setCount(GLsizei(runways->size()));

    // The vertex arrays changed, so cached bounds are dropped; stale ones could let culling remove
    // geometry that is in view.
    for (unsigned i = 0; i < 3; ++i)
        _geode->getDrawable(i)->dirtyBound();
    // Comes last, once the geometry is complete: this lets the camera draw, and
    // SingleFrameCallback sets the mask back to 0 after the frame.
    if (osg::Camera* camera = getCamera())
        camera->setNodeMask(0xFFFFFFFF);
    ++_draws;
}

bool GroundRadar::texelPosition(const KSGeod& tower, double scale, const KSGeod& p, osg::Vec3f& out)
{
    double course = 0, back = 0, distance = 0;
    if (!KSGeodesy::inverse(KSGeod::fromRad(tower.getLongitudeRad(), tower.getLatitudeRad()),
                            KSGeod::fromRad(p.getLongitudeRad(), p.getLatitudeRad()), course, back, distance))
        return false;
    // The course runs clockwise from north, so its sine gives the eastward x and its cosine the
    // northward y. At 0.0108 texels per metre, a point 1852 m due east lands at (276, 256).
    out.set(float(256 + std::sin(course * kDegToRad) * distance * scale),
            float(256 + std::cos(course * kDegToRad) * distance * scale), 0);
    return true;
}

void GroundRadar::appendRectangle(const KSGeod& tower, double scale, const AVGroundRadarAirport::Strip& strip,
                                  osg::Vec3Array& vertices)
{
    osg::Vec3f c;
    // Returning before anything is appended keeps the vertex count a multiple of four, which the
    // quad sets need.
    if (!texelPosition(tower, scale, strip.centre, c))
        return;
    // (ex, ey) is the middle of the end the heading points to and p1 its left corner; p2 mirrors
    // p1 about that middle, and the last two corners mirror both through the centre. With heading
    // 0, centre (256, 256), half length 16 and half width 1 texels, the corners are (255, 272),
    // (257, 272), (257, 240), (255, 240), in order round the outline.
    const double h = strip.headingDeg * kDegToRad, side = (strip.headingDeg - 90) * kDegToRad;
    const float ex = c.x() + float(std::sin(h) * scale * strip.lengthM / 2);
    const float ey = c.y() + float(std::cos(h) * scale * strip.lengthM / 2);
    const float p1x = ex + float(std::sin(side) * scale * strip.widthM / 2);
    const float p1y = ey + float(std::cos(side) * scale * strip.widthM / 2);
    const float p2x = 2 * ex - p1x, p2y = 2 * ey - p1y;
    vertices.push_back(osg::Vec3f(p1x, p1y, 0));
    vertices.push_back(osg::Vec3f(p2x, p2y, 0));
    vertices.push_back(osg::Vec3f(2 * c.x() - p1x, 2 * c.y() - p1y, 0));
    vertices.push_back(osg::Vec3f(2 * c.x() - p2x, 2 * c.y() - p2y, 0));
}

osg::ref_ptr<osg::Vec3Array> GroundRadar::pavementRing(const KSGeod& tower, double scale,
                                                       const AVPavement::NodeList& nodes)
{
    osg::ref_ptr<osg::Vec3Array> ring = new osg::Vec3Array;
    if (nodes.empty())
        return ring;
    osg::Vec3f first;
    if (!texelPosition(tower, scale, nodes.front()->mPos, first))
        return new osg::Vec3Array;
    for (size_t i = 0; i < nodes.size(); ++i) {
        const AVPavement::NodeBase& node = *nodes[i];
        osg::Vec3f at;
        if (!texelPosition(tower, scale, node.mPos, at))
            return new osg::Vec3Array;
        // The contour ends at the first closing node or at the end of the list, whichever comes
        // first. The flag also guards nodes[i + 1] below, which is read only while a next node
        // exists.
        const bool last = node.mClose || i + 1 == nodes.size();
        if (const auto* bezier = dynamic_cast<const AVPavement::BezierNode*>(&node)) {
            osg::Vec3f control, end;
            if (!texelPosition(tower, scale, bezier->mControl, control) ||
                !texelPosition(tower, scale, last ? nodes.front()->mPos : nodes[i + 1]->mPos, end))
                return new osg::Vec3Array;
            // The curve's end is not pushed here: it is the next node's own point, or the first
            // point, which is added after the loop. A Bezier node thus adds 1 + 7 = 8 points.
            ring->push_back(at);
            subdivide(at, control, end, 3, *ring);
        } else {
            ring->push_back(at);
        }
        if (last)
            break;
    }
    ring->push_back(first);
    return ring;
}

osg::ref_ptr<osg::Geometry> GroundRadar::pavementGeometry(const KSGeod& tower, double scale,
                                                          const AVPavement::NodeList& nodes,
                                                          osgUtil::Tessellator* tessellator)
{
    osg::ref_ptr<osg::Vec3Array> ring = pavementRing(tower, scale, nodes);
    // The ring repeats its first point, so a triangle counts 4; two plain nodes give 3 and are
    // dropped.
    if (ring->size() < 4)
        return nullptr;
    osg::ref_ptr<osg::Geometry> geometry = new osg::Geometry;
    geometry->setVertexArray(ring.get());
    geometry->addPrimitiveSet(new osg::DrawArrays(osg::PrimitiveSet::POLYGON, 0, GLsizei(ring->size())));
    osg::ref_ptr<osgUtil::Tessellator> own;
    if (!tessellator)
        tessellator = own = new osgUtil::Tessellator;
    tessellator->setTessellationType(osgUtil::Tessellator::TESS_TYPE_GEOMETRY);
    // Odd winding fills areas enclosed an odd number of times, so an area the outline encloses
    // twice stays empty.
    tessellator->setWindingType(osgUtil::Tessellator::TESS_WINDING_ODD);
    tessellator->setBoundaryOnly(false);
    // Replaces the single POLYGON set, which may be concave, with sets that can be drawn directly.
    // It may add vertices where edges cross, so appendPolygon takes its points from the geometry
    // and not from the ring.
    tessellator->retessellatePolygons(*geometry);
    return geometry;
}

void GroundRadar::appendPolygon(osg::Geometry& target, osg::Vec3Array& vertices, const osg::Geometry& polygon)
{
    const auto* points = dynamic_cast<const osg::Vec3Array*>(polygon.getVertexArray());
    if (!points)
        return;
    // `before` is what each copied index must be raised by, and top - 1 is the largest index
    // afterwards, so `top` decides the index type. With 250 vertices present and 10 added, index 9
    // becomes 259, and bytes widen to shorts because top is 260.
    const unsigned before = unsigned(vertices.size());
    const unsigned top = before + unsigned(points->size());
    vertices.insert(vertices.end(), points->begin(), points->end());
    for (unsigned i = 0; i < polygon.getNumPrimitiveSets(); ++i) {
        const osg::PrimitiveSet* set = polygon.getPrimitiveSet(i);
        osg::ref_ptr<osg::PrimitiveSet> copy;
        if (const auto* arrays = dynamic_cast<const osg::DrawArrays*>(set)) {
            copy = new osg::DrawArrays(arrays->getMode(), arrays->getFirst() + GLint(before), arrays->getCount());
        } else if (const auto* bytes = dynamic_cast<const osg::DrawElementsUByte*>(set)) {
            if (top > 65535)
                copy = raised<osg::DrawElementsUByte, osg::DrawElementsUInt>(*bytes, before);
            else if (top > 255)
                copy = raised<osg::DrawElementsUByte, osg::DrawElementsUShort>(*bytes, before);
            else
                copy = raised<osg::DrawElementsUByte, osg::DrawElementsUByte>(*bytes, before);
        } else if (const auto* shorts = dynamic_cast<const osg::DrawElementsUShort*>(set)) {
            if (top > 65535)
                copy = raised<osg::DrawElementsUShort, osg::DrawElementsUInt>(*shorts, before);
            else
                copy = raised<osg::DrawElementsUShort, osg::DrawElementsUShort>(*shorts, before);
        } else if (const auto* ints = dynamic_cast<const osg::DrawElementsUInt*>(set)) {
            copy = raised<osg::DrawElementsUInt, osg::DrawElementsUInt>(*ints, before);
        }
        if (copy)
            target.addPrimitiveSet(copy.get());
    }
}
