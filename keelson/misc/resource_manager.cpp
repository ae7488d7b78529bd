#include "keelson/misc/resource_manager.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/platform/canonical_path.hpp"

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

// Process-wide rather than per manager: a manager made after a reset starts with no
// providers, and what was kept from the old one must not look current again.
std::atomic<uint64_t> generation{1};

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

// Whether the file opened for `candidate` (resolved already) lies in the folder `root`
// stands for once its own links are followed.
bool opensWithin(const KSPath& candidate, const KSPath& root)
{
    if (candidate.isNull() || root.isNull())
        return false;
    const KSPath top = opened(root);
    return !top.isNull() && candidate.isWithin(top);
}

} // namespace

KSPath ResourceProvider::candidateWithin(const KSPath& root, const std::string& resource)
{
    // Judged on the file that would be opened, so that neither ".." nor a link inside the
    // root that points elsewhere leads out; that resolved name is what callers open.
    const KSPath candidate = opened(KSPath(root, resource));
    if (!opensWithin(candidate, root)) {
        logRefused(resource, root);
        return KSPath();
    }
    return candidate.exists() ? candidate : KSPath();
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

uint64_t ResourceManager::foldersGeneration() { return generation.load(std::memory_order_acquire); }

void ResourceManager::foldersChanged() { generation.fetch_add(1, std::memory_order_acq_rel); }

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
        const KSPath candidate = opened(KSPath(context, resource));
        bool allowed = opensWithin(candidate, context);
        for (size_t i = 0; !allowed && i < _providers.size(); ++i)
            for (const KSPath& root : _providers[i]->roots())
                if (opensWithin(candidate, root)) {
                    allowed = true;
                    break;
                }
        if (!allowed)
            logRefused(resource, context);
        else if (candidate.exists())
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
