/*
 * Draws the moving map and handles its mouse input. Each frame update() must run before draw(): it
 * settles centre, up heading and zoom, derives the query range from them, then refills the items
 * and traffic that draw() shows. Projected points are pixels from the widget's centre, and draw()
 * moves the GL origin there. Positioned items are walked in two passes, one for symbols and one
 * for labels, so that a north-up map can keep its symbols as a still layer while labels are queued
 * each frame. The remaining cues queue their labels as they draw, and placeLabels() comes last to
 * arrange what was queued. A static object at the end registers the widget for dialogs under the
 * kind "map".
 */
#include "src/GUI/map/map_widget.hpp"

#include "src/AIModel/manager/ai_manager.hpp"
#include "src/AIModel/plans/ai_flightplan.hpp"
#include "src/Aircraft/history/flight_history.hpp"
#include "src/Airports/airport.hpp"
#include "src/Airports/runways.hpp"
#include "src/Autopilot/route_mgr.hpp"
#include "src/GUI/dialogs/widget_types.hpp"
#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"
#include "src/Navaids/navdatacache.hpp"
#include "src/Navaids/navlist.hpp"
#include "src/Navaids/navrecord.hpp"
#include "src/Navaids/route/flightplan.hpp"
#include "src/Navaids/route/route_path.hpp"
#include "src/Navaids/route/waypt.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/math/geodesy.hpp"
#include "keelson/misc/strutils.hpp"
#include "keelson/structure/subsystem_mgr.hpp"
#include "keelson/timing/sim_time.hpp"

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <numbers>
#include <sstream>

namespace {

// One over 1852, the metres in a nautical mile: 92600 m gives 50 nm.
constexpr double kMetresToNm = 0.0005399568034557235;

/// Airports with a long enough hard runway (or heliports when asked for).
class MapAirportFilter : public AVAirport::AirportFilter
{
public:
    // The settings are read once, here, so a filter serves one query and is built anew for the
    // next. Whatever is read here must also be part of the ItemQuery key in update(), or a changed
    // setting would not lead to a new search.
    explicit MapAirportFilter(const KSPropertyNode* settings)
        : _heliports(settings->getBoolValue("draw-heliports", false)),
          _hardSurface(settings->getBoolValue("hard-surfaced-airports", true)),
          _minLengthFt(avGetDouble("/sim/navdb/min-runway-length-ft", 2000))
    {
    }
    AVPositioned::Type minType() const override { return AVPositioned::AIRPORT; }
    AVPositioned::Type maxType() const override { return _heliports ? AVPositioned::HELIPORT : AVPositioned::AIRPORT; }
    bool passAirport(AVAirport* airport) const override
    {
        // With the hard-surface rule on, an airport must have a hard runway of the minimum length.
        // Heliports skip that test, as they would fail it for want of a runway, and are judged by
        // the type range below.
        if (_hardSurface && airport->type() != AVPositioned::HELIPORT)
            return airport->hasHardRunwayOfLengthFt(_minLengthFt);
        return airport->type() >= minType() && airport->type() <= maxType();
    }
    // Afterwards passAirport() goes by type alone, so the length limit is dropped together with
    // the surface rule. update() uses this at zoom levels up to 5, where short grass strips are to
    // appear too.
    void clearHardSurface() { _hardSurface = false; }

private:
    bool _heliports;
    bool _hardSurface;
    double _minLengthFt;
};

/// Fixes and/or NDBs and VORs; fixes named like coordinates ("5020N") are left out.
class NavaidFilter : public AVPositioned::Filter
{
public:
    NavaidFilter(bool fixes, bool navaids) : _fixes(fixes), _navaids(navaids) {}
    // The two flags shape the type range: both give FIX to VOR, fixes alone FIX to FIX, navaids
    // alone NDB to VOR. With neither flag the range runs from NDB to FIX, which is empty because
    // the minimum lies above the maximum; update() tests for that and skips the query.
    AVPositioned::Type minType() const override { return _fixes ? AVPositioned::FIX : AVPositioned::NDB; }
    AVPositioned::Type maxType() const override { return _navaids ? AVPositioned::VOR : AVPositioned::FIX; }
    bool pass(AVPositioned* pos) const override
    {
        if (_fixes && pos->type() == AVPositioned::FIX) {
            const std::string& ident = pos->ident();
            // The size test has to come first so that characters 3 and 4 exist. The casts matter
            // because isdigit is undefined for a negative char, which a byte above 127 can be.
            if (ident.size() > 4 && std::isdigit(static_cast<unsigned char>(ident[3]))
                && std::isdigit(static_cast<unsigned char>(ident[4])))
                return false;
        }
        return true;
    }

private:
    bool _fixes;
    bool _navaids;
};

void vertex(MapPoint p)
{
    glVertex2d(p.x, p.y);
}

void line(MapPoint a, MapPoint b)
{
    glBegin(GL_LINES);
    vertex(a);
    vertex(b);
    glEnd();
}

/// The n points (cos, sin) of a circle's division into n, starting at angle 0.
const std::vector<MapPoint>& unitCircle(int n)
{
    // Tables are filled on first use and kept, one per n. A later call with a larger n may
    // reallocate the outer vector, so the returned reference must not be held across another call.
    // The static is unguarded, which ties these helpers to one thread.
    static std::vector<std::vector<MapPoint>> circles;
    if (n >= static_cast<int>(circles.size()))
        circles.resize(n + 1);
    std::vector<MapPoint>& points = circles[n];
    if (points.empty())
        for (int i = 0; i < n; ++i) {
            // For n = 4 this gives (1, 0), (0, 1), (-1, 0) and (0, -1), up to rounding, which is
            // why a ring of four shows as a diamond and not as an upright square.
            const double t = i * 2 * std::numbers::pi / n;
            points.push_back({std::cos(t), std::sin(t)});
        }
    return points;
}

void ring(MapPoint c, int n, double r)
{
    glBegin(GL_LINE_LOOP);
    for (const MapPoint& u : unitCircle(n))
        glVertex2d(c.x + r * u.x, c.y + r * u.y);
    glEnd();
}

/// The same ring as separate segments (the same pixels without stipple). The driver joins
/// runs of separate segments drawn between the same state into one draw, where every loop
/// is a draw of its own: the symbols of thousands of fixes and VORs are then a few draws.
void segmentRing(MapPoint c, int n, double r)
{
    glBegin(GL_LINES);
    const std::vector<MapPoint>& unit = unitCircle(n);
    // The start is unit point 0, which is (1, 0), written out directly.
    double x0 = c.x + r, y0 = c.y;
    for (int i = 1; i <= n; ++i) {
        // The modulo closes the ring: at i = n it picks point 0 again. For n = 3 the segments are
        // 0-1, 1-2 and 2-0, six vertices in all.
        const MapPoint& u = unit[i % n];
        const double x1 = c.x + r * u.x, y1 = c.y + r * u.y;
        glVertex2d(x0, y0);
        glVertex2d(x1, y1);
        x0 = x1;
        y0 = y1;
    }
    glEnd();
}

// The vertices alternate between radius r1 at even steps and r2 at odd ones, beginning straight up
// and going clockwise, since sine feeds x and cosine y. With n = 8, r1 = 12 and r2 = 5 that makes
// four tips and four notches. n should be even, or two tips would meet where the loop closes.
void star(MapPoint c, int n, double r1, double r2)
{
    glBegin(GL_LINE_LOOP);
    glVertex2d(c.x, c.y + r1);
    for (int i = 1; i < n; ++i) {
        const double t = i * 2 * std::numbers::pi / n;
        const double r = (i % 2) ? r2 : r1;
        glVertex2d(c.x + r * std::sin(t), c.y + r * std::cos(t));
    }
    glEnd();
}

double julianDate()
{
    // Without a simulation or its clock a fixed date is returned, so the magnetic variation can
    // still be computed.
    if (theGlobalState)
        if (const KSTime* time = theGlobalState->getTimeOfDay())
            return time->julianDate();
    return 2451545.0;
}

bool allZero(const KSGeod& g)
{
    // Callers take this as "no position set" and draw nothing. The comparison is exact, so a point
    // at latitude 0, longitude 0 and elevation 0 counts as unset as well.
    return g.getLongitudeRad() == 0.0 && g.getLatitudeRad() == 0.0 && g.getElevationM() == 0.0;
}

} // namespace

