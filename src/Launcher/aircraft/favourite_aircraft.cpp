/*
 * Keeps the starred aircraft in memory as an ordered list and mirrors it to QSettings. The list is
 * loaded when the singleton is first asked for; a real change then signals listeners and rewrites
 * the whole stored list.
 */
#include "src/Launcher/aircraft/favourite_aircraft.hpp"

#include <QSettings>
#include <QVariantList>

#include <memory>

namespace {
constexpr const char* kFavouritesKey = "favourite-aircraft";
}

FavouriteAircraftData* FavouriteAircraftData::instance()
{
    static std::unique_ptr<FavouriteAircraftData> owner(new FavouriteAircraftData);
    return owner.get();
}

FavouriteAircraftData::FavouriteAircraftData()
{
    // QSettings() picks its store by the organisation and application names, so both must be set
    // before the first instance() call.
    load();
}

bool FavouriteAircraftData::setFavourite(const QUrl& uri, bool favourite)
{
    const bool present = m_favourites.contains(uri);
    if (present == favourite)
        return false;
    if (favourite)
        m_favourites.append(uri);
    else
        m_favourites.removeOne(uri);
    // The list already holds the new state here, so a slot may call isFavourite().
    Q_EMIT changed(uri);
    save();
    return true;
}

void FavouriteAircraftData::load()
{
    m_favourites.clear();
    const QVariantList stored = QSettings().value(kFavouritesKey).toList();
    for (const QVariant& value : stored)
        m_favourites.append(value.toUrl());
}

void FavouriteAircraftData::save() const
{
    QVariantList stored;
    for (const QUrl& uri : m_favourites)
        stored.append(QVariant(uri));
    QSettings().setValue(kFavouritesKey, stored);
}
