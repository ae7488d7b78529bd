// The preview item against a server of the test's own on 127.0.0.1 (preview_peer.py), through
// the launcher's shared network access with its disk cache. The test drives Qt's events and
// the retry timer; it waits on no clock.

#include "src/Launcher/aircraft/preview_image_item.hpp"

#include "keelson/platform/child_process.hpp"
#include "src/Launcher/aircraft/tests/test_application.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <cmath>
#include <functional>
#include <memory>
#include <string>

namespace {

QStringList g_warnings;

void collectWarnings(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    if (type == QtWarningMsg)
        g_warnings << text;
}

class PreviewImageItemTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(avtest::ensureTestApplication());
        ASSERT_TRUE(QImage(QSize(64, 32), QImage::Format_RGB32).save(dir.filePath("p.png")));
        ASSERT_TRUE(QImage(QSize(40, 30), QImage::Format_RGB32).save(dir.filePath("b.png")));
        log = dir.filePath("requests.log");
        QFile(log).open(QIODevice::WriteOnly);
        peer = keelson::platform::ChildProcess::start(
            {"python3", KS_TEST_DIR "/preview_peer.py", log.toStdString(), dir.path().toStdString()}, true);
        ASSERT_TRUE(peer && peer->readLine(port)) << "the peer did not start";
        cacheFolder = dir.filePath("PreviewsCache");
        owner = std::make_unique<QObject>();
        manager = PreviewImageItem::createGlobalNetworkAccess(owner.get(), cacheFolder);
        PreviewImageItem::setGlobalNetworkAccess(manager);
        qRegisterMetaType<QNetworkReply*>();
        finished = std::make_unique<QSignalSpy>(manager, &QNetworkAccessManager::finished);
        g_warnings.clear();
        previousHandler = qInstallMessageHandler(collectWarnings);
    }
    void TearDown() override
    {
        qInstallMessageHandler(previousHandler);
        PreviewImageItem::setGlobalNetworkAccess(nullptr);
        finished.reset();
        owner.reset();
        peer.reset();
    }

    QUrl url(const QString& path) const { return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(QString::fromStdString(port), path)); }

    /// Qt's events until `done` holds (a bound of 30 s against a hang).
    static bool waitFor(const std::function<bool()>& done)
    {
        QDeadlineTimer deadline(30000);
        while (!done()) {
            if (deadline.hasExpired())
                return false;
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
        }
        return true;
    }
    bool waitForReplies(int count) { return waitFor([&] { return finished->count() >= count; }); }

    /// The requests the server had, as their paths.
    QStringList requests() const
    {
        QFile file(log);
        file.open(QIODevice::ReadOnly);
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    /// Runs the timer's delayed request at once, as its time had come.
    static void fireRetry(PreviewImageItem& item)
    {
        item.retryTimer()->stop();
        QMetaObject::invokeMethod(&item, "startDownload");
    }

    QTemporaryDir dir;
    QString log;
    QString cacheFolder;
    std::unique_ptr<keelson::platform::ChildProcess> peer;
    std::string port;
    std::unique_ptr<QObject> owner;
    QNetworkAccessManager* manager = nullptr;
    std::unique_ptr<QSignalSpy> finished;
    QtMessageHandler previousHandler = nullptr;
};

