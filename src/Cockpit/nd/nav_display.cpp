/*
 * Draws a moving map into a texture, rebuilding the picture at a set interval rather than on each
 * frame. The constructor reads symbol definitions and rules from the configuration; init() then
 * binds properties, loads the symbol texture and builds the scene, and must run before update()
 * can draw. A rebuild in update() fixes range, heading and position, derives the projection matrix
 * from them, and lets the scans fill _placed through placeSymbol(). The list is then cut to the
 * symbol limit, ordered and turned into vertex arrays and labels by emitSymbol(). Property
 * listeners merely set flags, which the next update() acts on.
 */
#include "src/Cockpit/nd/nav_display.hpp"

#include "src/Autopilot/route_mgr.hpp"
#include "src/Cockpit/panel/panel.hpp"
#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"
#include "src/Main/whitelist.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/math/geodesy.hpp"
#include "keelson/scene/util/texture.hpp"

#include <osg/LineWidth>
#include <osgDB/Options>
#include <osgText/Text>

#include <algorithm>
#include <cmath>
#include <map>

namespace {

// 1 / 1852, so a distance of 1852 m becomes 1 nm.
constexpr double kMetresToNm = 0.0005399568034557235;
constexpr double kDegToRad = 0.017453292519943295;

// The axis points along -z, so positive angles turn clockwise with y up, as compass bearings do:
// 90 degrees takes (0, 1), north, to (1, 0), east.
osg::Matrixf rotationMatrixDeg(float angle) { return osg::Matrixf::rotate(angle * 0.017453292f, osg::Vec3f(0, 0, -1)); }

// OSG multiplies row vectors from the left, so in a product of matrices the leftmost one acts
// first.
osg::Vec2f times(const osg::Vec2f& v, const osg::Matrixf& m)
{
    const osg::Vec3f r = osg::Vec3f(v.x(), v.y(), 0) * m;
    return osg::Vec2f(r.x(), r.y());
}

} // namespace

// Marks the cached navigation-data list stale. Setting a flag keeps the property write cheap; the
// work waits for a rebuild.
class NavDisplay::CacheListener : public KSPropertyChangeListener
{
public:
    explicit CacheListener(NavDisplay* nd) : _nd(nd) {}
    void valueChanged(KSPropertyNode*) override { _nd->_cachedItemsValid = false; }

private:
    NavDisplay* _nd;
};

// Makes the next update() skip the interval check. It leaves the cached list alone, so moving the
// map centre redraws the picture without asking for a new query.
class NavDisplay::ForceUpdateListener : public KSPropertyChangeListener
{
public:
    explicit ForceUpdateListener(NavDisplay* nd) : _nd(nd) {}
    void valueChanged(KSPropertyNode*) override { _nd->_forceUpdate = true; }

private:
    NavDisplay* _nd;
};

