// The property tree names a member "slots": its headers come before any Qt header.
#include "src/Main/globals.hpp"
#include "src/Network/http_client.hpp"
#include "keelson/package/catalog.hpp"
#include "keelson/package/root.hpp"

#include "src/Launcher/launcher_package_delegate.hpp"

#include "src/Launcher/launcher_notifications.hpp"

#include <QJSEngine>
#include <QUrl>

namespace {

QString fromUtf8(const std::string& text) { return QString::fromUtf8(text.data(), int(text.size())); }

} // namespace

LauncherPackageDelegate::LauncherPackageDelegate(QObject* parent)
    : QObject(parent), _root(theGlobalState ? theGlobalState->getPackageRoot() : pkg::RootRef())
{
    // Without global state the root is empty: nothing is registered here, and the destructor has
    // nothing to undo.
    if (_root)
        _root->addDelegate(this);
    // The official catalogue's id is a property: no running "http" subsystem is needed.
    _defaultCatalogId = AVHTTPClient().defaultCatalogId();
}

// The root is given a plain pointer to this object, so it must be withdrawn before the object goes
// away.
LauncherPackageDelegate::~LauncherPackageDelegate()
{
    if (_root)
        _root->removeDelegate(this);
}

// The argument object has to be created by the QML engine, so without a controller or its engine
// the result is dropped.
void LauncherPackageDelegate::catalogRefreshed(pkg::CatalogRef catalog, pkg::Status status)
{
    LauncherNotificationsController* notifications = LauncherNotificationsController::instance();
    if (!catalog || !notifications || !notifications->jsEngine())
        return;
    QJSValue args = notifications->jsEngine()->newObject();
    switch (status) {
    case pkg::DownloadFailure:
    case pkg::ExtractFailure:
    case pkg::FilesystemFailure:
    case pkg::ValidationFailure: {
        // These arguments hold no `persistent-dismiss`, so the controller does not look for a
        // stored dismissal and each failure adds a box.
        const QUrl url(fromUtf8(catalog->url()));
        args.setProperty(QStringLiteral("catalogUri"),
                         url.isEmpty() ? QString() : url.toDisplayString(QUrl::RemovePassword | QUrl::RemoveQuery));
        notifications->postNotification(QStringLiteral("catalog-refresh-failed"),
                                        QUrl(QStringLiteral("qrc:///qml/CatalogRefreshFailedNotification.qml")), args);
        return;
    }
    // A catalogue with no predecessor is an ordinary refresh and returns before the insert, so the
    // set holds only migrated catalogues. For those, insert() reports false from the second time
    // on.
    case pkg::Refreshed:
        // Announced once: later refreshes of the new catalogue are no news.
        if (!catalog->previousCatalog() || !_announcedMigrations.insert(catalog).second)
            return;
        args.setProperty(QStringLiteral("newCatalogName"), fromUtf8(catalog->name()));
        // The official catalogue has its own page and an id built from the default id; any other
        // one puts its own id in the notification's name.
        if (catalog->id() == _defaultCatalogId)
            notifications->postNotification(QStringLiteral("did-migrate-official-catalog-to-") + fromUtf8(_defaultCatalogId),
                                            QUrl(QStringLiteral("qrc:///qml/DidMigrateOfficialCatalogNotification.qml")), args);
        else
            notifications->postNotification(QStringLiteral("did-migrate-catalog-to-") + fromUtf8(catalog->id()),
                                            QUrl(QStringLiteral("qrc:///qml/DidMigrateOtherCatalogNotification.qml")), args);
        return;
    // Other statuses are no news for the user.
    default:
        return;
    }
}
