// The update check against a release-information peer on 127.0.0.1 (updates_peer.py, Python's
// file server with a log of each request's line and "Aerovane-Version" header): which release
// is offered and announced, the schedule the check keeps (the test sets the day), the user's
// ignoring of a release, and documents and answers that offer nothing.

#include "src/Launcher/launcher_notifications.hpp"
#include "src/Launcher/tests/launcher_test_support.hpp"
#include "src/Launcher/update_checker.hpp"

#include "src/Network/http_client.hpp"

#include "keelson/misc/dir.hpp"
#include "keelson/misc/strutils.hpp"
#include "keelson/platform/child_process.hpp"
#include "keelson/structure/subsystem_mgr.hpp"

#include <QJSEngine>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>

namespace {

// The expected dates below count from this fixed day, so the results do not depend on the
// machine's clock.
const QDate kToday(2027, 3, 10);

// Each test gets its own peer, "http" subsystem and notification controller. A test writes a
// document with serve(), runs check(), then reads the checker, the stored date, posted() and the
// peer's log.
class UpdateCheckerTest : public avtest::LauncherTest
{
protected:
    // The base class goes first, since root and globals are used right after it. The peer has to
    // run before the address can be stored, because its port is only known from the first line it
    // prints.
    void SetUp() override
    {
        LauncherTest::SetUp();
        www = root / "www";
        keelson::Dir(www).create(0755);
        peerLog = root / "peer.log";
        avtest::writeFile(peerLog, "");
        peer = keelson::platform::ChildProcess::start(
            {"python3", KS_TEST_DIR "/updates_peer.py", www.utf8Str(), peerLog.utf8Str()}, true);
        ASSERT_TRUE(peer && peer->readLine(port)) << "the peer did not start";
        QSettings().setValue(QStringLiteral("release-info-url"), QString::fromStdString("http://127.0.0.1:" + port + "/builds"));
        http = new AVHTTPClient;
        globals->addSubsystem("http", http, KSSubsystemMgr::GENERAL, 0);
        http->init();
        UpdateChecker::setToday([] { return kToday; });
        UpdateChecker::setReleaseVersion("1.2.3");
        jsEngine = std::make_unique<QJSEngine>();
        notifications = std::make_unique<LauncherNotificationsController>(nullptr, &engine());
    }
    void TearDown() override
    {
        // The controller was built on the script engine, so it goes while the engine still exists.
        // Day and version are static in UpdateChecker and would carry over into the next test if
        // they were not put back.
        notifications.reset();
        UpdateChecker::setToday(nullptr);
        UpdateChecker::setReleaseVersion("");
        peer.reset();
        LauncherTest::TearDown();
    }

    void serve(const std::string& line, const std::string& document)
    {
        avtest::writeFile(www / "builds" / line / "updates.xml", document);
    }
    // The two addresses differ so that a test can tell which one was taken. An empty argument
    // gives an empty element, not a missing one.
    static std::string document(const std::string& major, const std::string& point)
    {
        return "<?xml version=\"1.0\"?>\n<PropertyList>\n  <current-major-release>" + major
               + "</current-major-release>\n  <current-point-release>" + point
               + "</current-point-release>\n  <upgrade-uri>https://example.org/upgrade</upgrade-uri>\n"
                 "  <download-uri>https://example.org/download</download-uri>\n</PropertyList>\n";
    }
    /// A launcher start on a day the check is due: the checker, its request finished and its
    /// answer evaluated.
    std::unique_ptr<UpdateChecker> check(const QDate& due = kToday)
    {
        // The date must be stored before the constructor runs, because the checker reads it and
        // starts its request there.
        QSettings().setValue(QStringLiteral("next-update-check"), due);
        auto checker = std::make_unique<UpdateChecker>(nullptr);
        // No main loop runs in the test, so the client is driven by hand. The limit of 400 turns
        // ends the wait for a request that does not finish; the test then fails on its
        // expectations and does not hang.
        for (int turn = 0; turn < 400 && http->client()->hasActiveRequests(); ++turn)
            http->client()->update(50);
        QCoreApplication::processEvents();
        return checker;
    }
    QDate nextCheck() const { return QSettings().value(QStringLiteral("next-update-check")).toDate(); }
    std::string posted() const
    {
        // Each id ends in ";", so one posting reads "aerovane-update-point;" and none gives the
        // empty string.
        std::string ids;
        QAbstractItemModel* model = notifications->active();
        for (int row = 0; row < model->rowCount(); ++row)
            ids += model->data(model->index(row, 0), 257).toString().toStdString() + ";";
        return ids;
    }
    std::string peerRequests() const { return avtest::readFile(peerLog); }

