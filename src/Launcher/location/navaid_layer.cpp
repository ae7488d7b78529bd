// The navaid layer of every diagram: airports, fixes, NDBs and VORs about the visible area,
// each with an icon (or, for airports big enough at this zoom, a plan of their runways) and a
// label placed where it overlaps no icon and no earlier label, plus the high-level airways
// between the drawn navaids. Labels keep the place they had on the previous paint while it
// stays free, so they do not jump as the user pans and zooms.
#include "src/Launcher/location/base_diagram.hpp"

#include "keelson/debug/logstream.hpp"
#include "src/Airports/airport.hpp"
#include "src/Airports/runways.hpp"
#include "src/Launcher/location/nav_lookup.hpp"
#include "src/Launcher/location/tidy_name.hpp"
#include "src/Navaids/navdatacache.hpp"
#include "src/Navaids/navrecord.hpp"

#include <QFontMetrics>
#include <QPainter>
#include <QTextLayout>
#include <QPair>
#include <QPen>
#include <QPixmapCache>
#include <QSet>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <exception>
#include <string>

namespace {

constexpr double kMetreToFeet = 3.2808398950131235;
constexpr int kMaxAirports = 40;
constexpr int kHighAirways = 2;
constexpr double kAirwayEndGapM = 100.0;
// Labels wrap at words past this width.
constexpr int kLabelWrapWidth = 100;
// Past this many distinct label texts (a long session of panning about the world) the laid-out
// labels are dropped and laid out afresh as they are met again.
constexpr int kMostLabelLayouts = 20000;

const QColor kAirportBlue(3, 131, 191);
const QColor kNdbPurple(155, 93, 162);

// The square cap carries a line half the pen's width past each end. A cosmetic pen keeps its width
// in pixels under any transform, which lines given in metres need; the icons, drawn in their own
// units, pass false.
QPen solidPen(const QColor& colour, qreal width, bool cosmetic)
{
    QPen pen(colour, width, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
    pen.setCosmetic(cosmetic);
    return pen;
}

// An airport without a runway counts as 0 ft and so sorts behind those that have one.
double longestRunwayFt(const AVAirport* airport)
{
    const AVRunwayRef runway = airport->longestRunway();
    return runway.valid() ? runway->length() * kMetreToFeet : 0.0;
}

const AVAirport* asAirport(const AVPositionedRef& pos)
{
    return AVPositioned::isAirportType(pos.get()) ? dynamic_cast<const AVAirport*>(pos.get()) : nullptr;
}

// The range test relies on the order of the type enum between NDB and DME. A type outside it gives
// null without a cast, and so does an empty reference.
const AVNavRecord* asNavRecord(const AVPositionedRef& pos)
{
    if (!pos.valid() || pos->type() < AVPositioned::NDB || pos->type() > AVPositioned::DME)
        return nullptr;
    return dynamic_cast<const AVNavRecord*>(pos.get());
}

} // namespace

BaseDiagram::MapFilter::MapFilter()
{
    addType(AVPositioned::FIX);
    addType(AVPositioned::NDB);
    addType(AVPositioned::VOR);
    addType(AVPositioned::AIRPORT);
}

bool BaseDiagram::MapFilter::pass(AVPositioned* pos) const
{
    if (!TypeFilter::pass(pos))
        return false;
    if (pos->type() == AVPositioned::FIX) {
        const std::string& ident = pos->ident();
        // Drops fixes whose fourth and fifth characters are both digits: "ABC12" goes, while
        // "ABCD1" and the shorter "AB12" stay. The length test has to come first, so that index 4
        // exists.
        if (ident.size() > 4 && std::isdigit(static_cast<unsigned char>(ident[3])) &&
            std::isdigit(static_cast<unsigned char>(ident[4])))
            return false;
    }
    return true;
}

QString BaseDiagram::labelText(const AVPositionedRef& pos)
{
    const int type = pos->type();
    QString text = type >= AVPositioned::AIRPORT && type <= AVPositioned::SEAPORT
                       ? tidyNavaidName(QString::fromStdString(pos->name()))
                       : QString::fromStdString(pos->ident());
    // Frequencies are held in hundredths of the unit shown: an NDB's 36500 reads 365, by integer
    // division, and a VOR's 11630 reads 116.3. The frequency goes on a second line of the label.
    if (const AVNavRecord* nav = asNavRecord(pos)) {
        if (type == AVPositioned::NDB)
            text += QLatin1Char('\n') + QString::number(nav->frequency() / 100);
        else if (type == AVPositioned::VOR)
            text += QLatin1Char('\n') + QString::number(nav->frequency() / 100.0, 'f', 1);
    }
    return text;
}

// Works in two coordinate systems. The airways come first, in plane metres under the transform the
// painter arrived with; icons and labels follow in item pixels under m_deviceXform, and so lie on
// top of the airways. The query, the airways and each object catch their own exceptions, so one
// failure leaves out only its own part and the painter's state is still restored at the end.
void BaseDiagram::drawNavLayer(QPainter* painter)
{
    if (!aerovane::launcher::navCacheOpen())
        return;
    painter->save();
    AVPositionedList found;
    try {
        KSGeod centre;
        double rangeNm = 0.0;
        visibleArea(centre, rangeNm);
        MapFilter filter;
        // A range that is infinite or not a number leaves the list empty, and the rest of the
        // paint then has nothing to draw.
        if (std::isfinite(rangeNm))
            found = AVPositioned::findWithinRange(centre, rangeNm, &filter);
    } catch (const std::exception& e) {
        KS_LOG(KS_NAVAID, KS_WARN, "launcher map: navaids not drawn: " << e.what());
    }

    AVPositionedList airports;
    AVPositionedList navaids;
    for (const AVPositionedRef& pos : found)
        (AVPositioned::isAirportType(pos.get()) ? airports : navaids).push_back(pos);

    // With 100 airports found, the 40 with the longest runways stay and 60 go. The size test also
    // guarantees that begin() + kMaxAirports lies within the vector. Airports of equal length come
    // in no particular order.
    if (airports.size() >= size_t(kMaxAirports)) {
        // The biggest airports matter at this zoom; a partial sort picks them.
        std::vector<std::pair<double, AVPositionedRef>> byLength;
        byLength.reserve(airports.size());
        for (const AVPositionedRef& pos : airports) {
            const AVAirport* airport = asAirport(pos);
            byLength.emplace_back(airport ? longestRunwayFt(airport) : 0.0, pos);
        }
        std::partial_sort(byLength.begin(), byLength.begin() + kMaxAirports, byLength.end(),
                          [](const auto& a, const auto& b) { return a.first > b.first; });
        airports.clear();
        for (int i = 0; i < kMaxAirports; ++i)
            airports.push_back(byLength[size_t(i)].second);
    }

    try {
        drawHighAirways(painter, navaids);
    } catch (const std::exception& e) {
        KS_LOG(KS_NAVAID, KS_WARN, "launcher map: airways not drawn: " << e.what());
    }

    // Taken rectangles belong to a single paint. Any left from the last one would block the very
    // places the labels had there.
    clearTakenRects(int(found.size()));
    painter->setWorldTransform(m_deviceXform);
    // Airports go first, so their labels have the first choice of free places, and navaid icons
    // are painted over them where they meet.
    for (const AVPositionedList* list : {&airports, &navaids}) {
        for (const AVPositionedRef& pos : *list) {
            try {
                drawPositioned(painter, pos);
            } catch (const std::exception& e) {
                KS_LOG(KS_NAVAID, KS_WARN, "launcher map: " << pos->ident() << " not drawn: " << e.what());
            }
        }
    }
    painter->restore();
}

// Gathers the edges of all the navaids given, then draws them in one call. The edges of a navaid
// are queried once and kept in m_airwayEdges, an empty result included, so later paints need no
// query for it. A new database generation drops them all, since row ids and edges kept from the
// old database need not match the new one.
void BaseDiagram::drawHighAirways(QPainter* painter, const AVPositionedList& navaids)
{
    NavDataCache* cache = NavDataCache::instance();
    if (!cache)
        return;
    struct Edge {
        qint64 from;
        qint64 to;
        int airway;
    };
    if (m_airwayGeneration != NavDataCache::databaseGeneration()) {
        m_airwayEdges.clear();
        m_airwayGeneration = NavDataCache::databaseGeneration();
    }
    std::vector<Edge> edges;
    QSet<QPair<qint64, qint64>> kept;
    for (const AVPositionedRef& navaid : navaids) {
        const qint64 from = navaid->guid();
        auto known = m_airwayEdges.find(from);
        if (known == m_airwayEdges.end()) {
            std::vector<std::pair<int, qint64>> found;
            for (const AirwayEdge& e : cache->airwayEdgesFrom(kHighAirways, from))
                found.emplace_back(e.airway, e.other);
            known = m_airwayEdges.insert(from, std::move(found));
        }
        for (const auto& [airway, other] : *known) {
            // Each undirected edge once, whichever end found it.
            if (kept.contains(qMakePair(from, other)) || kept.contains(qMakePair(other, from)))
                continue;
            kept.insert(qMakePair(from, other));
            edges.push_back({from, other, airway});
        }
    }
    if (edges.empty())
        return;

    QVector<QLineF> lines;
    lines.reserve(int(edges.size()));
    for (const Edge& e : edges) {
        const QPointF to = cachedPlanePos(e.to);
        const QPointF from = cachedPlanePos(e.from);
        const QPointF d = from - to;
        const float length = std::hypot(float(d.x()), float(d.y()));
        // Each end is pulled in by 100 m towards the other, so ends 5000 m apart give a line of
        // 4800 m. Two ends on the same point have no direction; the zero vector avoids a division
        // by zero.
        const QPointF v = length > 0.0f ? d / double(length) : QPointF();
        lines.append(QLineF(to + kAirwayEndGapM * v, from - kAirwayEndGapM * v));
    }
    painter->setPen(solidPen(Qt::cyan, 1, true));
    painter->drawLines(lines);
}

// A label ready to draw: the size placeLabel needs to find room for it, and the shaped lines
// positioned relative to its top-left corner. It is held through a shared pointer because a
// QTextLayout cannot be copied.
struct BaseDiagram::LabelLayout {
    QSize size;
    QTextLayout layout;
};

// Draws the object first and records in anchor the item pixels it covers; the label is then placed
// around that rectangle. Objects in m_hidden get neither icon nor label, and take no room from
// others.
void BaseDiagram::drawPositioned(QPainter* painter, const AVPositionedRef& pos)
{
    if (!pos.valid())
        return;
    for (const AVPositionedRef& hidden : m_hidden)
        if (hidden.get() == pos.get())
            return;

    // The length in feet of a runway 16 pixels long at this zoom. At 0.01 pixels per metre that is
    // 1600 m, or about 5249 ft; an airport without a hard runway that long gets an icon instead of
    // a plan.
    const double minRunwayFt = 16.0 / m_pixelsPerMetre * kMetreToFeet;
    QRect anchor;
    const AVAirport* airport = pos->type() == AVPositioned::AIRPORT ? asAirport(pos) : nullptr;
    if (airport && airport->hasHardRunwayOfLengthFt(minRunwayFt)) {
        const QVector<QLineF> lines = runwaySegments(*airport, m_mapCentre);
        painter->save();
        // Runway lines are in plane metres and need the view transform as well. The restore below
        // brings back item pixels, which the label relies on.
        painter->setWorldTransform(m_viewXform * m_deviceXform);
        painter->setPen(solidPen(kAirportBlue, 8, true));
        painter->drawLines(lines);
        // The narrow white stroke over the wide blue one leaves a blue runway with a white line
        // along its middle.
        painter->setPen(solidPen(Qt::white, 2, true));
        painter->drawLines(lines);
        QVector<QLineF> onItem;
        onItem.reserve(lines.size());
        for (const QLineF& line : lines)
            onItem.append(m_viewXform.map(line));
        anchor = segmentsBoundingRect(onItem);
        painter->restore();
    } else {
        const QPixmap pixmap = pixmapForPositioned(pos, NoPixmapOptions);
        // The size is taken in logical pixels: a pixmap 50 pixels wide with a ratio of 2 covers
        // 25. A type without a pixmap gives an empty anchor centred on its position, so its label
        // is still placed and drawn.
        const double ratio = pixmap.isNull() ? 1.0 : pixmap.devicePixelRatio();
        const QSize size(int(std::lround(pixmap.width() / ratio)), int(std::lround(pixmap.height() / ratio)));
        anchor = QRect(QPoint(), size);
        anchor.moveCenter(m_viewXform.map(cachedPlanePos(pos)).toPoint());
        if (!pixmap.isNull())
            painter->drawPixmap(anchor, pixmap);
    }

    const QString text = labelText(pos);
    const LabelLayout& label = labelLayout(painter, text);
    int flags = 0;
    const QRect rect = placeLabel(pos->guid(), anchor, label.size, flags);
    painter->setPen(pos->type() == AVPositioned::NDB ? kNdbPurple : kAirportBlue);
    label.layout.draw(painter, rect.topLeft());
}

// Shapes each distinct text once per font and shares the result between all objects with that
// text. The reference lasts only until a later call empties m_labelLayouts, so use it before
// asking for another label.
const BaseDiagram::LabelLayout& BaseDiagram::labelLayout(QPainter* painter, const QString& text)
{
    // Sizes and glyphs depend on the font, so a change of font makes every kept layout useless.
    if (painter->font() != m_labelFont) {
        m_labelFont = painter->font();
        m_labelLayouts.clear();
    }
    if (auto known = m_labelLayouts.constFind(text); known != m_labelLayouts.constEnd())
        return **known;
    if (m_labelLayouts.size() >= kMostLabelLayouts)
        m_labelLayouts.clear();

    auto label = std::make_shared<LabelLayout>();
    label->size = QFontMetrics(m_labelFont)
                      .boundingRect(QRect(0, 0, kLabelWrapWidth, kLabelWrapWidth), Qt::TextWordWrap, text)
                      .size();
    // Laid out as QPainter::drawText(rect, Qt::TextWordWrap, text) lays out a text in the
    // label's rectangle: line breaks as line separators, words wrapped at the rectangle's
    // width, each line a leading below the last on a whole pixel (the first at the top). The
    // shaped glyphs are kept.
    QString lines = text;
    lines.replace(QLatin1Char('\n'), QChar::LineSeparator);
    // Resolves the font for the device being painted on, so that the glyphs are laid out at its
    // resolution.
    const QFont font(m_labelFont, painter->device());
    label->layout.setText(lines);
    label->layout.setFont(font);
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    label->layout.setTextOption(option);
    label->layout.setCacheEnabled(true);
    const qreal leading = QFontMetricsF(font).leading();
    qreal height = -leading;
    label->layout.beginLayout();
    for (QTextLine line = label->layout.createLine(); line.isValid(); line = label->layout.createLine()) {
        line.setLineWidth(qMax(0, label->size.width()));
        height = std::ceil(height + leading);
        line.setPosition(QPointF(0.0, height));
        height += line.height();
    }
    label->layout.endLayout();
    return **m_labelLayouts.insert(text, std::move(label));
}

namespace {

constexpr int kCellShift = 5; // 32-pixel cells

// The column fills the upper 32 bits and the row the lower. Without the cast to unsigned, a
// negative row would extend its sign into the upper half and mix with the column.
qint64 cellKey(int cx, int cy) { return (qint64(cx) << 32) ^ qint64(quint32(cy)); }

} // namespace

void BaseDiagram::clearTakenRects(int reserve)
{
    m_takenRects.clear();
    m_takenRects.reserve(reserve);
    m_takenCells.clear();
}

// Files the rectangle under each grid cell it touches, so that a test need only look at rectangles
// nearby. One reaching from x 40 to 70 is filed in columns 1 and 2. The shift rounds down, so x -1
// belongs to column -1 and not to column 0.
void BaseDiagram::takeRect(const QRect& rect)
{
    const int index = m_takenRects.size();
    m_takenRects.append(rect);
    if (rect.isEmpty())
        return; // intersects nothing
    for (int cy = rect.top() >> kCellShift; cy <= rect.bottom() >> kCellShift; ++cy)
        for (int cx = rect.left() >> kCellShift; cx <= rect.right() >> kCellShift; ++cx)
            m_takenCells[cellKey(cx, cy)].append(index);
}

// Takes the object's own rectangle first, which keeps its label off it. The search starts at the
// place that worked on the last paint and falls back to all places in order: a remembered 3 tries
// 3, 0, 1, 2 and so on up to 7, while 0 tries 0 to 7 once.
QRect BaseDiagram::placeLabel(qint64 guid, const QRect& anchor, const QSize& size, int& textFlags)
{
    takeRect(anchor);
    textFlags = Qt::TextWordWrap;
    int p = m_labelSlots.value(guid, 0);
    bool first = true;
    while (p < 8) {
        const QRect r = labelPositioned(anchor, size, LabelPosition(p));
        if (labelRectFree(r)) {
            takeRect(r);
            // Remembered under the row id for the next paint, where it is tried first.
            m_labelSlots.insert(guid, p);
            return r;
        }
        if (first && p != 0)
            p = 0;
        else
            ++p;
        first = false;
    }
    // With no place free the label is drawn over the object itself. This rectangle is not taken
    // and the remembered place is not changed, so the label goes back there once it is free.
    return QRect(anchor.topLeft(), size);
}

// The cells only narrow the search: two rectangles may share a cell without touching, so each
// candidate gets an exact test. A rectangle spanning several cells may be tested more than once,
// which does not alter the answer.
bool BaseDiagram::labelRectFree(const QRect& rect) const
{
    if (rect.isEmpty())
        return true;
    for (int cy = rect.top() >> kCellShift; cy <= rect.bottom() >> kCellShift; ++cy) {
        for (int cx = rect.left() >> kCellShift; cx <= rect.right() >> kCellShift; ++cx) {
            const auto cell = m_takenCells.constFind(cellKey(cx, cy));
            if (cell == m_takenCells.constEnd())
                continue;
            for (int index : *cell)
                if (m_takenRects[index].intersects(rect))
                    return false;
        }
    }
    return true;
}

// Offsets are 4 pixels beside the object and 12 at the corners. For an icon 25 pixels square at
// (100, 100), right() is 124 and the centre 112, so a label 20 high placed RightOf has its top
// left at (128, 102).
QRect BaseDiagram::labelPositioned(const QRect& r, const QSize& s, LabelPosition position) const
{
    const QPoint c = r.center();
    QPoint topLeft;
    switch (position) {
    case RightOf: topLeft = {r.right() + 4, c.y() - s.height() / 2}; break;
    case Above: topLeft = {c.x() - s.width() / 2, r.top() - s.height() - 4}; break;
    case Below: topLeft = {c.x() - s.width() / 2, r.bottom() + 4}; break;
    case LeftOf: topLeft = {r.left() - 4 - s.width(), c.y() - s.height() / 2}; break;
    case AboveRight: topLeft = {r.right() + 12, r.top() - s.height() - 12}; break;
    case BelowRight: topLeft = {r.right() + 12, r.bottom() + 12}; break;
    case BelowLeft: topLeft = {r.left() - 12 - s.width(), r.bottom() + 12}; break;
    case AboveLeft: topLeft = {r.left() - 12 - s.width(), r.top() - s.height() - 12}; break;
    }
    return QRect(topLeft, s);
}

QPointF BaseDiagram::cachedPlanePos(const AVPositionedRef& pos)
{
    const auto it = m_planeCache.constFind(pos->guid());
    if (it != m_planeCache.constEnd())
        return *it;
    const QPointF p = geodToPlane(pos->geod());
    m_planeCache.insert(pos->guid(), p);
    return p;
}

// Used for the far end of an airway, which may not be among the objects found. The kept position
// is tried first, so the object is loaded only on a miss; a failed load is not remembered and is
// tried again the next time.
QPointF BaseDiagram::cachedPlanePos(qint64 guid)
{
    const auto it = m_planeCache.constFind(guid);
    if (it != m_planeCache.constEnd())
        return *it;
    const AVPositionedRef pos = aerovane::launcher::loadPositionedOrEmpty(guid);
    if (!pos.valid())
        return {};
    return cachedPlanePos(pos);
}

// ---- Icons and runway plans ----------------------------------------------------------------

namespace {

// The resource icons, read once into Qt's pixmap cache: every paint draws hundreds of them.
QPixmap resourceIcon(const QString& name)
{
    // Qt may evict entries when its cache is full, so a miss at any time simply reads the resource
    // again.
    QPixmap pixmap;
    if (!QPixmapCache::find(name, &pixmap)) {
        pixmap = QPixmap(name);
        QPixmapCache::insert(name, pixmap);
    }
    return pixmap;
}

} // namespace

QPixmap BaseDiagram::pixmapForPositioned(const AVPositionedRef& pos, PixmapOptions options)
{
    if (!pos.valid())
        return {};
    switch (pos->type()) {
    case AVPositioned::AIRPORT:
        if (const AVAirport* airport = asAirport(pos))
            return pixmapForAirport(*airport, options);
        return {};
    case AVPositioned::HELIPORT: return resourceIcon(QStringLiteral(":/heliport-icon"));
    case AVPositioned::SEAPORT: {
        const AVAirport* seaport = asAirport(pos);
        return resourceIcon(seaport && seaport->hasTower() ? QStringLiteral(":/seaport-tower-icon")
                                                           : QStringLiteral(":/seaport-icon"));
    }
    case AVPositioned::FIX: return resourceIcon(QStringLiteral(":/waypoint-icon"));
    case AVPositioned::NDB:
        return resourceIcon(options.testFlag(SmallNdbIcon) ? QStringLiteral(":/ndb-small-icon")
                                                           : QStringLiteral(":/ndb-icon"));
    case AVPositioned::VOR: {
        const AVNavRecord* vor = asNavRecord(pos);
        // VORTAC is asked before DME, because a station that answers yes to both has to get the
        // VORTAC icon.
        if (vor && vor->isVORTAC())
            return resourceIcon(QStringLiteral(":/vortac-icon"));
        if (vor && vor->hasDME())
            return resourceIcon(QStringLiteral(":/vor-dme-icon"));
        return resourceIcon(QStringLiteral(":/vor-icon"));
    }
    default: return {};
    }
}

// The first match decides: a closed airport, then one without a hard runway of 1500 ft, both from
// resources. If the caller asks for drawn icons, a hard runway of 8500 ft earns a small plan of
// the runways. What remains gets a disc, coloured by whether there is a tower, with a bar along
// the longest runway.
QPixmap BaseDiagram::pixmapForAirport(const AVAirport& airport, PixmapOptions options)
{
    if (airport.isClosed())
        return resourceIcon(QStringLiteral(":/airport-closed-icon"));
    if (!airport.hasHardRunwayOfLengthFt(1500))
        return resourceIcon(airport.hasTower() ? QStringLiteral(":/airport-tower-icon")
                                               : QStringLiteral(":/airport-icon"));

    if (options.testFlag(DrawnAirportIcon) && airport.hasHardRunwayOfLengthFt(8500)) {
        QPixmap pixmap(96, 96);
        pixmap.setDevicePixelRatio(2);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing, true);
        // The pixmap is 48 logical units across. The margin of 4 is half the blue pen's width,
        // which makes room for the stroke's edges and caps.
        const QVector<QLineF> lines = runwaySegmentsFitted(airport, QRectF(QRect(0, 0, 48, 48).adjusted(4, 4, -4, -4)));
        p.setPen(solidPen(kAirportBlue, 8, false));
        p.drawLines(lines);
        p.setPen(solidPen(Qt::white, 2, false));
        p.drawLines(lines);
        return pixmap;
    }

