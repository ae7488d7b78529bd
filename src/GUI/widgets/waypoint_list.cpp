/*
 * Shows the legs of a flight plan as rows in a PUI dialog, and lets the user select a row or drag
 * it to another place. The model wraps the plan and listens to the route manager's signals; the
 * list owns the model and turns mouse events into a selection, a scroll offset or a move. The
 * container sets a scroll bar beside the list and lays both out again when the model reports an
 * edit. Auto-scroll during a drag advances only in draw(), so it needs frames. Rows count from the
 * top while PUI's y grows upwards, so conversions between them subtract from the visible height or
 * the upper edge.
 */
#include "src/GUI/widgets/waypoint_list.hpp"

#include "src/Autopilot/route_mgr.hpp"
#include "src/GUI/dialogs/widget_types.hpp"
#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"
#include "src/Navaids/route/route_path.hpp"
#include "src/Navaids/route/waypt.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/misc/strutils.hpp"
#include "keelson/timing/timestamp.hpp"

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

constexpr unsigned kListClassBit = 0x80000000u;
// These bit values are handed to Waypt::flag as they are, so they have to agree with the flags the
// plan sets on its waypoints.
constexpr uint16_t kFlagMiss = 32, kFlagNoPosition = 64, kFlagGenerated = 128, kFlagDeparture = 256,
                   kFlagArrival = 512, kFlagApproach = 2048;

// Yields an empty reference when there are no globals, no route manager, or a subsystem of another
// type under that name; the dynamic_cast turns the last two into null.
aerovane::FlightPlanRef activePlan()
{
    if (!theGlobalState)
        return {};
    auto* mgr = dynamic_cast<AVRouteMgr*>(theGlobalState->getSubsystem("route-manager"));
    return mgr ? mgr->flightPlan() : aerovane::FlightPlanRef();
}

} // namespace

// Builds the texts without drawing, so it can be checked without a GL context. Columns that do not
// apply stay empty. Every text goes through the bounded buffer, so an overlong name is cut instead
// of overrunning it.
WaypointRowText waypointRowText(const aerovane::Waypt& wpt, int row, const aerovane::RoutePath& path,
                                bool showPositions, int positionFormat)
{
    WaypointRowText text;
    char buffer[128];
    const std::string type = wpt.type();
    const bool via = type == "via";
    if (via) {
        std::snprintf(buffer, sizeof buffer, "%03d   %s", row, wpt.ident().c_str());
        text.ident = buffer;
    } else {
        std::snprintf(buffer, sizeof buffer, "%03d   %-5s", row, wpt.ident().c_str());
        text.ident = buffer;
        // The source's name is added only when it says more than the identifier; an empty or equal
        // name would just repeat it.
        if (AVPositionedRef source = wpt.source(); source && !source->name().empty() && source->name() != wpt.ident()) {
            std::snprintf(buffer, sizeof buffer, " (%s)", source->name().c_str());
            text.ident += buffer;
        }
    }
    // A discontinuity has no position, leg or restriction to show, so only the identifier is
    // filled in.
    if (type == "discontinuity")
        return text;
    if (!via) {
        if (showPositions) {
            // A waypoint without a position leaves the column blank instead of showing meaningless
            // coordinates.
            if (!wpt.flag(kFlagNoPosition)) {
                const KSGeod pos = wpt.position();
                text.second = keelson::strutils::formatGeodAsString(pos.getLatitudeDeg(), pos.getLongitudeDeg(),
                                                                   positionFormat, 0);
            }
        } else if (row > 0) {
            // This column describes the leg that ends at the row, which is why row 0 has none. The
            // factor turns the path's distance into the nautical miles the text names.
            std::snprintf(buffer, sizeof buffer, "%03.0f %5.1fnm", path.trackForIndex(row),
                          path.distanceForIndex(row) * 0.0005399568034557235);
            text.second = buffer;
        }
    }
    const auto altitudeKind = wpt.altitudeRestriction();
    if (altitudeKind != aerovane::RouteRestriction::none) {
        // Feet are rounded to the nearest hundred: 4520 gives 45 and is shown as 4500', while
        // 17960 gives 180 and is shown as FL180. The switch to flight levels comes at 100
        // hundreds, after rounding.
        const int h = static_cast<int>((wpt.altitudeFt() + 50) / 100);
        const char letter = altitudeKind == aerovane::RouteRestriction::above   ? 'A'
                            : altitudeKind == aerovane::RouteRestriction::below ? 'B'
                                                                                : ' ';
        if (h >= 100)
            std::snprintf(buffer, sizeof buffer, "FL%d%c", h, letter);
        else
            std::snprintf(buffer, sizeof buffer, "%d'%c", h * 100, letter);
        text.altitude = buffer;
    }
    // Mach is tested first because it has its own unit and getter; any other restriction is shown
    // in whole knots, with the fraction cut off.
    const auto speedKind = wpt.speedRestriction();
    if (speedKind == aerovane::RouteRestriction::mach) {
        std::snprintf(buffer, sizeof buffer, "%03.2fM", wpt.speedMach());
        text.speed = buffer;
    } else if (speedKind != aerovane::RouteRestriction::none) {
        std::snprintf(buffer, sizeof buffer, "%dKts", static_cast<int>(wpt.speedKts()));
        text.speed = buffer;
    }
    return text;
}