// The widget's legend font as the labels measure and draw it.
class MapWidget::FontMetrics : public MapLabelMetrics
{
public:
    explicit FontMetrics(puFont font) : _font(font) {}
    float stringWidth(const std::string& text) const override
    {
        // Measured in the same Latin-1 form that draw() and queue() use. Measuring the UTF-8 bytes
        // would count an accented letter twice and make the label's box too wide.
        return _font.getStringWidth(keelson::strutils::utf8ToLatin1(text).c_str());
    }
    int lineHeight() const override { return static_cast<int>(_font.getStringHeight("")); }
    int descender() const override { return _font.getStringDescender(); }
    void draw(const std::string& text, int x, int y) const
    {
        const std::string latin = keelson::strutils::utf8ToLatin1(text);
        _font.drawString(latin.c_str(), x, y);
    }
    /// Queues the text to be drawn with the batch's others, as draw() would draw it.
    void queue(MapTextBatch& batch, const std::string& text, int x, int y) const
    {
        batch.add(keelson::strutils::utf8ToLatin1(text), x, y);
    }
    void drawQueued(MapTextBatch& batch) const { batch.draw(_font); }

private:
    mutable puFont _font;
};

MapWidget::MapWidget(int x0, int y0, int x1, int y1)
    : puObject(x0, y0, x1, y1), _width(x1 - x0), _height(y1 - y0), _magVar(std::make_unique<KSMagVar>()),
      _metrics(std::make_unique<FontMetrics>(getLegendFont()))
{
    // Without global state there is neither route manager nor GPS; drawRouteLegs() and
    // drawGpsCues() each test for that and draw nothing.
    if (theGlobalState) {
        _routeMgr = dynamic_cast<AVRouteMgr*>(theGlobalState->getSubsystem("route-manager"));
        _gps = avGetNode("/instrumentation/gps");
    }
    // A map without a settings node keeps one of its own with the usual defaults.
    KSPropertyNode_ptr own = new KSPropertyNode;
    // From here on _settings is set, which the other methods rely on: they use it without a null
    // test. The member keeps the node alive after the local pointer is gone.
    setSettingsNode(own.get());
}

MapWidget::~MapWidget()
{
    clearLabels();
}

void MapWidget::setSettingsNode(KSPropertyNode* node)
{
    // A null node is ignored, so the map keeps the node it has and _settings stays usable.
    if (!node)
        return;
    _settings = node;
    // A zoom already stored in the node survives, as does key-pan below; a missing or negative
    // zoom becomes 6. The settings in between are written at every call, whatever the node held
    // before.
    if (_settings->getIntValue("zoom", -1) < 0)
        _settings->setIntValue("zoom", 6);
    _settings->setIntValue("max-zoom", 12);
    _settings->setBoolValue("centre-on-aircraft", true);
    _settings->setBoolValue("draw-data", false);
    _settings->setBoolValue("draw-flight-history", false);
    _settings->setBoolValue("magnetic-headings", true);
    if (std::string(_settings->getStringValue("key-pan", "")).empty())
        _settings->setIntValue("key-pan", 1);
}

void MapWidget::setSize(int w, int h)
{
    puObject::setSize(w, h);
    // Kept as plain members because the query range, the scissor rectangle, the origin and the
    // label placement are all computed from them; they must change together with the base widget's
    // size.
    _width = w;
    _height = h;
}

// ---- update --------------------------------------------------------------------------------

