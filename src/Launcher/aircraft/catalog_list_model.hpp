#pragma once
// CatalogListModel: the aircraft catalogues ("hangars") of the package root as the Add-ons
// page lists them, enabled and disabled alike, sorted by name. Through it the page adds a
// catalogue by its address and follows that add to success or failure, installs the
// official catalogue, refreshes, switches off and removes catalogues.
//
// The model watches the root through a delegate of its own: a catalogue's status change
// becomes a one-row dataChanged, the root's "nothing refreshing any more" a re-sort (a reset
// only when the rows changed). An official catalogue not found at its configured address is
// moved once to the built-in address of the "http" subsystem.
//
// Only http and https addresses are taken. User names, passwords, queries and fragments of
// an address never reach the log or the crash-report breadcrumbs (HTTP::urlForLog), and
// the page shows addresses without password and query ("displayUrl").
//
// Threads: GUI thread only; the root calls the delegate on it while the launcher pumps the
// HTTP client.

#include "keelson/package/package_types.hpp"

#include <QAbstractListModel>
#include <QUrl>

#include <memory>
#include <vector>

class CatalogListModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(bool isAddingCatalog READ isAddingCatalog NOTIFY isAddingCatalogChanged)
    Q_PROPERTY(CatalogStatus statusOfAddingCatalog READ statusOfAddingCatalog NOTIFY statusOfAddingCatalogChanged)
    Q_PROPERTY(bool hasDefaultCatalogUrl READ hasDefaultCatalogUrl CONSTANT)
public:
    enum CatalogStatus {
        Ok = 0,
        Refreshing = 1,
        NetworkError = 2,
        NotFoundOnServer = 3,
        IncompatibleVersion = 4,
        HTTPForbidden = 5,
        InvalidData = 6,
        UnknownError = 7,
        NoAddInProgress = 8,
    };
    Q_ENUM(CatalogStatus)

    enum Roles {
        UrlRole = Qt::UserRole + 1, // 257
        IdRole,
        PackageCountRole,
        InstallCountRole,
        StatusRole,
        DescriptionRole,
        NameRole,
        IsNewlyAddedRole,
        EnabledRole,
        DisplayUrlRole, // the address as the page shows it
    };

    CatalogListModel(QObject* parent, const pkg::RootRef& root);
    ~CatalogListModel() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QHash<int, QByteArray> roleNames() const override;

    bool isAddingCatalog() const { return bool(_newlyAddedCatalog); }
    CatalogStatus statusOfAddingCatalog() const;
    /// Whether this build or the settings name an official catalogue to install.
    bool hasDefaultCatalogUrl() const;

    static CatalogStatus translateStatus(pkg::Status status);
    /// An address the model takes: http or https with a host.
    Q_INVOKABLE static bool isAcceptableUrl(const QUrl& url);
    /// The row of the catalogue at that address, or -1.
    int indexOf(const QUrl& url) const;

    Q_INVOKABLE void removeCatalog(int index);
    Q_INVOKABLE void refreshCatalog(int index);
    Q_INVOKABLE void installDefaultCatalog(bool showAddFeedback);
    Q_INVOKABLE void addCatalogByUrl(const QUrl& url);
    Q_INVOKABLE void finalizeAddCatalog();
    Q_INVOKABLE void abandonAddCatalog();

public Q_SLOTS:
    void resetData();

Q_SIGNALS:
    void isAddingCatalogChanged();
    void statusOfAddingCatalogChanged();
    void catalogsChanged();

private:
    class CatalogDelegate;
    friend class CatalogDelegate;
    void onCatalogStatusChanged(const pkg::CatalogRef& catalog);
    int rowOf(const pkg::CatalogRef& catalog) const;
    QString statusText(pkg::Status status) const;

    pkg::RootRef _packageRoot;
    std::vector<pkg::CatalogRef> _catalogs;
    pkg::CatalogRef _newlyAddedCatalog;
    std::unique_ptr<CatalogDelegate> _delegate;
};
