#pragma once
// What the launcher pages hold of the navigation database: `QmlPositioned` wraps one object
// by its row id (an airport, runway, navaid, fix, ...), `QmlGeod` is a position as a plain
// value. A row id with no object leaves the wrapper empty: every property then reads its
// empty value, nothing throws. Objects returned by property reads are new on each read and
// owned by the QML engine. GUI thread only.
#include "keelson/math/geod.hpp"
#include "src/Navaids/positioned.hpp"

#include <QMetaType>
#include <QObject>
#include <QString>
#include <QVariant>

#include <cmath>

class QmlGeod
{
    Q_GADGET
    Q_PROPERTY(double latitudeDeg READ latitudeDeg WRITE setLatitudeDeg)
    Q_PROPERTY(double longitudeDeg READ longitudeDeg WRITE setLongitudeDeg)
    Q_PROPERTY(double latitudeRad READ latitudeRad WRITE setLatitudeRad)
    Q_PROPERTY(double longitudeRad READ longitudeRad WRITE setLongitudeRad)
    Q_PROPERTY(double elevationM READ elevationM WRITE setElevationM)
    Q_PROPERTY(double elevationFt READ elevationFt WRITE setElevationFt)
    Q_PROPERTY(bool valid READ valid)
public:
    enum Format { DecimalDegrees = 0, SignedDecimalDegrees = 1 };
    Q_ENUM(Format)

    QmlGeod() = default;
    explicit QmlGeod(const KSGeod& g) : m_geod(g) {}

    const KSGeod& geod() const { return m_geod; }
    double latitudeDeg() const;
    double longitudeDeg() const;
    double latitudeRad() const { return m_geod.getLatitudeRad(); }
    double longitudeRad() const { return m_geod.getLongitudeRad(); }
    double elevationM() const { return m_geod.getElevationM(); }
    double elevationFt() const;
    bool valid() const { return m_geod.isValid(); }

    void setLatitudeDeg(double v);
    void setLongitudeDeg(double v);
    void setLatitudeRad(double v);
    void setLongitudeRad(double v);
    void setElevationM(double v);
    void setElevationFt(double v);

    Q_INVOKABLE QString toString(Format fmt) const;

private:
    KSGeod m_geod;
};

Q_DECLARE_METATYPE(QmlGeod)

class QmlPositioned : public QObject
{
    Q_OBJECT
    // QML declarations cannot assign a qlonglong: the page sees the row id as a number
    // (exact up to 2^53, far beyond any cache).
    Q_PROPERTY(double guid READ guidNumber WRITE setGuidNumber NOTIFY guidChanged)
    Q_PROPERTY(QString ident READ ident NOTIFY infoChanged)
    Q_PROPERTY(QString name READ name NOTIFY infoChanged)
    Q_PROPERTY(Type type READ type NOTIFY infoChanged)
    Q_PROPERTY(bool valid READ valid NOTIFY infoChanged)
    Q_PROPERTY(QVariant geod READ geod NOTIFY infoChanged)
    Q_PROPERTY(bool isAirportType READ isAirportType NOTIFY infoChanged)
    Q_PROPERTY(bool isRunwayType READ isRunwayType NOTIFY infoChanged)
    Q_PROPERTY(bool isNavaidType READ isNavaidType NOTIFY infoChanged)
    Q_PROPERTY(double navaidFrequencyMHz READ navaidFrequencyMHz NOTIFY infoChanged)
    Q_PROPERTY(double navaidRangeNm READ navaidRangeNm NOTIFY infoChanged)
    Q_PROPERTY(QmlPositioned* colocatedDME READ colocatedDME NOTIFY infoChanged)
    Q_PROPERTY(QmlPositioned* navaidRunway READ navaidRunway NOTIFY infoChanged)
    Q_PROPERTY(QmlPositioned* owningAirport READ owningAirport NOTIFY infoChanged)
    Q_PROPERTY(double runwayHeadingDeg READ runwayHeadingDeg NOTIFY infoChanged)
    Q_PROPERTY(double runwayLengthFt READ runwayLengthFt NOTIFY infoChanged)
    Q_PROPERTY(bool airportHasParkings READ airportHasParkings NOTIFY infoChanged)
public:
    // The navigation database's type codes.
    enum Type {
        Invalid = 0, Airport = 1, Heliport = 2, Seaport = 3, Runway = 4, Helipad = 5, Taxiway = 6,
        Pavement = 7, Waypoint = 8, Fix = 9, NDB = 10, VOR = 11, ILS = 12, Localizer = 13,
        Glideslope = 14, OuterMarker = 15, MiddleMarker = 16, InnerMarker = 17, DME = 18, TACAN = 19,
        MobileTACAN = 20, Tower = 22, Parking = 31, Country = 33, City = 34, Town = 35, Village = 36,
    };
    Q_ENUM(Type)

    explicit QmlPositioned(QObject* parent = nullptr);
    explicit QmlPositioned(KSSharedPtr<AVPositioned> p);

    // Holds the object (or nothing) without a lookup; emits infoChanged only.
    void setInner(KSSharedPtr<AVPositioned> p);
    KSSharedPtr<AVPositioned> inner() const { return m_positioned; }

    qlonglong guid() const;
    double guidNumber() const { return double(guid()); }
    void setGuidNumber(double guid) { setGuid(std::isfinite(guid) && std::abs(guid) < 9e18 ? qlonglong(guid) : 0); }
    QString ident() const;
    QString name() const;
    Type type() const;
    bool valid() const { return m_positioned.valid(); }
    // A QmlGeod of the position; null when empty.
    QVariant geod() const;
    bool isAirportType() const;
    bool isRunwayType() const;
    bool isNavaidType() const;
    // VOR, ILS and the other VHF navaids in MHz; an NDB's frequency in kHz.
    double navaidFrequencyMHz() const;
    double navaidRangeNm() const;
    QmlPositioned* colocatedDME() const;
    QmlPositioned* navaidRunway() const;
    QmlPositioned* owningAirport() const;
    double runwayHeadingDeg() const;
    double runwayLengthFt() const;
    bool airportHasParkings() const;

    Q_INVOKABLE bool equals(QmlPositioned* other) const;

public Q_SLOTS:
    void setGuid(qlonglong guid);

Q_SIGNALS:
    void guidChanged();
    void infoChanged();

private:
    KSSharedPtr<AVPositioned> m_positioned;
};
