#pragma once
// LauncherPackageDelegate: the launcher's own observer of the package root. It turns two
// kinds of catalogue refresh results into notifications over the launcher window: a
// catalogue that failed to download or validate ("catalog-refresh-failed"), and one that
// replaced an older catalogue made for another release ("did-migrate-official-catalog-to-"
// with the official catalogue's id, "did-migrate-catalog-to-" with its own id otherwise).
// A migration is announced once per catalogue; every failed refresh is.
//
// The main window makes one, published to the pages as "_packages". The address a notice
// carries has no password or query: the box shows it.
//
// Threads: GUI thread only; the root calls it while the launcher pumps the HTTP client.

#include "keelson/package/delegate.hpp"

#include <QObject>

#include <set>
#include <string>

class LauncherPackageDelegate : public QObject, public pkg::Delegate
{
    Q_OBJECT
public:
    explicit LauncherPackageDelegate(QObject* parent);
    ~LauncherPackageDelegate() override;

    void catalogRefreshed(pkg::CatalogRef catalog, pkg::Status status) override;
    void installStarted(pkg::InstallRef) override {}
    void installProgress(pkg::InstallRef, uint64_t, uint64_t) override {}
    void installFinished(pkg::InstallRef, pkg::Status) override {}

Q_SIGNALS:
    void didMigrateOfficialHangarChanged();

private:
    pkg::RootRef _root;
    std::string _defaultCatalogId;
    std::set<pkg::CatalogRef> _announcedMigrations;
};
