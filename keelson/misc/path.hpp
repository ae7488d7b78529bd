#pragma once
// KSPath: the value type that names every file and folder of the system.
//
// The text is UTF-8 with "/" as the only separator (a "\" is turned into "/"), with no
// trailing "/" unless the text is exactly "/"; the empty text is the null path. A path
// remembers the result of one status query (existence, kind, size, modification time,
// read and write access) so repeated questions cost one query, until its text changes or
// caching is switched off. An optional access checker, installed by the path's owner,
// confines what may be read or written through the path.
//
// Threads: no locks. Status questions update the cache, so one object is used by one thread
// at a time; copies are independent values.

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

class KSPath;
using PathList = std::vector<KSPath>;

class KSPath
{
public:
    /// What an access checker allows for one path.
    struct AccessRights {
        bool read = false;
        bool write = false;
    };
    using AccessChecker = AccessRights (*)(const KSPath&);

    /// Kinds of the user's standard folders.
    enum StandardLocation {
        HOME = 0,
        DESKTOP = 1,
        DOWNLOADS = 2,
        DOCUMENTS = 3,
        PICTURES = 4,
    };

    /// The null path.
    KSPath();
    /// The null path with a checker.
    explicit KSPath(AccessChecker checker);
    KSPath(const std::string& text, AccessChecker checker = nullptr);
    KSPath(const char* text, AccessChecker checker = nullptr);
    explicit KSPath(const std::wstring& text, AccessChecker checker = nullptr);
    /// The base's text with `relative` appended as by append(); the caching switch is the
    /// base's, the checker the one given here.
    KSPath(const KSPath& base, const std::string& relative, AccessChecker checker = nullptr);

    KSPath(const KSPath&) = default;
    KSPath(KSPath&&) noexcept = default;
    KSPath& operator=(const KSPath&) = default;
    KSPath& operator=(KSPath&&) noexcept = default;
    ~KSPath() = default;

    static KSPath fromUtf8(const std::string& text, AccessChecker checker = nullptr);
    static KSPath fromLocal8Bit(const char* text);

    // ---- Changing the text (each clears the cached status) ----------------------------
    void set(const std::string& text);
    /// Adds "/" and the text (no "/" when the text begins with one); a null path takes the
    /// text as it is.
    void append(const std::string& text);
    /// Adds the text with no separator.
    void concat(const std::string& text);

    // ---- Text queries (no file-system access) -----------------------------------------
    const std::string& utf8Str() const { return _text; }
    const char* c_str() const { return _text.c_str(); }
    bool isNull() const { return _text.empty(); }
    /// "/..." or a drive form "X:/...".
    bool isAbsolute() const;
    /// The last component.
    std::string file() const;
    /// Everything before the last "/" (empty when there is none, so "/etc" gives "").
    std::string dir() const;
    KSPath dirPath() const;
    /// The text without the extension of the last component.
    std::string base() const;
    /// The last component up to its first ".".
    std::string fileBase() const;
    std::string extension() const;
    std::string lowerExtension() const;
    /// Everything after the first "." of the last component, in lower case ("tar.gz").
    std::string completeLowerExtension() const;
    /// The non-empty pieces between separators.
    std::vector<std::string> pathComponents() const;
    std::wstring wstr() const;
    std::string local8BitStr() const;
    /// The local form with "\" separators, for tools that want the Windows spelling.
    std::string nativeText() const;
    /// "file:///C:/..." or "file:///...". A relative path gives "" and a warning.
    std::string toFileUrl() const;

    /// The text with "." and ".." components resolved without looking at the file system
    /// ("a/b/../c" gives "a/c"); a ".." that climbs above the start of a relative path is
    /// kept ("../x"); above "/" it is dropped. Doubled separators are collapsed.
    KSPath lexicallyNormal() const;
    /// Whether this path, lexically normalised, is `root` (normalised) or lies below it.
    /// False for a text that holds a NUL byte.
    bool isWithin(const KSPath& root) const;

    static std::string join(const PathList& paths, const std::string& separator);
    static PathList pathsFromUtf8(const std::string& text);
    static PathList pathsFromLocal8Bit(const std::string& text);

    // ---- Status queries (may query the file system) -----------------------------------
    bool exists() const;
    bool isDir() const;
    bool isFile() const;
    bool canRead() const;
    bool canWrite() const;
    /// Seconds since 1970-01-01 UTC; 0 for a path never found.
    int64_t modTime() const;
    /// Bytes; 0 for a path never found.
    int64_t sizeInBytes() const;
    /// Switches caching on or off and forgets the cached status.
    void setCached(bool cached);
    bool isCached() const { return _cacheEnabled; }

    // ---- Access checker -----------------------------------------------------------------
    AccessChecker accessChecker() const { return _checker; }
    void setAccessChecker(AccessChecker checker);
    bool writeAllowedByChecker() const;

    // ---- File operations (never throw; failures are logged and returned) --------------
    /// Creates the missing folders of dirPath() (never a folder at the path itself).
    /// 0 on success, -1 when there is no folder part, -3 when the checker refuses, else the
    /// errno of the failed creation.
    int createDir(unsigned mode = 0755);
    /// Deletes the file (a symbolic link is deleted itself, never its target).
    bool remove();
    /// Renames onto `newPath` in one atomic step, replacing a file that is there: the old
    /// file at `newPath` is never lost when the rename fails.
    bool rename(const KSPath& newPath);
    /// Sets the modification time to now; never creates a file.
    bool touch();
    /// The absolute form, "." and ".." resolved against the current folder, links not
    /// followed; the path need not exist.
    KSPath realpath() const;

    // ---- Locations ----------------------------------------------------------------------
    static KSPath fromEnv(const char* name, const KSPath& def = KSPath());
    static PathList pathsFromEnv(const char* name);
    static KSPath home(const KSPath& def = KSPath());
    static KSPath standardLocation(StandardLocation kind, const KSPath& def = KSPath());
    static KSPath desktop(const KSPath& def = KSPath());
    static KSPath documents(const KSPath& def = KSPath());

private:
    void normalizeSeparators();
    void textChanged();
    void refreshStatus() const;
    void evaluateAccess() const;

    std::string _text;
    AccessChecker _checker = nullptr;
    mutable bool _cached : 1;
    mutable bool _accessEvaluated : 1;
    bool _cacheEnabled : 1;
    mutable bool _canRead : 1;
    mutable bool _canWrite : 1;
    mutable bool _exists : 1;
    mutable bool _isDir : 1;
    mutable bool _isFile : 1;
    mutable bool _existenceProbed : 1;
    mutable int64_t _modTime = 0;
    mutable int64_t _size = 0;
};

KSPath operator/(const KSPath& path, const std::string& relative);

bool operator==(const KSPath& a, const KSPath& b);
bool operator!=(const KSPath& a, const KSPath& b);
bool operator<(const KSPath& a, const KSPath& b);
bool operator<=(const KSPath& a, const KSPath& b);
bool operator>(const KSPath& a, const KSPath& b);
bool operator>=(const KSPath& a, const KSPath& b);

/// Path "text": the form every log message uses for a path.
std::ostream& operator<<(std::ostream& out, const KSPath& path);

/// The pieces of a ";"-separated search-path list: every piece before a ";" is kept (even an
/// empty one), the piece after the last ";" only when it is not empty.
std::vector<std::string> splitSearchPath(const std::string& text);
