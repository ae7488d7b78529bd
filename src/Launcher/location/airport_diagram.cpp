/*
 * Draws an airport's pavements, taxiways, stands, helipads, runways and localizer beams, and turns
 * clicks into the object under the pointer. Choosing an airport converts its positions once into
 * marks in plane metres; painting and picking then work from those marks. The selection decides
 * what is yellow, where the aircraft symbol stands and which runway gets the approach line.
 * Painting and hit testing use the same icon shapes and rotation rules, so a change to one has to
 * be made in the other. Any change that affects the extent refreshes the bounds before asking for
 * a repaint.
 */
#include "src/Launcher/location/airport_diagram.hpp"

#include "src/Launcher/location/nav_lookup.hpp"
#include "src/Launcher/location/positioned.hpp"
#include "src/Navaids/navrecord.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/math/geodesy.hpp"

#include <QFont>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QQmlEngine>
#include <QTextOption>
#include <QVector2D>

#include <cmath>

namespace {

const QColor kPavementColour(159, 159, 159);
const QColor kParkingColour(255, 196, 196);
const QColor kFeatherColour(95, 95, 95);

// Pointer travel (item pixels, either axis) after which a press is a pan and not a click.
constexpr double kDragThreshold = 3.0;
// The farthest point of a stand's arrow from the stand (plane metres): 64 m long, 32 m wide.
constexpr double kParkingReachM = 66.0;

// An empty reference or an object of another type gives an empty result, so callers can narrow the
// selection without first asking what it is.
template <typename T>
KSSharedPtr<T> narrow(const AVPositionedRef& pos)
{
    return KSSharedPtr<T>(dynamic_cast<T*>(pos.get()));
}

} // namespace

AirportDiagram::AirportDiagram(QQuickItem* parent) : BaseDiagram(parent)
{
    qRegisterMetaType<QmlPositioned*>();
    // Both stand icons have their tip at the origin, which is placed on the stand's position. The
    // body runs 64 m away from it, to the left here and to the right in the other icon, so that
    // paintParkingMark can choose the one whose text reads upright.
    m_parkingIconLeft.moveTo(0, 0);
    m_parkingIconLeft.lineTo(-16, -16);
    m_parkingIconLeft.lineTo(-64, -16);
    m_parkingIconLeft.lineTo(-64, 16);
    m_parkingIconLeft.lineTo(-16, 16);
    m_parkingIconLeft.lineTo(0, 0);

    m_parkingIconRight.moveTo(0, 0);
    m_parkingIconRight.lineTo(16, -16);
    m_parkingIconRight.lineTo(64, -16);
    m_parkingIconRight.lineTo(64, 16);
    m_parkingIconRight.lineTo(16, 16);
    m_parkingIconRight.lineTo(0, 0);

    // QPainterPath fills by the odd-even rule, so the two circles leave a ring 3 m wide (16 less
    // 13), and the letter, enclosed a third time, is filled again.
    m_helipadIcon.addEllipse(QPointF(0, 0), 16, 16);
    m_helipadIcon.addEllipse(QPointF(0, 0), 13, 13);
    QFont font;
    font.setPixelSize(24);
    font.setWeight(75);
    const QFontMetricsF metrics(font);
    const double w = metrics.horizontalAdvance(QStringLiteral("H"));
    const double c = metrics.capHeight();
    // Text is placed by its baseline, so half the width to the left and half the capital height
    // down centres the letter on the origin.
    m_helipadIcon.addText(QPointF(-w / 2, c / 2), font, QStringLiteral("H"));

    // A full disc for picking: in the icon the space between ring and letter is not filled, and
    // contains() would miss a click there.
    m_helipadHitCircle.addEllipse(QPointF(0, 0), 16, 16);
}

AirportDiagram::~AirportDiagram() = default;

// Each read makes a new wrapper owned by the JavaScript engine, which frees it. C++ code must not
// keep or delete the pointer.
QmlPositioned* AirportDiagram::selection() const
{
    if (!m_selection.valid())
        return nullptr;
    auto* pos = new QmlPositioned(m_selection);
    QQmlEngine::setObjectOwnership(pos, QQmlEngine::JavaScriptOwnership);
    return pos;
}

