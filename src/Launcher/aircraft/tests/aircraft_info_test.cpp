// The aircraft information object over a local collection written here and a catalogue
// written here too.

// The property tree names a member "slots": its headers come before any Qt header.
#include "keelson/package/install.hpp"
#include "keelson/package/package.hpp"
#include "keelson/package/root.hpp"

#include "src/Launcher/aircraft/aircraft_info.hpp"

#include "src/Launcher/aircraft/favourite_aircraft.hpp"
#include "src/Launcher/aircraft/local_aircraft_cache.hpp"
#include "src/Launcher/aircraft/states_model.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>

namespace {

namespace pkg = keelson::pkg;

// Makes the missing folders first, so a test can name a path in a tree that does not exist yet.
// ASSERT_TRUE leaves this helper only: when the file cannot be opened the caller runs on, with the
// test marked as failed.
void writeFile(const QString& path, const QByteArray& body)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(body);
}

// Gives each test a scanned collection of one aircraft in three variants: petrel is the principal,
// and the float and ski files name it in variant-of. Settings and aircraft live in temporary
// folders, so neither the user's own settings nor an earlier run can change a result.
class AircraftInfoTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Qt allows one application object per process, so one that exists already is used and not
        // owned.
        if (!QCoreApplication::instance())
            app = std::make_unique<QCoreApplication>(argc, argv);
        QCoreApplication::setOrganizationName("AerovaneTest");
        QCoreApplication::setApplicationName("AircraftInfoTest");
        // A QSettings made without arguments takes its format, path and names from these calls, so
        // they all come before the first one is made.
        QSettings::setDefaultFormat(QSettings::IniFormat);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsDir.path());
        QSettings().clear();
        // Loaded after the clear, so the favourites are read from the emptied settings.
        FavouriteAircraftData::instance()->load();
        collection = dir.path() + "/Aircraft";
        writeFile(collection + "/petrel/petrel-set.xml",
                  "<PropertyList><sim><description>Petrel</description><author>A &amp; B</author></sim></PropertyList>");
        // Gives the cruise speed both as Mach and in knots, lists its states out of alphabetical
        // order and has one full and one bare author, so the tests can see which value is taken,
        // how rows are sorted and how authors are set out.
        writeFile(collection + "/petrel/petrel-float-set.xml",
                  "<PropertyList><sim><description>Petrel Float</description><variant-of>petrel</variant-of>"
                  "<authors><author><name>Ann &lt;b&gt;</name><nick>an</nick><description>FDM</description></author>"
                  "<author><name>Bo</name></author></authors>"
                  "<state><name>taxi</name></state><state><name>approach</name></state><state><name>cruise</name></state>"
                  "</sim><aircraft><performance><cruise><mach>0.78</mach><airpseed-knots>450</airpseed-knots>"
                  "<flight-level>350</flight-level></cruise></performance></aircraft></PropertyList>");
        // Has no Mach number and gives its altitude in feet, the counterpart of the float variant.
        writeFile(collection + "/petrel/petrel-ski-set.xml",
                  "<PropertyList><sim><description>Petrel Ski</description><variant-of>petrel</variant-of></sim>"
                  "<aircraft><performance><cruise><airpseed-knots>450</airpseed-knots><altitude-ft>12000</altitude-ft>"
                  "</cruise></performance></aircraft></PropertyList>");
        LocalAircraftCache* cache = LocalAircraftCache::instance();
        cache->setAircraftPaths({collection});
        QEventLoop loop;
        // Connected before the scan starts, so its end cannot be missed; exec then runs the events
        // until the cache is filled.
        QObject::connect(cache, &LocalAircraftCache::scanCompleted, &loop, &QEventLoop::quit);
        cache->startScan();
        loop.exec();
    }
    void TearDown() override
    {
        // A root set by a test belongs to the test body, which has ended by now, so the pointer
        // must not stay for the next test.
        QmlAircraftInfo::setPackageRootForTests(nullptr);
        LocalAircraftCache::destroyInstance();
    }
    QUrl local(const QString& name) const { return QUrl::fromLocalFile(collection + "/petrel/" + name); }

    int argc = 0;
    char** argv = nullptr;
    std::unique_ptr<QCoreApplication> app;
    QTemporaryDir dir, settingsDir;
    QString collection;
};

