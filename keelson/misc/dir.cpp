/*
 * Lists, creates and deletes folders through the platform's file-system calls, turning their error
 * codes into log lines and false or empty results; current() throws instead. One listing routine
 * feeds both the public listing and the deletion, with different selections. Deletion goes depth
 * first: remove() empties the folder through removeChildren(), which calls remove() on a new Dir
 * for each real subfolder. An owning Dir takes the same route when it is destroyed or assigned to.
 */
#include "keelson/misc/dir.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/misc/strutils.hpp"
#include "keelson/platform/filesystem.hpp"

#include <algorithm>
#include <cerrno>
#include <utility>
#include <vector>

namespace fs = keelson::platform;

namespace keelson {

namespace {

constexpr int kDefaultTypes = Dir::FilterFiles | Dir::FilterDirs | Dir::FilterNoDots;

// The entries of a folder as the listing keeps them, before they become paths.
struct Listed {
    fs::DirectoryEntry entry;
    KSPath path;
};

// Entries of `folder` selected by `types`; `special` keeps devices, pipes and sockets too
// (removal must see everything). Sorted by name; an empty result for a missing folder, with
// the warning.
std::vector<Listed> listEntries(const Dir& dir, const KSPath& folder, int types,
                                const std::string& filter, bool special)
{
    // Only 0 selects the defaults. Another value is taken as it stands, so FilterHidden alone
    // keeps nothing, as it asks for neither files nor folders.
    if (types == 0)
        types = kDefaultTypes;
    std::vector<fs::DirectoryEntry> raw;
    if (const int error = fs::listDirectory(folder.utf8Str(), "*" + filter, raw)) {
        KS_LOG(KS_GENERAL, KS_WARN,
               "Dir::children: FindFirstFile failed:" << folder << " with error:" << error);
        return {};
    }
    std::vector<Listed> kept;
    for (fs::DirectoryEntry& e : raw) {
        if (e.isHidden && !(types & Dir::FilterHidden))
            continue;
        if (e.isDirectory) {
            if ((types & Dir::FilterNoDots) && (e.name == "." || e.name == ".."))
                continue;
            if (!(types & Dir::FilterDirs))
                continue;
        } else {
            if (e.isSpecial && !special)
                continue;
            if (!(types & Dir::FilterFiles))
                continue;
        }
        // Built before the entry is moved from, since the move may leave e.name empty.
        KSPath path = dir.file(e.name);
        kept.push_back({std::move(e), std::move(path)});
    }
    std::sort(kept.begin(), kept.end(),
              [](const Listed& a, const Listed& b) { return a.entry.name < b.entry.name; });
    return kept;
}

} // namespace

Dir::Dir() = default;

Dir::Dir(const KSPath& path) : _path(path) { _path.setCached(false); }

Dir::Dir(const Dir& parent, const KSPath& relative) : Dir(parent.file(relative.utf8Str())) {}

Dir::Dir(const Dir& other) : _path(other._path) {}

Dir::Dir(Dir&& other) noexcept
    : _path(std::move(other._path)), _removeOnDestroy(std::exchange(other._removeOnDestroy, false))
{
}

Dir& Dir::operator=(const Dir& other)
{
    // Without this test, assigning an owning Dir to itself would delete its folder.
    if (this != &other) {
        removeIfOwned();
        _path = other._path;
        _removeOnDestroy = false;
    }
    return *this;
}

Dir& Dir::operator=(Dir&& other) noexcept
{
    if (this != &other) {
        removeIfOwned();
        _path = std::move(other._path);
        // Clearing the source's flag leaves a single owner, so the source's destructor does not
        // remove the folder that now belongs here.
        _removeOnDestroy = std::exchange(other._removeOnDestroy, false);
    }
    return *this;
}

Dir::~Dir() { removeIfOwned(); }

void Dir::removeIfOwned()
{
    if (_removeOnDestroy && !_path.isNull())
        remove(true);
    // Dropped even when the removal failed: there is no second attempt.
    _removeOnDestroy = false;
}

KSPath Dir::file(const std::string& name) const
{
    KSPath result(_path);
    result.setCached(true);
    result.append(name);
    return result;
}

Dir Dir::parent() const { return Dir(KSPath(_path.dir())); }

bool Dir::isEmpty() const { return fs::isDirectoryEmpty(_path.utf8Str()); }

PathList Dir::children(int types, const std::string& nameFilter) const
{
    PathList result;
    for (Listed& e : listEntries(*this, _path, types, nameFilter, false))
        result.push_back(std::move(e.path));
    return result;
}

bool Dir::create(unsigned mode)
{
    if (exists())
        return false;
    Dir up = parent();
    // Missing parents are made from the top down: for a/b/c with only a present, the call for c
    // first creates a/b. A null parent ends the recursion, and the same mode goes to each level.
    if (!up.isNull() && !up.exists() && !up.create(mode))
        return false;
    if (const int error = fs::makeDirectory(_path.utf8Str(), mode)) {
        KS_LOG(KS_IO, KS_WARN, "directory creation failed for '" << _path.utf8Str()
                                   << "': " << strutils::errorString(error));
        return false;
    }
    return true;
}

bool Dir::remove(bool recursive)
{
    // A Dir on a link to a folder removes the link: the folder it leads to is not ours.
    if (fs::isSymbolicLink(_path.utf8Str()) && exists())
        return _path.remove();
    if (!exists()) {
        KS_LOG(KS_IO, KS_WARN, "attempt to remove non-existant dir:" << _path);
        return false;
    }
    if (recursive && !removeChildren()) {
        KS_LOG(KS_IO, KS_WARN, "Dir at:" << _path << " failed to remove children");
        return false;
    }
    if (const int error = fs::removeDirectory(_path.utf8Str())) {
        KS_LOG(KS_IO, KS_WARN,
               "rmdir failed for '" << _path.utf8Str() << "': " << strutils::errorString(error));
        return false;
    }
    return true;
}

bool Dir::removeChildren() const
{
    // A missing folder counts as emptied here, whereas remove() reports it as a failure.
    if (!exists())
        return true;
    // Hidden entries must be included, or they would still be in the folder when removeDirectory
    // is called on it. Leaving out the dots keeps the recursion from entering the folder itself
    // and its parent.
    const int all = FilterFiles | FilterDirs | FilterNoDots | FilterHidden;
    for (Listed& e : listEntries(*this, _path, all, "", true)) {
        bool removed;
        // An entry can be both a folder and a link; descending into it would delete the contents
        // of the link's target.
        if (e.entry.isDirectory && !e.entry.isSymlink)
            removed = Dir(e.path).remove(true);
        else
            removed = e.path.remove();  // files, and links of any kind as links
        // The first failure ends the walk; entries sorted before it are already gone.
        if (!removed) {
            KS_LOG(KS_IO, KS_WARN, "failed to remove:" << e.path);
            return false;
        }
    }
    return true;
}

Dir Dir::tempDir(const std::string& prefix)
{
    int error = 0;
    const auto made = fs::makeTemporaryDirectory(prefix, error);
    if (!made) {
        KS_LOG(KS_IO, KS_WARN, "failed to create temporary directory at "
                                   << KSPath(fs::temporaryFolder() + "/" + prefix + "XXXXXX")
                                   << ": " << strutils::errorString(error));
        return Dir();
    }
    return Dir(KSPath(*made));
}

Dir Dir::current()
{
    int error = 0;
    const auto cwd = fs::currentDirectory(error);
    if (!cwd) {
        // ENOENT here means that the working folder no longer exists, so it gets its own message;
        // other codes use the system's text.
        if (error == ENOENT)
            throw ks_exception("The current directory is invalid");
        throw ks_exception(strutils::errorString(error));
    }
    return Dir(KSPath(*cwd));
}

} // namespace keelson