// ---- model ---------------------------------------------------------------------------------

FlightPlanWaypointModel::FlightPlanWaypointModel(const aerovane::FlightPlanRef& plan)
    : KSPropertyChangeListener(true), _plan(plan)
{
    // The signal nodes are created if they are missing, so the model can listen before a route
    // manager has made them.
    _edited = avGetNode("/autopilot/route-manager/signals/edited", true);
    _changed = avGetNode("/autopilot/route-manager/signals/flightplan-changed", true);
    _edited->addChangeListener(this);
    _changed->addChangeListener(this);
}

FlightPlanWaypointModel::~FlightPlanWaypointModel()
{
    // The property nodes can outlive the model, so it has to leave their listener lists before it
    // goes.
    _edited->removeChangeListener(this);
    _changed->removeChangeListener(this);
}

// An index outside the plan gives an empty reference instead of an error. Drawing and dragging
// rely on this, since a pointer below the last row yields such an index.
aerovane::WayptRef FlightPlanWaypointModel::waypointAt(int index) const
{
    if (!_plan || index < 0 || index >= _plan->numLegs())
        return {};
    auto leg = _plan->legAtIndex(index);
    return leg ? leg->waypoint() : aerovane::WayptRef();
}

void FlightPlanWaypointModel::removeAt(int index)
{
    if (_plan && index >= 0 && index < _plan->numLegs())
        _plan->removeAtIndex(index);
}

// `from` is a row and `to` is the gap above a row, so `to` may equal the number of legs, which
// means the end. Both count with the row still in place: moving 2 to 5 inserts at 4. Anything out
// of range leaves the plan as it is.
void FlightPlanWaypointModel::moveWaypoint(int from, int to)
{
    KS_LOG(KS_GENERAL, KS_INFO, "moveWaypoint: from " << from << " to " << to);
    if (!_plan || from < 0 || from >= _plan->numLegs() || to < 0 || to > _plan->numLegs())
        return;
    // The current index is read before the removal, which may shift it. The reference taken next
    // keeps the waypoint alive while it is in no leg.
    const int current = _plan->currentIndex();
    const aerovane::WayptRef waypoint = waypointAt(from);
    _plan->removeAtIndex(from);
    // Taking out a row above the gap moves the gap up by one.
    if (from < to)
        --to;
    _plan->insertWayptAtIndex(waypoint, to);
    // Only a moved current waypoint needs this; for other rows the plan adjusts its own index as
    // legs go and come.
    if (from == current)
        _plan->setCurrentIndex(to);
}

void FlightPlanWaypointModel::valueChanged(KSPropertyNode* node)
{
    // One listener serves both signals, so the node's name tells them apart.
    const std::string& name = node->getNameString();
    if (name == "edited") {
        if (_callback)
            _callback();
    } else if (name == "flightplan-changed") {
        // The old plan is let go and the manager's present one is taken. It may be empty, and the
        // index checks above then report no waypoint.
        _plan = activePlan();
    }
}

