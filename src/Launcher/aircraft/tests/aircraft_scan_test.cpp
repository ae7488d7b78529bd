#include "src/Launcher/aircraft/aircraft_scan.hpp"

#include "src/Main/crash_report.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDataStream>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimeZone>

#include <unistd.h>

namespace {

class AircraftScanTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QCoreApplication::setOrganizationName("AerovaneTest");
        QCoreApplication::setApplicationName("AircraftScanTest");
        QSettings::setDefaultFormat(QSettings::IniFormat);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsDir.path());
        QSettings().clear();
        collection = dir.path() + "/Aircraft";
        write("kite/kite-set.xml", "<sim><description>Kite</description></sim>");
        write("kite/kite-float-set.xml", "<sim><description>Kite on floats</description><variant-of>kite</variant-of></sim>");
        write("kite/hidden-set.xml", "<sim><exclude-from-gui type=\"bool\">true</exclude-from-gui></sim>");
        write("kite/nosim-set.xml", "<foo/>");
        write("kite/broken-set.xml", "<PropertyList><sim>");
        write("gull/gull-glider-set.xml", "<sim><description>Glider</description><variant-of>kite</variant-of></sim>");
        write("gull/notes.xml", "<sim/>");
    }

    void write(const QString& name, const QByteArray& body)
    {
        const QString path = collection + "/" + name;
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(body.startsWith("<PropertyList") ? body : "<PropertyList>" + body + "</PropertyList>");
    }

    QVector<AircraftRecordPtr> scan(const QStringList& folders)
    {
        AircraftScanThread thread(folders);
        int signals_ = 0;
        QObject::connect(&thread, &AircraftScanThread::addedItems, [&] { ++signals_; });
        thread.start();
        thread.wait();
        lastSignals = signals_;
        return thread.takeItems();
    }

    QTemporaryDir dir;
    QTemporaryDir settingsDir;
    QString collection;
    int lastSignals = 0;
};

TEST_F(AircraftScanTest, FindsPrincipalWithVariantOnceAndStoresTheRecordsRead)
{
    // The collection named twice is scanned once.
    const auto items = scan({collection, collection + "/"});
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items[0]->name(), "Kite");
    ASSERT_EQ(items[0]->variants.size(), 1);
    EXPECT_EQ(items[0]->variants[0]->name(), "Kite on floats");

    const QVector<AircraftRecordPtr> stored = decodeAircraftCache(QSettings().value(kAircraftCacheKey).toByteArray());
    // kite, kite-float and the unmatched glider variant; not the excluded, simless or broken files.
    ASSERT_EQ(stored.size(), 3);
    EXPECT_LT(stored[0]->setFilePath, stored[1]->setFilePath);
    EXPECT_LT(stored[1]->setFilePath, stored[2]->setFilePath);
}

TEST_F(AircraftScanTest, FoldersAreWalkedInQDirsOrderWithTheirAbsolutePaths)
{
    // Names equal but for case, hidden folders, files, links to a folder, to a file and to
    // nothing: the walk takes what QDir lists for folders without hidden ones, in its order.
    for (const char* name : {"b", "A", "a", "C", "zed", "Zed", "ZED", "_x", "10", "9", "\xc3\xa4rger", "\xc3\x84rger", ".hidden"})
        ASSERT_TRUE(QDir().mkpath(collection + "/" + QString::fromUtf8(name)));
    write("plain-file", "<sim/>");
    ASSERT_EQ(::symlink((collection + "/b").toUtf8().constData(), (collection + "/link-to-b").toUtf8().constData()), 0);
    ASSERT_EQ(::symlink((collection + "/plain-file").toUtf8().constData(), (collection + "/link-to-file").toUtf8().constData()), 0);
    ASSERT_EQ(::symlink((collection + "/nothing").toUtf8().constData(), (collection + "/dangling").toUtf8().constData()), 0);
    ASSERT_EQ(::symlink((collection + "/b").toUtf8().constData(), (collection + "/.hidden-link").toUtf8().constData()), 0);

    const QString parent = QFileInfo(collection).absolutePath();
    const QString current = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(parent));
    for (const QString& named : {collection, collection + "/", collection + "/kite/..", QStringLiteral("Aircraft"),
                                 QStringLiteral("./Aircraft/"), collection + "/nothing", QString("/")}) {
        SCOPED_TRACE(named.toStdString());
        QStringList expected;
        for (const QFileInfo& sub : QDir(named).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::NoSort))
            expected.append(sub.absoluteFilePath());
        EXPECT_EQ(aircraftFolderPaths(QDir(named)), expected);
    }
    EXPECT_EQ(aircraftFolderPaths(QDir(collection)).size(), 15);
    QDir::setCurrent(current);
}