void MapWidget::update()
{
    if (theGlobalState)
        _aircraft = theGlobalState->getAircraftPosition();
    const bool magnetic = _settings->getBoolValue("magnetic-headings", false);
    if (magnetic != _magnetic) {
        // Item labels get their text only when they are created (see onceLabel), with headings
        // already converted. They must be thrown away when the mode changes, or they would go on
        // showing headings of the old mode.
        clearLabels();
        _magnetic = magnetic;
    }
    // A drag since the last update switches following off. Without this the branch below would
    // pull the map back to the aircraft at once. The flag is cleared here, so turning the setting
    // on again later makes the map follow as before.
    if (_panned) {
        _settings->setBoolValue("centre-on-aircraft", false);
        _panned = false;
    } else if (_settings->getBoolValue("centre-on-aircraft", false)) {
        _projection.setCentre(_aircraft);
    }
    // Taken at the map's centre, so it has to come after the centre is settled.
    // headingForDisplay() uses this one variation for the whole map.
    _magVar->update(_projection.centre(), julianDate());

    _headingUp = _settings->getBoolValue("aircraft-heading-up", false);
    _projection.setUpHeadingDeg(_headingUp ? avGetDouble("/orientation/heading-deg", 0.0) : 0.0);
    const double readout = _magnetic ? avGetDouble("/orientation/heading-magnetic-deg", 0.0) : _projection.upHeadingDeg();
    // Converting a non-finite double to int is undefined, hence the test. The cast cuts off the
    // fraction, so 359.9 reads 359.
    _headingReadout = std::isfinite(readout) ? static_cast<int>(readout) : 0;

    const int zoom = _settings->getIntValue("zoom", 0);
    if (zoom < 0 || zoom > MapProjection::kMaxLevel)
        KS_LOG(KS_GENERAL, KS_DEBUG, "map: zoom " << zoom << " out of 0..12, clamped");
    _projection.setZoomLevel(MapProjection::levelForZoomSetting(zoom));
    // Half the size is the upper right corner, counted from the centre. Centre, up heading and
    // zoom must already be set, because unproject() works with them.
    const KSGeod corner = unproject({static_cast<double>(_width / 2), static_cast<double>(_height / 2)});
    // The distance to the corner covers the whole view, and 10 nm are added so that symbols just
    // outside, whose lines or labels reach in, are found too. A corner 92600 m away gives 50 + 10
    // = 60 nm.
    _drawRangeNm = KSGeodesy::distanceM(_projection.centre(), corner) * kMetresToNm + 10.0;
    // A corner that cannot be unprojected would otherwise pass a NaN or infinite radius to the
    // queries and the traffic test.
    if (!std::isfinite(_drawRangeNm))
        _drawRangeNm = 10.0;

    _history.clear();
    if (theGlobalState && _settings->getBoolValue("draw-flight-history", false))
        if (auto* history = dynamic_cast<AVFlightHistory*>(theGlobalState->getSubsystem("history")))
            _history = history->pathForHistory(50.0);

    // The range queries are a large part of a frame; a still map asks the same questions of
    // the same data every frame, and keeps the items (and their key) of the last answer.
    ItemQuery query;
    // The key has to name everything the queries below depend on. A new filter setting that is
    // missing here would have no effect until the map moved or the data changed.
    query.cache = NavDataCache::instance();
    query.contentGeneration = NavDataCache::contentGeneration();
    query.lon = _projection.centre().getLongitudeDeg();
    query.lat = _projection.centre().getLatitudeDeg();
    query.rangeNm = _drawRangeNm;
    query.minRunwayFt = avGetDouble("/sim/navdb/min-runway-length-ft", 2000);
    query.zoomLevel = _projection.zoomLevel();
    query.heliports = _settings->getBoolValue("draw-heliports", false);
    query.hardSurface = _settings->getBoolValue("hard-surfaced-airports", true);
    query.fixes = _settings->getBoolValue("draw-fixes", false);
    query.navaids = _settings->getBoolValue("draw-navaids", false);
    query.valid = true;
    if (query == _itemQuery) {
        // Traffic moves even when the map does not, so it is rebuilt although the items are kept.
        refreshTraffic();
        return;
    }
    // The old key is dropped before the search and a new one is stored only after a complete
    // answer, so an interrupted or partial search is not taken for a finished one.
    _itemQuery = {};

    _items.clear();
    bool partial = false;
    if (NavDataCache::instance()) {
        MapAirportFilter airports(_settings.get());
        // Lower levels are closer in. The closer the view, the more is admitted: all airports that
        // pass by type up to level 5, cities up to 8, towns up to 5, countries at any level.
        if (_projection.zoomLevel() <= 5)
            airports.clearHardSurface();
        _items = AVPositioned::findWithinRangePartial(_projection.centre(), _drawRangeNm, &airports, partial);

        NavaidFilter navaids(_settings->getBoolValue("draw-fixes", false), _settings->getBoolValue("draw-navaids", false));
        // False when neither fixes nor navaids are wanted, as the filter's type range is then
        // empty.
        if (navaids.minType() <= navaids.maxType()) {
            ++_navaidQueries;
            const auto found = AVPositioned::findWithinRange(_projection.centre(), _drawRangeNm, &navaids);
            _items.insert(_items.end(), found.begin(), found.end());
        }

        AVPositioned::TypeFilter places(AVPositioned::COUNTRY);
        if (_projection.zoomLevel() <= 8)
            places.addType(AVPositioned::CITY);
        if (_projection.zoomLevel() <= 5)
            places.addType(AVPositioned::TOWN);
        const auto found = AVPositioned::findWithinRange(_projection.centre(), _drawRangeNm, &places);
        _items.insert(_items.end(), found.begin(), found.end());
    }
    // The still layer shows the same items when this key is the same: a sum of mixed ids,
    // blind to the order the queries answer in (by distance from a moving centre).
    _itemsKey = _items.size();
    for (const AVPositionedRef& item : _items) {
        uint64_t h = static_cast<uint64_t>(item->guid()) * 0x9E3779B97F4A7C15ull;
        // The shift and xor make the mixing non-linear. With plain ids, or ids only multiplied by
        // a constant, the pairs {1, 4} and {2, 3} would have the same sum and the still layer
        // would keep the wrong symbols. Unsigned overflow wraps, so the sum is well defined.
        h ^= h >> 29;
        _itemsKey += h * 0xBF58476D1CE4E5B9ull;
    }
    // A partial answer (the spatial index still loading) is asked again next frame; so is
    // one whose data changed while it was being found.
    if (!partial && query.contentGeneration == NavDataCache::contentGeneration())
        _itemQuery = query;
    refreshTraffic();
}

namespace {

// The departure and arrival idents of the AI object whose subtree a marker is made from, read
// from its plan; empty for multiplayer objects, plans without airports and a simulation
// without AI.
TrafficMarker::RouteLookup aiPlanRoutes()
{
    KSSubsystemMgr* mgr = theGlobalState ? theGlobalState->getSubsystemMgr() : nullptr;
    const AVAIManager* ai = mgr ? mgr->get_subsystem<AVAIManager>() : nullptr;
    if (!ai)
        return {};
    // The lookup captures a plain pointer to the AI manager, so it must not outlive it.
    // refreshTraffic() keeps the lookup in a local and drops it on return. Both idents are
    // returned as strings of their own.
    return [ai](const KSPropertyNode* node) -> std::pair<std::string, std::string> {
        const KSSharedPtr<AVAIBase> object = ai->findObjectByProps(node);
        const AVAIFlightPlan* plan = object ? object->getFlightPlan() : nullptr;
        if (!plan)
            return {};
        return {plan->getDepartureIdent(), plan->getArrivalIdent()};
    };
}

} // namespace

void MapWidget::refreshTraffic()
{
    // Cleared before the tests below, so that switching traffic off or zooming out past level 8
    // also removes the markers already there.
    _traffic.clear();
    if (!_settings->getBoolValue("draw-traffic", false) || _projection.zoomLevel() > 8)
        return;
    KSPropertyNode* models = avGetNode("/ai/models", true);
    if (!models)
        return;
    const TrafficMarker::RouteLookup routes = aiPlanRoutes();
    for (int i = 0; i < models->nChildren(); ++i) {
        const KSPropertyNode* child = models->getChild(i);
        KSGeod position;
        // The position is checked before the distance is taken: a NaN distance would compare false
        // with the range and let the object through.
        if (!TrafficMarker::readPosition(child, position))
            continue;
        if (KSGeodesy::distanceM(_projection.centre(), position) * kMetresToNm > _drawRangeNm)
            continue;
        _traffic.emplace_back(child, position, routes);
    }
}

// ---- input ---------------------------------------------------------------------------------

void MapWidget::doHit(int button, int updown, int x, int y)
{
    puObject::doHit(button, updown, x, y);
    if (updown == PU_DRAG) {
        // Mouse positions are taken from the widget's lower left corner. Only their difference
        // matters here, so they need no shift to the centre.
        const double px = x - abox.min[0], py = y - abox.min[1];
        const double ddx = px - _lastX, ddy = py - _lastY;
        _panned = true;
        // The point that lay opposite to the movement becomes the new centre. After a drag of 30
        // pixels to the right, what was 30 pixels left of the centre is now in the middle, so the
        // map moves with the pointer.
        _projection.setCentre(unproject({-ddx, -ddy}));
        _lastX = px;
        _lastY = py;
        return;
    }
    if (updown == PU_DOWN) {
        if (button == 3)
            zoomStepIn();
        else if (button == 4)
            zoomStepOut();
    }
    // Remembered on press as well as release, so that the first drag event measures from where the
    // button went down and the map does not jump.
    _lastX = x - abox.min[0];
    _lastY = y - abox.min[1];
    // A right press sets the far end of the measuring line. Subtracting half the size turns corner
    // coordinates into centre ones: in a widget 400 wide, x = 300 becomes 100.
    if (updown == PU_DOWN && button == PU_RIGHT_BUTTON)
        _measurePoint = unproject({_lastX - _width / 2, _lastY - _height / 2});
    if (button == active_mouse_button) {
        if (updown == PU_UP)
            puDeactivateWidget();
        else if (updown == PU_DOWN)
            puSetActiveWidget(this, x, y);
    }
}