NavDisplay::NavDisplay(KSPropertyNode* config)
    : _name(config->getStringValue("name", "nd")),
      _num(config->getIntValue("number", 0)),
      _updateInterval(config->getDoubleValue("update-interval-sec", 0.1))
{
    try {
        // A name the property tree rejects arrives here as a thrown std::string. Falling back to
        // "nd" gives _Instrument a node, which the rest of the class dereferences without
        // checking.
        _Instrument = avGetNode("/instrumentation/" + _name, _num, true);
    } catch (const std::string& error) {
        KS_LOG(KS_INSTRUMENTS, KS_ALERT, "navigation display: bad instrument name \"" << _name << "\": " << error);
        _name = "nd";
        _Instrument = avGetNode("/instrumentation/nd", _num, true);
    }
    _font_node = _Instrument->getNode("font", true);
    // Defaults fill just the missing values, so font settings already present in the property tree
    // win.
    if (!_font_node->hasValue("name"))
        _font_node->setStringValue("name", "typewriter.txf");
    const std::pair<const char*, float> defaults[] = {{"size", 8},       {"line-spacing", 0.25f}, {"color/red", 0},
                                                       {"color/green", 0.8f}, {"color/blue", 0},  {"color/alpha", 1}};
    for (const auto& [path, value] : defaults)
        if (!_font_node->hasValue(path))
            _font_node->setFloatValue(path, value);
    _textureSize = _Instrument->getNode("symbol-texture-size", true)->getIntValue();

    // Without a "symbols" node there are no definitions or rules, and the constructor ends with
    // both lists empty.
    const KSPropertyNode* symbols = config->getNode("symbols");
    if (!symbols)
        return;
    // Definitions are read before rules so that a rule can name any symbol, wherever the two stand
    // in the configuration. The raw pointers stay good because _definitions owns the objects on
    // the heap, and growing the vector moves the owners, not the objects.
    std::map<std::string, SymbolDefinition*> byId;
    // Reading stops at the first missing index: with symbol[0], symbol[1] and symbol[3], two are
    // read.
    for (int i = 0;; ++i) {
        const KSPropertyNode* element = symbols->getChild("symbol", i);
        if (!element)
            break;
        auto def = std::make_unique<SymbolDefinition>();
        def->readFromNode(element, this);
        // Must come before the move below, which empties def. When two definitions share an id,
        // the later one takes the map entry, while the earlier stays owned but is out of reach of
        // the rules.
        if (!def->id.empty())
            byId[def->id] = def.get();
        _definitions.push_back(std::move(def));
    }
    for (int i = 0;; ++i) {
        const KSPropertyNode* element = symbols->getChild("rule", i);
        if (!element)
            break;
        auto rule = std::make_unique<SymbolMatchRule>();
        if (!rule->readFromNode(element, this))
            continue;
        const std::string id = element->getStringValue("symbol", "");
        const auto found = byId.find(id);
        // A rule without a known definition is dropped here, so rules added by this loop have a
        // non-null definition.
        if (found == byId.end()) {
            KS_LOG(KS_INSTRUMENTS, KS_WARN, "symbol rule has missing/unknown definition id:" << id);
            continue;
        }
        rule->definition = found->second;
        appendRule(std::move(rule));
    }
}

NavDisplay::~NavDisplay()
{
    // These nodes are set in init(), so they are null if the display is destroyed before it. The
    // range node is released twice because init() registers two listeners on it.
    if (_rangeNode) {
        _rangeNode->removeChangeListener(_cacheListener.get());
        _rangeNode->removeChangeListener(_forceUpdateListener.get());
    }
    if (_xCenterNode)
        _xCenterNode->removeChangeListener(_forceUpdateListener.get());
    if (_yCenterNode)
        _yCenterNode->removeChangeListener(_forceUpdateListener.get());
}

// 0 before init() creates the gauge, which makes isOutsideTexture() refuse all points.
int NavDisplay::textureWidth() const { return _odg ? _odg->getTextureWidth() : 0; }

// The order matters: buildScene() needs the symbol texture for its state set and the sized gauge
// for its render target and camera.
void NavDisplay::init()
{
    _cachedItemsValid = false;
    _cacheListener = std::make_unique<CacheListener>(this);
    _forceUpdateListener = std::make_unique<ForceUpdateListener>(this);

    _serviceable_node = _Instrument->getNode("serviceable", true);
    _rangeNode = _Instrument->getNode("range", true);
    // Defaults are written before the listeners are attached, so these writes do not call them.
    if (!_rangeNode->hasValue())
        _rangeNode->setDoubleValue(40.0);
    // Range affects both what the query must find and the scale of the picture, hence both
    // listeners. The centre nodes below get the redraw listener alone.
    _rangeNode->addChangeListener(_cacheListener.get());
    _rangeNode->addChangeListener(_forceUpdateListener.get());

    _xCenterNode = _Instrument->getNode("x-center", true);
    _yCenterNode = _Instrument->getNode("y-center", true);
    if (!_xCenterNode->hasValue())
        _xCenterNode->setDoubleValue(0.5);
    if (!_yCenterNode->hasValue())
        _yCenterNode->setDoubleValue(0.5);
    _xCenterNode->addChangeListener(_forceUpdateListener.get());
    _yCenterNode->addChangeListener(_forceUpdateListener.get());

    _texture_path = _Instrument->getStringValue("radar-texture-path", "Aircraft/Instruments/Textures/od_wxradar.rgb");
    loadSymbolTexture();

    _odg = std::make_unique<AVODGauge>();
    _odg->setSize(_Instrument->getIntValue("texture-size", 512));

    // _route stays null when there is no global state, no such subsystem or one of another type.
    if (theGlobalState)
        _route = dynamic_cast<AVRouteMgr*>(theGlobalState->getSubsystem("route-manager"));
    _navRadio1Node = avGetNode("/instrumentation/nav", 0, true);
    _navRadio2Node = avGetNode("/instrumentation/nav", 1, true);
    _sceneryLoadedNode = avGetNode("/sim/sceneryloaded", true);

    _excessDataNode = _Instrument->getNode("excess-data", true);
    _excessDataNode->setBoolValue(false);
    _testModeNode = _Instrument->getNode("test-mode", true);
    _testModeNode->setBoolValue(false);
    _viewHeadingNode = _Instrument->getNode("view-heading-deg", true);
    _userLatNode = _Instrument->getNode("user-latitude-deg", true);
    _userLonNode = _Instrument->getNode("user-longitude-deg", true);
    _userPositionEnable = _Instrument->getNode("user-position", true);
    _customSymbols = _Instrument->getNode("symbols", true);
    _maxSymbolsNode = _Instrument->getNode("max-symbols", true);

    buildScene();
    loadFont();
}

