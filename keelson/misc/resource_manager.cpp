#include "keelson/misc/resource_manager.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/misc/resolved_path_cache.hpp"
#include "keelson/platform/canonical_path.hpp"
#include "keelson/platform/filesystem.hpp"

#include <atomic>
#include <mutex>

namespace keelson {

namespace {

std::mutex& instanceMutex()
{
    static std::mutex m;
    return m;
}

// Owned here; the atomic copy lets lookups on several threads find it without locking.
std::unique_ptr<ResourceManager>& ownedInstance()
{
    static std::unique_ptr<ResourceManager> owned;
    return owned;
}
std::atomic<ResourceManager*> currentInstance{nullptr};

void logRefused(const std::string& resource, const KSPath& root)
{
    KS_LOG(KS_IO, KS_WARN, "resource name leads outside " << root << ", refused: " << resource);
}

// The file the system will open for `path`: absolute, links followed, "." and ".." taken
// as the kernel takes them. Null when that cannot be told (a link loop, a NUL byte).
KSPath opened(const KSPath& path)
{
    const std::string& text = path.utf8Str();
    if (text.find('\0') != std::string::npos)
        return KSPath();
    const auto resolved = keelson::platform::resolvePath(text);
    return resolved ? KSPath(*resolved) : KSPath();
}

// Folders (providers' roots, contexts) as opened, kept while the folders lookups answer
// from stay as they were, so that a lookup follows the links of its name only. Only
// absolute names of existing folders are kept: a relative name follows the current folder,
// and a folder made later may be made as a link.
// Never destroyed: lookups made while the process ends (a teardown at exit) still find it.
ResolvedPathCache& openedFolders()
{
    static auto* folders = new ResolvedPathCache;
    return *folders;
}

// opened(folder) as text, "" when null.
std::string openedFolder(const KSPath& folder)
{
    const std::string& text = folder.utf8Str();
    if (text.empty() || text.find('\0') != std::string::npos)
        return std::string();
    const bool keep = text[0] == '/';
    const uint64_t generation = ResourceManager::foldersGeneration();
    std::string resolved;
    if (keep && openedFolders().find(text, generation, resolved))
        return resolved;
    const auto found = keelson::platform::resolvePath(text);
    if (!found)
        return std::string();
    if (keep) {
        const auto status = keelson::platform::fileStatus(*found);
        if (status && status->isDirectory)
            openedFolders().store(text, generation, *found);
    }
    return *found;
}

// What opened(KSPath(folder, resource)) gives, `top` being openedFolder(folder): the walk
// starts at `top`, which the joined name reaches first, and `exists` tells what it learned
// of the file it ends on.
KSPath openedBelow(const std::string& top, const KSPath& folder, const std::string& resource,
                   keelson::platform::Existence& exists)
{
    exists = keelson::platform::Existence::Unknown;
    const KSPath joined(folder, resource);
    const std::string& text = joined.utf8Str();
    const std::string& base = folder.utf8Str();
    if (top.empty() || base.empty())
        return KSPath();  // no folder to lie in: refused either way
    if (text.compare(0, base.size(), base) != 0)
        return opened(joined);
    if (text.find('\0') != std::string::npos)
        return KSPath();
    const auto resolved = keelson::platform::resolvePathWithin(top, text.substr(base.size()), &exists);
    return resolved ? KSPath(*resolved) : KSPath();
}

bool isWithinOpened(const KSPath& candidate, const std::string& top)
{
    return !candidate.isNull() && !top.empty() && candidate.isWithin(KSPath(top));
}

bool exists(const KSPath& candidate, keelson::platform::Existence known)
{
    using keelson::platform::Existence;
    return known == Existence::Unknown ? candidate.exists() : known == Existence::Yes;
}

} // namespace

KSPath ResourceProvider::candidateWithin(const KSPath& root, const std::string& resource)
{
    // Judged on the file that would be opened, so that neither ".." nor a link inside the
    // root that points elsewhere leads out; that resolved name is what callers open.
    const std::string top = openedFolder(root);
    keelson::platform::Existence known;
    const KSPath candidate = openedBelow(top, root, resource, known);
    if (!isWithinOpened(candidate, top)) {
        logRefused(resource, root);
        return KSPath();
    }
    return exists(candidate, known) ? candidate : KSPath();
}

BasePathProvider::BasePathProvider(const KSPath& base, int priority)
    : ResourceProvider(priority), _base(base)
{
}

KSPath BasePathProvider::resolve(const std::string& resource, const KSPath&) const
{
    return candidateWithin(_base, resource);
}

ResourceManager* ResourceManager::instance()
{
    if (ResourceManager* m = currentInstance.load(std::memory_order_acquire))
        return m;
    std::lock_guard<std::mutex> lock(instanceMutex());
    std::unique_ptr<ResourceManager>& owned = ownedInstance();
    if (!owned) {
        owned.reset(new ResourceManager());
        currentInstance.store(owned.get(), std::memory_order_release);
    }
    return owned.get();
}

bool ResourceManager::haveInstance() { return currentInstance.load() != nullptr; }

void ResourceManager::foldersChanged() { _generation.fetch_add(1, std::memory_order_acq_rel); }

void ResourceManager::reset()
{
    std::unique_ptr<ResourceManager> old;
    {
        std::lock_guard<std::mutex> lock(instanceMutex());
        old = std::move(ownedInstance());
        currentInstance.store(nullptr);
    }
    foldersChanged();
}

ResourceManager::~ResourceManager()
{
    // Destroying the manager directly (delete instance()) is the same as reset().
    std::lock_guard<std::mutex> lock(instanceMutex());
    if (currentInstance.load() == this) {
        currentInstance.store(nullptr);
        (void)ownedInstance().release();
    }
    foldersChanged();
}

void ResourceManager::addBasePath(const KSPath& path, int priority)
{
    addProvider(std::make_unique<BasePathProvider>(path, priority));
}

void ResourceManager::addProvider(ResourceProvider* provider)
{
    addProvider(std::unique_ptr<ResourceProvider>(provider));
}

void ResourceManager::addProvider(std::unique_ptr<ResourceProvider> provider)
{
    if (!provider)
        return;
    auto it = _providers.begin();
    while (it != _providers.end() && (*it)->priority() >= provider->priority())
        ++it;
    _providers.insert(it, std::move(provider));
    foldersChanged();
}

void ResourceManager::removeProvider(ResourceProvider* provider)
{
    for (auto it = _providers.begin(); it != _providers.end(); ++it) {
        if (it->get() == provider) {
            (void)it->release();  // ownership goes back to the caller
            _providers.erase(it);
            foldersChanged();
            return;
        }
    }
    KS_LOG(KS_GENERAL, KS_DEV_ALERT, "unknown provider doing remove");
}

KSPath ResourceManager::findPath(const std::string& resource, const KSPath& context) const
{
    if (!context.isNull()) {
        const std::string top = openedFolder(context);
        keelson::platform::Existence known;
        const KSPath candidate = openedBelow(top, context, resource, known);
        bool allowed = isWithinOpened(candidate, top);
        for (size_t i = 0; !allowed && i < _providers.size(); ++i)
            for (const KSPath& root : _providers[i]->roots())
                if (isWithinOpened(candidate, openedFolder(root))) {
                    allowed = true;
                    break;
                }
        if (!allowed)
            logRefused(resource, context);
        else if (exists(candidate, known))
            return candidate;
    }
    for (const auto& provider : _providers) {
        KSPath found = provider->resolve(resource, context);
        if (!found.isNull())
            return found;
    }
    return KSPath();
}

} // namespace keelson
