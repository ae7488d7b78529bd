#pragma once
// The airport page's map: one airport of the navigation database drawn as a plan (pavements,
// taxiways, runways labelled at both ends with their localizer feathers, parking positions as
// labelled arrows, helipads as circled "H" marks), the chosen start object highlighted, and on
// final approach the extended approach line with the aircraft at its end.
//
// A release of the pointer picks the helipad, runway end or parking under it (helipads before
// runways before parkings; the half of a strip nearer an end picks the runway starting there)
// and announces it with `clicked`; a release that ends a drag (a pan of the map) picks nothing.
// The item leaves its own selection to the page.
//
// All geometry is projected once, when the airport is taken. A row id without an object, or a
// cache that cannot load it, gives an empty diagram; painting never throws. GUI thread only.
#include "src/Launcher/location/base_diagram.hpp"
#include "src/Launcher/location/units.hpp"

#include "src/Airports/groundnetwork.hpp"
#include "src/Airports/runways.hpp"

#include <QPainterPath>
#include <QVector>

#include <vector>

class QmlPositioned;

class AirportDiagram : public BaseDiagram
{
    Q_OBJECT
    Q_PROPERTY(QmlPositioned* selection READ selection WRITE setSelection NOTIFY selectionChanged)
    Q_PROPERTY(qlonglong airport READ airport WRITE setAirport NOTIFY airportChanged)
    Q_PROPERTY(bool approachExtensionEnabled READ approachExtensionEnabled WRITE setApproachExtensionEnabled NOTIFY
                   approachExtensionChanged)
    Q_PROPERTY(QuantityValue approachExtension READ approachExtension WRITE setApproachExtension NOTIFY
                   approachExtensionChanged)
public:
    explicit AirportDiagram(QQuickItem* parent = nullptr);
    ~AirportDiagram() override;

    // A new wrapper without parent (owned by the reader, or by the QML engine when read from
    // QML), null when nothing is selected.
    QmlPositioned* selection() const;
    void setSelection(QmlPositioned* pos);
    qlonglong airport() const;
    // -1 (or any id that is not an airport, heliport or seaport) shows no airport.
    void setAirport(qlonglong id);
    bool approachExtensionEnabled() const { return m_approachExtensionEnabled; }
    void setApproachExtensionEnabled(bool on);
    QuantityValue approachExtension() const { return m_approachExtension; }
    void setApproachExtension(const QuantityValue& length);

    // Shows the airport (or none, for an empty reference).
    void rebuildFromAirport(const KSSharedPtr<AVAirport>& airport);
    // The same with pavement outlines of the caller's (the airport's own are not read).
    void rebuildFromAirport(const KSSharedPtr<AVAirport>& airport, const std::vector<KSSharedPtr<AVPavement>>& pavements);

Q_SIGNALS:
    void clicked(QmlPositioned* pos);
    void selectionChanged();
    void airportChanged();
    void approachExtensionChanged();

protected:
    struct RunwayMark {
        QPointF start;
        QPointF end;
        int width = 0;
        AVRunwayRef runway;
    };
    struct TaxiwayMark {
        QPointF start;
        QPointF end;
        int width = 0;
    };
    struct ParkingMark {
        QPointF position;
        AVParkingRef parking;
    };
    struct HelipadMark {
        QPointF position;
        KSSharedPtr<AVHelipad> helipad;
    };

    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintOverlay(QPainter* painter) override;
    void collectBounds() override;

    // The object under an item-space point, or empty.
    AVPositionedRef pickAt(const QPointF& itemPos) const;
    QPainterPath helipadHitShape(const HelipadMark& mark, const QTransform& view) const;
    QPainterPath runwayHitShape(const RunwayMark& mark, const QTransform& view, double minWidth) const;
    QPainterPath parkingHitShape(const ParkingMark& mark, const QTransform& view) const;
    static double pixelLengthInPlane(const QTransform& t);

    // The start of the approach extension before the selected runway (its start when off).
    double approachExtensionMetres() const;

    KSSharedPtr<AVAirport> m_airport;
    QVector<RunwayMark> m_runways;
    QVector<TaxiwayMark> m_taxiways;
    QVector<QPainterPath> m_pavements;
    QVector<ParkingMark> m_parkings;
    QVector<HelipadMark> m_helipads;
    QPainterPath m_parkingIconLeft;
    QPainterPath m_parkingIconRight;
    QuantityValue m_approachExtension;
    bool m_approachExtensionEnabled = false;
    QPainterPath m_helipadIcon;
    QPainterPath m_helipadHitCircle;
    AVPositionedRef m_selection;
    // Where the button went down, and whether the pointer has since moved far enough to pan.
    QPointF m_pressPos;
    bool m_dragged = false;

private:
    void appendRunway(const AVRunwayRef& runway);
    void appendParking(const AVParkingRef& parking);
    void appendHelipad(const KSSharedPtr<AVHelipad>& helipad);
    void rebuildTaxiways();
    void rebuildPavements(const std::vector<KSSharedPtr<AVPavement>>& pavements);
    void paintHelipadMarks(QPainter* painter);
    void paintParkingMarks(QPainter* painter);
    void paintParkingMark(QPainter* painter, const ParkingMark& mark, bool selected);
    const ParkingMark* parkingMarkFor(const AVParkingRef& parking) const;
    void paintLocalizerFeather(QPainter* painter, const AVRunwayRef& runway);
};
