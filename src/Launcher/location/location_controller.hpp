#pragma once
// LocationController: the start location the user picks in the launcher, with its options.
//
// The base is exactly one of: nothing; an airport, heliport or seaport (with a runway,
// helipad or parking of its own, the active runway or any free parking); a navaid, fix or
// other navigation object; a carrier from the AI scenarios (on a deck spot, or in the air
// on final to its landing aid or abeam of it); a free latitude and longitude. With it go a
// position offset, an altitude, an airspeed and a heading (each with its own switch), the
// distance on final and whether to tune the first navigation radio.
//
// It is the one source of the launch arguments (onCollectConfig, on the launch
// configuration's `collect`), of the saved location map ("current-location" of a launch
// configuration and the entries of the recent-locations list), of the search history
// ("recent-locations") and of the description text the pages show.
//
// Errors: nothing throws to the pages. A runway, helipad or parking that is not the chosen
// airport's is refused with a warning; a saved location that no longer resolves (an unknown
// row id or runway) is cleared with "Errors restoring saved location, clearing"; a location
// that did not resolve hands no option over.
//
// Threads: GUI thread only.
#include "src/Launcher/location/carriers_model.hpp"
#include "src/Launcher/location/positioned.hpp"
#include "src/Launcher/location/units.hpp"

#include "keelson/math/geod.hpp"
#include "src/Navaids/positioned.hpp"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>
#include <vector>

class AVAirport;
class LaunchConfig;
class NavaidSearchModel;

/// Registers the stream forms of the values saved locations hold (QuantityValue); call it
/// before a settings file or launch configuration holding one is read.
void registerLocationStreamTypes();

class LocationController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString description READ description NOTIFY descriptionChanged)
    Q_PROPERTY(NavaidSearchModel* searchModel READ searchModel CONSTANT)
    Q_PROPERTY(CarriersLocationModel* carriersModel READ carriersModel CONSTANT)
    Q_PROPERTY(QList<QObject*> airportRunways READ airportRunways NOTIFY baseLocationChanged)
    Q_PROPERTY(QList<QObject*> airportParkings READ airportParkings NOTIFY baseLocationChanged)
    Q_PROPERTY(QList<QObject*> airportHelipads READ airportHelipads NOTIFY baseLocationChanged)
    Q_PROPERTY(bool offsetEnabled READ offsetEnabled WRITE setOffsetEnabled NOTIFY offsetChanged)
    Q_PROPERTY(QuantityValue offsetRadial READ offsetRadial WRITE setOffsetRadial NOTIFY offsetChanged)
    Q_PROPERTY(QuantityValue offsetDistance READ offsetDistance WRITE setOffsetDistance NOTIFY offsetChanged)
    Q_PROPERTY(bool headingEnabled READ headingEnabled WRITE setHeadingEnabled NOTIFY configChanged)
    Q_PROPERTY(bool speedEnabled READ speedEnabled WRITE setSpeedEnabled NOTIFY configChanged)
    Q_PROPERTY(bool altitudeEnabled READ altitudeEnabled WRITE setAltitudeEnabled NOTIFY configChanged)
    Q_PROPERTY(QuantityValue heading READ heading WRITE setHeading NOTIFY configChanged)
    Q_PROPERTY(QuantityValue altitude READ altitude WRITE setAltitude NOTIFY configChanged)
    Q_PROPERTY(QuantityValue airspeed READ airspeed WRITE setAirspeed NOTIFY configChanged)
    Q_PROPERTY(bool onFinal READ onFinal WRITE setOnFinal NOTIFY configChanged)
    Q_PROPERTY(bool isAirportLocation READ isAirportLocation NOTIFY baseLocationChanged)
    Q_PROPERTY(bool useActiveRunway READ useActiveRunway WRITE setUseActiveRunway NOTIFY configChanged)
    Q_PROPERTY(bool useAvailableParking READ useAvailableParking WRITE setUseAvailableParking NOTIFY configChanged)
    Q_PROPERTY(bool tuneNAV1 READ tuneNAV1 WRITE setTuneNAV1 NOTIFY configChanged)
    Q_PROPERTY(QmlGeod baseGeod READ baseGeod WRITE setBaseGeod NOTIFY baseLocationChanged)
    Q_PROPERTY(QmlPositioned* base READ baseObject CONSTANT)
    Q_PROPERTY(QmlPositioned* detail READ detailObject CONSTANT)
    Q_PROPERTY(bool isBaseLatLon READ isBaseLatLon NOTIFY baseLocationChanged)
    Q_PROPERTY(bool isCarrier READ isCarrier NOTIFY baseLocationChanged)
    Q_PROPERTY(QString carrier READ carrier WRITE setCarrier NOTIFY baseLocationChanged)
    Q_PROPERTY(QStringList carrierParkings READ carrierParkings NOTIFY baseLocationChanged)
    Q_PROPERTY(bool useCarrierFLOLS READ useCarrierFLOLS WRITE setUseCarrierFLOLS NOTIFY configChanged)
    Q_PROPERTY(QString carrierParking READ carrierParking WRITE setCarrierParking NOTIFY configChanged)
    Q_PROPERTY(bool abeam READ abeam WRITE setAbeam NOTIFY configChanged)
    Q_PROPERTY(bool skipFromArgs READ skipFromArgs WRITE setSkipFromArgs NOTIFY skipFromArgsChanged)