TEST_F(AircraftInfoTest, LocalVariantAnswersFromItsSetFile)
{
    QmlAircraftInfo info;
    QStringList order;
    // One lambda listens to four signals and tells them apart by comparing member pointers. A
    // single list thus records their order across signals, which a spy for each signal would not
    // show.
    for (auto signal : {&QmlAircraftInfo::uriChanged, &QmlAircraftInfo::infoChanged, &QmlAircraftInfo::downloadChanged,
                        &QmlAircraftInfo::favouriteChanged})
        QObject::connect(&info, signal, [&order, signal] {
            order << (signal == &QmlAircraftInfo::uriChanged ? "uri" : signal == &QmlAircraftInfo::infoChanged ? "info"
                      : signal == &QmlAircraftInfo::downloadChanged ? "download" : "favourite");
        });
    info.setUri(local("petrel-float-set.xml"));
    EXPECT_EQ(order, QStringList({"uri", "info", "download", "favourite"}));
    info.setUri(local("petrel-float-set.xml"));
    EXPECT_EQ(order.size(), 4); // the same URI: nothing

    const QStringList variants = info.variantNames();
    ASSERT_EQ(info.numVariants(), 3u);
    // Only the place of the principal is fixed. The other variants are looked up by name, so the
    // test does not depend on the order in which the scan found the files.
    EXPECT_EQ(variants.front(), "Petrel");
    EXPECT_EQ(info.variant(), quint32(variants.indexOf("Petrel Float")));
    EXPECT_EQ(info.uri(), local("petrel-float-set.xml"));
    EXPECT_EQ(info.name(), "Petrel Float");
    // The file holds Mach 0.78 and 450 knots: Mach is expected to win and to be shown with three
    // decimals.
    EXPECT_EQ(info.cruiseSpeed().toString(), "M0.780");
    EXPECT_EQ(info.cruiseAltitude().toString(), "FL350");
    // The set file has cruise figures only, so the approach speed has nothing to answer with.
    EXPECT_FALSE(info.approachSpeed().isValid());
    // Reading the XML turns the first name back into one with angle brackets, which must be
    // escaped again because the result is HTML. Nick and description appear only for the author
    // who has them.
    EXPECT_EQ(info.authors(), "<ul>\n<li>Ann &lt;b&gt; 'an' - <i>FDM</i></li>\n<li>Bo</li>\n</ul>\n");
    EXPECT_EQ(info.installStatus().toInt(), LocalAircraftCache::PackageInstalled);
    EXPECT_FALSE(info.isPackaged());

    ASSERT_TRUE(info.hasStates());
    StatesModel* states = info.statesModel();
    // Three states come from the file and one is added. By tag the rows are auto, approach,
    // cruise, taxi, which puts taxi at row 3.
    EXPECT_EQ(states->rowCount(), 4);
    EXPECT_EQ(states->index(0).data(Qt::DisplayRole).toString(), "Automatic");
    EXPECT_EQ(states->tagForState(3), "taxi");
    EXPECT_TRUE(info.hasState("cruise"));
    EXPECT_FALSE(info.hasExplicitAutoState());

    // Limits as their names say, against the cruise figures.
    EXPECT_TRUE(info.isSpeedBelowLimits(QuantityValue(Units::Mach, 0.7)));
    EXPECT_FALSE(info.isSpeedBelowLimits(QuantityValue(Units::Mach, 0.9)));
    // Flight level 350 stands for 35000 ft: level 400 lies above it and 30000 ft below, so the
    // second check has to compare across units.
    EXPECT_FALSE(info.isAltitudeBelowLimits(QuantityValue(Units::FlightLevel, 400)));
    EXPECT_TRUE(info.isAltitudeBelowLimits(QuantityValue(Units::FeetMSL, 30000)));

    // The principal: plain authors escaped, no states; a variant out of range is refused.
    QSignalSpy infoSpy(&info, &QmlAircraftInfo::infoChanged), variantSpy(&info, &QmlAircraftInfo::variantChanged);
    info.setVariant(0);
    EXPECT_EQ(infoSpy.size(), 1);
    EXPECT_EQ(variantSpy.size(), 1);
    EXPECT_EQ(info.authors(), "A &amp; B");
    EXPECT_FALSE(info.hasStates());
    // Three variants have the indexes 0 to 2, so 3 is the first one refused and the choice stays
    // at 0.
    info.setVariant(3);
    EXPECT_EQ(info.variant(), 0u);
    info.setVariant(quint32(variants.indexOf("Petrel Ski")));
    // Without a Mach number the speed in knots is shown.
    EXPECT_EQ(info.cruiseSpeed().toString(), "450kts");
    // A default-made quantity passes the limit check, although this variant has a cruise speed.
    EXPECT_TRUE(info.isSpeedBelowLimits(QuantityValue()));
}

TEST_F(AircraftInfoTest, AnAircraftNamedBeforeTheScanIsFoundWhenItArrives)
{
    // Undoes the scan of SetUp: the cache made below knows no aircraft until its own scan has run.
    LocalAircraftCache::destroyInstance();
    QmlAircraftInfo info;
    // The file exists but no scan has reported it, so the URI is kept while the name stays empty.
    // The later scan must fill this same object without a second setUri.
    info.setUri(local("petrel-set.xml"));
    EXPECT_EQ(info.name(), "");
    QSignalSpy changed(&info, &QmlAircraftInfo::infoChanged);
    LocalAircraftCache* cache = LocalAircraftCache::instance();
    cache->setAircraftPaths({collection});
    QEventLoop loop;
    QObject::connect(cache, &LocalAircraftCache::scanCompleted, &loop, &QEventLoop::quit);
    cache->startScan();
    loop.exec();
    EXPECT_EQ(info.name(), "Petrel");
    // One signal for the whole scan, although it finds three variants.
    EXPECT_EQ(changed.size(), 1);
}

