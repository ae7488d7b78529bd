/*
 * Fetches a small XML document once the stored day has come and turns it into at most one offer of
 * a newer release. The constructor starts the request; its completion hook queues the body to
 * receivedUpdateXML, which passes the major and then the point release to offer. An offer lives in
 * the status, address and version members until ignoreUpdate stores that version and clears them.
 * The day and the release version come from replaceable function-local statics, so replacements
 * have to be in place before a checker is constructed.
 */
#include "src/Launcher/update_checker.hpp"

#include "src/Launcher/launcher_notifications.hpp"

#include "src/Main/http_service.hpp"
#include "src/Main/option_services.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/misc/strutils.hpp"
#include "keelson/props/props_io.hpp"

#include <QDateTime>
#include <QMetaObject>
#include <QQmlEngine>
#include <QSettings>
#include <QStringList>

#ifndef VANESIM_RELEASE_INFO_URL
#define VANESIM_RELEASE_INFO_URL "https://download.vanesim.org/builds/"
#endif

namespace {

const QString kNextCheck = QStringLiteral("next-update-check");
const QUrl kNotificationSource(QStringLiteral("qrc:///qml/NewVersionNotification.qml"));

std::function<QDate()>& todaySource()
{
    static std::function<QDate()> source = [] { return QDateTime::currentDateTimeUtc().date(); };
    return source;
}

std::string& releaseOverride()
{
    static std::string version;
    return version;
}

// The request header, the document's address and the comparison in offer all read the version
// here, so an override changes them together.
std::string releaseVersion() { return releaseOverride().empty() ? std::string(avReleaseVersion()) : releaseOverride(); }

// Counts from today rather than from the day that was due, so a check made late still moves the
// date into the future.
void scheduleNextCheck(int days) { QSettings().setValue(kNextCheck, UpdateChecker::today().addDays(days)); }

// Keeps the first two parts: "7.2.1" gives "7.2". A missing part reads as empty, so "7" gives
// "7.".
QString releaseLine()
{
    const QStringList parts = QString::fromStdString(releaseVersion()).split(QLatin1Char('.'));
    return parts.value(0) + QLatin1Char('.') + parts.value(1);
}

// A top-level text of the document; missing elements and aliases (which the document has no
// business making) read as empty.
QString textOf(const KSPropertyNode& root, const char* name)
{
    const KSPropertyNode* node = root.getChild(name);
    // An element with children is treated like a missing one; only a plain leaf yields text.
    if (!node || node->isAlias() || node->nChildren() > 0)
        return {};
    return QString::fromUtf8(node->getStringValue()).trimmed();
}

// Only addresses a browser may be handed from a downloaded document.
QUrl openableAddress(const QString& text)
{
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (url.isValid() && (scheme == QLatin1String("https") || scheme == QLatin1String("http")) && !url.host().isEmpty())
        return url;
    // An absent address is not worth a warning; only text that was present and refused is logged.
    if (!text.isEmpty())
        KS_LOG(KS_IO, KS_WARN, "update check: the address '" << text.toStdString() << "' is not offered");
    return {};
}

} // namespace

// ---- the request ----------------------------------------------------------------------------

UpdateXMLRequest::UpdateXMLRequest(UpdateChecker* checker, const std::string& url)
    : HTTP::MemoryRequest(url), _checker(checker)
{
    setRequestHeader("Aerovane-Version", releaseVersion());
    // The document is a few lines.
    setMaxBodyBytes(1u << 20);
}

void UpdateXMLRequest::onDone()
{
    if (responseCode() != 200) {
        KS_LOG(KS_IO, KS_INFO, "update check: " << url() << " answered " << responseCode());
        scheduleNextCheck(1);
        return;
    }
    if (_checker) {
        const std::string& body = responseBody();
        // The bytes are copied because the queued call runs after this hook has returned. The int
        // cast cannot overflow, as the body is capped at 1 MiB. Qt drops the queued call if the
        // checker is destroyed first.
        QMetaObject::invokeMethod(_checker.data(), "receivedUpdateXML", Qt::QueuedConnection,
                                  Q_ARG(QByteArray, QByteArray(body.data(), int(body.size()))));
    }
}

void UpdateXMLRequest::onFail()
{
    KS_LOG(KS_IO, KS_INFO, "update check: " << url() << " failed: " << failureReason());
    scheduleNextCheck(1);
}

// ---- the checker ----------------------------------------------------------------------------