// Leaves _symbolTexture non-null whatever happens: a missing or unreadable file gives an empty
// texture, so buildScene() can attach it without a check.
void NavDisplay::loadSymbolTexture()
{
    const std::string configured =
        _Instrument->getStringValue("symbol-texture-path", "Aircraft/Instruments/Textures/nd-symbols.png");
    KSPath path = theGlobalState ? theGlobalState->resolveAircraftPath(configured) : KSPath();
    if (path.isNull() || !path.isFile()) {
        KS_LOG(KS_INSTRUMENTS, KS_WARN, "ND symbol texture not found:" << configured);
        _symbolTexture = new osg::Texture2D;
    } else {
        _symbolTexture = KSLoadTexture2D(true, path.utf8Str(), nullptr, false, false);
        if (!_symbolTexture)
            _symbolTexture = new osg::Texture2D;
    }
    // The definitions need the image size to scale their texture coordinates. Without an image
    // they are given 0 by 0, which normaliseTexture() has to accept.
    const osg::Image* image = _symbolTexture->getImage();
    for (const auto& def : _definitions)
        def->normaliseTexture(image ? image->s() : 0, image ? image->t() : 0);
}

void NavDisplay::buildScene()
{
    _symbolGeode = new osg::Geode;
    _geom = new osg::Geometry;
    // The arrays change at each rebuild; a display list would go on replaying the vertices it was
    // compiled from.
    _geom->setUseDisplayList(false);
    osg::StateSet* state = _geom->getOrCreateStateSet();
    state->setTextureAttributeAndModes(0, _symbolTexture.get(), osg::StateAttribute::ON);
    state->setDataVariance(osg::Object::STATIC);

    _vertices = new osg::Vec2Array;
    // DYNAMIC tells a threaded OSG viewer to finish drawing this object before the next update may
    // alter it.
    _vertices->setDataVariance(osg::Object::DYNAMIC);
    _vertices->reserve(512);
    _geom->setVertexArray(_vertices.get());
    _texCoords = new osg::Vec2Array;
    _texCoords->setDataVariance(osg::Object::DYNAMIC);
    _texCoords->reserve(512);
    _geom->setTexCoordArray(0, _texCoords.get());
    _quadColors = new osg::Vec4Array;
    _quadColors->setDataVariance(osg::Object::DYNAMIC);
    // Per-vertex binding needs as many colours as vertices, which addQuad() keeps true by pushing
    // to the three arrays together.
    _geom->setColorArray(_quadColors.get(), osg::Array::BIND_PER_VERTEX);
    _symbolPrimSet = new osg::DrawArrays(osg::PrimitiveSet::QUADS);
    _symbolPrimSet->setDataVariance(osg::Object::DYNAMIC);
    _geom->addPrimitiveSet(_symbolPrimSet.get());
    // Gives the geometry a valid bounding box even while its arrays are empty.
    _geom->setInitialBound(osg::BoundingBox(-256, -256, 0, 256, 256, 0));
    _symbolGeode->addDrawable(_geom.get());

    // On failure the scene is still built, but no texture is published for the panel.
    if (_odg->allocRT())
        AVPanelTextureCache::store(_texture_path, _odg->getTexture());
    else
        KS_LOG(KS_INSTRUMENTS, KS_ALERT, "navigation display: no render target for " << _texture_path);

    _lineGeometry = new osg::Geometry;
    _lineGeometry->setUseDisplayList(false);
    _lineGeometry->getOrCreateStateSet()->setAttributeAndModes(new osg::LineWidth(2.0f));
    _lineVertices = new osg::Vec2Array;
    _lineVertices->setDataVariance(osg::Object::DYNAMIC);
    _lineVertices->reserve(512);
    _lineGeometry->setVertexArray(_lineVertices.get());
    _lineColors = new osg::Vec4Array;
    _lineColors->setDataVariance(osg::Object::DYNAMIC);
    _lineGeometry->setColorArray(_lineColors.get(), osg::Array::BIND_PER_VERTEX);
    // Two vertices make one segment, matching the pairs pushed by addLineSegment().
    _linePrimSet = new osg::DrawArrays(osg::PrimitiveSet::LINES);
    _linePrimSet->setDataVariance(osg::Object::DYNAMIC);
    _lineGeometry->addPrimitiveSet(_linePrimSet.get());
    _lineGeometry->setInitialBound(osg::BoundingBox(-256, -256, 0, 256, 256, 0));
    _symbolGeode->addDrawable(_lineGeometry.get());

    _textGeode = new osg::Geode;
    if (osg::Camera* camera = _odg->getCamera()) {
        camera->addChild(_symbolGeode.get());
        camera->addChild(_textGeode.get());
        const double w = _odg->getTextureWidth();
        // One unit equals one texture pixel, so projected positions and symbol corners can be used
        // as vertices directly. Width serves for both axes because the texture is square.
        camera->setProjectionMatrixAsOrtho2D(0, w, 0, w);
        // A screen: symbols on black, not on whatever the panel shows behind it.
        camera->setClearColor(osg::Vec4(0, 0, 0, 1));
    }
}