    QPixmap pixmap(50, 50);
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(Qt::NoPen);
    p.setBrush(airport.hasTower() ? kAirportBlue : kNdbPurple);
    p.drawEllipse(QPointF(13, 13), 10, 10);
    p.setPen(solidPen(Qt::white, 2, false));
    p.translate(13, 13);
    const AVRunwayRef longest = airport.longestRunway();
    // Qt turns clockwise for positive angles with y pointing down, as a compass does, so the
    // upright bar turned by a heading of 90 lies east-west.
    p.rotate(longest.valid() ? longest->heading() : 0.0);
    p.drawLine(QPointF(0, -8), QPointF(0, 8));
    return pixmap;
}

// One line for each strip of tarmac: leaving out the reciprocals keeps 09 and 27 from drawing the
// same line twice. The points are plane metres about the given centre, so lines made for different
// centres cannot be mixed.
QVector<QLineF> BaseDiagram::runwaySegments(const AVAirport& airport, const KSGeod& centre)
{
    QVector<QLineF> lines;
    for (const AVRunwayRef& runway : airport.getRunwaysWithoutReciprocals())
        lines.append(QLineF(geodToPlane(runway->geod(), centre), geodToPlane(runway->endPosition(), centre)));
    return lines;
}

QVector<QLineF> BaseDiagram::runwaySegmentsFitted(const AVAirport& airport, const QRectF& rect)
{
    QVector<QLineF> lines = runwaySegments(airport, airport.geod());
    QRectF b;
    for (const QLineF& line : lines) {
        growRect(b, line.p1());
        growRect(b, line.p2());
    }
    // No runways, or only ones without length, leave nothing to scale by, and the caller gets no
    // lines.
    if (b.width() <= 0.0 && b.height() <= 0.0)
        return {};
    // A runway due north-south or east-west has no extent across: the other axis scales.
    const double sx = b.width() > 0.0 ? rect.width() / b.width() : HUGE_VAL;
    const double sy = b.height() > 0.0 ? rect.height() / b.height() : HUGE_VAL;
    // The smaller scale fits both axes and keeps the runways' angles. Runways spanning 3000 by
    // 1500 m in a 40 by 40 rectangle are scaled by 40 / 3000 and cover 40 by 20.
    const double s = std::min(sx, sy);
    QTransform t;
    // Qt applies the last call first: a point is moved so that the bounds start at 0, then scaled,
    // then moved into the rectangle.
    t.translate(rect.left(), rect.top());
    t.scale(s, s);
    t.translate(-b.left(), -b.top());
    for (QLineF& line : lines)
        line = t.map(line);
    return lines;
}

// A line running left or up gives a rectangle of negative width or height, which united() sorts
// out, so the direction of a runway does not matter. No lines give a null rectangle.
QRect BaseDiagram::segmentsBoundingRect(const QVector<QLineF>& lines)
{
    QRect r;
    for (const QLineF& line : lines)
        r = r.united(QRectF(line.p1(), line.p2()).toRect());
    return r;
}