    KSPath www;
    KSPath peerLog;
    std::unique_ptr<keelson::platform::ChildProcess> peer;
    std::string port;
    AVHTTPClient* http = nullptr;
    // Made once the test's Qt application exists.
    std::unique_ptr<QJSEngine> jsEngine;
    QJSEngine& engine() { return *jsEngine; }
    std::unique_ptr<LauncherNotificationsController> notifications;
};

TEST_F(UpdateCheckerTest, ANewerReleaseIsOfferedAndAnnouncedOnce)
{
    serve("1.2", document("1.2", "1.2.4"));
    std::unique_ptr<UpdateChecker> checker = check();
    EXPECT_EQ(checker->status(), UpdateChecker::PointUpdate);
    EXPECT_EQ(checker->updateVersion().toStdString(), "1.2.4");
    EXPECT_EQ(checker->updateUri().toString().toStdString(), "https://example.org/download");
    EXPECT_EQ(posted(), "aerovane-update-point;");
    // An answer that was read puts the next check a week ahead, whether or not it offers
    // something; a failed request gives one day.
    EXPECT_EQ(nextCheck(), kToday.addDays(7));
    // The whole log is compared, which also proves that one check sends one request. The path
    // holds the first two components of 1.2.3, the header the full release.
    EXPECT_EQ(peerRequests(), "GET /builds/1.2/updates.xml HTTP/1.1\nAerovane-Version: 1.2.3\n");

    // Closing the notification ignores that release: the same document offers nothing again.
    QSignalSpy changed(checker.get(), &UpdateChecker::statusChanged);
    checker->ignoreUpdate();
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(checker->status(), UpdateChecker::NoUpdate);
    EXPECT_TRUE(checker->updateVersion().isEmpty());
    EXPECT_TRUE(checker->updateUri().isEmpty());
    EXPECT_EQ(QSettings().value(QStringLiteral("ignored-point-release")).toString(), QStringLiteral("1.2.4"));
    // Nothing is left to ignore, so a second call neither changes the state nor signals: the count
    // stays at 1.
    checker->ignoreUpdate();
    EXPECT_EQ(changed.count(), 1);
    std::unique_ptr<UpdateChecker> next = check();
    EXPECT_EQ(next->status(), UpdateChecker::NoUpdate);
    EXPECT_EQ(posted(), "aerovane-update-point;");
}

TEST_F(UpdateCheckerTest, ReleasesAreComparedComponentByComponent)
{
    // Each row gives the running release, the document's two releases and the major release
    // already ignored, then the expected result. 1.10 beats 1.9.0 because 10 is greater than 9 as
    // a number, where text order would say the opposite. A longer version with the same start is
    // newer, even with a zero: 2020.3.0 beats 2020.3. With 1.3 ignored, the point release 1.2.4 is
    // offered instead.
    const struct Case {
        const char* release;
        const char* major;
        const char* point;
        const char* ignoredMajor;
        UpdateChecker::Status status;
        const char* version;
        const char* notification;
    } cases[] = {
        {"1.2.3", "1.3", "", nullptr, UpdateChecker::MajorUpdate, "1.3", "aerovane-update-major;"},
        {"1.2.3", "1.2", "1.2.3", nullptr, UpdateChecker::NoUpdate, "", ""},
        {"1.2.3", "1.2", "1.2", nullptr, UpdateChecker::NoUpdate, "", ""},
        {"1.2.3", "1.2", "1.2.3.1", nullptr, UpdateChecker::PointUpdate, "1.2.3.1", "aerovane-update-point;"},
        {"1.2.3", "1.3", "1.2.4", "1.3", UpdateChecker::PointUpdate, "1.2.4", "aerovane-update-point;"},
        // The ignored major release stays the update version though nothing is offered.
        {"1.2.3", "1.3", "1.2.3", "1.3", UpdateChecker::NoUpdate, "1.3", ""},
        {"1.9.0", "1.10", "", nullptr, UpdateChecker::MajorUpdate, "1.10", "aerovane-update-major;"},
        {"2020.3", "2020.3", "2020.3.0", nullptr, UpdateChecker::PointUpdate, "2020.3.0", "aerovane-update-point;"},
        {"1.2.3", "", "", nullptr, UpdateChecker::NoUpdate, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.release) + " against " + c.major + " / " + c.point);
        UpdateChecker::setReleaseVersion(c.release);
        // The document is looked up by the first two components: 1.9.0 is served under "1.9",
        // 2020.3 under "2020.3". A release in the table therefore needs at least two.
        const std::vector<std::string> parts = keelson::strutils::split(c.release, ".");
        serve(parts[0] + "." + parts[1], document(c.major, c.point));
        // The settings last over the rows, so an ignored release from an earlier row has to go
        // before the next one runs.
        QSettings().remove(QStringLiteral("ignored-major-release"));
        if (c.ignoredMajor)
            QSettings().setValue(QStringLiteral("ignored-major-release"), QString::fromLatin1(c.ignoredMajor));
        // A new controller starts with no notifications; otherwise posted() would still list those
        // of the rows before.
        notifications = std::make_unique<LauncherNotificationsController>(nullptr, &engine());
        std::unique_ptr<UpdateChecker> checker = check();
        EXPECT_EQ(checker->status(), c.status);
        EXPECT_EQ(checker->updateVersion().toStdString(), c.version);
        EXPECT_EQ(posted(), c.notification);
        EXPECT_EQ(nextCheck(), kToday.addDays(7));
        if (c.status == UpdateChecker::MajorUpdate)
            EXPECT_EQ(checker->updateUri().toString().toStdString(), "https://example.org/upgrade");
    }
}