TEST_F(AircraftScanTest, SecondScanTakesUnchangedRecordsFromTheValue)
{
    scan({collection});
    // A stored record names its file and time; one whose time differs is read again.
    const QByteArray first = QSettings().value(kAircraftCacheKey).toByteArray();
    write("kite/kite-set.xml", "<sim><description>Kite II</description></sim>");
    QFile kite(collection + "/kite/kite-set.xml");
    ASSERT_TRUE(kite.open(QIODevice::ReadWrite));
    kite.setFileTime(QDateTime::currentDateTimeUtc().addSecs(60), QFileDevice::FileModificationTime);
    kite.close();
    write("kite/kite-float-set.xml", "<sim><description>Changed but same time</description><variant-of>kite</variant-of></sim>");
    QFile floats(collection + "/kite/kite-float-set.xml");
    ASSERT_TRUE(floats.open(QIODevice::ReadWrite));
    const auto stored = decodeAircraftCache(first);
    for (const auto& r : stored)
        if (r->setFilePath.endsWith("kite-float-set.xml"))
            floats.setFileTime(r->fileModified, QFileDevice::FileModificationTime);
    floats.close();

    const auto items = scan({collection});
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items[0]->name(), "Kite II");
    ASSERT_EQ(items[0]->variants.size(), 1);
    EXPECT_EQ(items[0]->variants[0]->name(), "Kite on floats");
}

TEST_F(AircraftScanTest, ASecondScanStoresExactlyTheRecordsItMet)
{
    // After a first scan, the collection or the stored value changes; the second scan must
    // store the records of the files it met, no more and no fewer, and leave an unchanged
    // value as it was.
    struct Case {
        const char* change;
        int stored;  // records stored after the second scan
    };
    const Case cases[] = {{"nothing", 3}, {"a set file removed", 2}, {"a set file added", 4},
                          {"a record for a file elsewhere stored", 3}, {"a file's time changed", 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.change);
        QSettings().clear();
        QFile::remove(collection + "/gull/gull-amphib-set.xml");
        write("gull/gull-glider-set.xml", "<sim><description>Glider</description><variant-of>kite</variant-of></sim>");
        scan({collection});
        const QByteArray first = QSettings().value(kAircraftCacheKey).toByteArray();
        const std::string change = c.change;
        if (change == "a set file removed") {
            ASSERT_TRUE(QFile::remove(collection + "/gull/gull-glider-set.xml"));
        } else if (change == "a set file added") {
            write("gull/gull-amphib-set.xml", "<sim><description>Amphibian</description></sim>");
        } else if (change == "a record for a file elsewhere stored") {
            QMap<QString, AircraftRecordPtr> records;
            for (const AircraftRecordPtr& r : decodeAircraftCache(first))
                records.insert(r->setFilePath, r);
            auto elsewhere = AircraftRecordPtr::create();
            elsewhere->setFilePath = dir.path() + "/Elsewhere/far-set.xml";
            elsewhere->fileModified = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
            records.insert(elsewhere->setFilePath, elsewhere);
            QSettings().setValue(kAircraftCacheKey, aircraftCacheSettingsValue(records));
        } else if (change == "a file's time changed") {
            QFile glider(collection + "/gull/gull-glider-set.xml");
            ASSERT_TRUE(glider.open(QIODevice::ReadWrite));
            glider.setFileTime(QDateTime::currentDateTimeUtc().addSecs(120), QFileDevice::FileModificationTime);
        }

        const QByteArray before = QSettings().value(kAircraftCacheKey).toByteArray();
        scan({collection});
        const QByteArray second = QSettings().value(kAircraftCacheKey).toByteArray();
        QMap<QString, AircraftRecordPtr> byPath;
        for (const AircraftRecordPtr& r : decodeAircraftCache(second))
            byPath.insert(r->setFilePath, r);
        EXPECT_EQ(byPath.size(), c.stored);
        EXPECT_EQ(second, aircraftCacheSettingsValue(byPath));
        for (const AircraftRecordPtr& r : byPath)
            EXPECT_EQ(r->fileModified, fileModificationTime(r->setFilePath)) << r->setFilePath.toStdString();
        if (change == "nothing")
            EXPECT_EQ(second, before);
        else
            EXPECT_NE(second, before);
    }
}

