// Runs one QML test document (QtTest's TestCase) in this test program's Qt application, with
// the launcher's QML types and compiled-in documents, and a stand-in `_launcher` that has the
// controller's signals the documents listen to.
#pragma once

#include <QObject>

#include <string>

class QQmlEngine;

namespace avtest {

/// `_launcher` of the QML tests: the signals of LauncherController that pages listen to.
class QmlTestLauncher : public QObject
{
    Q_OBJECT
Q_SIGNALS:
    void didResetGettingStartedTips();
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