// ---- list ----------------------------------------------------------------------------------

WaypointList::WaypointList(int x, int y, int width, int height)
    : puFrame(x, y, x + width, y + height), GUI_ID(8), _visibleHeight(height)
{
    type |= static_cast<int>(kListClassBit);
    // PUI calls this when the widget loses its active state to another one, so an unfinished drag
    // ends without moving a row.
    setDownCallback(cancelDrag);
    if (aerovane::FlightPlanRef plan = activePlan())
        setModel(std::make_unique<FlightPlanWaypointModel>(plan));
    // The class name is written out because a virtual call in a constructor would not reach a
    // derived class anyway.
    WaypointList::setSize(width, height);
    // -1 stands for no selected row.
    setValue(-1);
}

WaypointList::~WaypointList() = default;

// The list owns the model and the callback captures the list, so the callback cannot outlive its
// target through the model. A null model is allowed and shows an empty frame.
void WaypointList::setModel(std::unique_ptr<Model> model)
{
    _model = std::move(model);
    if (_model)
        _model->setUpdateCallback([this] { onModelUpdated(); });
    puPostRefresh();
}

void WaypointList::onModelUpdated()
{
    if (_updateCallback)
        _updateCallback();
}

double WaypointList::now() const
{
    // A clock set from outside takes the place of the system time, so scrolling can be driven in
    // exact steps.
    return _clock ? _clock() : KSTimeStamp::now().toSecs();
}

void WaypointList::selectRow(int row)
{
    // Selecting the same row again is ignored, so the callback reports changes only.
    if (row == selectedRow())
        return;
    // The value is set before the callback runs, because the container's callback reads
    // selectedRow().
    setValue(row);
    invokeCallback();
    if (row != -1)
        scrollToRow(row);
}

void WaypointList::scrollToRow(int row)
{
    if (row >= firstFullyVisibleRow() && row <= lastFullyVisibleRow())
        return;
    // The row's top edge is brought to about the middle of the view. With rows of 20 pixels and a
    // view of 200, row 20 gives 400 - 100 = 300, and the clamp keeps the first and last rows from
    // leaving empty space.
    _scroll = std::clamp(row * rowHeight() - _visibleHeight / 2, 0, maxScroll());
    puPostRefresh();
    if (_scrollCallback)
        _scrollCallback();
}

int WaypointList::rowHeight() const
{
    // getLegendFont is not const in PUI, hence the cast. The 5 pixels are spacing between the text
    // lines and also keep the height above zero, which matters because other methods divide by it.
    return static_cast<int>(const_cast<WaypointList*>(this)->getLegendFont().getStringHeight("")) + 5;
}

int WaypointList::maxScroll() const
{
    const int m = contentHeight() - _visibleHeight;
    // Content that fits gives 0 and never a negative value, which the clamps elsewhere need as a
    // valid upper bound.
    return m < 1 ? 0 : m;
}

float WaypointList::scrollFraction() const
{
    const int m = maxScroll();
    // A list that cannot scroll reports 0 here, which also avoids dividing by zero.
    return m < 1 ? 0.0f : static_cast<float>(_scroll) / static_cast<float>(m);
}

void WaypointList::setScrollFraction(float fraction)
{
    _scroll = static_cast<int>(maxScroll() * fraction);
}

float WaypointList::thumbFraction() const
{
    const int content = contentHeight();
    // An empty list has a thumb that fills the whole bar.
    return content > 0 ? static_cast<float>(_visibleHeight) / static_cast<float>(content) : 1.0f;
}

int WaypointList::rowAtY(int y) const
{
    if (!_model)
        return -1;
    // `y` is measured from the list's lower edge. With a view of 200, rows of 20 and a scroll of
    // 30, y = 150 gives (200 + 30 - 150) / 20 = 4. The result is not limited to existing rows;
    // doHit checks for that itself.
    return (_visibleHeight + _scroll - y) / rowHeight();
}

