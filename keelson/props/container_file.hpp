#pragma once
// Typed container files (the replay tapes): one gzip stream holding a marker, a header
// container that names the kind of file, and then containers back to back, each a 32-bit
// type, a 64-bit size and that many data bytes. Numbers are in the host's byte order
// (little-endian on every supported platform); there is no end marker.
//
// Success and failure show in the stream state: test the stream after construction; the
// read and write operations answer false on failure and log why.
//
// Threads: one stream belongs to one thread at a time.

#include "keelson/misc/file_streams.hpp"
#include "keelson/misc/path.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

class KSPropertyNode;

namespace keelson {

class gzContainerReader : public ks_gzifstream
{
public:
    /// Opens `name` (or the same name with ".gz" toggled) and checks the marker and that the
    /// header names `fileType`; on any failure the stream is bad.
    gzContainerReader(const KSPath& name, const std::string& fileType);
    virtual ~gzContainerReader() = default;

    /// Type and size of the next container; false at the end of the data or on failure.
    bool readContainerHeader(int* type, size_t* size);
    /// The next container whole. On success `*data` is a buffer of `*size` bytes from the C
    /// allocator that the caller releases with free(); on failure it is null. A size larger
    /// than the file can hold fails before anything is allocated.
    bool readContainer(int* type, char** data, size_t* size);

private:
    /// The most data the file on disk can decompress to (deflate packs at most 1032:1).
    uint64_t capacityBound() const;

    std::string _filename;
    uint64_t _compressedSize = 0;
};

class gzContainerWriter : public ks_gzofstream
{
public:
    /// Creates exactly `name` and writes the marker and the header container.
    gzContainerWriter(const KSPath& name, const std::string& fileType);
    virtual ~gzContainerWriter() = default;

    bool writeContainerHeader(int type, size_t size);
    bool writeContainer(int type, const char* data, size_t size);
    /// The text with its terminating NUL.
    bool writeContainer(int type, const char* text);
    /// The subtree below `root` as a property-list document (every node), with its NUL.
    bool writeContainer(int type, KSPropertyNode* root);

private:
    std::string _filename;
};

} // namespace keelson