void AirportDiagram::setSelection(QmlPositioned* pos)
{
    // Wrappers differ from read to read, so the objects inside them are compared. Null always goes
    // on to clear the selection and emit the signal.
    if (pos && pos->inner().get() == m_selection.get())
        return;
    m_selection = pos ? pos->inner() : AVPositionedRef();
    Q_EMIT selectionChanged();
    // The selected runway's approach line counts towards the bounds, so a new selection can change
    // them.
    refreshBounds(false);
    update();
}

qlonglong AirportDiagram::airport() const { return m_airport.valid() ? m_airport->guid() : 0; }

// An id of -1 skips the lookup. That id, one that is not found and one that is not an airport all
// leave an empty diagram, and the signal is emitted in each case.
void AirportDiagram::setAirport(qlonglong id)
{
    KSSharedPtr<AVAirport> airport;
    if (id != -1) {
        const AVPositionedRef pos = aerovane::launcher::loadPositionedOrEmpty(id);
        if (pos.valid() && AVPositioned::isAirportType(pos.get()))
            airport = narrow<AVAirport>(pos);
    }
    rebuildFromAirport(airport);
    Q_EMIT airportChanged();
}

void AirportDiagram::setApproachExtensionEnabled(bool on)
{
    if (on == m_approachExtensionEnabled)
        return;
    m_approachExtensionEnabled = on;
    refreshBounds(true);
    update();
    Q_EMIT approachExtensionChanged();
}

void AirportDiagram::setApproachExtension(const QuantityValue& length)
{
    if (length == m_approachExtension)
        return;
    m_approachExtension = length;
    refreshBounds(false);
    update();
    Q_EMIT approachExtensionChanged();
}

// The quantity may be in any unit that converts to kilometres: 2 km gives 2000. One without a
// valid conversion counts as 0, which puts the start of the approach line at no distance from the
// runway.
double AirportDiagram::approachExtensionMetres() const
{
    const QuantityValue km = m_approachExtension.convertToUnit(Units::Kilometers);
    return km.isValid() ? km.value() * 1000.0 : 0.0;
}

// ---- Taking an airport ---------------------------------------------------------------------

void AirportDiagram::rebuildFromAirport(const KSSharedPtr<AVAirport>& airport)
{
    rebuildFromAirport(airport, airport.valid() ? airport->getPavements() : std::vector<KSSharedPtr<AVPavement>>());
}

void AirportDiagram::rebuildFromAirport(const KSSharedPtr<AVAirport>& airport,
                                        const std::vector<KSSharedPtr<AVPavement>>& pavements)
{
    // The centre is replaced and the old marks are dropped before any position of the new airport
    // is converted, so marks of two airports never mix.
    m_airport = airport;
    m_mapCentre = airport.valid() ? airport->geod() : KSGeod::fromDegM(0.0, 0.0, 0.0);
    m_runways.clear();
    m_parkings.clear();
    m_helipads.clear();
    m_taxiways.clear();
    m_pavements.clear();

    if (airport.valid()) {
        for (unsigned int i = 0; i < airport->numHelipads(); ++i)
            appendHelipad(airport->getHelipadByIndex(i));
        // A heliport gets its helipads only; its runway list is not read.
        if (airport->type() != AVPositioned::HELIPORT) {
            for (unsigned int i = 0; i < airport->numRunways(); ++i)
                appendRunway(airport->getRunwayByIndex(i));
        }
        // Fetching the ground network can throw either a standard exception or a string. Both are
        // logged and the diagram goes on without the stands it could not read.
        try {
            const AVGroundNetwork* network = airport->groundNetwork();
            if (network) {
                for (const AVParkingRef& parking : network->allParkings())
                    appendParking(parking);
            }
        } catch (const std::exception& e) {
            KS_LOG(KS_NAVAID, KS_WARN, "airport diagram: no ground network for " << airport->ident() << ": " << e.what());
        } catch (const std::string& e) {
            KS_LOG(KS_NAVAID, KS_WARN, "airport diagram: no ground network for " << airport->ident() << ": " << e);
        }
        rebuildTaxiways();
        rebuildPavements(pavements);
    }

    // Clearing first takes the previous airport off the hidden list, so that at most the present
    // one is on it.
    clearHiddenPositioned();
    if (airport.valid()) {
        hidePositioned(airport);
        KS_LOG(KS_GUI, KS_INFO, "airport diagram: " << airport->ident() << " with " << m_runways.size() << " runways, "
                                                    << m_helipads.size() << " helipads, " << m_parkings.size()
                                                    << " parkings");
    }
    refreshBounds(true);
    update();
}