void MapWidget::zoomStepIn()
{
    const int zoom = _settings->getIntValue("zoom", 0);
    // The value is clamped before the step, so one outside the range comes back into it: -5 goes
    // to 0 and then 1. At 12 and above nothing is written.
    if (zoom <= 11)
        _settings->setIntValue("zoom", std::clamp(zoom, 0, 12) + 1);
}

void MapWidget::zoomStepOut()
{
    const int zoom = _settings->getIntValue("zoom", 0);
    // The mirror of zoomStepIn(): 15 is clamped to 12 and becomes 11, while 0 and below are left
    // alone.
    if (zoom >= 1)
        _settings->setIntValue("zoom", std::clamp(zoom, 0, 12) - 1);
}

// ---- drawing -------------------------------------------------------------------------------

int MapWidget::headingForDisplay(double deg) const
{
    return map_texts::headingForDisplay(deg, _magnetic, _magVar->magVar());
}

// Sums the lengths of the qualifying runways in units of 200 ft, so large airports win when labels
// compete for room. One strip counts once, as reciprocals are left out. Runways of 10000 ft and
// 2100 ft add 50 and 11 (10.5 rounded up), 61 together; the caller adds 100.
int MapWidget::airportLabelPriority(AVAirport* airport) const
{
    const bool hard = _settings->getBoolValue("hard-surfaced-airports", true);
    const double minFt = _settings->getDoubleValue("min-runway-length-ft", 2000.0);
    int priority = 0;
    for (const auto& runway : airport->getRunwaysWithoutReciprocals()) {
        if (hard && !runway->isHardSurface())
            continue;
        const double ft = runway->length() * map_texts::kFeetPerMetre;
        if (ft >= minFt)
            priority += static_cast<int>(std::floor(ft / 200 + 0.5));
    }
    return priority;
}

// Finds or makes the label for a key and moves it to the anchor. Null is no failure: it means the
// label exists and already has its text, so callers write texts, with their formatting cost, only
// on creation. A label whose text changes from frame to frame must use labelForKey() instead.
MapLabel* MapWidget::onceLabel(int64_t key, MapPoint anchor)
{
    if (MapLabel* label = _labels.reusedLabel(key)) {
        label->setAnchor(anchor.x, anchor.y);
        return nullptr;
    }
    MapLabel* label = createLabel(key);
    label->setAnchor(anchor.x, anchor.y);
    return label;
}

void MapWidget::draw(int dx, int dy)
{
    if (!isVisible())
        return;
    // Clips to the widget's rectangle, since lines such as runways or route legs may run far
    // beyond it.
    glScissor(dx + abox.min[0], dy + abox.min[1], _width, _height);
    glEnable(GL_SCISSOR_TEST);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    // Puts the origin in the middle of the widget, which is where project() counts from. The
    // halves are integers, as in update() and doHit(), so symbols and mouse positions agree to the
    // pixel.
    glTranslatef(static_cast<float>(dx + abox.min[0] + _width / 2), static_cast<float>(dy + abox.min[1] + _height / 2), 0.0f);

    if (_headingUp) {
        // The up heading follows the aircraft from frame to frame: no image would last.
        drawGraticule();
        drawHeadingPointer();
        drawPositioned(Pass::symbols);
    } else {
        // The callback redraws the layer when its image no longer fits the projection, the size or
        // the items key given here.
        _layer.draw(_projection, {_width, _height, _itemsKey}, [this] { drawStillLayer(); });
    }
    glLineWidth(1); // what follows starts from the same width, however the layer was drawn
    queueItemLabels();
    // From here to drawMeasureLine() the order is the painting order: later cues lie over earlier
    // ones. Those with labels queue them as they go, so placeLabels() has to follow them all.
    for (const TrafficMarker& marker : _traffic)
        drawTrafficMarker(marker);
    drawGpsCues();
    drawNavRadioCue(avGetNode("/instrumentation/nav", 0, false));
    drawNavRadioCue(avGetNode("/instrumentation/nav", 1, false));
    drawAircraftSymbol(_aircraft);
    drawHistoryTrack();
    drawRouteLegs();
    drawMeasureLine();
    placeLabels();

    glPopMatrix();
    glDisable(GL_SCISSOR_TEST);
}

void MapWidget::drawGraticule()
{
    // Lines stand 1 degree apart in close views and 5 otherwise. The start is the grid crossing
    // nearest the centre: with a spacing of 5, a latitude of 12.4 gives 10.
    const double s = _projection.zoomLevel() < 8 ? 1.0 : 5.0;
    const double lon0 = std::floor(_projection.centre().getLongitudeDeg() / s + 0.5) * s;
    const double lat0 = std::floor(_projection.centre().getLatitudeDeg() / s + 0.5) * s;
    const int hw = _width >> 1, hh = _height >> 1;
    auto point = [&](int i, int j) {
        // Rows beyond a pole collapse onto it.
        double lat = std::clamp(lat0 + j * s, -90.0, 90.0);
        return project(KSGeod::fromDeg(lon0 + i * s, lat));
    };
    glColor3f(0.8f, 0.8f, 0.8f);
    glBegin(GL_LINES);
    auto segment = [&](int i0, int j0, int i1, int j1) {
        const MapPoint a = point(i0, j0), b = point(i1, j1);
        // Leaves out a segment whose bounding box lies wholly outside the view and reports it,
        // which is how the loop below learns that it has passed the edge.
        if (-hw > std::max(a.x, b.x) || std::min(a.x, b.x) > hw || std::min(a.y, b.y) > hh || -hh > std::max(a.y, b.y))
            return false;
        vertex(a);
        vertex(b);
        return true;
    };
    // Walks outwards in square rings round the starting crossing. Ring k adds its own sides and
    // the short links back to ring k - 1, so the mesh is closed at each step.
    for (int k = 1;; ++k) {
        const int lo = -k, hi = k, plo = -(k - 1), phi = k - 1;
        bool any = false;
        for (int j = lo; j < hi; ++j) {
            // The |= is needed: unlike ||, it makes each call even when any is already true, and
            // the call is what emits the segment.
            any |= segment(j, lo, j + 1, lo);
            any |= segment(j, hi, j + 1, hi);
            any |= segment(j, lo, j, plo);
            any |= segment(j, hi, j, phi);
        }
        for (int j = lo; j < hi; ++j) {
            any |= segment(lo, j, lo, j + 1);
            any |= segment(lo, j, plo, j);
            any |= segment(hi, j, hi, j + 1);
            any |= segment(hi, j, phi, j);
        }
        // Ends after the first ring with nothing in view, or 90 degrees out at the latest: k = 90
        // at a spacing of 1, k = 18 at a spacing of 5. The second limit ends the loop even if some
        // segment of each ring stays visible.
        if (k > 90 / s - 1 || !any)
            break;
    }
    glEnd();
}

void MapWidget::drawHeadingPointer()
{
    puFont font = getLegendFont();
    const int f = static_cast<int>(font.getStringHeight(""));
    const MapPoint p = project(_aircraft);
    // Leaves room for the readout between the end of the line and the widget's upper edge: at a
    // height of 400 and a 12 pixel font the line ends at 200 - 12 - 5 = 183.
    const int top = _height / 2 - f - 5;
    glColor3f(1, 1, 1);
    line(p, {p.x, static_cast<double>(top)});
    char text[32];
    std::snprintf(text, sizeof text, "%d", _headingReadout);
    font.drawString(text, static_cast<int>(p.x - static_cast<int>(font.getStringWidth(text)) / 2), top);
}

