#pragma once
// The resource providers the global state registers, besides the base-path providers of
// its folders. Each answers only with files inside the folders it serves: a name whose
// ".." segments lead out of them is refused, one whose ".." segments stay inside is fine.
//
//   AircraftResourceProvider (1000)   "Aircraft/<name>/..." through the current aircraft
//                                     folder when <name> is the current aircraft, else
//                                     through the aircraft folders
//   CurrentAircraftDirProvider (1000) any name inside the current aircraft folder
//   CompositorEffectsProvider (100)   names inside the data root's "Compositor" folder
//
// They read /sim/aircraft-dir and the folders of theGlobalState at each lookup. Threads: the
// main thread and the model loader may resolve at once; the tree is only read.

#include "keelson/misc/resource_manager.hpp"

class AircraftResourceProvider : public keelson::ResourceProvider
{
public:
    AircraftResourceProvider() : keelson::ResourceProvider(1000) {}
    KSPath resolve(const std::string& resource, const KSPath& context) const override;
    PathList roots() const override;
};

class CurrentAircraftDirProvider : public keelson::ResourceProvider
{
public:
    CurrentAircraftDirProvider() : keelson::ResourceProvider(1000) {}
    KSPath resolve(const std::string& resource, const KSPath& context) const override;
    PathList roots() const override;
};

class CompositorEffectsProvider : public keelson::ResourceProvider
{
public:
    CompositorEffectsProvider() : keelson::ResourceProvider(100) {}
    KSPath resolve(const std::string& resource, const KSPath& context) const override;
    PathList roots() const override;
};