void AirportDiagram::appendRunway(const AVRunwayRef& runway)
{
    if (!runway.valid())
        return;
    // A strip is listed once for each direction but drawn as one mark. If 09 is already in the
    // list, 27 finds it as its reciprocal and is skipped; painting and picking get 27 back through
    // reciprocalRunway().
    const AVRunwayRef reciprocal = runway->reciprocalRunway();
    for (const RunwayMark& mark : std::as_const(m_runways)) {
        if (reciprocal.valid() && mark.runway.get() == reciprocal.get())
            return;
    }
    RunwayMark mark;
    mark.start = geodToPlane(runway->geod());
    mark.end = geodToPlane(runway->endPosition());
    // Rounded to the nearest metre: 45.72 gives 46. Taxiway widths are cut instead, so 22.9 gives
    // 22.
    mark.width = int(std::floor(runway->width() + 0.5));
    mark.runway = runway;
    m_runways.append(mark);
    growBounds(mark.start, 1.0);
    growBounds(mark.end, 1.0);
    update();
}

void AirportDiagram::appendParking(const AVParkingRef& parking)
{
    if (!parking.valid())
        return;
    m_parkings.append({geodToPlane(parking->geod()), parking});
    growBounds(m_parkings.last().position, 1.0);
    update();
}

void AirportDiagram::appendHelipad(const KSSharedPtr<AVHelipad>& helipad)
{
    if (!helipad.valid())
        return;
    m_helipads.append({geodToPlane(helipad->geod()), helipad});
    growBounds(m_helipads.last().position, 1.0);
    update();
}

void AirportDiagram::rebuildTaxiways()
{
    m_taxiways.clear();
    for (unsigned int i = 0; i < m_airport->numTaxiways(); ++i) {
        const auto taxiway = m_airport->getTaxiwayByIndex(i);
        if (!taxiway.valid())
            continue;
        TaxiwayMark mark;
        mark.start = geodToPlane(taxiway->geod());
        mark.end = geodToPlane(taxiway->pointOnCenterline(taxiway->length()));
        mark.width = int(taxiway->width());
        m_taxiways.append(mark);
    }
}

void AirportDiagram::rebuildPavements(const std::vector<KSSharedPtr<AVPavement>>& pavements)
{
    m_pavements.clear();
    for (const KSSharedPtr<AVPavement>& pavement : pavements) {
        if (!pavement.valid() || pavement->nodes().empty())
            continue;
        const AVPavement::NodeList& nodes = pavement->nodes();
        QPainterPath path;
        QPointF ringStart(0, 0);
        // True while no ring has been started: the next plain node then begins one with moveTo
        // instead of drawing a line to it.
        bool ringOpen = true;
        QPointF p = geodToPlane(nodes.front()->mPos);
        for (size_t n = 0; n < nodes.size(); ++n) {
            const AVPavement::NodeBase* node = nodes[n].get();
            // The last node has no successor, so its curve ends at the start of the ring.
            const QPointF next = n + 1 < nodes.size() ? geodToPlane(nodes[n + 1]->mPos) : ringStart;
            if (const auto* bezier = dynamic_cast<const AVPavement::BezierNode*>(node)) {
                // A curve is drawn when its node is reached and ends at the following node, or at
                // the ring's start if this node closes the ring.
                path.quadTo(geodToPlane(bezier->mControl), node->mClose ? ringStart : next);
            } else if (ringOpen) {
                path.moveTo(p);
                ringStart = p;
                ringOpen = false;
            } else {
                path.lineTo(p);
            }
            // A closed ring leaves the path ready for another one. Rings of one pavement share a
            // path, so under the odd-even rule a ring inside another becomes a hole.
            if (node->mClose) {
                path.closeSubpath();
                ringStart = QPointF(0, 0);
                ringOpen = true;
            }
            p = next;
        }
        if (!ringOpen)
            path.closeSubpath();
        m_pavements.append(path);
    }
}