// A busy server is asked again after 1, 2, 4 and 8 s: five requests in all. The fifth
// answer decides: the picture, or the two warnings and the end of the load.
TEST_F(PreviewImageItemTest, ABusyServerIsAskedFiveTimesAtGrowingDelays)
{
    const struct {
        const char* path;
        bool shown;
    } cases[] = {{"/503x4/p.png", true}, {"/503x5/p.png", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        g_warnings.clear();
        finished->clear();
        QFile::remove(log);
        PreviewImageItem item;
        EXPECT_TRUE(std::isnan(item.aspectRatio()));
        QSignalSpy urls(&item, &PreviewImageItem::imageUrlChanged);
        item.setImageUrl(url(c.path));
        item.setImageUrl(url(c.path)); // the same again starts nothing
        EXPECT_EQ(urls.count(), 1);
        EXPECT_TRUE(item.isLoading());
        for (int answer = 1; answer < PreviewImageItem::kMaxRequests; ++answer) {
            ASSERT_TRUE(waitForReplies(answer));
            ASSERT_TRUE(item.retryTimer()->isActive()) << answer;
            EXPECT_EQ(item.retryTimer()->interval(), 1000 << (answer - 1));
            EXPECT_TRUE(item.isLoading());
            EXPECT_EQ(requests().size(), answer); // nothing is asked before the delay ends
            fireRetry(item);
        }
        ASSERT_TRUE(waitForReplies(PreviewImageItem::kMaxRequests));
        QStringList expected;
        for (int i = 0; i < PreviewImageItem::kMaxRequests; ++i)
            expected << QString::fromLatin1(c.path);
        EXPECT_EQ(requests(), expected);
        EXPECT_FALSE(item.retryTimer()->isActive());
        EXPECT_FALSE(item.isLoading());
        if (c.shown) {
            EXPECT_EQ(item.sourceSize(), QSize(64, 32));
            EXPECT_FLOAT_EQ(item.aspectRatio(), 2.0f);
            EXPECT_EQ(item.implicitWidth(), 64);
            EXPECT_TRUE(g_warnings.isEmpty()) << g_warnings.join('\n').toStdString();
        } else {
            EXPECT_EQ(item.sourceSize(), QSize(0, 0));
            ASSERT_EQ(g_warnings.size(), 2) << g_warnings.join('\n').toStdString();
            EXPECT_TRUE(g_warnings[0].contains("failed to download: \"" + url(c.path).toString() + "\""));
            EXPECT_TRUE(g_warnings[0].startsWith("void PreviewImageItem::onDownloadError"));
            EXPECT_TRUE(g_warnings[1].contains("\t")) << g_warnings[1].toStdString();
        }
    }
}

// A preview seen before comes from the "PreviewsCache" folder: the server is not asked again,
// by a second item neither.
TEST_F(PreviewImageItemTest, ASecondViewIsServedFromTheDiskCache)
{
    PreviewImageItem first;
    first.setImageUrl(url("/p.png"));
    ASSERT_TRUE(waitFor([&] { return !first.isLoading(); }));
    EXPECT_EQ(first.sourceSize(), QSize(64, 32));
    EXPECT_FALSE(QDir(cacheFolder).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());

    PreviewImageItem second;
    second.setImageUrl(url("/p.png"));
    ASSERT_TRUE(waitFor([&] { return !second.isLoading(); }));
    EXPECT_EQ(second.sourceSize(), QSize(64, 32));
    EXPECT_EQ(requests(), QStringList{"/p.png"});
    EXPECT_TRUE(g_warnings.isEmpty()) << g_warnings.join('\n').toStdString();
}

// Only the current request counts: an earlier URL's reply is ignored when it ends, its 404 or
// 503 too (no warning, no retry, the load goes on), and after `clear` a late answer draws nothing.
TEST_F(PreviewImageItemTest, RepliesOfEarlierRequestsAreIgnoredTheirErrorsToo)
{
    PreviewImageItem item;
    item.setImageUrl(url("/missing.png"));
    item.setImageUrl(url("/503x9/p.png"));
    item.setImageUrl(url("/hold/b.png"));
    ASSERT_TRUE(waitForReplies(2));
    EXPECT_TRUE(item.isLoading());
    EXPECT_FALSE(item.retryTimer()->isActive());
    EXPECT_EQ(item.sourceSize(), QSize(0, 0));
    EXPECT_TRUE(g_warnings.isEmpty()) << g_warnings.join('\n').toStdString();

    QFile(dir.filePath("release")).open(QIODevice::WriteOnly);
    ASSERT_TRUE(waitForReplies(3));
    EXPECT_FALSE(item.isLoading());
    EXPECT_EQ(item.sourceSize(), QSize(40, 30));
    EXPECT_EQ(item.imageUrl(), url("/hold/b.png"));

    QSignalSpy loading(&item, &PreviewImageItem::isLoadingChanged);
    QSignalSpy urls(&item, &PreviewImageItem::imageUrlChanged);
    item.setImageUrl(url("/p.png"));
    item.clear();
    EXPECT_EQ(urls.count(), 2);
    EXPECT_FALSE(item.isLoading());
    EXPECT_TRUE(item.imageUrl().isEmpty());
    ASSERT_TRUE(waitForReplies(4));
    QCoreApplication::processEvents();
    EXPECT_EQ(item.sourceSize(), QSize(0, 0));
    EXPECT_FALSE(item.isLoading());
    EXPECT_TRUE(g_warnings.isEmpty()) << g_warnings.join('\n').toStdString();
    // Every reply went when it ended.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(manager->findChildren<QNetworkReply*>().isEmpty());
}

// Whatever goes wrong ends the load with a warning and keeps the picture shown before:
// bytes that are no picture, a picture too large to decode, an endless body, a 404 and an
// address that is not a web one. A local file is read from the disk, never asked of the server.
TEST_F(PreviewImageItemTest, BadAnswersEndTheLoadWithAWarningAndKeepThePicture)
{
    const struct {
        const char* name;
        QUrl address;
        const char* warning;
        int requests;
    } cases[] = {
        {"undecodable", url("/garbage.png"), "failed to read image data from", 1},
        {"too many pixels", url("/huge.png"), "image too large to decode", 1},
        {"endless body", url("/endless"), "preview larger than", 1},
        {"not found", url("/missing.png"), "failed to download:", 1},
        {"other scheme", QUrl("ftp://127.0.0.1:" + QString::fromStdString(port) + "/p.png"), "refused preview address", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PreviewImageItem item;
        item.setImageUrl(QUrl::fromLocalFile(dir.filePath("b.png")));
        EXPECT_FALSE(item.isLoading());
        ASSERT_EQ(item.sourceSize(), QSize(40, 30));
        EXPECT_TRUE(requests().isEmpty());
        g_warnings.clear();
        finished->clear();
        item.setImageUrl(c.address);
        if (c.requests) {
            ASSERT_TRUE(waitForReplies(c.requests));
        }
        EXPECT_FALSE(item.isLoading());
        EXPECT_EQ(item.sourceSize(), QSize(40, 30));
        ASSERT_FALSE(g_warnings.isEmpty());
        EXPECT_TRUE(g_warnings.join('\n').contains(c.warning)) << g_warnings.join('\n').toStdString();
        EXPECT_EQ(requests().size(), c.requests);
        QFile::remove(log);

        // An empty address keeps the picture and starts nothing.
        QSignalSpy urls(&item, &PreviewImageItem::imageUrlChanged);
        item.setImageUrl(QUrl());
        EXPECT_EQ(urls.count(), 1);
        EXPECT_EQ(item.sourceSize(), QSize(40, 30));
        EXPECT_FALSE(item.isLoading());
    }
}

// A body that never ends, sent as fast as the loopback takes it, is cut off at the bound and
// its connection closed: the server sends no more than the bound and what the sockets hold,
// and the preview asked while it flows, and the one asked next, are answered and shown.
TEST_F(PreviewImageItemTest, AnEndlessFastBodyIsCutOffAndDelaysNoOtherPreview)
{
    PreviewImageItem flooded;
    flooded.setImageUrl(url("/endless"));
    ASSERT_TRUE(waitFor([&] { return requests().contains("/endless"); }));
    PreviewImageItem during;
    during.setImageUrl(url("/p.png"));
    ASSERT_TRUE(waitFor([&] { return !during.isLoading(); })) << "the preview asked during the flood never came";
    EXPECT_EQ(during.sourceSize(), QSize(64, 32));
    ASSERT_TRUE(waitFor([&] { return !flooded.isLoading(); }));
    EXPECT_TRUE(g_warnings.join('\n').contains("preview larger than")) << g_warnings.join('\n').toStdString();
    EXPECT_EQ(flooded.sourceSize(), QSize(0, 0));

    // The MiB the server sent, once the connection is closed.
    QByteArray sent;
    ASSERT_TRUE(waitFor([&] {
        QFile closed(log + ".closed");
        return closed.open(QIODevice::ReadOnly) && !(sent = closed.readAll().trimmed()).isEmpty();
    })) << "the download was not stopped";
    const int sentMiB = sent.toInt();
    EXPECT_GE(sentMiB, 16);
    // The bound, and what the sockets' buffers hold beyond it (some MiB; it was hundreds when
    // the network thread read on after the cut).
    EXPECT_LE(sentMiB, 3 * PreviewImageItem::kMaxDownloadBytes / (1024 * 1024)) << "read on after the cut";

    PreviewImageItem next;
    next.setImageUrl(url("/b.png"));
    ASSERT_TRUE(waitFor([&] { return !next.isLoading(); })) << "the preview asked next never came";
    EXPECT_EQ(next.sourceSize(), QSize(40, 30));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(manager->findChildren<QNetworkReply*>().isEmpty()) << "every reply went";
}

} // namespace
