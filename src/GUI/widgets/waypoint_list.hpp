#pragma once
// The route manager's active flight plan as a scrolling table in dialogs (element
// `waypointlist`), one row per leg: the user selects a waypoint with a click, switches the
// second column between leg data and positions by clicking the selected row again, and
// reorders the plan by dragging a row to a gap (generated waypoints and discontinuities stay
// where they are). A row held above or below the list scrolls it at 200 pixels a second.
//
// `WaypointList` is the table (a PUI frame), `ScrolledWaypointList` the group with its scroll
// bar that dialogs make, `FlightPlanWaypointModel` the data source over a flight plan. With no
// route manager or no plan the list is empty and takes no drag.
//
// Threads: main thread only (PUI's drawing and input, the property listeners).

#include "src/GUI/dialogs/pui_dialog.hpp"

#include "src/Navaids/route/flightplan.hpp"

#include "keelson/props/props_listener.hpp"

#include <plib/pu.h>
#include <plib/puAux.h>

#include <functional>
#include <memory>
#include <string>

namespace aerovane {
class RoutePath;
}

/// The four columns of one row: ident, leg data or position, altitude, speed.
struct WaypointRowText {
    std::string ident, second, altitude, speed;
};
/// The texts of row `row` for the waypoint; `path` is the plan's route path.
WaypointRowText waypointRowText(const aerovane::Waypt& waypoint, int row, const aerovane::RoutePath& path,
                                bool showPositions, int positionFormat);

class WaypointList : public puFrame, public GUI_ID
{
public:
    using Callback = std::function<void()>;

    class Model
    {
    public:
        virtual ~Model() = default;
        virtual int waypointCount() const = 0;
        virtual int currentIndex() const = 0;
        virtual aerovane::WayptRef waypointAt(int index) const = 0;
        virtual aerovane::FlightPlan* flightPlan() const = 0;
        virtual void setUpdateCallback(Callback callback) = 0;
        virtual void removeAt(int index) = 0;
        virtual void moveWaypoint(int from, int to) = 0;
    };

    WaypointList(int x, int y, int width, int height);
    ~WaypointList() override;

    void setModel(std::unique_ptr<Model> model);
    Model* model() const { return _model.get(); }
    void setUpdateCallback(Callback callback) { _updateCallback = std::move(callback); }
    void setScrollCallback(Callback callback) { _scrollCallback = std::move(callback); }
    /// The clock of the auto-scroll, in seconds (the monotonic clock by default).
    void setClock(std::function<double()> clock) { _clock = std::move(clock); }
    void onModelUpdated();

    int selectedRow() const { return const_cast<WaypointList*>(this)->getIntegerValue(); }
    void selectRow(int row);
    void scrollToRow(int row);

    float scrollFraction() const;
    void setScrollFraction(float fraction);
    float thumbFraction() const;
    bool needsScrollBar() const { return _visibleHeight < contentHeight(); }
    int rowHeight() const;
    int contentHeight() const { return rowHeight() * waypointCount(); }
    int maxScroll() const;
    int rowAtY(int y) const;
    int firstVisibleRow() const { return _scroll / rowHeight(); }
    int firstFullyVisibleRow() const { return (_scroll + rowHeight() - 1) / rowHeight(); }
    int lastVisibleRow() const;
    int lastFullyVisibleRow() const;
    int waypointCount() const { return _model ? _model->waypointCount() : 0; }
    int scrollOffset() const { return _scroll; }
    bool dragging() const { return _dragging; }
    int dragTargetRow() const { return _dragTarget; }
    bool showPositions() const { return _showPositions; }

    void draw(int dx, int dy) override;
    void doHit(int button, int updown, int x, int y) override;
    int checkHit(int button, int updown, int x, int y) override;
    int checkKey(int, int) override { return 0; }
    void setSize(int width, int height) override;

private:
    static void cancelDrag(puObject* self);
    void handleDrag(int x, int y);
    void doDrop(int x, int y);
    void autoScroll();
    void drawRow(int dx, int dy, int row, int d, const aerovane::RoutePath& path);
    double now() const;

    int _scroll = 0;
    int _visibleHeight = 0;
    bool _dragging = false;
    int _dragSource = -1;
    int _dragTarget = -1;
    int _downX = 0, _downY = 0;
    int _autoScroll = 0;
    double _autoScrollStamp = 0.0;
    bool _showPositions = false;
    std::unique_ptr<Model> _model;
    Callback _updateCallback;
    Callback _scrollCallback;
    std::function<double()> _clock;
    int _markerWidth = 0;
    int _positionFormat = 0;
};

class FlightPlanWaypointModel : public WaypointList::Model, public KSPropertyChangeListener
{
public:
    explicit FlightPlanWaypointModel(const aerovane::FlightPlanRef& plan);
    ~FlightPlanWaypointModel() override;

    int waypointCount() const override { return _plan ? _plan->numLegs() : 0; }
    int currentIndex() const override { return _plan ? _plan->currentIndex() : -1; }
    aerovane::WayptRef waypointAt(int index) const override;
    aerovane::FlightPlan* flightPlan() const override { return _plan.get(); }
    void setUpdateCallback(WaypointList::Callback callback) override { _callback = std::move(callback); }
    void removeAt(int index) override;
    void moveWaypoint(int from, int to) override;

    void valueChanged(KSPropertyNode* node) override;

private:
    aerovane::FlightPlanRef _plan;
    WaypointList::Callback _callback;
    KSPropertyNode_ptr _edited, _changed;
};

class ScrolledWaypointList : public puGroup
{
public:
    ScrolledWaypointList(int x, int y, int width, int height);

    void setSize(int width, int height) override;
    void setValue(int value) override;
    void setValue(float value) override;
    WaypointList* list() const { return _list; }
    puaScrollBar* scrollBar() const { return _scrollBar; }
    bool showsScrollBar() const { return _needsScrollBar; }
    void onModelUpdated();
    void updateScrollBar();

private:
    void layoutContents(int width, int height);

    WaypointList* _list = nullptr;
    puaScrollBar* _scrollBar = nullptr;
    static constexpr int kScrollBarWidth = 16;
    bool _needsScrollBar = false;
};
