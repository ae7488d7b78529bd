#pragma once
// The moving map of dialogs (element `map`): a PUI widget that shows the world around the
// aircraft in an azimuthal equidistant projection, with airports and their runways, navaids,
// fixes, places, AI and multiplayer traffic, GPS cues, the aircraft, its flown track, the
// active route and a measuring line, labelled so that labels do not overlap.
//
// Every frame the dialog calls update(): it follows the aircraft (unless the user panned),
// reads the settings node and queries the navigation database within the drawn range; PUI
// then calls draw(). A drag pans, the wheel zooms (the `zoom` setting, 0..12), a right click
// sets the measuring point.
//
// Hot path: thousands of symbols a frame. The graticule and the items' symbols (the still
// layer) go into an offscreen image that is drawn anew only when they change or the centre
// has moved too far (MapLayerCache); labels, traffic, cues, the aircraft, its track, the route
// and the measuring line are drawn every frame. In heading-up mode every frame draws it all.
//
// Settings: the node named by the description's `property`. Without one the widget keeps a
// node of its own with the same defaults, so it still draws.
//
// Bad input (AI nodes without a valid position, NaN speeds, zoom settings out of range) is
// skipped or clamped with a debug line; the widget keeps drawing.
//
// Threads: main thread only (update from the dialog, draw and input from PUI).

#include "src/GUI/dialogs/pui_dialog.hpp"
#include "src/GUI/map/map_labels.hpp"
#include "src/GUI/map/map_layer_cache.hpp"
#include "src/GUI/map/map_projection.hpp"
#include "src/GUI/map/map_text_batch.hpp"
#include "src/GUI/map/map_texts.hpp"

#include "src/Navaids/positioned.hpp"

#include "keelson/math/magvar.hpp"
#include "keelson/props/props.hpp"

#include <plib/pu.h>

#include <memory>
#include <vector>

class AVRouteMgr;
class AVAirport;
class AVRunway;
class AVNavRecord;

class MapWidget : public puObject, public AVPUIDialog::ActiveWidget
{
public:
    MapWidget(int x0, int y0, int x1, int y1);
    ~MapWidget() override;

    void doHit(int button, int updown, int x, int y) override;
    void setSize(int w, int h) override;
    void draw(int dx, int dy) override;
    void update() override;

    /// Keeps the node and writes the settings' defaults.
    void setSettingsNode(KSPropertyNode* node);
    KSPropertyNode* settings() const { return _settings.get(); }

    /// Pixels relative to the widget centre (x right, y up) of a position, and back.
    MapPoint project(const KSGeod& position) const { return _projection.project(position); }
    KSGeod unproject(MapPoint point) const { return _projection.unproject(point); }

    void zoomStepIn();
    void zoomStepOut();

    MapLabel* createLabel(int64_t key) { return _labels.createLabel(key); }
    MapLabel* labelForKey(int64_t key) { return _labels.labelForKey(key); }
    bool reuseLabel(int64_t key) { return _labels.reuseLabel(key); }
    void moveLabel(int64_t key, MapPoint p) { _labels.moveLabel(key, p.x, p.y); }
    void clearLabels() { _labels.clearLabels(); }

    int headingForDisplay(double deg) const;
    int airportLabelPriority(AVAirport* airport) const;

    // What the map shows; for tests and tools.
    const MapProjection& projection() const { return _projection; }
    const KSGeod& measurePoint() const { return _measurePoint; }
    double drawRangeNm() const { return _drawRangeNm; }
    const std::vector<AVPositionedRef>& items() const { return _items; }
    const std::vector<TrafficMarker>& traffic() const { return _traffic; }
    const MapLabelStore& labels() const { return _labels; }
    /// Fix/navaid queries made since construction (an update whose centre, range, settings
    /// and navigation data are the last one's keeps its items and queries nothing).
    int navaidQueries() const { return _navaidQueries; }
    /// The VOR, ILS or localizer a nav radio node (`/instrumentation/nav[n]`) is drawn tuned
    /// to: the nearest on its selected frequency whose ident is the radio's `nav-id`; null
    /// when the node is missing, slaved to the GPS, out of range or nothing matches.
    KSSharedPtr<AVNavRecord> tunedNavaid(KSPropertyNode* radio) const;
    /// The runway whose localizer the radio has tuned (`nav-loc`); null when none.
    KSSharedPtr<AVRunway> tunedLocalizerRunway(KSPropertyNode* radio) const;
    int widgetWidth() const { return _width; }
    int widgetHeight() const { return _height; }
    /// The still layer's offscreen image (graticule and items, redrawn only when they change).
    MapLayerCache& layerCache() { return _layer; }
    /// Whether a frame whose items and view are the last frame's queues the labels the last
    /// walk found (the default) or walks the items again (for comparisons).
    void setItemLabelReuse(bool reuse) { _itemLabels.enabled = reuse; }

private:
    class FontMetrics;
    /// The two walks over what is drawn: its lines (into the still layer) and its labels
    /// (queued every frame, so that they stay alive and follow the projection).
    enum class Pass { symbols, labels };