void MapWidget::queueItemLabels()
{
    ItemLabels& memo = _itemLabels;
    const KSGeod& centre = _projection.centre();
    // Anchors depend on the projection alone, so with the same items, centre, heading and zoom the
    // labels of the last pass can be queued again without projecting anything. The removals count
    // guards the stored pointers: once a label has been removed, one of them might dangle. The
    // widget's size is not compared, because anchors count from its centre.
    if (memo.enabled && memo.valid && memo.itemsKey == _itemsKey && memo.removals == _labels.removals()
        && memo.lon == centre.getLongitudeRad() && memo.lat == centre.getLatitudeRad()
        && memo.upHeading == _projection.upHeadingDeg() && memo.zoomLevel == _projection.zoomLevel()) {
        _labels.requeue(memo.queued);
        return;
    }
    const size_t before = _labels.queue().size();
    drawPositioned(Pass::labels);
    // Keeps just the part of the queue that this pass added, so labels queued earlier by others do
    // not enter the memo.
    memo.queued.assign(_labels.queue().begin() + static_cast<std::ptrdiff_t>(before), _labels.queue().end());
    memo.valid = true;
    memo.itemsKey = _itemsKey;
    memo.removals = _labels.removals();
    memo.lon = centre.getLongitudeRad();
    memo.lat = centre.getLatitudeRad();
    memo.upHeading = _projection.upHeadingDeg();
    memo.zoomLevel = _projection.zoomLevel();
}

// May draw only what depends on the projection, the size and the items. Anything else, such as the
// aircraft or a radio, would freeze in the kept image, as the layer's key would not change with
// it.
void MapWidget::drawStillLayer()
{
    drawGraticule();
    drawPositioned(Pass::symbols);
}

void MapWidget::drawPositioned(Pass pass)
{
    for (const AVPositionedRef& item : _items) {
        switch (item->type()) {
        case AVPositioned::AIRPORT: drawAirportSymbol(pass, static_cast<AVAirport*>(item.get())); break;
        case AVPositioned::HELIPORT: drawHeliportSymbol(pass, item.get()); break;
        case AVPositioned::FIX: drawFixSymbol(pass, item.get()); break;
        case AVPositioned::NDB: drawNdbSymbol(pass, static_cast<AVNavRecord*>(item.get())); break;
        case AVPositioned::VOR: drawVorSymbol(pass, false, static_cast<AVNavRecord*>(item.get())); break;
        case AVPositioned::COUNTRY:
        case AVPositioned::CITY:
        case AVPositioned::TOWN: drawPlaceSymbol(pass, item.get()); break;
        default:
            // Reported in one of the two passes, so that an item of an unexpected type is not
            // logged twice for one drawing.
            if (pass == Pass::symbols)
                KS_LOG(KS_GENERAL, KS_WARN, "unhandled type in MapWidget::drawPositioned");
            break;
        }
    }
}

void MapWidget::drawAirportSymbol(Pass pass, AVAirport* airport)
{
    const MapPoint p = project(airport->getTowerLocation());
    const bool close = _projection.zoomLevel() <= 8;
    if (close && pass == Pass::symbols) {
        glColor3f(1, 1, 1);
        glLineWidth(1);
        glBegin(GL_LINES);
        // A small control tower in pixels, with its foot at the tower location: a shaft 6 wide up
        // to 10, then a cab widening to 12 at a height of 20.
        const double seg[][4] = {{3, 0, 3, 10}, {-3, 0, -3, 10}, {-6, 20, -3, 10}, {6, 20, 3, 10}, {-6, 20, 6, 20}};
        for (const auto& s : seg) {
            glVertex2d(p.x + s[0], p.y + s[1]);
            glVertex2d(p.x + s[2], p.y + s[3]);
        }
        glEnd();
    }
    // The label is wanted at each zoom level, so it is handled before the return for distant
    // views; the tower, runways and pads are for close ones.
    if (MapLabel* label = pass == Pass::labels ? onceLabel(MapLabelKeys::object(airport->guid()), p) : nullptr) {
        label->setLabelText(airport->ident());
        label->setDataText(airport->ident() + "\n" + airport->name());
        label->setPriority(airportLabelPriority(airport) + 100);
        label->setAnchorMode(0x12, 6);
    }
    if (!close)
        return;
    const auto runways = airport->getRunwaysWithoutReciprocals();
    // All outlines go first. If each runway were finished in turn, the wide outline of the next
    // would cover the white strip of the one it crosses.
    if (pass == Pass::symbols)
        for (const auto& runway : runways)
            drawRunwayOutline(runway.get());
    for (const auto& runway : runways) {
        drawRunwaySymbol(pass, runway.get());
        if (runway->ils())
            drawLocalizerFeather(pass, false, runway.get());
        // The list holds one direction per strip, so the ILS of the opposite end has to be looked
        // up through the reciprocal.
        if (auto reciprocal = runway->reciprocalRunway(); reciprocal && reciprocal->ils())
            drawLocalizerFeather(pass, false, reciprocal.get());
    }
    for (unsigned i = 0; i < airport->numHelipads(); ++i)
        if (auto pad = airport->getHelipadByIndex(i))
            drawHelipadSymbol(pass, pad.get());
}

void MapWidget::drawRunwayOutline(AVRunway* runway)
{
    glColor3f(1, 0, 1);
    glLineWidth(4);
    line(project(runway->beginPosition()), project(runway->endPosition()));
}

void MapWidget::drawRunwaySymbol(Pass pass, AVRunway* runway)
{
    const MapPoint a = project(runway->beginPosition()), b = project(runway->endPosition());
    if (pass == Pass::symbols) {
        const double len = std::hypot(b.x - a.x, b.y - a.y);
        // Both ends can fall on the same point, and the zero vector then avoids a division by
        // zero.
        const MapPoint u = len > 0 ? MapPoint{(b.x - a.x) / len, (b.y - a.y) / len} : MapPoint{};
        glColor3f(1, 1, 1);
        glLineWidth(2);
        // Two pixels shorter at each end and 2 wide over the outline's 4, so the outline remains
        // visible as a border all round.
        line({a.x + 2 * u.x, a.y + 2 * u.y}, {b.x - 2 * u.x, b.y - 2 * u.y});
        return;
    }
    if (MapLabel* label = onceLabel(MapLabelKeys::object(runway->guid()), {(a.x + b.x) / 2, (a.y + b.y) / 2})) {
        const auto reciprocal = runway->reciprocalRunway();
        // A named copy, because the pointer below has to stay valid through both text calls.
        const std::string reciprocalIdent = reciprocal ? reciprocal->ident() : std::string();
        const std::string* other = reciprocal ? &reciprocalIdent : nullptr;
        label->setLabelText(map_texts::runwayLabel(runway->ident(), other));
        label->setDataText(map_texts::runwayData(runway->ident(), other, headingForDisplay(runway->heading()),
                                                 reciprocal ? headingForDisplay(reciprocal->heading()) : 0,
                                                 runway->length()));
        label->setPriority(50);
        label->setAnchorMode(0x32, 12);
    }
}

