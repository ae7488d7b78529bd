// The aircraft resource providers: what names they resolve, in which folders, and that no
// name leads out of those folders.

// The property tree names a member "slots": its headers come before any Qt header.
#include "keelson/misc/resource_manager.hpp"
#include "keelson/props/props.hpp"

#include "src/Launcher/aircraft/aircraft_scan.hpp"
#include "src/Launcher/aircraft/local_aircraft_cache.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

namespace {

class AircraftProvidersTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QCoreApplication::setOrganizationName("AerovaneTest");
        QCoreApplication::setApplicationName("AircraftProvidersTest");
        QSettings::setDefaultFormat(QSettings::IniFormat);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsDir.path());
        collection = dir.path() + "/Aircraft";
        // The owl's set file takes its <sim> from a file of its sibling, the gull.
        write("owl/owl-set.xml",
              "<PropertyList><sim include=\"Aircraft/gull/shared-sim.xml\"><description>Owl</description></sim></PropertyList>");
        write("owl/Models/owl.xml", "<PropertyList/>");
        write("gull/shared-sim.xml", "<PropertyList><author>Shared</author></PropertyList>");
        write("gull/gull-set.xml", "<PropertyList><sim><description>Gull</description></sim></PropertyList>");
        // Beside the collection, where no aircraft name may lead.
        QFile secret(dir.path() + "/secret.xml");
        ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
        secret.write("<PropertyList/>");
    }
    void TearDown() override { LocalAircraftCache::destroyInstance(); }

    void write(const QString& name, const QByteArray& body)
    {
        const QString path = collection + "/" + name;
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(body);
    }
    static std::string find(const std::string& resource)
    {
        return keelson::ResourceManager::instance()->findPath(resource).utf8Str();
    }
    std::string at(const QString& name) const
    {
        return KSPath::fromUtf8((collection + "/" + name).toStdString()).realpath().utf8Str();
    }

    QTemporaryDir dir, settingsDir;
    QString collection;
};

TEST_F(AircraftProvidersTest, TheScanResolvesInTheAircraftAndItsSiblingsOnly)
{
    ScanDirProvider provider;
    provider.setCollectionDir(KSPath::fromUtf8(collection.toStdString()));
    provider.setAircraftDir(KSPath::fromUtf8((collection + "/owl").toStdString()));
    struct Case { const char* resource; QString expected; };
    const Case cases[] = {
        {"Models/owl.xml", "owl/Models/owl.xml"},
        {"Aircraft/gull/shared-sim.xml", "gull/shared-sim.xml"},
        {"Aircraft/gull", ""},            // a folder name, not a file of a sibling
        {"Aircraft/../secret.xml", ""},    // out of the aircraft and out of the collection
        {"../../secret.xml", ""},
        {"Other/gull/shared-sim.xml", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.resource);
        const KSPath found = provider.resolve(c.resource, KSPath());
        EXPECT_EQ(found.isNull() ? std::string() : found.realpath().utf8Str(),
                  c.expected.isEmpty() ? std::string() : at(c.expected));
    }

    // The scan registers its own while it reads: the owl finds its sibling's file.
    QSettings().clear();
    QVector<AircraftRecordPtr> items;
    {
        AircraftScanThread thread({collection});
        thread.start();
        thread.wait();
        items = thread.takeItems();
    }
    const auto owl = std::find_if(items.begin(), items.end(), [](const AircraftRecordPtr& r) { return r->name() == "Owl"; });
    ASSERT_NE(owl, items.end());
    EXPECT_EQ((*owl)->author, "Shared");
    EXPECT_EQ(find("Aircraft/gull/shared-sim.xml"), ""); // and only while it lives
}

TEST_F(AircraftProvidersTest, TheCacheResolvesAircraftNamesInTheUserFoldersWhileItLives)
{
    LocalAircraftCache* cache = LocalAircraftCache::instance();
    EXPECT_EQ(find("Aircraft/gull/gull-set.xml"), "");
    cache->setAircraftPaths({dir.path() + "/elsewhere", collection});
    EXPECT_EQ(KSPath::fromUtf8(find("Aircraft/gull/gull-set.xml")).realpath().utf8Str(), at("gull/gull-set.xml"));
    for (const char* never : {"Aircraft", "gull/gull-set.xml", "Aircraft/../secret.xml"})
        EXPECT_EQ(find(never), "") << never;

    // A one-off read finds the sibling's file the same way.
    KSPropertyNode_ptr node = new KSPropertyNode;
    EXPECT_EQ(cache->readSetFileProperties(collection + "/owl/owl-set.xml", node.get()), LocalAircraftCache::ReadOk);
    EXPECT_EQ(std::string(node->getStringValue("sim/author", "")), "Shared");

    LocalAircraftCache::destroyInstance();
    EXPECT_EQ(find("Aircraft/gull/gull-set.xml"), "");
    // A manager reset under a living cache leaves it nothing to remove.
    LocalAircraftCache::instance()->setAircraftPaths({collection});
    keelson::ResourceManager::reset();
    LocalAircraftCache::destroyInstance();
}

} // namespace