void NavDisplay::loadFont()
{
    _font_size = _font_node->getFloatValue("size", 8);
    _font_spacing = _font_node->getFloatValue("line-spacing", 0.25f) * _font_size;
    const std::string name = _font_node->getStringValue("name", "typewriter.txf");
    KSPath path;
    if (!name.empty() && name[0] == '/') {
        // A font outside the data folder only where files may be read.
        path = avValidatePath(name, false);
        if (path.isNull()) {
            KS_LOG(KS_INSTRUMENTS, KS_ALERT, "navigation display: refusing to read the font " << name);
            return;
        }
    } else if (theGlobalState) {
        path = theGlobalState->getDataRoot() / "Fonts" / name;
    }
    // With no font loaded, _font stays null and emitSymbol() skips setFont(), leaving the labels
    // on osgText's default.
    if (path.isNull() || !path.isFile())
        return;
    osg::ref_ptr<osgDB::Options> options = new osgDB::Options("monochrome");
    if (osg::ref_ptr<osgText::Font> font = osgText::readRefFontFile(path.utf8Str(), options.get())) {
        _font = font;
        // Nearest filtering keeps the edges of the monochrome glyphs sharp instead of blending
        // them with their surroundings.
        _font->setMinFilterHint(osg::Texture::NEAREST);
        _font->setMagFilterHint(osg::Texture::NEAREST);
    }
}

// ---- Update ---------------------------------------------------------------------------------

