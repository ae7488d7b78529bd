/*
 * Keeps resources in one map per locale and answers a path lookup by trying those maps from the
 * most specific locale to the neutral one. The list of maps for the selected locale is cached;
 * selecting a locale or adding a resource only marks it outdated, and the next lookup that names
 * no locale rebuilds it. The free functions at the end go through the process-wide manager, so
 * createInstance() must run before them.
 */
#include "keelson/misc/embedded_resources.hpp"

#include "keelson/debug/exception.hpp"

#include <utility>

namespace keelson {

namespace {

std::unique_ptr<EmbeddedResourceManager>& slot()
{
    static std::unique_ptr<EmbeddedResourceManager> manager;
    return manager;
}

const EmbeddedResourceManager& requireInstance()
{
    const EmbeddedResourceManager* m = EmbeddedResourceManager::instance();
    if (!m)
        throw ks_exception("No embedded resource manager has been created");
    return *m;
}

} // namespace

EmbeddedResourceManager* EmbeddedResourceManager::createInstance()
{
    // The constructor is private, so std::make_unique cannot be used here.
    std::unique_ptr<EmbeddedResourceManager> fresh(new EmbeddedResourceManager());
    // Installed first, so the old manager is already out of reach while it is destroyed.
    std::unique_ptr<EmbeddedResourceManager> old = std::exchange(slot(), std::move(fresh));
    old.reset();
    return slot().get();
}

EmbeddedResourceManager* EmbeddedResourceManager::instance() { return slot().get(); }

std::string EmbeddedResourceManager::selectLocale(const std::string& locale)
{
    std::string previous = std::exchange(_selectedLocale, locale);
    _searchListOutdated = true;
    return previous;
}

std::vector<std::string> EmbeddedResourceManager::localesSearchList(const std::string& locale)
{
    if (locale.empty())
        return {std::string()};
    // The cut is at the first underscore, so "ca_ES_x" gives "ca_ES_x", "ca" and "", with no step
    // for "ca_ES".
    const size_t underscore = locale.find('_');
    if (underscore != std::string::npos)
        return {locale, locale.substr(0, underscore), std::string()};
    return {locale, std::string()};
}

EmbeddedResourceManager::MapList
EmbeddedResourceManager::mapsToSearch(const std::string& locale) const
{
    MapList maps;
    // Locales without resources are skipped: if only "fr" and "" are registered, "fr_FR" yields
    // two maps, with "fr" first.
    for (const std::string& l : localesSearchList(locale)) {
        const auto it = _localeMaps.find(l);
        if (it != _localeMaps.end())
            maps.push_back(it->second);
    }
    return maps;
}

EmbeddedResourceManager::ResourcePtr
EmbeddedResourceManager::lookup(const MapList& maps, const std::string& virtualPath)
{
    for (const auto& map : maps) {
        const auto it = map->find(virtualPath);
        if (it != map->end())
            return it->second;
    }
    return nullptr;
}

void EmbeddedResourceManager::addResource(const std::string& virtualPath,
                                          std::unique_ptr<const AbstractEmbeddedResource> resource,
                                          const std::string& locale)
{
    std::shared_ptr<ResourceMap>& map = _localeMaps[locale];
    if (!map)
        map = std::make_shared<ResourceMap>();
    // emplace leaves an existing entry alone, so on a duplicate the first resource stays and the
    // new one is destroyed.
    const bool inserted = map->emplace(virtualPath, ResourcePtr(std::move(resource))).second;
    if (!inserted) {
        const std::string where =
            locale.empty() ? std::string("the default locale") : "locale '" + locale + "'";
        throw ks_error("Virtual path already in use for " + where +
                       " in the EmbeddedResourceManager: '" + virtualPath + "'");
    }
    // A resource for a new locale adds a map that the cached list does not hold yet.
    _searchListOutdated = true;
}

EmbeddedResourceManager::ResourcePtr
EmbeddedResourceManager::getResource(const std::string& virtualPath) const
{
    if (_searchListOutdated) {
        _searchList = mapsToSearch(_selectedLocale);
        _searchListOutdated = false;
    }
    return lookup(_searchList, virtualPath);
}

EmbeddedResourceManager::ResourcePtr
EmbeddedResourceManager::getResource(const std::string& virtualPath, const std::string& locale) const
{
    // The list is built on each call, and the cached one stays as it is.
    return lookup(mapsToSearch(locale), virtualPath);
}

EmbeddedResourceManager::ResourcePtr
EmbeddedResourceManager::getResourceOrThrow(const std::string& virtualPath) const
{
    ResourcePtr resource = getResource(virtualPath);
    if (!resource)
        throw ks_exception("No embedded resource found at virtual path '" + virtualPath + "'");
    return resource;
}

const char* embeddedResourceData(const std::string& virtualPath)
{
    // The shared pointer is gone after this statement, so the bytes must be kept alive by the
    // manager's own reference or, as with RawEmbeddedResource, by storage outside the object.
    return requireInstance().getResourceOrThrow(virtualPath)->rawPtr();
}

std::size_t embeddedResourceSize(const std::string& virtualPath)
{
    return requireInstance().getResourceOrThrow(virtualPath)->rawSize();
}

std::string embeddedResourceText(const std::string& virtualPath)
{
    return requireInstance().getResourceOrThrow(virtualPath)->str();
}

} // namespace keelson