TEST_F(AircraftScanTest, AValueOfTheBareRecordsIsReadAndStoredAgainAsText)
{
    // Earlier versions kept the bare records; their unchanged records are still taken as stored.
    scan({collection});
    QMap<QString, AircraftRecordPtr> byPath;
    for (const AircraftRecordPtr& r : decodeAircraftCache(QSettings().value(kAircraftCacheKey).toByteArray()))
        byPath.insert(r->setFilePath, r);
    ASSERT_EQ(byPath.size(), 3);
    const QByteArray bare = encodeAircraftCache(byPath);
    ASSERT_EQ(bare.at(0), '\0');
    QSettings().setValue(kAircraftCacheKey, bare);
    const QString floatsPath = collection + "/kite/kite-float-set.xml";
    write("kite/kite-float-set.xml", "<sim><description>Changed but same time</description><variant-of>kite</variant-of></sim>");
    QFile floats(floatsPath);
    ASSERT_TRUE(floats.open(QIODevice::ReadWrite));
    floats.setFileTime(byPath.value(floatsPath)->fileModified, QFileDevice::FileModificationTime);
    floats.close();

    const auto items = scan({collection});
    ASSERT_EQ(items.size(), 1);
    ASSERT_EQ(items[0]->variants.size(), 1);
    EXPECT_EQ(items[0]->variants[0]->name(), "Kite on floats");
    const QByteArray stored = QSettings().value(kAircraftCacheKey).toByteArray();
    EXPECT_EQ(stored, aircraftCacheSettingsValue(byPath));
    EXPECT_LT(stored.size(), bare.size());
    EXPECT_EQ(decodeAircraftCache(stored).size(), 3);
}

TEST_F(AircraftScanTest, AbandonedScanLeavesTheValue)
{
    QSettings().setValue(kAircraftCacheKey, QByteArray("previous"));
    {
        AircraftScanThread thread({collection});
        thread.abandon();
        thread.start();
        thread.wait();
    }
    EXPECT_EQ(QSettings().value(kAircraftCacheKey).toByteArray(), QByteArray("previous"));
}

TEST_F(AircraftScanTest, DamagedValuesAreDroppedAndTheScanStartsCold)
{
    QByteArray hugeCount;
    {
        QDataStream out(&hugeCount, QIODevice::WriteOnly);
        out << qint32(13) << quint32(0xFFFFFFF0u) << QString("x");
    }
    QByteArray oldVersion;
    {
        QDataStream out(&oldVersion, QIODevice::WriteOnly);
        out << qint32(12) << qint32(0);
    }
    QByteArray truncated = encodeAircraftCache({});
    {
        QMap<QString, AircraftRecordPtr> one;
        auto r = AircraftRecordPtr::create();
        r->setFilePath = "/a-set.xml";
        r->localeTexts.append({"en", {{"name", "A"}}});
        one.insert(r->setFilePath, r);
        truncated = encodeAircraftCache(one);
        truncated.chop(3);
    }
    // Texts: not base64, a packed size far past what the data could unpack to, a size that
    // disagrees with the data, and a packed form that does not unpack.
    QByteArray wrongSize = qCompress(encodeAircraftCache({}), 1);
    wrongSize[3] = char(wrongSize[3] + 1);
    const QByteArray texts[] = {QByteArray("@@not base64@@"), QByteArray("\xff\xff\xff\xf0packed").toBase64(),
                                wrongSize.toBase64(), QByteArray("\0\0\0\x10not zlib data", 17).toBase64()};
    for (const QByteArray& value : {hugeCount, oldVersion, truncated, QByteArray("junk"), QByteArray(), texts[0],
                                    texts[1], texts[2], texts[3]}) {
        SCOPED_TRACE(value.left(40).toHex().toStdString());
        EXPECT_TRUE(decodeAircraftCache(value).isEmpty());
        QSettings().setValue(kAircraftCacheKey, value);
        EXPECT_EQ(scan({collection}).size(), 1);
        EXPECT_EQ(decodeAircraftCache(QSettings().value(kAircraftCacheKey).toByteArray()).size(), 3);
    }
}