TEST_F(AircraftInfoTest, UnknownAndEmptyUrisReadAsNothing)
{
    QmlAircraftInfo info;
    QSignalSpy uri(&info, &QmlAircraftInfo::uriChanged);
    // A local file missing from the disk is refused outright and the URI stays as it was, unlike
    // an existing file that is merely not scanned yet.
    info.setUri(QUrl::fromLocalFile(dir.path() + "/gone-set.xml"));
    EXPECT_EQ(uri.size(), 0);
    info.setUri(QUrl("package:nocat.none")); // no package root
    EXPECT_EQ(uri.size(), 1);
    EXPECT_EQ(info.name(), "");
    EXPECT_EQ(info.numVariants(), 0u);
    // The status reads as fine and the package as not packaged when there is no aircraft to ask.
    EXPECT_EQ(info.status().toInt(), LocalAircraftCache::AircraftOk);
    EXPECT_EQ(info.installStatus().toInt(), LocalAircraftCache::NotPackaged);
    EXPECT_FALSE(info.hasStates());
    EXPECT_FALSE(info.cruiseSpeed().isValid());
    EXPECT_TRUE(info.ratings().isEmpty());
    info.setVariant(1); // nothing to choose from: no warning, no change
    EXPECT_EQ(info.variant(), 0u);
}

TEST_F(AircraftInfoTest, PackageTextsAreEscapedAndImagesStayInsideTheInstall)
{
    // Several values here must not come through as written: markup in the author, a thumbnail path
    // that climbs out of its folder, an absolute preview path, and previews with file and ftp
    // addresses.
    writeFile(dir.path() + "/packages/cat/catalog.xml",
              "<?xml version=\"1.0\"?>\n<PropertyList><id>cat</id><version>" VANESIM_VERSION "</version>"
              "<package><id>skua</id><name>Skua</name><dir>Skua</dir><revision>3</revision><author>Ann &lt;script&gt;</author>"
              "<description>  Sea\n bird </description><rating><model>4</model><FDM>2</FDM></rating>"
              "<thumbnail>http://127.0.0.1:1/skua.png</thumbnail><thumbnail-path>../../../secret.png</thumbnail-path>"
              "<preview><type>exterior</type><url>http://127.0.0.1:1/p1.png</url><path>/etc/passwd</path></preview>"
              "<preview><url>file:///etc/passwd</url></preview><preview><url>ftp://127.0.0.1:1/p2.png</url></preview>"
              "<variant><id>skua-tug</id><name>Skua Tug</name></variant></package></PropertyList>\n");
    writeFile(dir.path() + "/secret.png", "x");
    // Catalogue and root take their version from the same macro, so they match whatever version is
    // built.
    pkg::RootRef root(new pkg::Root(KSPath((dir.path() + "/packages").toStdString()), VANESIM_VERSION));
    root->setLocale("");
    QmlAircraftInfo::setPackageRootForTests(root.get());
    QmlAircraftInfo info;
    info.setUri(QUrl("package:cat.skua-tug"));
    // The URI names the variant, not the package: skua is variant 0 and skua-tug variant 1. The
    // object then answers with the variant's own name and id.
    EXPECT_EQ(info.variant(), 1u);
    EXPECT_EQ(info.uri(), QUrl("package:cat.skua-tug"));
    EXPECT_EQ(info.name(), "Skua Tug");
    EXPECT_EQ(info.numVariants(), 2u);
    EXPECT_EQ(info.packageId(), "skua-tug");
    // Blanks at both ends go, and the line break with its spaces becomes one space.
    EXPECT_EQ(info.description(), "Sea bird");
    EXPECT_EQ(info.authors(), "Ann &lt;script&gt;");
    // The two ratings absent from the catalogue read as 0, so the list has four entries in any
    // case.
    EXPECT_EQ(info.ratings(), QVariantList({2, 0, 0, 4})); // by name: FDM, systems, cockpit, model
    EXPECT_EQ(info.installStatus().toInt(), LocalAircraftCache::PackageNotInstalled);
    EXPECT_EQ(info.pathOnDisk(), "");
    EXPECT_FALSE(info.hasStates());
    EXPECT_EQ(info.thumbnail(), QUrl("http://127.0.0.1:1/skua.png"));
    EXPECT_TRUE(info.isPackaged());
    info.setVariant(0);
    // Of three previews only the http one is left; those with file and ftp addresses are dropped.
    EXPECT_EQ(info.previews(), QVariantList({QUrl("http://127.0.0.1:1/p1.png")}));

    // Installed, a catalogue path outside the install folder is not a local file.
    root->getPackageById("cat.skua")->markForInstall();
    EXPECT_EQ(info.installStatus().toInt(), LocalAircraftCache::PackageUpdateAvailable);
    // The thumbnail falls back to its web address, while the previews have no such fallback here
    // and come out empty.
    EXPECT_EQ(info.thumbnail(), QUrl("http://127.0.0.1:1/skua.png"));
    EXPECT_TRUE(info.previews().isEmpty());
    info.setUri(QUrl());
    EXPECT_FALSE(info.isPackaged());
}

} // namespace
