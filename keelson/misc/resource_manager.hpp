#pragma once
// Resource lookup: turns a relative resource name (a model in an aircraft folder, an effect
// file, ...) into an existing file. A lookup tries the folder of the file that mentions the
// name (the context) and then asks the registered providers, highest priority first, until
// one answers.
//
// Priorities the simulator gives its providers: 1000 the current aircraft, 100 compositor
// effects, 10 an extra data folder searched before the main one, 0 the main data folder and
// each scenery folder, -10 an extra data folder searched after the main one.
//
// A name never leads out of the folders its provider serves: "Models/../Sounds/x.wav" is
// fine, "../../home/user/.ssh/id_rsa" is refused, and so is "link/../x" or "link/x" where
// "link" inside the folder points out of it: the test is made on the file that would be
// opened, links followed, and that resolved name is what a lookup returns. Names found
// through the context must lie in the context folder or in a folder some provider serves.
//
// Threads: findPath only reads, so lookups may run on several threads at once (the main
// thread and the model loader). Adding, removing and resetting happen at start-up and
// shutdown, never while a lookup runs.
//
// Callers that keep what a lookup answered (a name's resolved file, say) keep it only while
// foldersGeneration() stays the same: the counter moves whenever the folders lookups answer
// from may have changed (a provider added or removed, the manager reset, or a provider's
// folders moved with outside state, which its owner reports with foldersChanged()). The
// manager itself keeps the folders its providers serve, links followed, on the same terms:
// whoever points a served folder (or a link on its way) elsewhere reports foldersChanged().

#include "keelson/misc/path.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace keelson {

class ResourceProvider
{
public:
    explicit ResourceProvider(int priority) : _priority(priority) {}

    /// The existing file the name stands for, or the null path. Must be safe to call from
    /// several threads at once, and must only return files inside the provider's roots
    /// (candidateWithin does both tests).
    virtual KSPath resolve(const std::string& resource, const KSPath& context) const = 0;
    virtual ~ResourceProvider() = default;
    virtual int priority() const { return _priority; }
    /// The folders this provider serves; names found through a context may lead into them.
    /// A provider whose folders follow outside state (a property, a setting) must have
    /// ResourceManager::foldersChanged() called whenever that state changes.
    virtual PathList roots() const { return {}; }

    /// The file `root` with the resource name appended opens (absolute, links followed,
    /// "." and ".." resolved), when that lies inside `root` (its links followed too) and
    /// exists; otherwise the null path.
    static KSPath candidateWithin(const KSPath& root, const std::string& resource);

    ResourceProvider(const ResourceProvider&) = delete;
    ResourceProvider& operator=(const ResourceProvider&) = delete;

private:
    const int _priority;
};

/// Resolves names against one fixed folder.
class BasePathProvider : public ResourceProvider
{
public:
    BasePathProvider(const KSPath& base, int priority);
    KSPath resolve(const std::string& resource, const KSPath& context) const override;
    PathList roots() const override { return {_base}; }

private:
    const KSPath _base;
};

class ResourceManager
{
public:
    /// The process-wide manager, created empty on first use.
    static ResourceManager* instance();
    static bool haveInstance();
    /// Destroys the manager and its providers; the next instance() is a new empty one.
    static void reset();

    ~ResourceManager();
    ResourceManager(const ResourceManager&) = delete;
    ResourceManager& operator=(const ResourceManager&) = delete;

    void addBasePath(const KSPath& path, int priority = 0);
    /// Takes ownership; inserted after every provider of the same or higher priority.
    void addProvider(ResourceProvider* provider);
    void addProvider(std::unique_ptr<ResourceProvider> provider);
    /// Takes the provider out of the list and gives its ownership back to the caller.
    void removeProvider(ResourceProvider* provider);

    /// The existing file for `resource`, tried in `context` first; the null path otherwise.
    KSPath findPath(const std::string& resource, const KSPath& context = KSPath()) const;

    /// A process-wide counter that changes whenever the folders lookups answer from may have
    /// changed, on any manager (a reset one included). Any thread may read it; inline, as
    /// callers answering from what they kept read it on every request.
    static uint64_t foldersGeneration() { return _generation.load(std::memory_order_acquire); }
    /// Reports that the folders some provider serves changed (the current aircraft, say):
    /// whatever callers kept of earlier lookups is then out of date.
    static void foldersChanged();

private:
    ResourceManager() = default;

    // Process-wide rather than per manager: a manager made after a reset starts with no
    // providers, and what was kept from the old one must not look current again.
    static inline std::atomic<uint64_t> _generation{1};

    std::vector<std::unique_ptr<ResourceProvider>> _providers;  // highest priority first
};

} // namespace keelson
