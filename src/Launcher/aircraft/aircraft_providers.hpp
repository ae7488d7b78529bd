#pragma once
// The launcher's resource providers for aircraft files. While the scan reads an aircraft,
// ScanDirProvider resolves the names its files use inside that aircraft's folder, and names
// "Aircraft/<sibling>/..." inside the collection being scanned; while the local aircraft
// cache lives, OtherAircraftDirsProvider resolves "Aircraft/<name>/..." in the user's
// aircraft folders. Neither ever answers a file outside the folders it serves.
//
// Both are asked from any thread that reads files (the scan thread, the main thread), while
// their owner changes their folders: the folders sit behind a lock. A ProviderRegistration
// keeps one provider in the resource manager for its own life; the owner keeps its handle on
// the provider, so a manager reset before the owner goes leaves nothing dangling.

#include "keelson/misc/path.hpp"
#include "keelson/misc/resource_manager.hpp"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

class ScanDirProvider : public keelson::ResourceProvider {
public:
    ScanDirProvider() : ResourceProvider(100) {}
    void setCollectionDir(const KSPath& folder);
    void setAircraftDir(const KSPath& folder);
    KSPath resolve(const std::string& resource, const KSPath& context) const override;
    PathList roots() const override;

private:
    mutable std::mutex m_lock;
    KSPath m_collectionDir;
    KSPath m_aircraftDir;
};

class OtherAircraftDirsProvider : public keelson::ResourceProvider {
public:
    OtherAircraftDirsProvider() : ResourceProvider(100) {}
    void setAircraftPaths(const PathList& folders);
    KSPath resolve(const std::string& resource, const KSPath& context) const override;
    PathList roots() const override;

private:
    mutable std::mutex m_lock;
    PathList m_folders;
};

/// Registers `provider` with the process-wide resource manager until destroyed.
class ProviderRegistration {
public:
    explicit ProviderRegistration(std::shared_ptr<keelson::ResourceProvider> provider);
    ~ProviderRegistration();
    ProviderRegistration(const ProviderRegistration&) = delete;
    ProviderRegistration& operator=(const ProviderRegistration&) = delete;

private:
    class Forwarder;
    Forwarder* m_forwarder = nullptr;                // owned by the manager while registered
    std::shared_ptr<std::atomic<bool>> m_registered;  // false once the manager destroyed it
};
