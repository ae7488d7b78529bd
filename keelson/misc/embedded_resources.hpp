#pragma once
// Resources compiled into the program, addressed by a virtual path (such as
// "/Shaders/basic.frag") and held in locale variants. A lookup in "fr_FR" tries "fr_FR",
// then "fr", then the locale-neutral variant (the empty locale).
//
// There is one manager per process, created at start-up by createInstance, which then
// selects the user's language.
//
// Threads: the manager is created, filled and queried from one thread at a time. Resources
// are immutable and shared: once obtained they may be read from any thread.

#include <cstddef>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace keelson {

/// One embedded resource. Immutable once registered.
class AbstractEmbeddedResource
{
public:
    virtual ~AbstractEmbeddedResource() = default;
    /// The bytes as stored in the program.
    virtual const char* rawPtr() const = 0;
    virtual std::size_t rawSize() const = 0;
    /// The contents as a string.
    virtual std::string str() const = 0;
};

/// A resource whose bytes are stored as they are (the array must outlive the resource:
/// normally a constant array compiled into the program).
class RawEmbeddedResource : public AbstractEmbeddedResource
{
public:
    RawEmbeddedResource(const char* data, std::size_t size) : _data(data), _size(size) {}
    const char* rawPtr() const override { return _data; }
    std::size_t rawSize() const override { return _size; }
    std::string str() const override { return std::string(_data, _size); }

private:
    const char* _data;
    std::size_t _size;
};

class EmbeddedResourceManager
{
public:
    using ResourcePtr = std::shared_ptr<const AbstractEmbeddedResource>;

    /// A new empty manager, installed as the process-wide one (the previous one goes).
    static EmbeddedResourceManager* createInstance();
    /// The process-wide manager, or null before createInstance.
    static EmbeddedResourceManager* instance();

    /// Stores the locale used by lookups that name none; returns the previous one.
    std::string selectLocale(const std::string& locale);
    std::string getSelectedLocale() const { return _selectedLocale; }

    /// Registers a resource under a virtual path for a locale ("" for locale-neutral).
    /// Throws ks_error when the path is already used in that locale.
    void addResource(const std::string& virtualPath,
                     std::unique_ptr<const AbstractEmbeddedResource> resource,
                     const std::string& locale = std::string());

    /// The resource for the selected locale and its fallbacks, or null.
    ResourcePtr getResource(const std::string& virtualPath) const;
    /// The same for the given locale; the selected locale is not involved.
    ResourcePtr getResource(const std::string& virtualPath, const std::string& locale) const;
    /// As getResource, but throws ks_exception when there is none.
    ResourcePtr getResourceOrThrow(const std::string& virtualPath) const;

    /// The locales searched for `locale`: "fr_FR" gives "fr_FR", "fr", "".
    static std::vector<std::string> localesSearchList(const std::string& locale);

private:
    EmbeddedResourceManager() = default;
    using ResourceMap = std::unordered_map<std::string, ResourcePtr>;
    using MapList = std::vector<std::shared_ptr<const ResourceMap>>;

    MapList mapsToSearch(const std::string& locale) const;
    static ResourcePtr lookup(const MapList& maps, const std::string& virtualPath);

    std::string _selectedLocale;
    mutable MapList _searchList;
    mutable bool _searchListOutdated = true;
    std::unordered_map<std::string, std::shared_ptr<ResourceMap>> _localeMaps;
};

// Contents of the resource at a virtual path in the selected locale; each throws
// ks_exception when there is none.
const char* embeddedResourceData(const std::string& virtualPath);
std::size_t embeddedResourceSize(const std::string& virtualPath);
std::string embeddedResourceText(const std::string& virtualPath);

} // namespace keelson