void NavDisplay::update(double dt)
{
    if (!_sceneryLoadedNode || !_sceneryLoadedNode->getBoolValue())
        return;
    // The texture keeps the last picture: the gauge draws only in a frame that rebuilt it,
    // not every frame (each draw is a render pass of its own and its labels' text).
    if (_odg)
        _odg->setRenderEnabled(false);
    if (!_odg || !_serviceable_node->getBoolValue()) {
        _Instrument->setStringValue("status", "");
        return;
    }
    // A forced rebuild restarts the interval, so the next regular one comes a full interval later.
    if (_forceUpdate) {
        _forceUpdate = false;
        _time = 0;
    } else {
        _time += dt;
        if (_time < _updateInterval)
            return;
        // Subtracting, rather than zeroing, carries the overshoot on and keeps the average rate:
        // 0.125 s elapsed with a 0.1 s interval leaves 0.025 s.
        _time -= _updateInterval;
    }

    const double range = _rangeNode->getFloatValue();
    // Keeps _rangeNm positive and finite, as the division for _scale requires. The warning appears
    // once per run of bad values, and a good range arms it again.
    if (range > 0 && std::isfinite(range)) {
        _rangeNm = range;
        _badRangeLogged = false;
    } else if (!_badRangeLogged) {
        KS_LOG(KS_INSTRUMENTS, KS_WARN, "navigation display: refusing the range " << range << " nm, keeping "
               << _rangeNm);
        _badRangeLogged = true;
    }

    const bool testMode = _testModeNode->getBoolValue();
    // A fixed heading keeps the test picture from turning with the aircraft.
    if (testMode)
        _view_heading = 90;
    else if (_Instrument->getBoolValue("aircraft-heading-up", true))
        _view_heading = float(avGetDouble("/orientation/heading-deg", 0));
    else
        _view_heading = _Instrument->getFloatValue("heading-up-deg", 0);
    _viewHeadingNode->setDoubleValue(_view_heading);

    const double cx = _xCenterNode->getDoubleValue(), cy = _yCenterNode->getDoubleValue();
    const int width = _odg->getTextureWidth();
    int pixelRange = _Instrument->getIntValue("range-pixels", -1);
    // Any negative value, including the -1 default, selects the distance from the centre to the
    // farther of the top and bottom edges. With width 512 and cy 0.25 that is 512 * 0.75 = 384
    // pixels, so a 40 nm range gives 9.6 pixels per nm.
    if (pixelRange < 0)
        pixelRange = int(width * std::max(std::fabs(cy), std::fabs(1.0 - cy)));
    _scale = float(pixelRange / _rangeNm);
    _Instrument->setDoubleValue("scale", _scale);

    _centerTrans.makeTranslate(float(width * cx), float(width * cy), 0);
    // Applied left to right: scale nm to pixels, turn the view heading to the top, then move the
    // origin to the map centre. Translating earlier would swing the centre around the texture
    // corner.
    _projectMat = osg::Matrixf::scale(_scale, _scale, 1) * rotationMatrixDeg(-_view_heading) * _centerTrans;

    if (_userPositionEnable->getBoolValue())
        _pos = KSGeod::fromDeg(_userLonNode->getDoubleValue(), _userLatNode->getDoubleValue());
    else if (theGlobalState)
        _pos = theGlobalState->getAircraftPosition();

    // Compares straight-line distance between Cartesian positions in metres. The negated test also
    // drops the cache when the result is not a number.
    if (_cachedItemsValid) {
        const double moved = length(_cachedPos - KSVec3<double>::fromGeod(_pos)) * kMetresToNm;
        if (!(moved < 1.0))
            _cachedItemsValid = false;
    }

    clearPicture();
    // Counts must be reset before the scans, since placeSymbol() checks them against each
    // definition's limit. The text condition is tested once here and reused for all instances in
    // this rebuild.
    for (const auto& def : _definitions) {
        def->instanceCount = 0;
        def->textEnabled = !def->textEnable || def->textEnable->test();
    }
    // Runs ahead of the scans so that a changed rule invalidates the cached list before
    // scanNavData() uses it.
    updateRules();

    if (testMode) {
        placeTestSymbols();
    } else {
        // Scan order decides ties: earlier placements use up a definition's limit first, and
        // applySymbolLimit() keeps them ahead of later ones of equal priority.
        scanRoute();
        scanTunedStations();
        scanTraffic();
        scanCustomSymbols();
        scanNavData();
        applySymbolLimit();
    }
    emitAllSymbols();
    // The labels of this rebuild are the first drawables; the rest wait for a later one.
    if (_textGeode->getNumDrawables() > _labelsUsed)
        _textGeode->removeDrawables(unsigned(_labelsUsed), _textGeode->getNumDrawables() - unsigned(_labelsUsed));

    // The vertex count differs between rebuilds, so the primitive range must follow it. dirty()
    // makes OSG send the changed data to the graphics card.
    _symbolPrimSet->set(osg::PrimitiveSet::QUADS, 0, GLsizei(_vertices->size()));
    _symbolPrimSet->dirty();
    _linePrimSet->set(osg::PrimitiveSet::LINES, 0, GLsizei(_lineVertices->size()));
    _linePrimSet->dirty();
    _vertices->dirty();
    _texCoords->dirty();
    _quadColors->dirty();
    _lineVertices->dirty();
    _lineColors->dirty();
    _geom->dirtyBound();
    _lineGeometry->dirtyBound();
    _odg->setRenderEnabled(true);
    ++_rebuilds;
}

// Clearing keeps the allocated capacity for the next rebuild. Labels are not destroyed; resetting
// the counter lets emitSymbol() hand them out again from the first.
void NavDisplay::clearPicture()
{
    _vertices->clear();
    _lineVertices->clear();
    _lineColors->clear();
    _quadColors->clear();
    _texCoords->clear();
    _labelsUsed = 0;
    _placed.clear();
}

