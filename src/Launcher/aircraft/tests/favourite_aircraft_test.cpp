/*
 * Drives the favourites store through starring, rereading and unstarring, and checks three visible
 * effects: what setFavourite returns, the changed signal and the stored settings. The settings go
 * to an ini file in a temporary folder, which has to be arranged before the store first loads.
 * Each later load call reads the stored list again, standing in for a restart.
 */
#include "src/Launcher/aircraft/favourite_aircraft.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>

namespace {

TEST(FavouriteAircraft, StarPersistsAndStarringTwiceWritesNothing)
{
    QTemporaryDir settingsDir;
    QCoreApplication::setOrganizationName("AerovaneTest");
    QCoreApplication::setApplicationName("FavouritesTest");
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsDir.path());
    const QUrl kite = QUrl::fromLocalFile("/aircraft/kite/kite-set.xml");
    const QUrl gull("package:org.example.gull");

    FavouriteAircraftData* store = FavouriteAircraftData::instance();
    store->load();
    int changes = 0;
    QObject::connect(store, &FavouriteAircraftData::changed, [&](const QUrl&) { ++changes; });
    EXPECT_TRUE(store->setFavourite(kite, true));
    EXPECT_TRUE(store->setFavourite(gull, true));
    EXPECT_EQ(changes, 2);

    // The file's time is taken after the first two stars, so the same time after starring kite
    // again means no rewrite.
    const QString ini = QSettings().fileName();
    const QDateTime written = QFileInfo(ini).lastModified();
    EXPECT_FALSE(store->setFavourite(kite, true));
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(QFileInfo(ini).lastModified(), written);

    // Stored as URL values in starring order; a fresh read (a restart) finds them.
    const QVariantList stored = QSettings().value("favourite-aircraft").toList();
    ASSERT_EQ(stored.size(), 2);
    EXPECT_EQ(stored[0].userType(), QMetaType::QUrl);
    EXPECT_EQ(stored[0].toUrl(), kite);
    store->load();
    EXPECT_TRUE(store->isFavourite(gull));

    EXPECT_TRUE(store->setFavourite(kite, false));
    store->load();
    EXPECT_FALSE(store->isFavourite(kite));
    EXPECT_TRUE(store->isFavourite(gull));

    // A URI stored twice loses only its first copy.
    QSettings().setValue("favourite-aircraft", QVariantList{QVariant(kite), QVariant(kite)});
    // The list was written past the store, so the store has to read it again before it can remove
    // a copy.
    store->load();
    EXPECT_TRUE(store->setFavourite(kite, false));
    EXPECT_TRUE(store->isFavourite(kite));
}

} // namespace
