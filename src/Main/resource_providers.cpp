/*
 * Turns resource names into files below the aircraft folders, the current aircraft folder and the
 * data root's "Compositor" folder. A resolve picks the folder or folders that may answer and lets
 * candidateWithin look the name up below them; a null path means no answer. The folders are read
 * afresh at each call, so nothing here has to be told when the aircraft changes.
 */
#include "src/Main/resource_providers.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"

#include "keelson/misc/strutils.hpp"
#include "keelson/platform/filesystem.hpp"

namespace {

using keelson::ResourceProvider;

KSPath currentAircraftDir()
{
    return KSPath::fromUtf8(avGetString("/sim/aircraft-dir"));
}

// The folder the current-aircraft provider answers from: the aircraft folder, or the working
// folder when none is set (names are then taken relative to it, and still confined to it).
KSPath currentAircraftRoot()
{
    KSPath dir = currentAircraftDir();
    if (!dir.isNull())
        return dir;
    int error = 0;
    const auto cwd = keelson::platform::currentDirectory(error);
    return cwd ? KSPath::fromUtf8(*cwd) : KSPath();
}

// Empty pieces are dropped, so doubled or trailing slashes do not shift the positions that resolve
// compares: "Aircraft//c172/" gives "Aircraft" and "c172".
std::vector<std::string> components(const std::string& text)
{
    std::vector<std::string> parts;
    for (std::string& part : keelson::strutils::split(text, "/"))
        if (!part.empty())
            parts.push_back(std::move(part));
    return parts;
}

} // namespace

KSPath AircraftResourceProvider::resolve(const std::string& resource, const KSPath&) const
{
    const std::vector<std::string> parts = components(resource);
    // A usable name has at least three parts: the word "Aircraft", an aircraft and something
    // inside it.
    if (parts.size() < 3 || parts[0] != "Aircraft" || !theGlobalState)
        return KSPath();

    const KSPath aircraftDir = currentAircraftDir();
    const std::vector<std::string> dirParts = components(aircraftDir.utf8Str());
    // With the aircraft folder at "/planes/c172", the name "Aircraft/c172/Models/a.xml" matches on
    // "c172", and "Models/a.xml" is looked up there. A miss returns null and does not go on to a
    // folder of the same name elsewhere.
    if (!dirParts.empty() && dirParts.back() == parts[1]) {
        // The resource names the current aircraft: only its own folder may answer.
        std::string rest = parts[2];
        for (size_t i = 3; i < parts.size(); ++i)
            rest += "/" + parts[i];
        return candidateWithin(aircraftDir, rest);
    }

    const std::string rest = resource.substr(9);  // after "Aircraft/"
    // The first folder with a hit wins, so the order of the aircraft paths decides between equal
    // names.
    for (const KSPath& folder : theGlobalState->getAircraftPaths()) {
        KSPath found = candidateWithin(folder, rest);
        if (!found.isNull())
            return found;
    }
    return KSPath();
}

PathList AircraftResourceProvider::roots() const
{
    PathList result;
    const KSPath dir = currentAircraftDir();
    if (!dir.isNull())
        result.push_back(dir);
    if (theGlobalState)
        for (const KSPath& p : theGlobalState->getAircraftPaths())
            result.push_back(p);
    return result;
}

KSPath CurrentAircraftDirProvider::resolve(const std::string& resource, const KSPath&) const
{
    const KSPath root = currentAircraftRoot();
    return root.isNull() ? KSPath() : candidateWithin(root, resource);
}

// Lists the aircraft folder alone; the working folder that resolve falls back on is not reported
// as a root.
PathList CurrentAircraftDirProvider::roots() const
{
    const KSPath dir = currentAircraftDir();
    return dir.isNull() ? PathList() : PathList{dir};
}

KSPath CompositorEffectsProvider::resolve(const std::string& resource, const KSPath&) const
{
    if (!theGlobalState || theGlobalState->getDataRoot().isNull())
        return KSPath();
    return candidateWithin(theGlobalState->getDataRoot() / "Compositor", resource);
}

PathList CompositorEffectsProvider::roots() const
{
    if (!theGlobalState || theGlobalState->getDataRoot().isNull())
        return {};
    return {theGlobalState->getDataRoot() / "Compositor"};
}
