/*
 * Turns resource names into paths inside folders that an owner may replace from another thread at
 * the same time. The setters swap a folder under the provider's mutex and then notify the resource
 * manager, while resolve() searches copies taken under that mutex. A ProviderRegistration gives
 * the manager a Forwarder, and an atomic flag they share records whether the manager has destroyed
 * it.
 */
#include "src/Launcher/aircraft/aircraft_providers.hpp"

namespace {
constexpr char kAircraftPrefix[] = "Aircraft/";
constexpr size_t kAircraftPrefixLength = sizeof(kAircraftPrefix) - 1;

// A name shorter than the prefix compares unequal, so callers may cut the prefix off afterwards
// without running past the end.
bool startsWithAircraft(const std::string& resource) { return resource.compare(0, kAircraftPrefixLength, kAircraftPrefix) == 0; }
} // namespace

void ScanDirProvider::setCollectionDir(const KSPath& folder)
{
    {
        // The lock ends with this inner block, before foldersChanged(): the mutex is not
        // recursive, so a call from there into roots() or resolve() would otherwise deadlock.
        std::lock_guard<std::mutex> guard(m_lock);
        m_collectionDir = folder;
    }
    keelson::ResourceManager::foldersChanged();
}

void ScanDirProvider::setAircraftDir(const KSPath& folder)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_aircraftDir = folder;
    }
    keelson::ResourceManager::foldersChanged();
}

KSPath ScanDirProvider::resolve(const std::string& resource, const KSPath&) const
{
    KSPath aircraftDir, collectionDir;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        aircraftDir = m_aircraftDir;
        collectionDir = m_collectionDir;
    }
    if (!aircraftDir.isNull())
        if (KSPath found = candidateWithin(aircraftDir, resource); !found.isNull())
            return found;
    // "Aircraft/<sibling>/<file>": a file of another aircraft of the same collection.
    if (collectionDir.isNull() || !startsWithAircraft(resource) || KSPath::fromUtf8(resource).pathComponents().size() < 3)
        return {};
    // "Aircraft/ufo/ufo.xml" has three parts and is sought as "ufo/ufo.xml" in the collection;
    // "Aircraft/ufo", with two, was turned away above.
    return candidateWithin(collectionDir, resource.substr(kAircraftPrefixLength));
}

PathList ScanDirProvider::roots() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    PathList folders;
    for (const KSPath& folder : {m_aircraftDir, m_collectionDir})
        if (!folder.isNull())
            folders.push_back(folder);
    return folders;
}

void OtherAircraftDirsProvider::setAircraftPaths(const PathList& folders)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_folders = folders;
    }
    keelson::ResourceManager::foldersChanged();
}

KSPath OtherAircraftDirsProvider::resolve(const std::string& resource, const KSPath&) const
{
    if (!startsWithAircraft(resource))
        return {};
    const std::string rest = resource.substr(kAircraftPrefixLength);
    // roots() takes m_lock and returns a copy, so the lock must not be held here. The first folder
    // that has the file wins.
    for (const KSPath& folder : roots())
        if (KSPath found = candidateWithin(folder, rest); !found.isNull())
            return found;
    return {};
}

PathList OtherAircraftDirsProvider::roots() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_folders;
}

// The manager owns this stand-in; the real provider is shared with its owner.
class ProviderRegistration::Forwarder : public keelson::ResourceProvider {
public:
    // The base class is initialised before the members, so priority() is read while `provider`
    // still holds its pointer.
    Forwarder(std::shared_ptr<keelson::ResourceProvider> provider, std::shared_ptr<std::atomic<bool>> registered)
        : ResourceProvider(provider->priority()), m_provider(std::move(provider)), m_registered(std::move(registered))
    {
    }
    ~Forwarder() override { *m_registered = false; }
    KSPath resolve(const std::string& resource, const KSPath& context) const override
    {
        return m_provider->resolve(resource, context);
    }
    PathList roots() const override { return m_provider->roots(); }

private:
    std::shared_ptr<keelson::ResourceProvider> m_provider;
    std::shared_ptr<std::atomic<bool>> m_registered;
};

ProviderRegistration::ProviderRegistration(std::shared_ptr<keelson::ResourceProvider> provider)
    : m_registered(std::make_shared<std::atomic<bool>>(true))
{
    auto forwarder = std::make_unique<Forwarder>(std::move(provider), m_registered);
    m_forwarder = forwarder.get();
    keelson::ResourceManager::instance()->addProvider(std::move(forwarder));
}

ProviderRegistration::~ProviderRegistration()
{
    // A manager reset since has destroyed the forwarder already.
    if (!*m_registered)
        return;
    keelson::ResourceManager::instance()->removeProvider(m_forwarder);
    // Takes ownership back from the manager, so the Forwarder is deleted at the end of this body.
    std::unique_ptr<Forwarder> returned(m_forwarder);
}
