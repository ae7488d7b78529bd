#pragma once
// The launcher's one flat list of aircraft: first the principals of the local aircraft cache
// (in hand-over order), then every package of every catalogue of the package root, installed
// or not, in the root's order. Each row keeps the variant the user chose; everything else is
// computed on each data() call from the cache record or the package.
//
// Aircraft URIs name a row and a variant: the file URL of a local "-set.xml", or
// "package:<catalogue>.<package or variant id>".
//
// The local block follows the cache's notices only (a model made after a scan shows the
// cache's rows at its next addedItems); the package block follows the root through a
// package delegate. GUI thread only: the cache's notices and the root's delegate calls
// arrive there. Nothing here throws to the pages: bad variant indices and unknown ids give
// invalid values. The package role's value type is declared in package_ref.hpp.

// The property tree names a member "slots": its headers come before any Qt header.
#include "keelson/package/package_types.hpp"

#include "src/Launcher/aircraft/local_aircraft_cache.hpp"

#include <QAbstractListModel>
#include <QUrl>
#include <QVector>

#include <memory>
#include <vector>

/// The aircraft status of a catalogue package against this build (an AircraftStatus).
QVariant packageCompatibilityStatus(const keelson::pkg::PackageRef& package);
/// The same against the version text `programVersion` (tests).
QVariant packageCompatibilityStatus(const keelson::pkg::PackageRef& package, const std::string& programVersion);

class AircraftItemModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int installedAircraftCount READ installedAircraftCount NOTIFY installedAircraftCountChanged)
public:
    enum Roles {
        TitleRole = Qt::DisplayRole,
        ToolTipRole = Qt::ToolTipRole,
        SetFilePathRole = Qt::UserRole + 1,  // 257
        AuthorsRole = 258,
        ActiveVariantRole = 259,
        VariantCountRole = 260,
        PackageIdRole = 262,
        PackageStatusRole = 263,
        DescriptionRole = 265,
        HasRatingsRole = 266,
        InstallPercentRole = 267,
        PackageSizeRole = 268,
        DownloadedBytesRole = 269,
        UriRole = 270,
        HelicopterRole = 272,
        SeaplaneRole = 273,
        PackageRefRole = 275,
        FavouriteRole = 276,
        PrimaryUriRole = 277,
        AircraftStatusRole = 278,
        RequiredVersionRole = 279,
        RatingFDMRole = 356,
        RatingSystemsRole = 357,
        RatingCockpitRole = 358,
        RatingExteriorRole = 359,
        VariantNameRole = 456,  // + k: the name of variant k (0 the principal)
    };

    explicit AircraftItemModel(QObject* parent = nullptr);
    ~AircraftItemModel() override;

    /// Follows `root` (null: no package rows). The old root's delegate is removed first.
    void setPackageRoot(const keelson::pkg::RootRef& root);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    /// Roles ActiveVariantRole (true) and FavouriteRole (stored, but answers false).
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    QHash<int, QByteArray> roleNames() const override;

    /// The row of the aircraft or variant, or an invalid index.
    QModelIndex indexOfAircraftURI(const QUrl& uri) const;
    /// The name of the aircraft or variant, or an empty text.
    QString nameForAircraftURI(const QUrl& uri) const;
    /// Makes the URI's variant the active variant of its row.
    void selectVariantForAircraftURI(const QUrl& uri);
    /// Local rows plus the installed packages of the root's catalogues.
    int installedAircraftCount() const;

    /// Rows of the local block (the model's own count, which follows the cache's notices).
    int localRowCount() const { return m_localCount; }

Q_SIGNALS:
    void aircraftInstallFailed(QModelIndex index, QString errorMessage);
    void aircraftInstallCompleted(QModelIndex index);
    void contentsChanged();
    void installedAircraftCountChanged();

private Q_SLOTS:
    void onScanStarted();
    void onScanAddedItems(int count);
    void onLocalCacheCleared();
    void onFavouriteChanged(const QUrl& uri);

private:
    class PackageDelegate;
    friend class PackageDelegate;

    QVariant dataFromRecord(const AircraftRecordPtr& principal, uint32_t variant, int role) const;
    QVariant dataFromPackage(const keelson::pkg::PackageRef& package, uint32_t variant, int role) const;
    QVariant packageStatus(const keelson::pkg::PackageRef& package) const;
    void refreshPackages();
    void removeLocalRows();
    /// The row of the package's first place in the package list; invalid when it has none.
    QModelIndex indexForPackage(const keelson::pkg::PackageRef& package) const;
    int packageRow(const keelson::pkg::PackageRef& package) const;
    keelson::pkg::PackageRef packageForUri(const QUrl& uri) const;
    void installFailed(const QModelIndex& index, keelson::pkg::Status status);

    std::unique_ptr<PackageDelegate> m_delegate;
    QVector<uint32_t> m_activeVariants;
    keelson::pkg::RootRef m_packageRoot;
    std::vector<keelson::pkg::PackageRef> m_packages;
    int32_t m_localCount = 0;
};