void MapWidget::drawLocalizerFeather(Pass pass, bool tuned, AVRunway* runway)
{
    const auto ils = runway->ils();
    if (!ils)
        return;
    const double half = ils->localizerWidth() / 2;
    // Brings the course into [0, 360): 725 becomes 5, and -90, which fmod leaves negative, becomes
    // 270.
    double course = std::fmod(ils->multiuse(), 360.0);
    if (course < 0)
        course += 360.0;
    const double range = ils->rangeNm() * 1852.0;
    // The negative distance goes backwards along the course, to the side the approach comes from.
    // With a course of 90, a width of 5 and a range of 18 nm, this corner lies 36669.6 m out on
    // the line of 92.5 degrees, the other one on 87.5, and the middle point 33336 m out. The label
    // pass needs this corner too, as its anchor.
    const MapPoint s1 = project(KSGeodesy::direct(ils->geod(), course + half, -1.1 * range));
    if (pass == Pass::symbols) {
        const MapPoint t = project(runway->thresholdPosition());
        const MapPoint c = project(KSGeodesy::direct(ils->geod(), course, -range));
        const MapPoint s2 = project(KSGeodesy::direct(ils->geod(), course - half, -1.1 * range));
        glLineWidth(1);
        glColor3f(0, tuned ? 1.0f : 0.0f, 1);
        // Two triangles that share the edge from the threshold to the middle point form the
        // feather. The sides reach a tenth further than the middle, which gives its end a notch.
        for (MapPoint side : {s2, s1}) {
            glBegin(GL_LINE_LOOP);
            vertex(t);
            vertex(c);
            vertex(side);
            glEnd();
        }
        return;
    }
    if (MapLabel* label = onceLabel(MapLabelKeys::object(ils->guid()), s1)) {
        char text[256];
        // The stored frequency is in hundredths of a MHz: 11030 prints as 110.30MHz.
        std::snprintf(text, sizeof text, "%s\n%s\n%03d - %3.2fMHz", ils->ident().c_str(), ils->name().c_str(),
                      headingForDisplay(course), ils->frequency() / 100.0);
        label->setLabelText(ils->ident());
        label->setDataText(text);
        label->setPriority(40);
        label->setAnchorMode(0x32, 10);
    }
}

void MapWidget::drawHelipadSymbol(Pass pass, AVPositioned* helipad)
{
    const MapPoint p = project(helipad->geod());
    if (pass == Pass::symbols) {
        glLineWidth(1);
        glColor3f(1, 0, 1);
        ring(p, 16, 5);
        return;
    }
    if (MapLabel* label = onceLabel(MapLabelKeys::object(helipad->guid()), p)) {
        // The cast is unchecked, so callers must pass a runway-like object; the one call here
        // hands over a pad from getHelipadByIndex().
        auto* pad = static_cast<AVRunwayBase*>(helipad);
        char text[128];
        std::snprintf(text, sizeof text, "%s\n%03d\n%.0f'", pad->ident().c_str(), headingForDisplay(pad->heading()),
                      pad->length() * map_texts::kFeetPerMetre);
        label->setLabelText(pad->ident());
        label->setDataText(text);
        label->setPriority(40);
        label->setAnchorMode(0x32, 8);
    }
}

void MapWidget::drawHeliportSymbol(Pass pass, AVPositioned* heliport)
{
    const MapPoint p = project(heliport->geod());
    if (pass == Pass::symbols) {
        glLineWidth(1);
        glColor3f(1, 0, 1);
        ring(p, 16, 5);
        return;
    }
    if (MapLabel* label = onceLabel(MapLabelKeys::object(heliport->guid()), p)) {
        label->setLabelText(heliport->ident());
        label->setPriority(40);
        label->setAnchorMode(0x21, 10);
    }
}

void MapWidget::drawFixSymbol(Pass pass, AVPositioned* fix)
{
    if (pass == Pass::labels && _projection.zoomLevel() > 8)
        return; // no label at this scale, and thousands of fixes to project for nothing
    const MapPoint p = project(fix->geod());
    if (pass == Pass::symbols) {
        glColor3f(0, 0, 0);
        segmentRing(p, 3, 6);
        return;
    }
    if (MapLabel* label = onceLabel(MapLabelKeys::object(fix->guid()), p)) {
        label->setLabelText(fix->ident());
        label->setPriority(20);
        label->setAnchorMode(0x21, 10);
    }
}

void MapWidget::drawNdbSymbol(Pass pass, AVNavRecord* ndb)
{
    const MapPoint p = project(ndb->geod());
    if (pass == Pass::symbols) {
        glColor3f(0, 0, 0);
        glLineStipple(1, 0x00FF);
        glEnable(GL_LINE_STIPPLE);
        // Loops and not segmentRing(), because GL restarts the stipple pattern at each separate
        // segment. On sides this short the dots would no longer run evenly round the circle.
        ring(p, 20, 6);
        ring(p, 20, 10);
        glDisable(GL_LINE_STIPPLE);
        return;
    }
    if (MapLabel* label = onceLabel(MapLabelKeys::object(ndb->guid()), p)) {
        char text[256];
        std::snprintf(text, sizeof text, "%s\n%s %3.0fKhz", ndb->name().c_str(), ndb->ident().c_str(),
                      ndb->frequency() / 100.0);
        label->setLabelText(ndb->ident());
        label->setDataText(text);
        label->setPriority(40);
        label->setAnchorMode(0x32, 10);
    }
}

void MapWidget::drawVorSymbol(Pass pass, bool tuned, AVNavRecord* vor)
{
    const MapPoint p = project(vor->geod());
    if (pass == Pass::symbols) {
        glColor3f(0, tuned ? 1.0f : 0.0f, 1);
        // A hexagon with a small dot in the middle; a station with DME also gets a square round
        // it, 18 pixels wide. The line width is not set here, so it comes from the caller.
        segmentRing(p, 6, 9);
        segmentRing(p, 8, 1);
        if (vor->hasDME()) {
            glBegin(GL_LINES);
            const double square[][2] = {{9, 9}, {9, -9}, {-9, -9}, {-9, 9}};
            for (int i = 0; i < 4; ++i) {
                glVertex2d(p.x + square[i][0], p.y + square[i][1]);
                glVertex2d(p.x + square[(i + 1) % 4][0], p.y + square[(i + 1) % 4][1]);
            }
            glEnd();
        }
        return;
    }
    if (MapLabel* label = onceLabel(MapLabelKeys::object(vor->guid()), p)) {
        char text[256];
        std::snprintf(text, sizeof text, "%s\n%s %6.3fMhz", vor->name().c_str(), vor->ident().c_str(),
                      vor->frequency() / 100.0);
        label->setLabelText(vor->ident());
        label->setDataText(text);
        label->setPriority(tuned ? 10000 : 100);
        label->setAnchorMode(0x32, 12);
    }
}

void MapWidget::drawPlaceSymbol(Pass pass, AVPositioned* place)
{
    const MapPoint p = project(place->geod());
    if (pass == Pass::symbols) {
        glLineWidth(1);
        if (place->type() == AVPositioned::CITY) {
            glColor3f(0, 1, 0);
            // Places are diamonds whose size falls from country (10) through city (8) to town (5).
            ring(p, 4, 8);
        } else if (place->type() == AVPositioned::TOWN) {
            glColor3f(0.2f, 1, 0);
            ring(p, 4, 5);
        } else {
            glColor3f(1, 1, 0);
            ring(p, 4, 10);
        }
        return;
    }
    if (MapLabel* label = onceLabel(MapLabelKeys::object(place->guid()), p)) {
        label->setLabelText(place->ident());
        label->setDataText(place->name());
        label->setPriority(200);
        label->setAnchorMode(0x32, 10);
    }
}