void NavDisplay::updateRules()
{
    bool changed = false;
    for (const auto& rule : _rules)
        changed = rule->checkEnabled() || changed;
    if (changed) {
        KS_LOG(KS_INSTRUMENTS, KS_INFO, "NS rule enables changed, rebuilding cache");
        _cachedItemsValid = false;
    }
}

// ---- Projection and placement -----------------------------------------------------------------

osg::Vec2f NavDisplay::projectRangeBearing(double bearingDeg, double rangeNm) const
{
    // Starts from a point due north at the given range and turns it to the bearing. At 6.4 pixels
    // per nm, centre (256, 256) and view heading 90, bearing 90 at 10 nm lands at (256, 320),
    // straight up.
    const osg::Vec3f p = osg::Vec3f(0, float(rangeNm), 0) * rotationMatrixDeg(float(bearingDeg)) * _projectMat;
    return osg::Vec2f(p.x(), p.y());
}

osg::Vec2f NavDisplay::projectPosition(const KSGeod& pos) const
{
    double course = 0, back = 0, distance = 0;
    if (!KSGeodesy::inverse(_pos, pos, course, back, distance))
        return osg::Vec2f(-1, -1);
    return projectRangeBearing(course, distance * kMetresToNm);
}

bool NavDisplay::isOutsideTexture(const osg::Vec2f& p) const
{
    // Half-open bounds: in a 512-pixel texture 0 is inside and 512 is outside. The negated form
    // makes a NaN coordinate count as outside.
    const float w = float(textureWidth());
    return !(p.x() >= 0 && p.y() >= 0 && p.x() < w && p.y() < w);
}

PlacedSymbol* NavDisplay::placeSymbol(const osg::Vec2f& pos, double headingDeg, SymbolDefinition* def,
                                      KSPropertyNode* node)
{
    if (isOutsideTexture(pos))
        return nullptr;
    // A limitCount of 0 or less means no limit; with 2, the third placement in a rebuild returns
    // null. Points off the texture are turned away earlier and use up no slot.
    if (def->limitCount > 0 && def->instanceCount >= def->limitCount)
        return nullptr;
    ++def->instanceCount;
    PlacedSymbol s;
    s.pos = pos;
    s.headingDeg = headingDeg;
    s.definition = def;
    s.props = node;
    _placed.push_back(std::move(s));
    // endPos is still (0, 0) here, so a stretched or lined symbol needs it set through this
    // pointer. Do that before placing another symbol, because growing the vector may move its
    // elements.
    return &_placed.back();
}

void NavDisplay::addLineSegment(const osg::Vec2f& a, const osg::Vec2f& b, const osg::Vec4f& colour)
{
    _lineVertices->push_back(a);
    _lineVertices->push_back(b);
    _lineColors->push_back(colour);
    _lineColors->push_back(colour);
}

void NavDisplay::applySymbolLimit()
{
    // Without a property value the previous limit stays in force, 100 at the start.
    _maxSymbols = std::max(0, _maxSymbolsNode->hasValue() ? _maxSymbolsNode->getIntValue() : _maxSymbols);
    if (int(_placed.size()) > _maxSymbols) {
        // Highest priority first, so the cut removes the least important: 120 placed with a limit
        // of 100 loses the last 20. The stable sort keeps placement order among equals.
        std::stable_sort(_placed.begin(), _placed.end(), [](const PlacedSymbol& a, const PlacedSymbol& b) {
            return a.definition->priority > b.definition->priority;
        });
        _placed.resize(size_t(_maxSymbols));
        _excessDataNode->setBoolValue(true);
    } else {
        _excessDataNode->setBoolValue(false);
    }
}

void NavDisplay::emitAllSymbols()
{
    // Runs after the limit and replaces the priority order. Higher zOrder goes into the arrays
    // first, so lower values are submitted later.
    std::stable_sort(_placed.begin(), _placed.end(), [](const PlacedSymbol& a, const PlacedSymbol& b) {
        return a.definition->zOrder > b.definition->zOrder;
    });
    for (const PlacedSymbol& s : _placed)
        emitSymbol(s);
}

void NavDisplay::addQuad(const osg::Vec2f corners[4], const osg::Vec2f tex[4], const osg::Vec4f& colour)
{
    for (int i = 0; i < 4; ++i) {
        _vertices->push_back(corners[i]);
        _texCoords->push_back(tex[i]);
        _quadColors->push_back(colour);
    }
}