void AirportDiagram::collectBounds()
{
    for (const RunwayMark& mark : std::as_const(m_runways)) {
        growBounds(mark.start, 1.0);
        growBounds(mark.end, 1.0);
    }
    for (const TaxiwayMark& mark : std::as_const(m_taxiways)) {
        growBounds(mark.start, 1.0);
        growBounds(mark.end, 1.0);
    }
    for (const ParkingMark& mark : std::as_const(m_parkings))
        growBounds(mark.position, 10.0);
    for (const HelipadMark& mark : std::as_const(m_helipads))
        growBounds(mark.position, 20.0);
    // A negative distance along the centreline lies before the runway's start, so this takes in
    // the far end of the approach line that paintOverlay draws. The type test comes first because
    // the cast below is unchecked.
    if (m_approachExtensionEnabled && m_selection.valid() && m_selection->type() == AVPositioned::RUNWAY) {
        const auto* runway = static_cast<const AVRunwayBase*>(m_selection.get());
        growBounds(geodToPlane(runway->pointOnCenterline(-approachExtensionMetres())), 1.0);
    }
}

// ---- Painting ------------------------------------------------------------------------------

void AirportDiagram::paintOverlay(QPainter* painter)
{
    // The labels and the aircraft symbol change the transform, and those changes add up, so each
    // later step in plane metres starts again from this saved one.
    const QTransform world = painter->worldTransform();

    painter->setBrush(QBrush(kPavementColour));
    for (const QPainterPath& path : std::as_const(m_pavements))
        painter->drawPath(path);

    for (const TaxiwayMark& mark : std::as_const(m_taxiways)) {
        painter->setPen(QPen(kPavementColour, mark.width));
        painter->drawLine(mark.start, mark.end);
    }

    paintHelipadMarks(painter);
    paintParkingMarks(painter);

    QFont font;
    font.setPixelSize(14);
    painter->setFont(font);
    QPen featherPen(kFeatherColour, 1);
    // A cosmetic pen stays one pixel wide at any zoom; otherwise its width would be one metre and
    // shrink with the map.
    featherPen.setCosmetic(true);
    painter->setPen(featherPen);
    // Each mark stands for both directions, and each may have its own localizer. An empty
    // reciprocal is ignored by the callee.
    for (const RunwayMark& mark : std::as_const(m_runways)) {
        paintLocalizerFeather(painter, mark.runway);
        paintLocalizerFeather(painter, mark.runway->reciprocalRunway());
    }

    AVRunwayRef selected;
    if (m_selection.valid() && m_selection->type() == AVPositioned::RUNWAY)
        selected = narrow<AVRunway>(m_selection);

    const double scale = m_pixelsPerMetre;
    const QTextOption labelOption(Qt::AlignHCenter | Qt::AlignTop);
    const QRectF labelBox(-100, 5, 200, 200);
    for (const RunwayMark& mark : std::as_const(m_runways)) {
        const AVRunwayRef reciprocal = mark.runway->reciprocalRunway();
        // The strip turns yellow when either of its ends is selected, while below only the label
        // of the selected end does.
        const bool isSelected = selected.valid() && (selected.get() == mark.runway.get() ||
                                                      (reciprocal.valid() && selected.get() == reciprocal.get()));
        painter->setWorldTransform(world);
        // The pen width is in plane metres, so the strip keeps its real proportions when the map
        // is zoomed.
        painter->setPen(QPen(isSelected ? QColor(Qt::yellow) : QColor(Qt::magenta), mark.width));
        painter->drawLine(mark.start, mark.end);

        painter->translate(mark.start);
        painter->rotate(mark.runway->heading());
        // Undoes the zoom, so that the 14 pixel font and the box, which begins 5 pixels from the
        // runway's end, keep their size on the screen.
        painter->scale(1.0 / scale, 1.0 / scale);
        painter->setPen(selected.get() == mark.runway.get() ? Qt::yellow : Qt::magenta);
        painter->drawText(labelBox, QString::fromStdString(mark.runway->ident()), labelOption);

        if (reciprocal.valid()) {
            painter->setWorldTransform(world);
            painter->translate(mark.end);
            painter->rotate(reciprocal->heading());
            painter->scale(1.0 / scale, 1.0 / scale);
            painter->setPen(selected.get() == reciprocal.get() ? Qt::yellow : Qt::magenta);
            painter->drawText(labelBox, QString::fromStdString(reciprocal->ident()), labelOption);
        }
    }

    if (selected.valid()) {
        KSGeod position = selected->geod();
        // Cut to whole degrees: 273.6 gives 273.
        const int heading = int(selected->heading());
        if (m_approachExtensionEnabled) {
            painter->setWorldTransform(world);
            const KSGeod approachStart = selected->pointOnCenterline(-approachExtensionMetres());
            // Gives a line about 2 pixels wide: at 0.1 pixels per metre the width is 20 m. Above 2
            // pixels per metre it is cut to 0, which Qt draws as a one pixel line.
            painter->setPen(QPen(Qt::yellow, int(2.0 / scale)));
            painter->drawLine(geodToPlane(approachStart), geodToPlane(selected->geod()));
            // With the extension on, the aircraft stands at the far end of the approach line
            // instead of on the runway.
            position = approachStart;
        }
        painter->setWorldTransform(world);
        drawAircraftSymbol(painter, position, heading);
    }
    painter->setWorldTransform(world);
}