public:
    explicit LocationController(QObject* parent = nullptr);
    ~LocationController() override;

    /// Connects collect, save and restore of the configuration (once).
    void attachLaunchConfig(LaunchConfig* config);

    QString description() const;
    NavaidSearchModel* searchModel() const { return m_searchModel; }
    CarriersLocationModel* carriersModel() const { return m_carriersModel; }
    QList<QObject*> airportRunways() const;
    QList<QObject*> airportParkings() const;
    QList<QObject*> airportHelipads() const;

    bool offsetEnabled() const { return m_offsetEnabled; }
    QuantityValue offsetRadial() const { return m_offsetRadial; }
    QuantityValue offsetDistance() const { return m_offsetDistance; }
    bool headingEnabled() const { return m_headingEnabled; }
    bool speedEnabled() const { return m_speedEnabled; }
    bool altitudeEnabled() const { return m_altitudeEnabled; }
    QuantityValue heading() const { return m_heading; }
    QuantityValue altitude() const { return m_altitude; }
    QuantityValue airspeed() const { return m_airspeed; }
    bool onFinal() const { return m_onFinal; }
    bool isAirportLocation() const { return m_airport.valid(); }
    bool useActiveRunway() const { return m_useActiveRunway; }
    bool useAvailableParking() const { return m_useAvailableParking; }
    bool tuneNAV1() const { return m_tuneNAV1; }
    QmlGeod baseGeod() const;
    QmlPositioned* baseObject() const { return m_baseObject; }
    QmlPositioned* detailObject() const { return m_detailObject; }
    bool isBaseLatLon() const { return m_locationIsLatLon; }
    bool isCarrier() const { return m_locationIsCarrier; }
    QString carrier() const { return m_carrierName; }
    QStringList carrierParkings() const { return m_carrierParkings; }
    bool useCarrierFLOLS() const { return m_useCarrierFLOLS; }
    QString carrierParking() const { return m_locationIsCarrier ? m_carrierParking : QString(); }
    bool abeam() const { return m_abeam; }
    /// The user's extra arguments (Settings) or the program's own command line give the start.
    bool skipFromArgs() const { return m_skipFromArgs || m_locationOnCommandLine; }

    void setHeadingEnabled(bool b);
    void setSpeedEnabled(bool b);
    void setAltitudeEnabled(bool b);
    void setHeading(const QuantityValue& q);
    void setAltitude(const QuantityValue& q);
    void setAirspeed(const QuantityValue& q);
    void setUseActiveRunway(bool b);
    void setBaseGeod(const QmlGeod& g);
    void setCarrier(const QString& name);
    void setCarrierParking(const QString& name);
    void setSkipFromArgs(bool b);
    /// The program's command line names a start location: the page's choice is not used,
    /// whatever the extra arguments say.
    void setLocationOnCommandLine(bool b);

    Q_INVOKABLE void setBaseLocation(QmlPositioned* pos);
    Q_INVOKABLE void setDetailLocation(QmlPositioned* pos);
    /// Adds the object to the search history ("recent-locations", written at once).
    Q_INVOKABLE void addToRecent(QmlPositioned* pos);
    /// The default airport, the tutorial airport, then the search history without them.
    Q_INVOKABLE void showHistoryInSearchModel();
    Q_INVOKABLE QmlGeod parseStringAsGeod(const QString& text) const;
    /// The airport, heliport or seaport with that ident for the page's ident field; null
    /// (owned by the page) when there is none.
    Q_INVOKABLE QmlPositioned* findAirport(const QString& ident) const;

    void resetLocation();
    bool isAirborneStart() const;
    bool isParkingStart() const;

    /// The saved-location map of the current choice; no side effects.
    QVariantMap saveToMap() const;
    /// Replaces the whole choice with the map's.
    void restoreFromMap(const QVariantMap& map);
    /// Writes the start location with its altitude, speed, heading, offset and radio into
    /// "/sim/presets" (the launcher inside a flight), after clearing what a previous start
    /// left there.
    void writeStartPresets() const;
    /// Replaces the search history with the one in "recent-locations".
    void restoreRecents();
    /// What showHistoryInSearchModel shows, in order.
    std::vector<KSSharedPtr<AVPositioned>> historyForSearch() const;
    const std::vector<KSSharedPtr<AVPositioned>>& recentLocations() const { return m_recentLocations; }