    void refreshTraffic();
    void placeLabels();

    void drawGraticule();
    void drawHeadingPointer();
    void drawStillLayer();
    void drawPositioned(Pass pass);
    void drawAirportSymbol(Pass pass, AVAirport* airport);
    void drawRunwayOutline(AVRunway* runway);
    void drawRunwaySymbol(Pass pass, AVRunway* runway);
    void drawLocalizerFeather(Pass pass, bool tuned, AVRunway* runway);
    void drawHelipadSymbol(Pass pass, AVPositioned* helipad);
    void drawHeliportSymbol(Pass pass, AVPositioned* heliport);
    void drawFixSymbol(Pass pass, AVPositioned* fix);
    void drawNdbSymbol(Pass pass, AVNavRecord* ndb);
    void drawVorSymbol(Pass pass, bool tuned, AVNavRecord* vor);
    void drawPlaceSymbol(Pass pass, AVPositioned* place);
    void drawTrafficMarker(const TrafficMarker& marker);
    void drawGpsCues();
    void drawNavRadioCue(KSPropertyNode* radio);
    void drawTunedLocalizer(KSPropertyNode* radio);
    void drawAircraftSymbol(const KSGeod& position);
    void drawHistoryTrack();
    void drawRouteLegs();
    void drawMeasureLine();
    /// Queues an object label whose texts never change, creating it on first use.
    MapLabel* onceLabel(int64_t key, MapPoint anchor);
    /// Queues the labels of the items: walks them when the view or the items changed,
    /// otherwise queues again what the last walk queued.
    void queueItemLabels();

    std::vector<TrafficMarker> _traffic;
    int _width = 0;
    int _height = 0;
    double _drawRangeNm = 0.0;
    bool _magnetic = false;
    bool _panned = false;
    bool _headingUp = false;
    int _headingReadout = 0;
    MapProjection _projection;
    KSGeod _aircraft;
    KSGeod _measurePoint;
    double _lastX = 0.0, _lastY = 0.0;
    AVRouteMgr* _routeMgr = nullptr;
    KSPropertyNode_ptr _settings;
    KSPropertyNode_ptr _gps;
    std::vector<KSGeod> _history;
    std::vector<AVPositionedRef> _items;
    uint64_t _itemsKey = 0; // of the items' ids, whatever their order
    MapLabelStore _labels;
    // What the last walk of the items' labels queued, and the view it walked: the same items
    // seen through the same projection get the same labels at the same anchors.
    struct ItemLabels {
        bool enabled = true;
        bool valid = false;
        uint64_t itemsKey = 0;
        uint64_t removals = 0;
        double lon = 0, lat = 0, upHeading = 0;
        int zoomLevel = 0;
        std::vector<MapLabel*> queued;
    } _itemLabels;
    // What the last range queries asked, and under which count of the navigation data's
    // changes: the same questions over unchanged data get the same items.
    struct ItemQuery {
        bool valid = false;
        const void* cache = nullptr;
        uint64_t contentGeneration = 0;
        double lon = 0, lat = 0, rangeNm = 0, minRunwayFt = 0;
        int zoomLevel = 0;
        bool heliports = false, hardSurface = false, fixes = false, navaids = false;
        bool operator==(const ItemQuery&) const = default;
    } _itemQuery;
    MapLayerCache _layer;
    std::unique_ptr<KSMagVar> _magVar;
    std::unique_ptr<FontMetrics> _metrics;
    MapTextBatch _labelTexts; // the frame's label texts, its storage kept from frame to frame
    int _navaidQueries = 0;
};