TEST_F(AircraftScanTest, ScanLeavesBreadcrumbsAndNoReportOfTheUsersBrokenFiles)
{
    QTemporaryDir home;
    ASSERT_TRUE(avStartCrashReporting(KSPath::fromUtf8(home.path().toStdString())));
    scan({collection});
    std::vector<std::string> crumbs;
    for (const AVCrashBreadcrumb& crumb : crashReportBreadcrumbs())
        if (crumb.message.rfind("AircraftScan", 0) == 0)
            crumbs.push_back(crumb.message + " " + crumb.level);
    EXPECT_EQ(crumbs, (std::vector<std::string>{"AircraftScan started info", "AircraftScan finished info"}));
    // broken-set.xml does not read; that is the file's fault, not the program's.
    QFile events(QString::fromStdString(crashReportEventFile().utf8Str()));
    const QByteArray recorded = events.open(QIODevice::ReadOnly) ? events.readAll() : QByteArray();
    EXPECT_FALSE(recorded.contains("no element found")) << recorded.constData();
    shutdownCrashReporting();
}

TEST(AircraftCacheValue, DamagedValuesDecodeToWhatStoresAgain)
{
    // Values found by fuzzing: a record whose previews count is near 2^32 (refused), and one
    // whose time names a zone Qt does not know (decoded, and stored again without a crash).
    for (const char* name : {"huge-preview-count", "unknown-time-zone"}) {
        SCOPED_TRACE(name);
        QFile kept(QStringLiteral(KS_TEST_DIR "/fuzz_cases/") + name);
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        QMap<QString, AircraftRecordPtr> records;
        for (const AircraftRecordPtr& record : decodeAircraftCache(kept.readAll()))
            records.insert(record->setFilePath, record);
        EXPECT_EQ(decodeAircraftCache(encodeAircraftCache(records)).size(), records.size());
        if (name == std::string("huge-preview-count"))
            EXPECT_TRUE(records.isEmpty());
    }

    // The same for the tags and the texts: each count sits right before the value's end.
    auto r = AircraftRecordPtr::create();
    r->setFilePath = "/a-set.xml";
    const QByteArray whole = encodeAircraftCache({{r->setFilePath, r}});
    for (int cut : {8, 4}) {  // the tags count (then no texts), the texts count
        QByteArray damaged = whole;
        damaged.chop(cut);
        damaged.append(QByteArray("\xff\xff\xff\xf0", 4)).append(QByteArray(cut - 4, '\0'));
        EXPECT_TRUE(decodeAircraftCache(damaged).isEmpty()) << cut;
    }
}