TEST_F(UpdateCheckerTest, TheScheduleDecidesWhetherToAskAndFailuresAskAgainTomorrow)
{
    serve("1.2", document("1.2", "1.2.4"));
    // The first start ever only sets the first check to tomorrow.
    {
        UpdateChecker first(nullptr);
        EXPECT_FALSE(http->client()->hasActiveRequests());
        EXPECT_EQ(nextCheck(), kToday.addDays(1));
    }
    // Before the day: no request.
    check(kToday.addDays(1));
    EXPECT_EQ(peerRequests(), "");
    EXPECT_EQ(nextCheck(), kToday.addDays(1));

    // No document (404), and a peer that is gone: nothing shown, the next check is tomorrow.
    std::remove((www / "builds/1.2/updates.xml").c_str());
    std::unique_ptr<UpdateChecker> missing = check();
    EXPECT_EQ(missing->status(), UpdateChecker::NoUpdate);
    EXPECT_EQ(nextCheck(), kToday.addDays(1));
    // Ends the peer, so the stored address now leads to a port where the connection fails.
    peer.reset();
    std::unique_ptr<UpdateChecker> unreachable = check();
    EXPECT_EQ(unreachable->status(), UpdateChecker::NoUpdate);
    EXPECT_EQ(nextCheck(), kToday.addDays(1));
    EXPECT_EQ(posted(), "");

    // Without the "http" subsystem: no check, and the date stays for the next start.
    globals->getSubsystemMgr()->remove("http");
    // check() uses this pointer, so from here the test builds its checker directly.
    http = nullptr;
    // A day in the past is due, and it differs from both tomorrow and next week, so finding it
    // unchanged shows that the checker stored nothing.
    QSettings().setValue(QStringLiteral("next-update-check"), kToday.addDays(-2));
    UpdateChecker offline(nullptr);
    EXPECT_EQ(nextCheck(), kToday.addDays(-2));
}

