/*
 * Reads and writes numbers, raw bytes and NUL-terminated strings through zlib gzFile handles, in
 * the machine's own byte order. The public functions forward to a few helpers, which report a
 * short transfer only by raising a per-thread read or write flag. A flag stays raised until it is
 * cleared, so a caller can clear it, make a run of calls on the same thread and test once at the
 * end.
 */
#include "keelson/misc/binary_io.hpp"

#include <cstring>
#include <memory>

namespace {

// Per thread: the tile and shapefile readers run on different threads and each clears,
// transfers and tests its own flag.
thread_local int readErrorFlag = 0;
thread_local int writeErrorFlag = 0;

constexpr int kMaxString = 1024;

void readRaw(gzFile fd, void* var, size_t bytes)
{
    // gzread's -1 on error becomes a huge size_t and so counts as a mismatch as well. After a
    // short read the start of the buffer may already be overwritten.
    if (static_cast<size_t>(gzread(fd, var, static_cast<unsigned>(bytes))) != bytes)
        readErrorFlag = 1;
}

void writeRaw(gzFile fd, const void* var, size_t bytes)
{
    if (static_cast<size_t>(gzwrite(fd, var, static_cast<unsigned>(bytes))) != bytes)
        writeErrorFlag = 1;
}

template <typename T>
void readOne(gzFile fd, T* var)
{
    // Reading into a local keeps the caller's variable intact on failure: if 2 of 4 bytes are
    // left, the flag is raised and *var keeps its old value.
    T value{};
    const int got = gzread(fd, &value, sizeof(T));
    if (got != static_cast<int>(sizeof(T)))
        readErrorFlag = 1;
    else
        *var = value;
}

template <typename T>
void writeOne(gzFile fd, T var)
{
    const T copy = var;
    writeRaw(fd, &copy, sizeof(T));
}

// Reads up to the NUL; false when the data ends first. `text` gets at most 1023 characters.
bool readText(gzFile fd, std::string& text)
{
    text.clear();
    for (int i = 0; i < kMaxString; ++i) {
        const int c = gzgetc(fd);
        if (c == -1) {
            readErrorFlag = 1;
            // Drops the characters gathered so far, so that a string cut off by the end of the
            // data comes back empty rather than partial.
            text.clear();
            return false;
        }
        if (c == 0)
            return true;
        // The last of the 1024 bytes is read but not stored, which holds the text to 1023
        // characters.
        if (i < kMaxString - 1)
            text += static_cast<char>(c);
    }
    return true;
}

} // namespace

void ksReadChar(gzFile fd, char* var) { readOne(fd, var); }
void ksWriteChar(gzFile fd, char var) { writeOne(fd, var); }

void ksReadInt16(gzFile fd, int16_t* var) { readOne(fd, var); }
// In the array forms n counts elements, not bytes: n = 3 transfers 6 bytes here.
void ksReadInt16(gzFile fd, unsigned int n, int16_t* var) { readRaw(fd, var, size_t(n) * 2); }
void ksWriteInt16(gzFile fd, int16_t var) { writeOne(fd, var); }
void ksWriteInt16(gzFile fd, unsigned int n, const int16_t* var) { writeRaw(fd, var, size_t(n) * 2); }

void ksReadUInt16(gzFile fd, uint16_t* var) { readOne(fd, var); }
void ksReadUInt16(gzFile fd, unsigned int n, uint16_t* var) { readRaw(fd, var, size_t(n) * 2); }
void ksWriteUInt16(gzFile fd, uint16_t var) { writeOne(fd, var); }
void ksWriteUInt16(gzFile fd, unsigned int n, const uint16_t* var) { writeRaw(fd, var, size_t(n) * 2); }

void ksReadInt32(gzFile fd, int32_t* var) { readOne(fd, var); }
void ksReadInt32(gzFile fd, unsigned int n, int32_t* var) { readRaw(fd, var, size_t(n) * 4); }
void ksWriteInt32(gzFile fd, int32_t var) { writeOne(fd, var); }
void ksWriteInt32(gzFile fd, unsigned int n, const int32_t* var) { writeRaw(fd, var, size_t(n) * 4); }

void ksReadUInt32(gzFile fd, uint32_t* var) { readOne(fd, var); }
void ksReadUInt32(gzFile fd, unsigned int n, uint32_t* var) { readRaw(fd, var, size_t(n) * 4); }
void ksWriteUInt32(gzFile fd, uint32_t var) { writeOne(fd, var); }
void ksWriteUInt32(gzFile fd, unsigned int n, const uint32_t* var) { writeRaw(fd, var, size_t(n) * 4); }

void ksReadInt64(gzFile fd, int64_t* var) { readOne(fd, var); }
void ksWriteInt64(gzFile fd, int64_t var) { writeOne(fd, var); }

void ksReadFloat(gzFile fd, float* var) { readOne(fd, var); }
void ksReadFloat(gzFile fd, unsigned int n, float* var) { readRaw(fd, var, size_t(n) * 4); }
void ksWriteFloat(gzFile fd, float var) { writeOne(fd, var); }
void ksWriteFloat(gzFile fd, unsigned int n, const float* var) { writeRaw(fd, var, size_t(n) * 4); }

void ksReadDouble(gzFile fd, double* var) { readOne(fd, var); }
void ksReadDouble(gzFile fd, unsigned int n, double* var) { readRaw(fd, var, size_t(n) * 8); }
void ksWriteDouble(gzFile fd, double var) { writeOne(fd, var); }
void ksWriteDouble(gzFile fd, unsigned int n, const double* var) { writeRaw(fd, var, size_t(n) * 8); }

void ksReadBytes(gzFile fd, unsigned int n, void* var)
{
    // With n = 0 zlib is not called at all, so the error flag stays as it was.
    if (n > 0)
        readRaw(fd, var, n);
}

void ksWriteBytes(gzFile fd, unsigned int n, const void* var)
{
    if (n > 0)
        writeRaw(fd, var, n);
}

void ksReadString(gzFile fd, char** var)
{
    std::string text;
    *var = nullptr;
    // Null stands for both an empty string and a failed read; ksReadError() tells them apart if
    // the flag was clear beforehand.
    if (!readText(fd, text) || text.empty())
        return;
    // The caller owns the array and releases it with delete[].
    auto copy = std::make_unique<char[]>(text.size() + 1);
    // The extra byte copies the terminating NUL.
    std::memcpy(copy.get(), text.c_str(), text.size() + 1);
    *var = copy.release();
}

void ksReadString(gzFile fd, std::string& text) { readText(fd, text); }

void ksWriteString(gzFile fd, const char* var)
{
    if (!var) {
        // A null pointer is stored as a lone NUL, just like an empty string, so ksReadString gives
        // back null or an empty std::string for either.
        writeRaw(fd, "", 1);
        return;
    }
    writeRaw(fd, var, std::strlen(var) + 1);
}

int ksReadError() { return readErrorFlag; }
// zlib buffers its output, so 0 means that the bytes were accepted, not that they have reached the
// disk.
int ksWriteError() { return writeErrorFlag; }
void ksClearReadError() { readErrorFlag = 0; }
void ksClearWriteError() { writeErrorFlag = 0; }