int WaypointList::lastVisibleRow() const
{
    const int h = rowHeight();
    // The division rounds up, so a row cut by the lower edge still counts and gets drawn. For an
    // empty list the minimum is -1, and the drawing loop does not run.
    return std::min(waypointCount() - 1, firstVisibleRow() + (_visibleHeight - _scroll % h + h - 1) / h);
}

int WaypointList::lastFullyVisibleRow() const
{
    const int h = rowHeight();
    // Here the division rounds down, so a row counts only when all of it fits.
    return std::min(waypointCount() - 1, firstFullyVisibleRow() + (_visibleHeight - _scroll % h) / h);
}

void WaypointList::setSize(int width, int height)
{
    // The fraction is taken before the height changes, because the scroll range depends on the
    // height. A list scrolled halfway stays halfway after a resize, and one that now fits goes
    // back to the top.
    const float fraction = scrollFraction();
    _visibleHeight = height;
    puFrame::setSize(width, height);
    if (needsScrollBar())
        setScrollFraction(fraction);
    else
        _scroll = 0;
}

int WaypointList::checkHit(int button, int updown, int x, int y)
{
    // While this widget is active it takes events from outside its box too; without that a drag
    // could not go past the edges to scroll, and the release there would be missed.
    if (isHit(x, y) || puActiveWidget() == this) {
        doHit(button, updown, x, y);
        return 1;
    }
    return 0;
}

void WaypointList::doHit(int button, int updown, int x, int y)
{
    puFrame::doHit(button, updown, x, y);
    // Drags are handled before the button is compared with PUI's active one, and they never reach
    // the click code below.
    if (updown == PU_DRAG) {
        handleDrag(x, y);
        return;
    }
    if (button != active_mouse_button)
        return;
    if (updown == PU_UP) {
        // The release always gives up the active state. A release that ends a drag is a drop and
        // must not also select or toggle the row under it.
        puDeactivateWidget();
        if (_dragging) {
            doDrop(x, y);
            return;
        }
    } else if (updown == PU_DOWN) {
        puSetActiveWidget(this, x, y);
        // The press position is kept because handleDrag measures its threshold from here.
        // Selection waits for the release, since a press may become a drag.
        _downX = x;
        _downY = y;
        return;
    }
    // A click below the last row becomes -1 and clears the selection.
    int row = rowAtY(y - abox.min[1]);
    if (row >= waypointCount())
        row = -1;
    if (row == selectedRow()) {
        // A click on the selected row switches the second column, for all rows, between leg data
        // and positions.
        _showPositions = !_showPositions;
        puPostRefresh();
    } else {
        selectRow(row);
    }
}

// Static because PUI calls it through a plain function pointer, with the widget as its argument.
void WaypointList::cancelDrag(puObject* self)
{
    auto* list = static_cast<WaypointList*>(self);
    list->_dragging = false;
    list->_autoScroll = 0;
    KS_LOG(KS_GENERAL, KS_INFO, "cancel drag");
}

void WaypointList::handleDrag(int x, int y)
{
    if (!_dragging) {
        // Movement of less than 5 pixels, counted as horizontal plus vertical, still passes for a
        // click, so a shaky hand does not move a row.
        if (std::abs(x - _downX) + std::abs(y - _downY) < 5)
            return;
        _dragSource = _model ? (_visibleHeight + abox.min[1] + _scroll - y) / rowHeight() : -1;
        const aerovane::WayptRef wpt = _model ? _model->waypointAt(_dragSource) : aerovane::WayptRef();
        // The waypoint is empty when there is no model or no such row. Returning here leaves
        // _dragging false, so the release is treated as a plain click.
        if (!wpt || wpt->flag(kFlagGenerated) || wpt->type() == "discontinuity")
            return;
        _dragging = true;
        _autoScroll = 0;
    }
    int state = 0;
    if (y < abox.min[1])
        state = 2;
    else if (y > abox.max[1])
        state = 1;
    if (state != 0) {
        // The time is noted only on crossing an edge. Noting it on each drag event would reset the
        // elapsed time again and again and slow the scrolling.
        if (state != _autoScroll)
            _autoScrollStamp = now();
        _autoScroll = state;
        // Outside the box autoScroll() sets the target, so the pointer's own row is not used.
        return;
    }
    _autoScroll = 0;
    // Taking off half a row picks the gap nearest to the pointer. With a view of 200, rows of 20
    // and no scroll, gap 5 lies at height 100, and pointer heights from 91 to 110 all give 5.
    _dragTarget = rowAtY(y - rowHeight() / 2 - abox.min[1]);
}

