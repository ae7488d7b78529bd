// Runs one QML test document (QtTest's TestCase) in this test program's Qt application, with
// the launcher's QML types and compiled-in documents, and a stand-in `_launcher` that has the
// controller's signals the documents listen to.
#pragma once

#include "src/Launcher/location/units.hpp"

#include <QObject>
#include <QStringList>
#include <QUrl>

#include <string>

class QQmlEngine;

namespace avtest {

/// `_launcher` of the QML tests: the signals of LauncherController that pages listen to.
class QmlTestLauncher : public QObject
{
    Q_OBJECT
    /// The package requests made, in order: "install URI", "cancel URI", "uninstall URI".
    Q_PROPERTY(QStringList requests MEMBER m_requests NOTIFY requestsChanged)
public:
    Q_INVOKABLE void requestInstallUpdate(const QUrl& uri) { request("install", uri); }
    Q_INVOKABLE void requestInstallCancel(const QUrl& uri) { request("cancel", uri); }
    Q_INVOKABLE void requestUninstall(const QUrl& uri) { request("uninstall", uri); }
    /// A quantity, as the controllers hand them to the pages.
    Q_INVOKABLE QVariant quantity(int unit, double value) const
    {
        return QVariant::fromValue(QuantityValue(Units::Type(unit), value));
    }
Q_SIGNALS:
    void didResetGettingStartedTips();
    void requestsChanged();

private:
    void request(const char* what, const QUrl& uri)
    {
        m_requests << QString::fromLatin1(what) + QLatin1Char(' ') + uri.toString();
        Q_EMIT requestsChanged();
    }
    QStringList m_requests;
};

class QmlTestSetup : public QObject
{
    Q_OBJECT
public:
    QmlTestLauncher launcher;
public Q_SLOTS:
    void qmlEngineAvailable(QQmlEngine* engine);
};

/// The number of failed QML test functions (0 when all passed); `file` is under tests/qml.
int runQmlTest(const std::string& file);

} // namespace avtest