void AirportDiagram::paintHelipadMarks(QPainter* painter)
{
    const KSSharedPtr<AVHelipad> selected = narrow<AVHelipad>(m_selection);
    for (const HelipadMark& mark : std::as_const(m_helipads)) {
        painter->save();
        painter->translate(mark.position);
        // The icon is drawn in plane metres, so it grows with the zoom and covers the same disc
        // that pickAt tests.
        painter->setBrush(QBrush(selected.get() == mark.helipad.get() && selected.valid() ? Qt::yellow : Qt::magenta));
        painter->drawPath(m_helipadIcon);
        painter->restore();
    }
}

// Gives null when the stand is not one of this diagram's, for example after the airport changed;
// paintParkingMarks then highlights nothing.
const AirportDiagram::ParkingMark* AirportDiagram::parkingMarkFor(const AVParkingRef& parking) const
{
    for (const ParkingMark& mark : m_parkings) {
        if (mark.parking.get() == parking.get())
            return &mark;
    }
    return nullptr;
}

void AirportDiagram::paintParkingMarks(QPainter* painter)
{
    const AVParkingRef selected = narrow<AVParking>(m_selection);
    for (const ParkingMark& mark : std::as_const(m_parkings)) {
        if (!selected.valid() || mark.parking.get() != selected.get())
            paintParkingMark(painter, mark, false);
    }
    // The selected stand is painted last, so that neighbours overlapping it cannot cover its
    // highlight.
    if (selected.valid()) {
        if (const ParkingMark* mark = parkingMarkFor(selected))
            paintParkingMark(painter, *mark, true);
    }
}

void AirportDiagram::paintParkingMark(QPainter* painter, const ParkingMark& mark, bool selected)
{
    painter->save();
    painter->translate(mark.position);
    const double heading = mark.parking->getHeading();
    QRect box;
    // Keeps the text from standing on its head. Heading 90 uses the left icon turned by 0 degrees,
    // 270 the right one turned by 360, and 200 gives 290, which is the same as -70. For headings
    // from 0 to 360 the turn stays within 90 degrees of upright.
    if (heading > 180.0) {
        painter->rotate(heading + 90.0);
        box = QRect(22, -14, 40, 28);
    } else {
        painter->rotate(heading - 90.0);
        box = QRect(-62, -14, 40, 28);
    }
    painter->setPen(Qt::NoPen);
    painter->setBrush(selected ? QBrush(Qt::yellow) : QBrush(kParkingColour));
    painter->drawPath(heading > 180.0 ? m_parkingIconRight : m_parkingIconLeft);
    // The white label panel is left out for the selected stand, so that its whole arrow shows
    // yellow.
    if (!selected)
        painter->fillRect(box, Qt::white);

    QFont font = painter->font();
    font.setPixelSize(20);
    painter->setFont(font);
    const int flags = Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextWordWrap;
    const QString text = QString::fromStdString(mark.parking->ident());
    // Wrapped text taller than the 28 m box is drawn at half the size. The font change ends with
    // the restore, so the next stand starts from the painter's earlier font.
    if (painter->boundingRect(box, flags, text).height() > box.height()) {
        font.setPixelSize(10);
        painter->setFont(font);
    }
    painter->setPen(Qt::black);
    painter->drawText(box, flags, text);
    painter->restore();
}