void WaypointList::autoScroll()
{
    const double t = now();
    const double elapsed = t - _autoScrollStamp;
    // Moving the stamp on makes each call cover only the time since the last one, so the speed
    // does not depend on the frame rate as such: 0.1 seconds gives 20 pixels.
    _autoScrollStamp = t;
    const int step = static_cast<int>(elapsed * 200);
    if (_autoScroll == 1) {
        _scroll = std::clamp(_scroll - step, 0, maxScroll());
        _dragTarget = _scroll / rowHeight();
    } else {
        _scroll = std::clamp(_scroll + step, 0, maxScroll());
        // The target follows the edge the pointer has left: the gap below the last fully visible
        // row here, the first row in view when scrolling up.
        _dragTarget = lastFullyVisibleRow() + 1;
    }
    if (_scrollCallback)
        _scrollCallback();
}

void WaypointList::doDrop(int, int y)
{
    // The drag state is cleared before any check, so every way out of this method leaves the list
    // idle.
    _dragging = false;
    _autoScroll = 0;
    puDeactivateWidget();
    KS_LOG(KS_GENERAL, KS_INFO, "doDrop");
    // A release above or below the list gives the drag up without touching the plan.
    if (y < abox.min[1] || y >= abox.max[1]) {
        KS_LOG(KS_GENERAL, KS_INFO, "y out of bounds:" << y);
        return;
    }
    // Dropping onto the gap above itself changes nothing. The gap below passes this test, but the
    // move then puts the row back where it was: from 2 to 3 inserts at 2.
    if (_dragSource == _dragTarget) {
        KS_LOG(KS_GENERAL, KS_INFO, "source and target row match");
        return;
    }
    _model->moveWaypoint(_dragSource, _dragTarget);
    // The same shift as in moveWaypoint, so the selection lands on the moved row and not on the
    // one after it.
    int target = _dragTarget;
    if (_dragSource < target)
        --target;
    selectRow(target);
}

void WaypointList::draw(int dx, int dy)
{
    puFrame::draw(dx, dy);
    if (!_model || !isVisible())
        return;
    // Scrolling comes before the rows are drawn, so this frame already shows the new offset and
    // the matching target line.
    if (_autoScroll != 0)
        autoScroll();
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    // Alpha is left unwritten, so the blending changes only the colours in the frame buffer; the
    // mask is opened again at the end.
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_FALSE);
    const int border = getBorderThickness();
    // The scissor box is in window coordinates and stops rows that are partly in view from
    // painting over the border.
    glScissor(dx + abox.min[0] + border, dy + abox.min[1] + border, (abox.max[0] - abox.min[0]) - 2 * border,
              _visibleHeight - 2 * border);
    glEnable(GL_SCISSOR_TEST);

    puFont font = getLegendFont();
    // Both values are stored here once a frame and read by drawRow for each row.
    _markerWidth = static_cast<int>(font.getStringWidth(">"));
    _positionFormat = avGetInt("/sim/lon-lat-format", 0);
    aerovane::FlightPlan* plan = _model->flightPlan();
    if (plan) {
        // The path is computed afresh for each frame, so tracks and distances follow any edit of
        // the plan.
        aerovane::RoutePath path(plan);
        const int h = rowHeight();
        // `d` is the distance from the list's top to the row's lower edge. With rows of 20 and a
        // scroll of 30 the first visible row has 20 - 10 = 10 pixels in view.
        int d = h - _scroll % h;
        for (int row = firstVisibleRow(); row <= lastVisibleRow(); ++row, d += h)
            drawRow(dx, dy, row, d, path);
    }
    // The scissor goes off before the target line is drawn, since that line may lie right on the
    // list's edge.
    glDisable(GL_SCISSOR_TEST);
    if (_dragging) {
        glLineWidth(3);
        glColor4f(1, 0.5f, 0, 0.8f);
        // The line is kept within the view and no lower than the end of the rows. With rows of 20
        // and a scroll of 30, target 5 puts it 70 pixels below the top.
        const int y = dy + abox.max[1] -
                      std::min(std::min(contentHeight(), _visibleHeight), std::max(0, _dragTarget * rowHeight() - _scroll));
        glBegin(GL_LINES);
        glVertex2i(dx + abox.min[0], y);
        glVertex2i(dx + abox.max[0], y);
        glEnd();
        glLineWidth(1);
    }
    glDisable(GL_BLEND);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
}