public Q_SLOTS:
    void setOffsetRadial(const QuantityValue& q);
    void setOffsetDistance(const QuantityValue& q);
    void setOffsetEnabled(bool b);
    void setOnFinal(bool b);
    void setTuneNAV1(bool b);
    void setUseAvailableParking(bool b);
    void setUseCarrierFLOLS(bool b);
    void setAbeam(bool b);

Q_SIGNALS:
    void descriptionChanged();
    void offsetChanged();
    void baseLocationChanged();
    void configChanged();
    void skipFromArgsChanged();

private Q_SLOTS:
    void onCollectConfig();
    void onRestoreCurrentLocation();
    void onSaveCurrentLocation();

private:
    QString compassPointFromHeading(int heading) const;
    bool detailBelongsToAirport(const KSSharedPtr<AVPositioned>& detail) const;
    void restoreFromMapUnchecked(const QVariantMap& map);

    // The launch argument steps, each appending only.
    void applyPositionOffset();
    void applyAltitude();
    void applyAirspeed();
    void applyFinalApproach();
    void applyRadioTuning();
    // The same steps for the start presets, writing properties.
    void writeOffsetPresets() const;
    void writeAltitudePreset() const;
    void writeAirspeedPreset() const;
    void writeRadioPresets() const;
    // The chosen altitude above the sea in feet, when one is enabled and its unit known.
    std::optional<double> altitudeFtMsl() const;
    // Elevation (ft) an altitude above ground or above the field is measured from.
    double referenceElevationFt() const;

    NavaidSearchModel* m_searchModel = nullptr;
    CarriersLocationModel* m_carriersModel = nullptr;
    KSSharedPtr<AVPositioned> m_location;
    KSSharedPtr<AVAirport> m_airport;
    KSSharedPtr<AVPositioned> m_detail;
    bool m_locationIsLatLon = false;
    KSGeod m_geodLocation;
    bool m_locationIsCarrier = false;
    QString m_carrierName;
    std::vector<KSSharedPtr<AVPositioned>> m_recentLocations;
    LaunchConfig* m_config = nullptr;
    QmlPositioned* m_detailObject = nullptr;
    QmlPositioned* m_baseObject = nullptr;

    bool m_offsetEnabled = false;
    QuantityValue m_offsetRadial;
    QuantityValue m_offsetDistance;
    QuantityValue m_heading;
    QuantityValue m_altitude;
    QuantityValue m_airspeed;
    const QuantityValue m_defaultAirspeed{Units::Knots, 120};
    const QuantityValue m_defaultAltitude{Units::FeetMSL, 6000};
    const QuantityValue m_defaultHeading{Units::DegreesTrue, 0};
    const QuantityValue m_defaultOffsetDistance{Units::NauticalMiles, 1.0};
    const QuantityValue m_defaultOffsetRadial{Units::DegreesTrue, 90};

    bool m_onFinal = false;
    bool m_useActiveRunway = true;
    bool m_tuneNAV1 = false;
    bool m_useAvailableParking = false;
    bool m_headingEnabled = false;
    bool m_speedEnabled = false;
    bool m_altitudeEnabled = false;
    bool m_skipFromArgs = false;
    bool m_locationOnCommandLine = false;
    bool m_abeam = false;
    bool m_useCarrierFLOLS = false;
    QString m_carrierParking;
    QStringList m_carrierParkings;
};
