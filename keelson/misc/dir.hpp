#pragma once
// Dir: a folder, with sorted listings filtered by entry type and name, creation with the
// missing parents, removal with or without contents, fresh temporary folders and the
// current working folder.
//
// Listings are sorted by entry name, byte by byte, so every caller sees a folder's entries in
// the same order whatever the file system returns. Hidden entries are those whose names
// begin with ".". Removal never follows a symbolic link: a link inside the tree is removed
// as a link, and what it points to is left alone.
//
// A Dir may own its folder (setRemoveOnDestroy): the owner removes the folder and its
// contents when it is destroyed. Copies never own; moving passes the ownership on.
//
// Threads: a Dir is used by one thread at a time. Listing and removal race with other
// processes like any walk of the file system.

#include "keelson/misc/path.hpp"

#include <string>

namespace keelson {

class Dir
{
public:
    enum FilterTypes : int {
        FilterFiles = 0x0001,   // entries that are not folders
        FilterDirs = 0x0002,    // folders
        FilterNoDots = 0x1000,  // leave out "." and ".."
        FilterHidden = 0x2000,  // hidden entries too
    };

    /// A Dir on the null path.
    Dir();
    /// A Dir on a copy of the path, with the path's status caching off.
    explicit Dir(const KSPath& path);
    /// The folder `relative` inside `parent`.
    Dir(const Dir& parent, const KSPath& relative);
    /// A copy names the same folder but never removes it.
    Dir(const Dir& other);
    Dir(Dir&& other) noexcept;
    /// An owning Dir removes its own folder before it takes the other's.
    Dir& operator=(const Dir& other);
    Dir& operator=(Dir&& other) noexcept;
    ~Dir();

    KSPath path() const { return _path; }
    /// The entry `name` of this folder, with status caching on and the folder's checker.
    KSPath file(const std::string& name) const;
    Dir parent() const;
    bool exists() const { return _path.isDir(); }
    bool isNull() const { return _path.isNull(); }
    /// An existing folder holding nothing but "." and "..".
    bool isEmpty() const;
    /// The folder and its contents go when this Dir is destroyed.
    void setRemoveOnDestroy() { _removeOnDestroy = true; }

    /// The entries of the types given (0: files, folders and no dots) whose names end in a
    /// match of `nameFilter` (which may hold "*" and "?"; letters in any case), sorted.
    PathList children(int types = 0, const std::string& nameFilter = "") const;

    /// Creates the folder and its missing parents; false when it existed or cannot be made.
    bool create(unsigned mode = 0755);
    /// Removes the folder, with its contents when `recursive`; true when it is gone.
    bool remove(bool recursive = false);
    /// Removes every entry; true when all are gone.
    bool removeChildren() const;

    /// A new empty folder, only for its owner (mode 0700), in the temporary-files folder;
    /// a Dir on the null path on failure. It is not removed on destruction unless asked.
    static Dir tempDir(const std::string& prefix);
    /// The current working folder; throws ks_exception when there is none.
    static Dir current();

private:
    void removeIfOwned();

    KSPath _path;
    bool _removeOnDestroy = false;
};

} // namespace keelson
