/*
 * Reads and writes gzip streams made of typed, length-prefixed containers. A file begins with a
 * 32-bit marker and a type 0 container holding the file type's text; both constructors deal with
 * these, so the next container read or written is the first of the payload. Each container is a
 * 32-bit type, a 64-bit size and that many bytes, in the byte order of the machine. The reader's
 * constructor reports a refused file through badbit, so check the stream before reading on. Reader
 * and writer must keep the same field widths and order.
 */
#include "keelson/props/container_file.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/props/props.hpp"
#include "keelson/props/props_io.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <sstream>

namespace keelson {

namespace {

// Stored in native byte order: a file from a machine of the opposite order reads as 0x44332211 and
// is refused.
constexpr uint32_t kFileMarker = 0x11223344;
constexpr uint64_t kMaxDeflateRatio = 1032;
// First allocation for a container's data, 1 MiB at most; larger containers grow from there.
constexpr size_t kReadChunk = size_t(1) << 20;

/// The same name with ".gz" removed or appended, as the input stream tries it.
KSPath toggledName(const KSPath& name)
{
    const std::string& text = name.utf8Str();
    // "a.gz" becomes "a" and "a" becomes "a.gz". A name that is nothing but ".gz" has no stem to
    // keep, so it gets the suffix appended.
    if (text.size() > 3 && text.compare(text.size() - 3, 3, ".gz") == 0)
        return KSPath(text.substr(0, text.size() - 3));
    return KSPath(text + ".gz");
}

} // namespace

gzContainerReader::gzContainerReader(const KSPath& name, const std::string& fileType)
    : ks_gzifstream(name, std::ios_base::in | std::ios_base::binary, false), _filename(name.utf8Str())
{
    if (!good()) {
        setstate(std::ios_base::badbit);
        return;
    }
    // Either name may be the one the stream opened, so the larger size is kept, and a negative
    // size becomes 0 before the unsigned cast. This must precede the first readContainer, whose
    // size check depends on it.
    const int64_t exact = KSPath(name.utf8Str()).sizeInBytes();
    const int64_t toggled = toggledName(name).sizeInBytes();
    _compressedSize = static_cast<uint64_t>(std::max<int64_t>({exact, toggled, 0}));

    uint32_t marker = 0;
    read(reinterpret_cast<char*>(&marker), sizeof marker);
    if (gcount() != sizeof marker || !good()) {
        KS_LOG(KS_IO, KS_ALERT, "Error reading file " << name);
        setstate(std::ios_base::badbit);
        return;
    }
    if (marker != kFileMarker) {
        KS_LOG(KS_IO, KS_ALERT, "Byte-order mismatch. This file was created for another architecture: " << _filename);
        setstate(std::ios_base::badbit);
        return;
    }
    int type = -1;
    char* data = nullptr;
    size_t size = 0;
    if (!readContainer(&type, &data, &size)) {
        KS_LOG(KS_IO, KS_ALERT, "File format not recognized. Missing file header: " << _filename);
        setstate(std::ios_base::badbit);
        return;
    }
    // The search is limited to the container's size, so text without a terminator is not overrun.
    // Such a container, or an empty one, is refused below.
    const char* nul = data ? static_cast<const char*>(std::memchr(data, '\0', size)) : nullptr;
    if (type == 0 && nul && std::string(data, static_cast<size_t>(nul - data)) == fileType) {
        // readContainer allocates with malloc, so the data is released with free on this path and
        // on the refusal path.
        std::free(data);
        return;
    }
    const std::string header =
        data ? std::string(data, nul ? static_cast<size_t>(nul - data) : size) : std::string("(none)");
    KS_LOG(KS_IO, KS_DEBUG, "Invalid header. Container type " << type << ", Header " << header);
    KS_LOG(KS_IO, KS_ALERT,
           "File not recognized. This is not a valid '" << fileType << "' file: " << _filename);
    std::free(data);
    setstate(std::ios_base::badbit);
}

// Largest container size the file is believed able to hold: 1000 compressed bytes give 1000 * 1032
// + 65536 = 1097536. Even a compressed size of 0 leaves room for 65536 bytes.
uint64_t gzContainerReader::capacityBound() const
{
    constexpr uint64_t limit = std::numeric_limits<uint64_t>::max() / kMaxDeflateRatio;
    const uint64_t compressed = std::min(_compressedSize, limit - 1);
    return compressed * kMaxDeflateRatio + 65536;
}

// Reads the two fields one by one, 12 bytes without padding. On failure the size stays 0, though
// the type may already be set. A refused size also sets failbit, so later reads on the stream
// fail.
bool gzContainerReader::readContainerHeader(int* type, size_t* size)
{
    *size = 0;
    *type = -1;
    int32_t t = 0;
    read(reinterpret_cast<char*>(&t), sizeof t);
    if (gcount() != sizeof t || eof()) {
        KS_LOG(KS_IO, KS_ALERT,
               "File corrupt? Unexpected end of file when reading container type in " << _filename);
        return false;
    }
    *type = t;
    // Kept in 64 bits until the checks are done: where size_t has 32 bits, narrowing first would
    // turn 2^32 + 8 into 8.
    uint64_t s = 0;
    read(reinterpret_cast<char*>(&s), sizeof s);
    if (gcount() != sizeof s || eof()) {
        KS_LOG(KS_IO, KS_ALERT,
               "File corrupt? Unexpected end of file when reading container size in " << _filename);
        return false;
    }
    // A size from the file is checked against what the file can hold before anyone
    // allocates it.
    if (s > std::numeric_limits<size_t>::max() || s > capacityBound()) {
        KS_LOG(KS_IO, KS_ALERT,
               "File corrupt? Container size " << s << " is more than " << _filename << " can hold");
        setstate(std::ios_base::failbit);
        return false;
    }
    *size = static_cast<size_t>(s);
    return !fail() && !bad();
}

// On success the caller owns the buffer and must release it with std::free; on failure the data
// pointer is null and there is nothing to free.
bool gzContainerReader::readContainer(int* type, char** data, size_t* size)
{
    *data = nullptr;
    if (!readContainerHeader(type, size)) {
        KS_LOG(KS_IO, KS_ALERT, "Cannot load data. Invalid container header in " << _filename);
        return false;
    }
    // Grown as the data arrives, so a size that the file does not back up costs no more
    // memory than the data that is really there.
    const size_t total = *size;
    // At least one byte is requested even for an empty container, because malloc(0) may return
    // null and would look like exhausted memory. For 2.5 MiB the capacity goes 1, 2, then 2.5 MiB.
    size_t capacity = std::max<size_t>(1, std::min(total, kReadChunk));
    char* buffer = static_cast<char*>(std::malloc(capacity));
    if (!buffer) {
        KS_LOG(KS_IO, KS_ALERT, "Cannot load data. No more memory when reading " << _filename);
        return false;
    }
    size_t done = 0;
    while (done < total) {
        if (done == capacity) {
            const size_t grown = std::min(total, capacity * 2);
            char* bigger = static_cast<char*>(std::realloc(buffer, grown));
            if (!bigger) {
                // A failed realloc leaves the old block allocated, so it has to be freed here.
                std::free(buffer);
                KS_LOG(KS_IO, KS_ALERT, "Cannot load data. No more memory when reading " << _filename);
                return false;
            }
            buffer = bigger;
            capacity = grown;
        }
        // Capacity never exceeds a nonzero total, so this read stops at the container's end and
        // leaves the next header in the stream.
        read(buffer + done, static_cast<std::streamsize>(capacity - done));
        done += static_cast<size_t>(gcount());
        if (fail() || bad())
            break;
    }
    if (done < total || fail() || bad()) {
        KS_LOG(KS_IO, KS_ALERT, "File corrupt? Unexpected end of file when reading " << _filename);
        std::free(buffer);
        return false;
    }
    *data = buffer;
    return true;
}

// The terminator is counted and written because the reader looks for it when checking the file
// type. A failed write shows only in the stream's state.
gzContainerWriter::gzContainerWriter(const KSPath& name, const std::string& fileType)
    : ks_gzofstream(name, std::ios_base::out | std::ios_base::binary), _filename(name.utf8Str())
{
    const uint32_t marker = kFileMarker;
    write(reinterpret_cast<const char*>(&marker), sizeof marker);
    if (writeContainerHeader(0, fileType.size() + 1))
        write(fileType.c_str(), static_cast<std::streamsize>(fileType.size() + 1));
}

bool gzContainerWriter::writeContainerHeader(int type, size_t size)
{
    KS_LOG(KS_IO, KS_DEBUG, "Writing container " << type << ", size " << size);
    const int32_t t = type;
    write(reinterpret_cast<const char*>(&t), sizeof t);
    if (fail() || bad())
        return false;
    const uint64_t s = size;
    write(reinterpret_cast<const char*>(&s), sizeof s);
    return good();
}

bool gzContainerWriter::writeContainer(int type, const char* data, size_t size)
{
    if (!writeContainerHeader(type, size))
        return false;
    write(data, static_cast<std::streamsize>(size));
    return !fail() && !bad();
}

// Stores the terminator too, so the data read back is usable as a C string; the text ends at its
// first NUL.
bool gzContainerWriter::writeContainer(int type, const char* text)
{
    return writeContainer(type, text, std::strlen(text) + 1);
}

bool gzContainerWriter::writeContainer(int type, KSPropertyNode* root)
{
    // The document is built in memory first, since the header in front of it needs its length.
    std::ostringstream document;
    writeProperties(document, root, true, KSPropertyNode::ARCHIVE);
    const std::string text = document.str();
    return writeContainer(type, text.c_str(), text.size() + 1);
}

} // namespace keelson
