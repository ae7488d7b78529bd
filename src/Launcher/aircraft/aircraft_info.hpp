#pragma once
// Everything the pages show of one aircraft, named by its URI: a local "-set.xml" file URL
// (found in the local aircraft cache) or "package:<catalogue>.<id>" (found in the package
// root). It follows the chosen variant, reads the set file only when a performance figure,
// the authors or the start states are asked for, and follows installs of its package as an
// observer of the package root. It starts no download itself. A local URI that the cache
// does not hold yet (the scan is still running) is looked up again as the scan hands over.
//
// Texts that come from aircraft files or catalogues and end in the pages' rich-text views
// (the authors) are HTML-escaped; a package's thumbnail and previews are local files only
// inside its install folder; a package not installed shows its catalogue's web previews
// (http and https only). Stale URIs and broken catalogue data give empty values and a
// warning, never an exception to QML. GUI thread only; the package root calls the observer
// there.

#include "src/Launcher/location/units.hpp"

#include <QObject>
#include <QStringList>
#include <QUrl>
#include <QVariantList>

#include <memory>

class StatesModel;

namespace keelson::pkg {
class Package;
class Root;
} // namespace keelson::pkg

class QmlAircraftInfo : public QObject {
    Q_OBJECT
    Q_PROPERTY(QUrl uri READ uri WRITE setUri NOTIFY uriChanged)
    Q_PROPERTY(quint32 variant READ variant WRITE setVariant NOTIFY variantChanged)
    Q_PROPERTY(QVariantList previews READ previews NOTIFY infoChanged)
    Q_PROPERTY(quint32 numVariants READ numVariants NOTIFY infoChanged)
    Q_PROPERTY(QStringList variantNames READ variantNames NOTIFY infoChanged)
    Q_PROPERTY(QString name READ name NOTIFY infoChanged)
    Q_PROPERTY(QString description READ description NOTIFY infoChanged)
    Q_PROPERTY(QString authors READ authors NOTIFY infoChanged)
    Q_PROPERTY(QUrl thumbnail READ thumbnail NOTIFY infoChanged)
    Q_PROPERTY(QVariantList ratings READ ratings NOTIFY infoChanged)
    Q_PROPERTY(QString pathOnDisk READ pathOnDisk NOTIFY infoChanged)
    Q_PROPERTY(QString packageId READ packageId NOTIFY infoChanged)
    Q_PROPERTY(qulonglong packageSize READ packageSize NOTIFY infoChanged)
    Q_PROPERTY(qulonglong downloadedBytes READ downloadedBytes NOTIFY downloadChanged)
    Q_PROPERTY(bool isPackaged READ isPackaged NOTIFY infoChanged)
    Q_PROPERTY(QVariant status READ status NOTIFY infoChanged)
    Q_PROPERTY(QVariant installStatus READ installStatus NOTIFY downloadChanged)
    Q_PROPERTY(QString minimumAVVersion READ minimumAVVersion NOTIFY infoChanged)
    Q_PROPERTY(QUrl homePage READ homePage NOTIFY infoChanged)
    Q_PROPERTY(QUrl supportUrl READ supportUrl NOTIFY infoChanged)
    Q_PROPERTY(QUrl wikipediaUrl READ wikipediaUrl NOTIFY infoChanged)
    Q_PROPERTY(QuantityValue cruiseSpeed READ cruiseSpeed NOTIFY infoChanged)
    Q_PROPERTY(QuantityValue cruiseAltitude READ cruiseAltitude NOTIFY infoChanged)
    Q_PROPERTY(QuantityValue approachSpeed READ approachSpeed NOTIFY infoChanged)
    Q_PROPERTY(QString icaoType READ icaoType NOTIFY infoChanged)
    Q_PROPERTY(bool hasStates READ hasStates NOTIFY infoChanged)
    Q_PROPERTY(StatesModel* statesModel READ statesModel CONSTANT)
    Q_PROPERTY(bool favourite READ favourite WRITE setFavourite NOTIFY favouriteChanged)
public:
    explicit QmlAircraftInfo(QObject* parent = nullptr);
    ~QmlAircraftInfo() override;

    /// The package root new objects observe; by default the simulator's (tests set their own).
    static void setPackageRootForTests(keelson::pkg::Root* root);

    QUrl uri() const;
    quint32 variant() const { return m_variant; }
    QVariantList previews() const;
    quint32 numVariants() const;
    QStringList variantNames() const;
    QString name() const;
    QString description() const;
    QString authors() const;
    QUrl thumbnail() const;
    QVariantList ratings() const;
    QString pathOnDisk() const;
    QString packageId() const;
    qulonglong packageSize() const;
    qulonglong downloadedBytes() const { return m_downloadedBytes; }
    bool isPackaged() const;
    QVariant status() const;
    QVariant installStatus() const;
    QString minimumAVVersion() const;
    QUrl homePage() const;
    QUrl supportUrl() const;
    QUrl wikipediaUrl() const;
    QuantityValue cruiseSpeed() const;
    QuantityValue cruiseAltitude() const;
    QuantityValue approachSpeed() const;
    QString icaoType() const;
    bool hasStates() const;
    StatesModel* statesModel();
    bool favourite() const;

    /// The speed is within what the aircraft can fly: at or below its cruise speed when both
    /// are in the same unit; true when the aircraft gives no figure to compare with.
    Q_INVOKABLE bool isSpeedBelowLimits(QuantityValue speed) const;
    /// The altitude is at or below the aircraft's cruise altitude (same rule).
    Q_INVOKABLE bool isAltitudeBelowLimits(QuantityValue speed) const;
    Q_INVOKABLE bool hasTag(const QString& tag) const;

    bool hasState(const QString& tag) const;
    bool hasExplicitAutoState() const;

public Q_SLOTS:
    void setUri(const QUrl& uri);
    void setVariant(quint32 variant);
    void setFavourite(bool favourite);

Q_SIGNALS:
    void uriChanged();
    void infoChanged();
    void downloadChanged();
    void variantChanged(quint32 variant);
    void favouriteChanged();

private Q_SLOTS:
    void onFavouriteChanged(const QUrl& u);
    void retryValidateLocalProps();

private:
    struct Impl;
    class Delegate;
    friend class Delegate;

    void validateLocalProps() const;
    void ensureStatesLoaded() const;
    void dropCachedProps();

    std::unique_ptr<Impl> d;
    quint32 m_variant = 0;
    qulonglong m_downloadedBytes = 0;
};