void WaypointList::drawRow(int dx, int dy, int row, int d, const aerovane::RoutePath& path)
{
    const aerovane::WayptRef wpt = _model->waypointAt(row);
    if (!wpt)
        return;
    const int h = rowHeight();
    puBox box{{abox.min[0], abox.max[1] - d}, {abox.max[0], abox.max[1] - d + h}};
    puColour fill;
    const bool isSource = _dragging && row == _dragSource;
    // The dragged row gets no background here; its tint goes on top of the text at the end.
    if (!isSource) {
        if (row == selectedRow()) {
            box.draw(dx, dy, -PUSTYLE_PLAIN, colour, false, 0);
        } else {
            bool any = true;
            // The order decides the colour when several flags are set: missed approach before
            // arrival and departure, and those before approach. The selection has already been
            // given precedence over all of them.
            if (wpt->flag(kFlagMiss))
                puSetColour(fill, 1, 0, 0, 0.3f);
            else if (wpt->flag(kFlagArrival) || wpt->flag(kFlagDeparture))
                puSetColour(fill, 0, 0, 0, 0.3f);
            else if (wpt->flag(kFlagApproach))
                puSetColour(fill, 0, 0, 0.1f, 0.3f);
            else
                any = false;
            if (any) {
                puColour scheme[PUCOL_MAX];
                // Every entry gets the same colour, so the box looks the same whichever one PUI
                // picks for it.
                for (auto& c : scheme)
                    puSetColour(c, fill);
                box.draw(dx, dy, PUSTYLE_PLAIN, scheme, false, 0);
            }
        }
    }
    const bool current = row == _model->currentIndex();
    if (current)
        glColor4f(1, 0.5f, 0, 1);
    else
        glColor4fv(colour[PUCOL_LEGEND]);
    puFont font = getLegendFont();
    const int x = dx + abox.min[0] + 5;
    const int y = dy + abox.max[1] - d + 4;
    if (current)
        font.drawString(">", x, y);
    const WaypointRowText text = waypointRowText(*wpt, row, path, _showPositions, _positionFormat);
    std::string first = text.ident.substr(0, 127);
    // Characters are dropped from the end until the text fits 300 pixels, because the second
    // column starts at 305. The check for an empty string ends the loop even if the font never
    // gets that narrow.
    while (!first.empty() && font.getStringWidth(first.c_str()) > 300)
        first.pop_back();
    const int start = x + _markerWidth + 5;
    font.drawString(first.c_str(), start, y);
    font.drawString(text.second.c_str(), start + 305, y);
    if (!text.altitude.empty())
        font.drawString(text.altitude.c_str(), start + 410, y);
    if (!text.speed.empty())
        font.drawString(text.speed.c_str(), start + 475, y);
    // Drawn last and half transparent, so the text of the dragged row stays readable through it.
    if (isSource) {
        puColour scheme[PUCOL_MAX];
        for (auto& c : scheme)
            puSetColour(c, 1, 0.5f, 0, 0.5f);
        box.draw(dx, dy, PUSTYLE_PLAIN, scheme, false, 0);
    }
}

// ---- scroll container ------------------------------------------------------------------------