UpdateChecker::UpdateChecker(QObject* parent) : QObject(parent)
{
    const QDate next = QSettings().value(kNextCheck).toDate();
    if (!next.isValid()) {
        scheduleNextCheck(1);
        return;
    }
    // The stored day itself counts as due: with day 10 stored, a start on day 9 stops here and one
    // on day 10 goes on.
    if (today() < next)
        return;
    AVHTTPService* http = avHTTPService();
    if (!http)
        return;
    _releaseLine = releaseLine();
    _request = new UpdateXMLRequest(this, updatesUrl());
    KS_LOG(KS_IO, KS_INFO, "update check: " << _request->url());
    http->makeRequest(_request);
}

// Cancels a request still under way. The member's shared reference keeps the request object valid
// up to this point, even if it has already finished.
UpdateChecker::~UpdateChecker()
{
    if (!_request)
        return;
    AVHTTPService* http = avHTTPService();
    if (http && http->client() && !_request->isFinished())
        http->client()->cancelRequest(_request, "");
    _request = nullptr;
}

void UpdateChecker::registerQmlType()
{
    static const bool registered = [] {
        qmlRegisterUncreatableType<UpdateChecker>("Aerovane.Launcher", 1, 0, "UpdateChecker",
                                                  QStringLiteral("Status values only"));
        return true;
    }();
    (void)registered;
}

std::string UpdateChecker::updatesUrl()
{
    std::string base = QSettings().value(QStringLiteral("release-info-url")).toString().toStdString();
    if (base.empty())
        base = VANESIM_RELEASE_INFO_URL;
    // The empty case is replaced first because back() needs at least one character. A base of
    // "mirror/rel" and release 7.2.1 give "mirror/rel/7.2/updates.xml".
    if (base.back() != '/')
        base += '/';
    return base + releaseLine().toStdString() + "/updates.xml";
}

void UpdateChecker::setToday(std::function<QDate()> today)
{
    // An empty function restores the UTC clock; storing it as it is would make today() throw.
    todaySource() = today ? std::move(today) : [] { return QDateTime::currentDateTimeUtc().date(); };
}

void UpdateChecker::setReleaseVersion(const std::string& version) { releaseOverride() = version; }

QDate UpdateChecker::today() { return todaySource()(); }

void UpdateChecker::receivedUpdateXML(QByteArray body)
{
    KSPropertyNode_ptr root = new KSPropertyNode;
    try {
        readUntrustedProperties(body.constData(), size_t(body.size()), root.get());
    } catch (const ks_exception& e) {
        KS_LOG(KS_IO, KS_WARN, "parsing update XML failed: " << e.getFormattedMessage());
        return;
    }
    // Runs only after a successful parse and before any comparison, so a document that offers
    // nothing also postpones the next check.
    scheduleNextCheck(7);
    // The major release goes first and ends the evaluation when offered, since there is a single
    // status. If it is not newer or was ignored, the point release still gets its turn.
    if (offer(textOf(*root, "current-major-release"), "ignored-major-release", MajorUpdate,
              textOf(*root, "upgrade-uri"), "aerovane-update-major"))
        return;
    offer(textOf(*root, "current-point-release"), "ignored-point-release", PointUpdate, textOf(*root, "download-uri"),
          "aerovane-update-point");
}

bool UpdateChecker::offer(const QString& version, const char* ignoredKey, Status status, const QString& address,
                          const char* id)
{
    if (keelson::strutils::compareVersions(releaseVersion(), version.toStdString()) >= 0)
        return false;
    _updateVersion = version;
    const QVariant ignored = QSettings().value(QString::fromLatin1(ignoredKey));
    // Only the exact version is silenced: after ignoring 7.3.0, a document naming 7.3.1 leads to
    // an offer again.
    if (ignored.isValid() && ignored.toString() == version)
        return false;
    _status = status;
    // A refused address leaves this empty, but the release is still announced.
    _updateUri = openableAddress(address);
    KS_LOG(KS_IO, KS_INFO, "update check: release " << version.toStdString() << " is available");
    Q_EMIT statusChanged(_status);
    if (LauncherNotificationsController* notifications = LauncherNotificationsController::instance())
        notifications->postNotification(QString::fromLatin1(id), kNotificationSource);
    return true;
}

void UpdateChecker::ignoreUpdate()
{
    if (_status == NoUpdate)
        return;
    // The status selects the key, so it must be read before it is reset below. The keys have to
    // match those receivedUpdateXML passes to offer, or the choice would not be found again.
    QSettings().setValue(_status == PointUpdate ? QStringLiteral("ignored-point-release")
                                                : QStringLiteral("ignored-major-release"),
                         _updateVersion);
    KS_LOG(KS_IO, KS_INFO, "update check: release " << _updateVersion.toStdString() << " ignored");
    _status = NoUpdate;
    _updateUri.clear();
    _updateVersion.clear();
    Q_EMIT statusChanged(_status);
}