TEST(AircraftCacheValue, StoredBytesAreThoseOfTheRecordsStream)
{
    // The stored value is written without a QDataStream: its bytes must be the stream's, for
    // every kind of field, null and empty texts, texts beyond the BMP, invalid addresses and
    // every kind of time.
    auto full = AircraftRecordPtr::create();
    full->setFilePath = QString::fromUtf8("/x/\xc3\xa4/h\xf0\x9f\x9b\xa9-set.xml");
    full->fileModified = QDateTime::fromMSecsSinceEpoch(1700000000123, Qt::UTC);
    full->author = QLatin1String("");
    full->variantOf = QStringLiteral("kite");
    full->ratings[0] = -1;
    full->ratings[3] = 0x7fffffff;
    full->previews = {QUrl::fromLocalFile("/x/p q.png"), QUrl(), QUrl("http://[::1"), QUrl("file:///x/%C3%A4.jpg")};
    full->thumbnail = QStringLiteral("t.jpg");
    full->minimumVersion = QStringLiteral("0.2");
    full->needsMaintenance = full->isHelicopter = full->isSeaplane = full->isPrimary = true;
    full->homePageUrl = QUrl("https://example.invalid/a b?c=d#e");
    full->supportUrl = QUrl("mailto:us@example.invalid");
    full->wikipediaUrl = QUrl("not a url ://", QUrl::StrictMode);
    full->tags = QStringList{"floats", "", QString()};
    full->localeTexts = {{"en", {{"name", "Heron"}, {"desc", "Long"}, {"", QString()}}}, {"de", {}}, {QString(), {{"name", ""}}}};
    full->currentTexts = {{"name", "not stored"}};

    auto excluded = AircraftRecordPtr::create();
    excluded->setFilePath = QStringLiteral("/x/hidden-set.xml");
    excluded->excludedFromGui = true;
    excluded->author = QStringLiteral("not stored");
    auto bare = AircraftRecordPtr::create();

    const QDateTime times[] = {
        QDateTime::fromMSecsSinceEpoch(1700000000123, Qt::UTC),
        QDateTime::fromMSecsSinceEpoch(-86400000LL * 365 * 3000, Qt::UTC),
        QDateTime(),
        QDateTime::fromMSecsSinceEpoch(1700000000123, Qt::LocalTime),
        QDateTime::fromMSecsSinceEpoch(1700000000123, Qt::OffsetFromUTC, 5400),
        QDateTime::fromMSecsSinceEpoch(1700000000123, QTimeZone("Europe/Berlin")),
    };
    for (const QDateTime& time : times) {
        SCOPED_TRACE(time.toString(Qt::ISODateWithMs).toStdString());
        full->fileModified = time;
        excluded->fileModified = time;
        const QMap<QString, AircraftRecordPtr> records = {{full->setFilePath, full}, {excluded->setFilePath, excluded}, {"", bare}};
        QByteArray streamed;
        QDataStream out(&streamed, QIODevice::WriteOnly);
        out << kAircraftCacheVersion << qint32(records.size());
        for (const AircraftRecordPtr& record : records)
            record->writeToStream(out);
        EXPECT_EQ(encodeAircraftCache(records).toHex().toStdString(), streamed.toHex().toStdString());
        EXPECT_EQ(encodeAircraftCache({}), streamed.left(4) + QByteArray(4, '\0'));
    }
}

TEST(AircraftRecordStream, RoundTripKeepsStoredFields)
{
    QMap<QString, AircraftRecordPtr> records;
    auto r = AircraftRecordPtr::create();
    r->setFilePath = "/x/heron-set.xml";
    r->fileModified = QDateTime::fromSecsSinceEpoch(1700000000);
    r->author = "Us";
    r->ratings[1] = 4;
    r->previews = {QUrl::fromLocalFile("/x/p.png")};
    r->thumbnail = "t.jpg";
    r->minimumVersion = "0.2";
    r->isSeaplane = true;
    r->supportUrl = QUrl("http://example.invalid/s");
    r->tags = QStringList{"floats", "floats"};
    r->localeTexts = {{"en", {{"name", "Heron"}, {"desc", "Long"}}}, {"de", {{"desc", "Lang"}}}};
    records.insert(r->setFilePath, r);
    const auto back = decodeAircraftCache(encodeAircraftCache(records));
    ASSERT_EQ(back.size(), 1);
    const AircraftRecord& b = *back[0];
    EXPECT_EQ(b.setFilePath, r->setFilePath);
    EXPECT_EQ(b.fileModified, r->fileModified);
    EXPECT_EQ(b.author, "Us");
    EXPECT_EQ(b.ratings[1], 4);
    EXPECT_EQ(b.previews, r->previews);
    EXPECT_EQ(b.minimumVersion, "0.2");
    EXPECT_TRUE(b.isSeaplane);
    EXPECT_EQ(b.supportUrl, r->supportUrl);
    EXPECT_EQ(b.tags, r->tags);
    ASSERT_EQ(b.localeTexts.size(), 2);
    EXPECT_EQ(b.localeTexts[1].language, "de");
    EXPECT_EQ(b.localeTexts[1].texts, r->localeTexts[1].texts);
    EXPECT_EQ(b.name(), "Heron");
}

} // namespace