void AirportDiagram::paintLocalizerFeather(QPainter* painter, const AVRunwayRef& runway)
{
    if (!runway.valid())
        return;
    KSSharedPtr<AVNavRecord> ils;
    // The lookup can throw. A failure is logged, `ils` stays empty and this direction gets no
    // beam.
    try {
        ils = runway->ils();
    } catch (const std::exception& e) {
        KS_LOG(KS_NAVAID, KS_WARN, "airport diagram: no ILS for " << runway->ident() << ": " << e.what());
    } catch (const std::string& e) {
        KS_LOG(KS_NAVAID, KS_WARN, "airport diagram: no ILS for " << runway->ident() << ": " << e);
    }
    if (!ils.valid())
        return;
    const double half = ils->localizerWidth() * 0.5;
    const QPointF threshold = geodToPlane(runway->thresholdPosition());
    const double range = ils->rangeNm() * 1852.0;
    // Brings the course into 0 to below 360, also from negative values: -10 becomes 350 and 370
    // becomes 10.
    const double course = std::fmod(std::fmod(ils->multiuse(), 360.0) + 360.0, 360.0);
    // Negative distances go against the course, out to where aircraft come from. A range of 18 nm
    // is 33336 m for the centre point; the two corners lie 1.1 times as far out, half the beam
    // width to either side, which gives the notched tail.
    const QPointF centre = geodToPlane(KSGeodesy::direct(ils->geod(), course, -range));
    const QPointF a = geodToPlane(KSGeodesy::direct(ils->geod(), course + half, -1.1 * range));
    const QPointF b = geodToPlane(KSGeodesy::direct(ils->geod(), course - half, -1.1 * range));
    painter->drawLine(threshold, centre);
    painter->drawLine(threshold, b);
    painter->drawLine(threshold, a);
    painter->drawLine(b, centre);
    painter->drawLine(a, centre);
}

// ---- Picking -------------------------------------------------------------------------------

void AirportDiagram::mousePressEvent(QMouseEvent* event)
{
    m_pressPos = QPointF(event->pos());
    m_dragged = false;
    BaseDiagram::mousePressEvent(event);
}

void AirportDiagram::mouseMoveEvent(QMouseEvent* event)
{
    // Each axis is tested by itself: a travel of (2, 2) is still a click, (3, 0) is a pan. Once
    // set, the flag stays until the release or the next press, so moving back to the start does
    // not make a click of it.
    const QPointF travel = QPointF(event->pos()) - m_pressPos;
    if (std::abs(travel.x()) >= kDragThreshold || std::abs(travel.y()) >= kDragThreshold)
        m_dragged = true;
    BaseDiagram::mouseMoveEvent(event);
}

void AirportDiagram::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
    // A release that ends a pan of the map is not a click on what lies under it.
    if (m_dragged) {
        m_dragged = false;
        return;
    }
    const AVPositionedRef picked = pickAt(event->localPos());
    // A click on empty ground emits nothing and leaves the selection alone.
    if (picked.valid()) {
        // The page's handler holds the wrapper; the QML engine frees it after.
        auto* pos = new QmlPositioned(picked);
        QQmlEngine::setObjectOwnership(pos, QQmlEngine::JavaScriptOwnership);
        Q_EMIT clicked(pos);
    }
}

double AirportDiagram::pixelLengthInPlane(const QTransform& t)
{
    // Subtracting the mapped origin removes the translation and leaves the scale. If one pixel
    // covers 10 m, the result is 10.
    const QPointF d = t.map(QPointF(1, 0)) - t.map(QPointF(0, 0));
    return QVector2D(d).length();
}

QPainterPath AirportDiagram::helipadHitShape(const HelipadMark& mark, const QTransform& view) const
{
    QTransform t = view;
    t.translate(mark.position.x(), mark.position.y());
    return t.map(m_helipadHitCircle);
}

