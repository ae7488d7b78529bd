#pragma once
// UpdateChecker: tells the user that a newer release of the program exists. At most once per
// launcher window, and only once the day stored as "next-update-check" has come, it fetches
// the updates document of the program's major.minor release line
// (<release-information address><major>.<minor>/updates.xml) through the "http" subsystem,
// compares the releases it names with this one, and for a release the user did not choose to
// ignore sets its status and posts the notification "aerovane-update-major" or
// "aerovane-update-point".
//
// The schedule: the first start ever only sets the first check to tomorrow; an evaluated
// document sets the next one 7 days on; a failed request (or a status other than 200) sets it
// to tomorrow; a document that does not read leaves the date, so the next start checks again.
//
// The document comes from outside: it is read with includes refused and aliases ignored, and
// only http and https addresses from it are offered to be opened.
//
// The release-information address is a build setting (VANESIM_RELEASE_INFO_URL); the launcher
// setting "release-info-url", when set, replaces it.
//
// Threads: Qt's GUI thread. The request's hooks run inside the "http" subsystem's update (the
// launcher's idle step); the document is evaluated later from the event loop.

#include "keelson/io/http_request.hpp"

#include <QByteArray>
#include <QDate>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>

class UpdateChecker;

class UpdateXMLRequest : public HTTP::MemoryRequest
{
public:
    UpdateXMLRequest(UpdateChecker* checker, const std::string& url);

protected:
    void onDone() override;
    void onFail() override;

private:
    QPointer<UpdateChecker> _checker;
};

class UpdateChecker : public QObject
{
    Q_OBJECT
    Q_PROPERTY(Status status READ status NOTIFY statusChanged)
    Q_PROPERTY(QUrl updateUri READ updateUri NOTIFY statusChanged)
    Q_PROPERTY(QString updateVersion READ updateVersion NOTIFY statusChanged)
public:
    enum Status { NoUpdate = 0, PointUpdate = 1, MajorUpdate = 2 };
    Q_ENUM(Status)

    explicit UpdateChecker(QObject* parent);
    ~UpdateChecker() override;

    Status status() const { return _status; }
    QUrl updateUri() const { return _updateUri; }
    QString updateVersion() const { return _updateVersion; }

    /// The QML type "UpdateChecker" of "Aerovane.Launcher" 1.0, for its Status values.
    static void registerQmlType();
    /// The address of the updates document of this release line.
    static std::string updatesUrl();
    /// The day the schedule counts from (UTC); tests set their own.
    static void setToday(std::function<QDate()> today);
    static QDate today();
    /// The release this program announces and compares with (empty: the build's own); tests
    /// set their own.
    static void setReleaseVersion(const std::string& version);

public Q_SLOTS:
    void ignoreUpdate();

Q_SIGNALS:
    void statusChanged(UpdateChecker::Status status);

private Q_SLOTS:
    void receivedUpdateXML(QByteArray body);

private:
    friend class UpdateXMLRequest;
    /// Offers the release when the user did not ignore it: true when offered.
    bool offer(const QString& version, const char* ignoredKey, Status status, const QString& address, const char* id);

    QString _releaseLine;
    Status _status = NoUpdate;
    QUrl _updateUri;
    QString _updateVersion;
    KSSharedPtr<UpdateXMLRequest> _request;
};