TEST_F(UpdateCheckerTest, DocumentsThatDoNotReadOfferNothingAndKeepTheDate)
{
    // This file lies outside the folder the peer serves. If the include row were followed, release
    // 9.9 would be offered and the row would fail.
    const KSPath secret = root / "secret.xml";
    avtest::writeFile(secret, "<PropertyList><current-point-release>9.9</current-point-release></PropertyList>");
    // The flag tells whether parsing succeeds. The alias row parses without a warning, yet the
    // 1.2.9 it points to is not offered.
    const struct Case {
        const char* name;
        std::string body;
        bool readable;
    } cases[] = {
        {"not XML", "this is no document", false},
        {"unclosed", "<PropertyList><current-point-release>1.2.4", false},
        {"an include", "<PropertyList include=\"" + secret.utf8Str() + "\"/>", false},
        {"an alias", "<PropertyList><v>1.2.9</v><current-point-release alias=\"/v\"/></PropertyList>", true},
        {"no elements", "<PropertyList/>", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        serve("1.2", c.body);
        avtest::LogCapture log(KS_WARN);
        // Three days ago is due but is neither of the dates a finished check stores. Unreadable
        // documents leave it in place, so the next start asks again; readable ones move it to a
        // week from today.
        std::unique_ptr<UpdateChecker> checker = check(kToday.addDays(-3));
        EXPECT_EQ(checker->status(), UpdateChecker::NoUpdate);
        EXPECT_EQ(nextCheck(), c.readable ? kToday.addDays(7) : kToday.addDays(-3));
        bool warned = false;
        // rfind with position 0 only matches at the start of the text, so a warning that merely
        // contains the phrase does not count.
        for (const avtest::LoggedMessage& m : log.take())
            warned |= m.debugClass == KS_IO && m.text.rfind("parsing update XML failed: ", 0) == 0;
        EXPECT_EQ(warned, !c.readable);
    }
    EXPECT_EQ(posted(), "");
}

TEST_F(UpdateCheckerTest, OnlyWebAddressesFromTheDocumentAreOffered)
{
    serve("1.2", "<PropertyList><current-major-release>2.0</current-major-release>"
                 "<upgrade-uri>file:///etc/passwd</upgrade-uri></PropertyList>");
    std::unique_ptr<UpdateChecker> checker = check();
    EXPECT_EQ(checker->status(), UpdateChecker::MajorUpdate);
    // The release is still offered, but the file address is dropped and the address stays empty.
    EXPECT_TRUE(checker->updateUri().isEmpty());
    checker->ignoreUpdate();
    EXPECT_EQ(QSettings().value(QStringLiteral("ignored-major-release")).toString(), QStringLiteral("2.0"));
}

TEST_F(UpdateCheckerTest, ACheckerGoneBeforeTheAnswerCancelsItsRequest)
{
    serve("1.2", document("1.2", "1.2.4"));
    QSettings().setValue(QStringLiteral("next-update-check"), kToday);
    {
        // The constructor starts the request, and the destructor at the end of this block has to
        // cancel it; the answer would otherwise reach an object that is gone.
        UpdateChecker checker(nullptr);
        EXPECT_TRUE(http->client()->hasActiveRequests());
    }
    EXPECT_FALSE(http->client()->hasActiveRequests());
    // Gives a late answer the chance to arrive, so that the expectations below would notice it.
    for (int turn = 0; turn < 10; ++turn)
        http->client()->update(10);
    QCoreApplication::processEvents();
    // Tomorrow and not next week, since no answer was evaluated.
    EXPECT_EQ(nextCheck(), kToday.addDays(1));
    EXPECT_EQ(posted(), "");
}

} // namespace
