#pragma once
// The common base of the launcher's map items (airport, carrier, navaid and route diagrams):
// a painted Qt Quick item that draws a small north-up map about one geodetic centre.
//
// It owns the projection (azimuthal equidistant about `m_mapCentre`, plane metres with x east
// and y south), the content bounds a subclass collects in `collectBounds`, the fit of those
// bounds into the item, the user's drag-pan and wheel zoom, and the order of every paint: dark
// background, geography (coastlines, urban areas, rivers, lakes from the polyline index), the
// navaid layer (airports, fixes, NDBs and VORs with their labels and the high-level airways)
// and last the subclass's `paintOverlay`, which draws in plane metres under the world
// transform the base leaves set.
//
// Geometry is drawn in plane coordinates under one world transform with cosmetic pens, so
// widths stay in pixels at every zoom. The geography and navaid queries cover the circle about
// the view centre that reaches the farther of two opposite corners.
//
// A row that the navigation cache cannot load (or a cache that is not open) draws nothing and
// is logged; painting never throws. GUI thread only (event handlers, setters and paint are
// never concurrent).
#include "keelson/math/geod.hpp"
#include "src/Navaids/positioned.hpp"

#include <QFont>
#include <QHash>
#include <QLineF>
#include <QPixmap>
#include <QPointF>
#include <QQuickPaintedItem>
#include <QRect>
#include <QRectF>
#include <QTransform>
#include <QVector>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

class AVAirport;

class BaseDiagram : public QQuickPaintedItem
{
    Q_OBJECT
public:
    // Where a label sits beside its icon; tried in this order after the previous paint's place.
    enum LabelPosition {
        RightOf = 0,
        Above = 1,
        Below = 2,
        LeftOf = 3,
        AboveRight = 4,
        BelowRight = 5,
        BelowLeft = 6,
        AboveLeft = 7,
    };

    enum PixmapOption {
        NoPixmapOptions = 0,
        SmallNdbIcon = 1,
        DrawnAirportIcon = 2, // a runway plan for the big airports
    };
    Q_DECLARE_FLAGS(PixmapOptions, PixmapOption)

    // What the navaid layer shows: fixes, NDBs, VORs and airports, without the fixes whose
    // idents are coordinates ("ABC12": digits as their 4th and 5th characters).
    class MapFilter : public AVPositioned::TypeFilter
    {
    public:
        MapFilter();
        bool pass(AVPositioned* pos) const override;
    };

    static constexpr double kMinScale = 0.002;
    static constexpr double kMaxScale = 2.0;

    explicit BaseDiagram(QQuickItem* parent = nullptr);
    ~BaseDiagram() override;

    // Back to the fitted view: auto-fit on, scale 1, no pan.
    Q_INVOKABLE void resetZoom();

    void paint(QPainter* painter) override;

    // The icon of an object (a null pixmap for a type without one); used by the search lists.
    static QPixmap pixmapForPositioned(const AVPositionedRef& pos, PixmapOptions options);
    static QPixmap pixmapForAirport(const AVAirport& airport, PixmapOptions options);
    // Each physical runway once, start to end, in plane metres about `centre`.
    static QVector<QLineF> runwaySegments(const AVAirport& airport, const KSGeod& centre);
    // The same plan scaled into `rect`, aspect kept, anchored at its top-left corner.
    static QVector<QLineF> runwaySegmentsFitted(const AVAirport& airport, const QRectF& rect);
    static QRect segmentsBoundingRect(const QVector<QLineF>& lines);

    double pixelsPerMetre() const { return m_pixelsPerMetre; }
    QRectF contentBounds() const { return m_contentBounds; }
    bool isAutoFit() const { return m_autoFit; }
    QPointF panOffset() const { return m_pan; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

    // Called last in every paint; the painter maps plane metres to device pixels.
    virtual void paintOverlay(QPainter* painter);
    // Calls growBounds for everything that must be visible.
    virtual void collectBounds();

    QPointF geodToPlane(const KSGeod& geod) const;
    static QPointF geodToPlane(const KSGeod& geod, const KSGeod& centre);
    static KSGeod planeToGeod(const QPointF& plane, const KSGeod& centre);

    // Extends the bounds by the point, or by a square of half-side `margin` about it. A point
    // more than 100 km from the bounds' centre is dropped with a warning.
    void growBounds(const QPointF& point, double margin = 0.0);
    static void growRect(QRectF& rect, const QPointF& point);
    // Collects the bounds again; `refit` also returns to the fitted view.
    void refreshBounds(bool refit);
    QTransform viewTransform() const;

    void drawAircraftSymbol(QPainter* painter, const KSGeod& geod, int headingDeg);
    void drawCarrierSymbol(QPainter* painter, const KSGeod& geod, int headingDeg);

    // Objects the navaid layer never draws (the airport diagram's own airport).
    void hidePositioned(const AVPositionedRef& pos);
    void clearHiddenPositioned();

    // ---- The navaid layer ----------------------------------------------------------------
    void drawNavLayer(QPainter* painter);
    void drawHighAirways(QPainter* painter, const AVPositionedList& navaids);
    void drawPositioned(QPainter* painter, const AVPositionedRef& pos);
    QRect placeLabel(qint64 guid, const QRect& anchor, const QSize& size, int& textFlags);
    bool labelRectFree(const QRect& rect) const;
    // m_takenRects changes only through these, which keep its cell index in step.
    void takeRect(const QRect& rect);
    void clearTakenRects(int reserve = 0);
    QRect labelPositioned(const QRect& anchor, const QSize& size, LabelPosition position) const;
    QPointF cachedPlanePos(const AVPositionedRef& pos);
    QPointF cachedPlanePos(qint64 guid);
    // An airport's tidy name, any other object's ident; NDBs add their kHz, VORs their MHz.
    static QString labelText(const AVPositionedRef& pos);

    KSGeod m_mapCentre = KSGeod::fromRad(0.0, 0.0);
    double m_pixelsPerMetre = 1.0;
    QRectF m_contentBounds;
    bool m_autoFit = true;
    QPointF m_pan;
    QPointF m_lastPointer;
    int m_wheelRemainder = 0;
    QTransform m_deviceXform;
    QTransform m_viewXform;
    QVector<AVPositionedRef> m_hidden;
    QHash<qint64, int> m_labelSlots;
    QVector<QRect> m_takenRects;
    QHash<qint64, QPointF> m_planeCache;

private:
    // The taken rectangles by the 32-pixel cells they touch, so that a label's test looks at
    // its neighbours only: a map shows thousands of icons and labels.
    QHash<qint64, QVector<int>> m_takenCells;
    // The high-level airway edges of each navaid, for the database they were read from.
    QHash<qint64, std::vector<std::pair<int, qint64>>> m_airwayEdges;
    uint64_t m_airwayGeneration = 0;
    // Each label text laid out once in the font it was measured in: its size, and its lines
    // shaped and placed as QPainter::drawText would, so that a paint only draws their glyphs.
    struct LabelLayout;
    QHash<QString, std::shared_ptr<const LabelLayout>> m_labelLayouts;
    QFont m_labelFont;
    const LabelLayout& labelLayout(QPainter* painter, const QString& text);

    // The view's centre position and the range (nm) reaching its farther corner.
    void visibleArea(KSGeod& centre, double& rangeNm) const;
    void paintGeography(QPainter* painter);
    void drawSymbol(QPainter* painter, const KSGeod& geod, int headingDeg, const QString& resource);
};

Q_DECLARE_OPERATORS_FOR_FLAGS(BaseDiagram::PixmapOptions)