QPainterPath AirportDiagram::runwayHitShape(const RunwayMark& mark, const QTransform& view, double minWidth) const
{
    // Far out a runway may be thinner than a pixel, so the width used for picking has a lower
    // limit.
    const float h = float(std::max(double(mark.width), minWidth)) * 0.5f;
    QVector2D u(mark.end - mark.start);
    u.normalize();
    // The offset is at right angles to the strip, half its width long. For a strip along x and a
    // width of 30 it is (0, -15), so the rectangle spans 15 m to each side.
    const QPointF o(u.y() * h, -u.x() * h);
    QPainterPath path;
    path.moveTo(mark.start - o);
    path.lineTo(mark.start + o);
    path.lineTo(mark.end + o);
    path.lineTo(mark.end - o);
    path.closeSubpath();
    return view.map(path);
}

QPainterPath AirportDiagram::parkingHitShape(const ParkingMark& mark, const QTransform& view) const
{
    const double heading = mark.parking->getHeading();
    QTransform t = view;
    t.translate(mark.position.x(), mark.position.y());
    // The same choice of icon and angle as in paintParkingMark; they must agree, or the shape
    // would lie beside the drawn arrow.
    t.rotate(heading > 180.0 ? heading + 90.0 : heading - 90.0);
    return t.map(heading > 180.0 ? m_parkingIconRight : m_parkingIconLeft);
}

AVPositionedRef AirportDiagram::pickAt(const QPointF& q) const
{
    const QTransform view = viewTransform();
    bool invertible = false;
    const QTransform toPlane = view.inverted(&invertible);
    // A view that cannot be inverted, such as one with zero scale, has no plane point for the
    // click, so nothing is picked.
    if (!invertible)
        return {};
    // Eight pixels in plane metres: at 0.1 pixels per metre a runway can be hit across at least 80
    // m.
    const double minWidth = 8.0 * pixelLengthInPlane(toPlane);
    // The pads and stands are tested in their own frames, the point taken there (the view
    // only scales and moves), so that a release maps one point, not hundreds of shapes.
    const QPointF p = toPlane.map(q);

    // The first hit wins, in the order helipads, runways, stands. A pad lying on a runway can
    // therefore still be picked.
    for (const HelipadMark& mark : m_helipads) {
        if (m_helipadHitCircle.contains(p - mark.position))
            return mark.helipad;
    }
    for (const RunwayMark& mark : m_runways) {
        if (!runwayHitShape(mark, view, minWidth).contains(q))
            continue;
        const QPointF a = view.map(mark.start);
        const QPointF d = view.map(mark.end) - a;
        const QPointF v = q - a;
        // With a = (0, 0), d = (100, 0) and q = (70, 5), the dot product is 7000 and the squared
        // length 10000, so t is 0.7 and the click picks the reciprocal runway. The test for zero
        // keeps the division valid.
        const double length2 = QPointF::dotProduct(d, d);
        if (length2 == 0.0)
            return mark.runway;
        // Where q falls along the strip, 0 at the start and 1 at the end; the middle itself
        // (within rounding) belongs to the mark's own runway.
        const double t = QPointF::dotProduct(v, d) / length2;
        if (t > 0.5 + 1e-9) {
            const AVRunwayRef reciprocal = mark.runway->reciprocalRunway();
            return reciprocal.valid() ? AVPositionedRef(reciprocal) : AVPositionedRef(mark.runway);
        }
        return mark.runway;
    }
    for (const ParkingMark& mark : m_parkings) {
        const QPointF d = p - mark.position;
        // A cheap test before the rotation: the arrow's far corners are about 65.97 m from its
        // tip, the root of 64 squared plus 16 squared, so nothing beyond 66 m can hit.
        if (QPointF::dotProduct(d, d) > kParkingReachM * kParkingReachM)
            continue;
        const double heading = mark.parking->getHeading();
        QTransform toIcon;
        // Turns the point back by the angle the arrow is painted with, so it can be compared with
        // the unrotated icon.
        toIcon.rotate(-(heading > 180.0 ? heading + 90.0 : heading - 90.0));
        if ((heading > 180.0 ? m_parkingIconRight : m_parkingIconLeft).contains(toIcon.map(d)))
            return mark.parking;
    }
    return {};
}
