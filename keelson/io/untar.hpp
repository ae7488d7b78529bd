#pragma once
// ArchiveExtractor: unpacks an archive into a root folder while its bytes are still
// arriving. Callers hand it chunks of any size (a file being read, a download being
// received), call flush() once at the end, and then ask isAtEndOfArchive() and hasError():
// the extraction succeeded when the end was seen and no error happened.
//
// Four kinds are told from the first bytes: a plain tar stream (POSIX ustar with pax
// extended headers), a gzip-compressed tar (zlib), an xz-compressed tar (liblzma) and a zip
// archive (zlib, read front to back from its local headers). Entry data is written while it
// streams in; only headers, pax texts and the names of the zip's entries are held.
//
// What is never written: entries whose path is empty, absolute or holds "..", before and
// after a derived class rewrote it through filterEntryPath; links of any kind (logged and
// skipped); anything below a symbolic link already present under the root. Devices, FIFOs
// and other entry kinds make the archive bad. The bytes written in all are bounded by a
// limit and xz decoding by a memory limit, so a small hostile archive can neither fill the
// disk nor the memory. Unless the caller sets the limit (setMaxExtractedBytes), it follows
// from the archive's size (setArchiveSize) times the expansion ratio, never more than the
// extraction cap (both process-wide settings, setDefaultBounds). An archive whose bytes end
// before its end (a tar without its end blocks or cut inside a header or an entry, a zip
// before its end record, a compressed stream cut short) is an error (CutShort) once flush()
// is called, and the entry it cut off is removed.
//
// Threads: one extractor is fed by one thread at a time; separate extractors are
// independent. Errors come back through hasError(); a pax header that does not parse raises
// ks_exception out of extractBytes().

#include "keelson/misc/path.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace keelson {

class ArchiveExtractorPrivate;

class ArchiveExtractor
{
public:
    enum EntryPathResult { KeepPath = 0, SkipEntry = 1, PathChanged = 2, StopExtraction = 3 };
    enum ArchiveType {
        TypeUnknown = 0,
        TypeNeedMoreData = 1,
        TypePlainTar = 2,
        TypeZip = 3,
        TypeGzipTar = 4,
        TypeXzTar = 5,
    };

    /// States of the format reader; 8 and above are errors.
    enum State : int32_t {
        NotStarted = 0,
        ReadingHeader = 1,
        ReadingFileData = 2,
        ReadingPadding = 3,
        ReadingGlobalAttributes = 4,
        ReadingEntryAttributes = 5,
        EndBlockSeen = 6,
        EndOfArchive = 7,
        BadArchive = 9,
        BadData = 10,
        StoppedByFilter = 11,
        LimitExceeded = 12,
        /// The bytes ended before the archive did (flush() tells it).
        CutShort = 13,
    };

    /// The default bounds of the bytes written: the archive's size times the ratio, at
    /// least kMinimumDefaultLimit (small archives of text compress well), at most the cap.
    static constexpr uint64_t kDefaultExpansionRatio = 64;
    static constexpr uint64_t kDefaultExtractionCap = uint64_t(8) << 30;
    static constexpr uint64_t kMinimumDefaultLimit = uint64_t(16) << 20;
    static constexpr uint64_t kXzMemoryLimit = uint64_t(64) << 20;

    /// Sets the process-wide bounds of the default limit (the settings; a ratio or cap of 0
    /// keeps the built-in value). Any thread, before extractors are made.
    static void setDefaultBounds(uint64_t expansionRatio, uint64_t extractionCap);
    static uint64_t defaultExpansionRatio();
    static uint64_t defaultExtractionCap();
    /// The default limit for an archive of `archiveBytes` bytes (0: size unknown, the cap).
    static uint64_t defaultLimitFor(uint64_t archiveBytes);

    /// The root folder is not created here: callers create it.
    explicit ArchiveExtractor(const KSPath& rootPath);
    virtual ~ArchiveExtractor();
    ArchiveExtractor(const ArchiveExtractor&) = delete;
    ArchiveExtractor& operator=(const ArchiveExtractor&) = delete;

    void extractBytes(const uint8_t* bytes, size_t count);
    void extractBytes(const char* bytes, size_t count)
    {
        extractBytes(reinterpret_cast<const uint8_t*>(bytes), count);
    }
    /// No more bytes come: the xz finish step; a zip not complete by then is an error; the
    /// file of an entry cut off by the end of the bytes is removed.
    void flush();

    bool hasError() const;
    bool isAtEndOfArchive() const;
    /// The reader's state; NotStarted while the type is undecided, BadArchive for an
    /// unknown type.
    State state() const;

    /// Total bytes of entry data the extractor may write; beyond it the extraction ends
    /// with LimitExceeded and the entry being written is removed. Replaces the default.
    void setMaxExtractedBytes(uint64_t limit)
    {
        _maxExtractedBytes = limit;
        _limitSet = true;
    }
    /// The size of the whole archive as stored or sent (a file's size, a download's
    /// length), which the default limit follows; call before the first bytes.
    void setArchiveSize(uint64_t bytes)
    {
        if (!_limitSet)
            _maxExtractedBytes = defaultLimitFor(bytes);
    }
    uint64_t maxExtractedBytes() const { return _maxExtractedBytes; }
    /// Entry data bytes written so far.
    uint64_t extractedBytes() const { return _extractedBytes; }

    const KSPath& rootPath() const { return _rootPath; }

    static ArchiveType determineType(const uint8_t* bytes, size_t count);
    static ArchiveType isTarData(const uint8_t* bytes, size_t count);

    /// Whether an entry path may be written under the root: not empty, not absolute, no "..".
    static bool isSafeEntryPath(const std::string& path);

protected:
    /// Lets a derived class skip, rewrite or stop at an entry; the path is relative to the
    /// root. A rewritten path is checked again like the archive's own.
    virtual EntryPathResult filterEntryPath(std::string& path);

private:
    friend class ArchiveExtractorPrivate;
    friend class TarExtractorPrivate;
    friend class ZipExtractorPrivate;

    std::unique_ptr<ArchiveExtractorPrivate> _reader;
    KSPath _rootPath;
    std::string _prefix;
    bool _invalidType = false;
    bool _cutShort = false; // the bytes ended before the kind could be told
    uint64_t _maxExtractedBytes = defaultLimitFor(0);
    bool _limitSet = false;
    uint64_t _extractedBytes = 0;
};

} // namespace keelson