void MapWidget::drawTrafficMarker(const TrafficMarker& marker)
{
    const MapPoint p = project(marker.position);
    if (marker.surface)
        glColor3f(0, 0, 0.5f);
    else
        glColor3f(0, 0, 0);
    glLineWidth(2);
    ring(p, 4, 6);
    // Below this the vector would be shorter than the symbol and only add clutter to parked
    // traffic.
    if (marker.speed > 1) {
        glLineWidth(1);
        line(p, project(marker.vectorEnd()));
    }
    // Fetched with labelForKey() and written in full each frame, since altitude and speed change
    // while the label lives on under the object's id.
    MapLabel* label = labelForKey(MapLabelKeys::traffic(marker.id));
    label->setAnchor(p.x, p.y);
    label->setLabelText(marker.labelText);
    label->setDataText(marker.dataText);
    label->setPriority(marker.labelPriority());
    label->setAnchorMode(0x21, 10);
}

namespace {

/// A radio whose cue is drawn: present, not slaved to the GPS and in range.
bool radioShowsCue(KSPropertyNode* radio)
{
    return radio && !radio->getBoolValue("slaved-to-gps", false) && radio->getBoolValue("in-range", false);
}

} // namespace

KSSharedPtr<AVNavRecord> MapWidget::tunedNavaid(KSPropertyNode* radio) const
{
    if (!radioShowsCue(radio) || !NavDataCache::instance())
        return {};
    // An unset, zero or non-finite frequency ends here, before a search is made with it.
    const double mhz = radio->getDoubleValue("frequencies/selected-mhz", 0);
    if (!std::isfinite(mhz) || mhz <= 0)
        return {};
    AVNavRecordRef found = AVNavList::findByFreq(mhz, _aircraft, AVNavList::navFilter());
    // Several stations can share a frequency. The one found counts only if its ident is the one
    // the radio reports, so no cue is drawn for a station other than the one being received.
    if (!found || found->ident() != radio->getStringValue("nav-id", ""))
        return {};
    return found;
}

KSSharedPtr<AVRunway> MapWidget::tunedLocalizerRunway(KSPropertyNode* radio) const
{
    if (!radioShowsCue(radio) || !radio->getBoolValue("nav-loc", false) || !NavDataCache::instance())
        return {};
    const double mhz = radio->getDoubleValue("frequencies/selected-mhz", 0);
    if (!std::isfinite(mhz) || mhz <= 0)
        return {};
    AVNavRecordRef found = AVNavList::findByFreq(mhz, _aircraft, AVNavList::ilsLocalizerFilter());
    if (!found || found->ident() != radio->getStringValue("nav-id", ""))
        return {};
    return found->runway();
}

void MapWidget::drawTunedLocalizer(KSPropertyNode* radio)
{
    // The result may be null even for a matching localizer record, if that has no runway; nothing
    // is drawn then.
    if (KSSharedPtr<AVRunway> runway = tunedLocalizerRunway(radio)) {
        drawLocalizerFeather(Pass::symbols, true, runway.get());
        drawLocalizerFeather(Pass::labels, true, runway.get());
    }
}

void MapWidget::drawNavRadioCue(KSPropertyNode* radio)
{
    if (!radioShowsCue(radio))
        return;
    drawTunedLocalizer(radio);
    const AVNavRecordRef navaid = tunedNavaid(radio);
    if (!navaid)
        return;
    // The symbol code leaves the line width alone, and whatever was drawn before may have set a
    // wider one.
    glLineWidth(1);
    drawVorSymbol(Pass::symbols, true, navaid.get());
    drawVorSymbol(Pass::labels, true, navaid.get());
    double radial = radio->getDoubleValue("radials/target-radial-deg", 0);
    if (!std::isfinite(radial))
        radial = 0;
    const MapPoint p = project(navaid->geod());
    // The end of the radial at the station's range. Its distance from the station in pixels also
    // serves as the radius of the range ring.
    const MapPoint e = project(KSGeodesy::direct(navaid->geod(), radial, navaid->rangeNm() * 1852.0));
    const double dx = e.x - p.x, dy = e.y - p.y;
    const double length = std::hypot(dx, dy);
    ring(p, 64, length);
    line(p, e);
    // An arrowhead halfway along the radial, skipped when both ends fall together and there is no
    // direction to normalise. For p = (0, 0) and e = (100, 0) the tip is (50, 0) and the base
    // corners are (40, -10) and (40, 10). With the from flag v is reversed, so the base moves to x
    // = 60 and the tip points back at the station.
    if (length > 0) {
        MapPoint v{dx / length, dy / length};
        if (radio->getBoolValue("from-flag", false))
            v = {-v.x, -v.y};
        const MapPoint w{v.y, -v.x};
        const MapPoint m{(p.x + e.x) / 2, (p.y + e.y) / 2};
        const MapPoint a{m.x - 10 * v.x + 10 * w.x, m.y - 10 * v.y + 10 * w.y};
        const MapPoint b{m.x - 10 * v.x - 10 * w.x, m.y - 10 * v.y - 10 * w.y};
        line(m, a);
        line(a, b);
        line(b, m);
    }
    // The opposite radial, by mirroring the end through the station: for p = (0, 0) and e = (100,
    // 0) it ends at (-100, 0).
    line(p, {2 * p.x - e.x, 2 * p.y - e.y});
}

void MapWidget::drawGpsCues()
{
    if (!_gps)
        return;
    // At a standstill the track has no meaningful direction, so the line appears only above 3 kt.
    if (_gps->getDoubleValue("indicated-ground-speed-kt", 0) > 3) {
        const double track = _gps->getDoubleValue("indicated-track-true-deg", 0);
        glColor3f(1, 1, 0);
        glLineStipple(1, 0x00FF);
        glEnable(GL_LINE_STIPPLE);
        line(project(_aircraft), project(KSGeodesy::direct(_aircraft, track, _drawRangeNm * 1852.0)));
        glDisable(GL_LINE_STIPPLE);
    }
    if (std::string(_gps->getStringValue("mode", "")) == "dto") {
        glColor3f(1, 0, 1);
        line(project(KSGeod::fromDeg(_gps->getDoubleValue("wp/wp[0]/longitude-deg", 0),
                                     _gps->getDoubleValue("wp/wp[0]/latitude-deg", 0))),
             project(KSGeod::fromDeg(_gps->getDoubleValue("wp/wp[1]/longitude-deg", 0),
                                     _gps->getDoubleValue("wp/wp[1]/latitude-deg", 0))));
    }
}

void MapWidget::drawAircraftSymbol(const KSGeod& position)
{
    const MapPoint p = project(position);
    glColor3f(1, 1, 0);
    glLineWidth(2);
    glPushMatrix();
    glTranslated(p.x, p.y, 0);
    // GL turns counter-clockwise for positive angles while headings run clockwise, hence the
    // minus. On a north-up map a heading of 90 rotates by -90 and the nose points right; on a
    // heading-up map the difference is 0 and it points up.
    glRotated(-(avGetDouble("/orientation/heading-deg", 0.0) - _projection.upHeadingDeg()), 0, 0, 1);
    glBegin(GL_LINES);
    glVertex2d(-12, 0);
    glVertex2d(12, 0);
    glVertex2d(0, 8);
    glVertex2d(0, -14);
    glVertex2d(-4, -14);
    glVertex2d(4, -14);
    glEnd();
    glPopMatrix();
    glLineWidth(1);
}