void NavDisplay::emitSymbol(const PlacedSymbol& s)
{
    const SymbolDefinition& d = *s.definition;
    // The symbol's heading relative to the top of the map: heading 120 with view heading 90 turns
    // it 30 degrees clockwise.
    const osg::Matrixf turn = rotationMatrixDeg(float(s.headingDeg) - _view_heading);
    osg::Vec2f c[4] = {{d.x0, d.y0}, {d.x1, d.y0}, {d.x1, d.y1}, {d.x0, d.y1}};
    if (d.rotateToHeading)
        for (osg::Vec2f& corner : c)
            corner = times(corner, turn);
    osg::Vec2f p = s.pos;
    // Drops the fraction, so 10.7 becomes 10 and the symbol's texels do not straddle pixels as it
    // moves.
    if (d.roundPos)
        p.set(std::trunc(p.x()), std::trunc(p.y()));

    const osg::Vec2f quad[4] = {p + c[0], p + c[1], p + c[2], p + c[3]};
    const osg::Vec2f tex[4] = {{d.u0, d.v0}, {d.u1, d.v0}, {d.u1, d.v1}, {d.u0, d.v1}};
    addQuad(quad, tex, d.colour);

    // A stretched symbol has three parts: the quad above at the start, a body and an end piece at
    // endPos. The body runs from the start quad's y1 edge to the end piece's y2 edge and stretches
    // the v1 to v2 strip, while the two ends keep their size.
    if (d.stretchSymbol) {
        osg::Vec2f t[4] = {{d.x0, float(d.y2)}, {d.x1, float(d.y2)}, {d.x1, float(d.y3)}, {d.x0, float(d.y3)}};
        for (osg::Vec2f& corner : t)
            corner = times(corner, turn);
        const osg::Vec2f e = s.endPos;
        const float v2 = float(d.v2), v3 = float(d.v3);
        const osg::Vec2f body[4] = {p + c[2], e + t[1], e + t[0], p + c[3]};
        const osg::Vec2f bodyTex[4] = {{d.u1, d.v1}, {d.u1, v2}, {d.u0, v2}, {d.u0, d.v1}};
        addQuad(body, bodyTex, d.colour);
        const osg::Vec2f end[4] = {e + t[0], e + t[1], e + t[2], e + t[3]};
        const osg::Vec2f endTex[4] = {{d.u0, v2}, {d.u1, v2}, {d.u1, v3}, {d.u0, v3}};
        addQuad(end, endTex, d.colour);
    }
    // Uses the exact position, not the truncated one. As this runs after the limit, a symbol that
    // was cut draws no line either.
    if (d.drawLine)
        addLineSegment(s.pos, s.endPos, d.lineColour);

    if (d.hasText && d.textEnabled) {
        // The pool grows when this rebuild needs more labels than any before. Font, size and
        // spacing are set here once and not touched on reuse.
        if (_labelsUsed == _labels.size()) {
            osg::ref_ptr<osgText::Text> text = new osgText::Text;
            if (_font)
                text->setFont(_font.get());
            text->setFontResolution(12, 12);
            text->setCharacterSize(_font_size);
            text->setLineSpacing(_font_spacing);
            _labels.push_back({text, std::string()});
            // Matches the empty value stored in the label, so the comparison below starts from
            // what the text really holds.
            text->setText(std::string());
        }
        Label& label = _labels[_labelsUsed++];
        osgText::Text* text = label.text.get();
        // Label i is drawable i, because update() trims the geode from the end. After a rebuild
        // with 5 labels and one with 3, a fourth label finds 3 drawables and is attached again.
        if (_textGeode->getNumDrawables() < _labelsUsed)
            _textGeode->addDrawable(text);
        if (text->getColor() != d.textColour)
            text->setColor(d.textColour);
        if (text->getAlignment() != d.alignment)
            text->setAlignment(d.alignment);
        std::string value = s.labelText();
        // Setting text lays out its glyphs again, so an unchanged string is skipped; colour,
        // alignment and position are likewise compared first.
        if (value != label.value) {
            text->setText(value);
            label.value = std::move(value);
        }
        // Whole pixels keep the nearest-filtered glyphs from shimmering as the map moves.
        const osg::Vec3f at(std::trunc(p.x() + d.textOffsetX), std::trunc(p.y() + d.textOffsetY), 0);
        if (text->getPosition() != at)
            text->setPosition(at);
    }
}