ScrolledWaypointList::ScrolledWaypointList(int x, int y, int width, int height) : puGroup(x, y)
{
    type |= static_cast<int>(kListClassBit);
    // A PUI group is open once constructed and adopts widgets made until close(), so the list and
    // the scroll bar become its children.
    _list = new WaypointList(0, 0, width, height);
    // The callbacks given to PUI are plain functions and cannot capture, so they find the
    // container through the user data.
    _list->setUserData(this);
    _list->setCallback([](puObject* list) {
        auto* self = static_cast<ScrolledWaypointList*>(list->getUserData());
        // The base version is called on purpose: the container's own setValue would write the
        // value back into the list it has just come from.
        self->puGroup::setValue(static_cast<WaypointList*>(list)->selectedRow());
        self->invokeCallback();
    });
    _list->setUpdateCallback([this] { onModelUpdated(); });
    _list->setScrollCallback([this] { updateScrollBar(); });
    _scrollBar = new puaScrollBar(width - kScrollBarWidth, 0, height, 1, 1);
    _scrollBar->setMinValue(0.0f);
    _scrollBar->setMaxValue(1.0f);
    _scrollBar->setUserData(this);
    _scrollBar->setCallback([](puObject* bar) {
        auto* self = static_cast<ScrolledWaypointList*>(bar->getUserData());
        // The bar's value is 1 at the top while the scroll offset is 0 there, so the fraction is
        // turned round here and again in updateScrollBar().
        self->_list->setScrollFraction(1.0f - bar->getFloatValue());
    });
    close();
    setSize(width, height);
}

void ScrolledWaypointList::setSize(int width, int height)
{
    layoutContents(width, height);
    puGroup::setSize(width, height);
}

// The container and the list each hold the value, so a value set by the dialog has to reach both.
void ScrolledWaypointList::setValue(int value)
{
    puGroup::setValue(value);
    _list->setValue(value);
}

void ScrolledWaypointList::setValue(float value)
{
    puGroup::setValue(value);
    _list->setValue(value);
}

void ScrolledWaypointList::layoutContents(int width, int height)
{
    _needsScrollBar = _list->needsScrollBar();
    if (_needsScrollBar) {
        // A redraw is requested only when the bar appears or disappears, not on each layout.
        if (!_scrollBar->isVisible())
            puPostRefresh();
        _scrollBar->reveal();
        _scrollBar->setPosition(width - kScrollBarWidth, 0);
        _scrollBar->setSize(kScrollBarWidth, height);
        // The list gives up the bar's width before the bar is updated, since setting its size may
        // change the scroll fraction the bar is to show.
        _list->setSize(width - kScrollBarWidth, height);
        updateScrollBar();
    } else {
        if (_scrollBar->isVisible())
            puPostRefresh();
        _scrollBar->hide();
        _list->setSize(width, height);
    }
}

void ScrolledWaypointList::updateScrollBar()
{
    _scrollBar->setValue(1.0f - _list->scrollFraction());
    _scrollBar->setSliderFraction(_list->thumbFraction());
}

void ScrolledWaypointList::onModelUpdated()
{
    // The present size is used again, since an edit changes only the content; an empty box has no
    // usable bounds and counts as 0 by 0.
    int w = 0, h = 0;
    if (!abox.isEmpty()) {
        w = abox.max[0] - abox.min[0];
        h = abox.max[1] - abox.min[1];
    }
    layoutContents(w, h);
}

// ---- registration ----------------------------------------------------------------------------

namespace {

// The property node is not needed, because the list gets its plan from the route manager.
puObject* makeWaypointList(KSPropertyNode*, int x, int y, int width, int height)
{
    return new ScrolledWaypointList(x, y, width, height);
}

// The constructor of this static object registers the widget kind before main() begins, so dialogs
// can name it without any call from the program.
struct Registration {
    Registration() { dialog_widgets::registerKind("waypointlist", {makeWaypointList, false}); }
} registration;

} // namespace

// It does nothing when called. A reference to it from elsewhere makes the linker take this object
// out of a static library, and the registration above comes along with it.
extern "C" void av_link_waypoint_list() {}