void MapWidget::drawHistoryTrack()
{
    if (_history.empty())
        return;
    glLineWidth(2);
    glColor3f(0, 0, 1);
    glBegin(GL_LINE_STRIP);
    for (const KSGeod& g : _history)
        vertex(project(g));
    glEnd();
}

void MapWidget::drawRouteLegs()
{
    if (!_routeMgr)
        return;
    aerovane::FlightPlanRef plan = _routeMgr->flightPlan();
    if (!plan || plan->numLegs() < 2)
        return;
    // The path is worked out from the plan anew at each call, so edits to the plan show in the
    // next frame. The plan reference held above keeps the plan alive meanwhile.
    aerovane::RoutePath path(plan.get());
    const int current = _routeMgr->currentIndex();
    glLineWidth(2);
    for (int i = 0; i < plan->numLegs(); ++i) {
        const std::vector<KSGeod> points = path.pathForIndex(i);
        if (points.empty())
            continue;
        // Legs before the current one are grey. If no leg is current and the index is negative,
        // none of them is.
        if (i < current)
            glColor3f(0.5f, 0.5f, 0.5f);
        else
            glColor3f(1, 0, 1);
        const auto leg = plan->legAtIndex(i);
        const bool missed = leg && leg->waypoint() && leg->waypoint()->flag(aerovane::WayptFlag::miss);
        if (missed) {
            glLineStipple(1, 0x00FF);
            glEnable(GL_LINE_STIPPLE);
        }
        glBegin(GL_LINE_STRIP);
        for (const KSGeod& g : points)
            vertex(project(g));
        glEnd();
        glDisable(GL_LINE_STIPPLE);
    }
    glLineWidth(1);
    // A second loop, so that stars and labels lie on top of the lines of all legs.
    for (int i = 0; i < plan->numLegs(); ++i) {
        const KSGeod q = path.positionForIndex(i);
        // A leg for which the path gives no position would otherwise be marked at latitude 0,
        // longitude 0.
        if (allZero(q))
            continue;
        const auto leg = plan->legAtIndex(i);
        if (!leg || !leg->waypoint())
            continue;
        const aerovane::WayptRef& wpt = leg->waypoint();
        const MapPoint p = project(q);
        glColor3f(1, 0, 1);
        star(p, 8, 12, 5);
        std::string data = wpt->ident();
        char text[64];
        if (wpt->altitudeRestriction() != aerovane::RouteRestriction::none) {
            // Rounded to the nearest foot, so 3499.6 reads 3500'.
            std::snprintf(text, sizeof text, "\n%.0f'", std::floor(wpt->altitudeFt() + 0.5));
            data += text;
        }
        if (wpt->speedRestriction() == aerovane::RouteRestriction::mach) {
            // Streamed and not formatted with a fixed number of places, so that 0.8 reads 0.8M and
            // 0.78 reads 0.78M.
            std::ostringstream mach;
            mach << "\n" << wpt->speedMach() << "M";
            data += mach.str();
        } else if (wpt->speedRestriction() != aerovane::RouteRestriction::none) {
            std::snprintf(text, sizeof text, "\n%.0fKts", std::floor(wpt->speedKts() + 0.5));
            data += text;
        }
        // The key is the leg's index, so after an edit of the plan the same label may stand for
        // another waypoint. That is why its texts are written each frame.
        MapLabel* label = labelForKey(MapLabelKeys::route(i));
        label->setAnchor(p.x, p.y);
        label->setLabelText(wpt->ident());
        label->setDataText(data);
        label->setPriority(i < current ? 9000 : 12000);
        label->setAnchorMode(0x12, 15);
    }
}

void MapWidget::drawMeasureLine()
{
    if (allZero(_measurePoint))
        return;
    const MapPoint a = project(_aircraft), m = project(_measurePoint);
    glColor3f(0, 1, 1);
    line(a, m);
    star(m, 8, 10, 5);
    double course = 0, reverse = 0, distance = 0;
    // The line is already drawn at this point; if the geodesic cannot be solved, it just stays
    // without a label.
    if (!KSGeodesy::inverse(_aircraft, _measurePoint, course, reverse, distance))
        return;
    MapLabel* label = labelForKey(MapLabelKeys::kMeasureLine);
    label->setAnchor(m.x, m.y);
    label->setLabelText(map_texts::measureLine(headingForDisplay(course), distance));
    // Above the 12000 of coming route points, so the measurement the user asked for is not crowded
    // out by them.
    label->setPriority(20000);
    label->setAnchorMode(0x12, 15);
}

void MapWidget::placeLabels()
{
    const std::vector<MapLabel*> placed =
        _labels.placeLabels(*_metrics, _width, _height, _settings->getBoolValue("draw-data", false));
    // The texts of labels without their data, in the label colour, go in runs of one draw
    // each, in the labels' order: a label with data (its box first) ends the run before it.
    const auto drawTexts = [this] {
        if (_labelTexts.empty())
            return;
        glColor3f(0.8f, 0.8f, 0.8f);
        _metrics->drawQueued(_labelTexts);
    };
    for (MapLabel* label : placed) {
        const MapLabel::Box b = label->box(*_metrics);
        if (!label->dataVisible()) {
            // The box's lower edge plus the descender is the baseline, leaving room for letters
            // that reach below it.
            _metrics->queue(_labelTexts, label->labelText(), b.x0, b.y0 + _metrics->descender());
            continue;
        }
        // The waiting texts must be drawn before this box, or they would come out on top of a box
        // that belongs above them.
        drawTexts();
        puBox box{{0, 0}, {b.x1 - b.x0, b.y1 - b.y0}};
        box.draw(b.x0, b.y0, PUSTYLE_DROPSHADOW, colour, false, 1);
        glColor3f(0.8f, 0.8f, 0.8f);
        // Lines run from the top down with 3 pixels between them. For a box from 100 to 140 and a
        // line height of 12, the first baseline is 125 and the next 110.
        int y = b.y0 + (b.y1 - b.y0) - _metrics->lineHeight() - 3;
        for (const std::string& text : label->lines()) {
            _metrics->draw(text, b.x0 + 3, y);
            y -= _metrics->lineHeight() + 3;
        }
    }
    // Draws the run left over after the last label that has data.
    drawTexts();
}

// ---- registration ----------------------------------------------------------------------------

namespace {

puObject* makeMap(KSPropertyNode* description, int x, int y, int width, int height)
{
    auto* map = new MapWidget(x, y, x + width, y + height);
    if (description->hasValue("property")) {
        try {
            map->setSettingsNode(avGetNode(description->getStringValue("property"), true));
        } catch (const std::string& error) {
            KS_LOG(KS_GENERAL, KS_ALERT, "map: bad settings property '" << description->getStringValue("property")
                                                                      << "': " << error);
        }
    }
    return map;
}

struct Registration {
    // Runs during static initialisation, so the kind is known before any dialog is built.
    Registration() { dialog_widgets::registerKind("map", {makeMap, true}); }
} registration;

} // namespace

// Does nothing when called. A reference to it from another unit makes the linker take this object
// file out of a static library, and with it the registration above, which nothing else refers to
// by name.
extern "C" void av_link_map_widget() {}
