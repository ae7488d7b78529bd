#pragma once
// Single values, arrays, raw bytes and NUL-terminated texts read from and written to a gzip
// file handle, for the binary scenery-tile and shapefile formats.
//
// Values travel as their in-memory bytes: on file they are in the host's byte order, which
// is little-endian on every supported platform. Instead of return codes there are two error
// flags: a reader clears the read flag, performs a whole sequence of transfers and then asks
// once whether any came up short.
//
// Threads: the flags belong to the calling thread (each thread has its own pair), so readers
// on different threads never see each other's errors. A file handle is used by one thread.

#include <cstdint>
#include <string>

#include <zlib.h>

void ksReadChar(gzFile fd, char* var);
void ksWriteChar(gzFile fd, char var);

void ksReadInt16(gzFile fd, int16_t* var);
void ksReadInt16(gzFile fd, unsigned int n, int16_t* var);
void ksWriteInt16(gzFile fd, int16_t var);
void ksWriteInt16(gzFile fd, unsigned int n, const int16_t* var);

void ksReadUInt16(gzFile fd, uint16_t* var);
void ksReadUInt16(gzFile fd, unsigned int n, uint16_t* var);
void ksWriteUInt16(gzFile fd, uint16_t var);
void ksWriteUInt16(gzFile fd, unsigned int n, const uint16_t* var);

void ksReadInt32(gzFile fd, int32_t* var);
void ksReadInt32(gzFile fd, unsigned int n, int32_t* var);
void ksWriteInt32(gzFile fd, int32_t var);
void ksWriteInt32(gzFile fd, unsigned int n, const int32_t* var);

void ksReadUInt32(gzFile fd, uint32_t* var);
void ksReadUInt32(gzFile fd, unsigned int n, uint32_t* var);
void ksWriteUInt32(gzFile fd, uint32_t var);
void ksWriteUInt32(gzFile fd, unsigned int n, const uint32_t* var);

void ksReadInt64(gzFile fd, int64_t* var);
void ksWriteInt64(gzFile fd, int64_t var);

void ksReadFloat(gzFile fd, float* var);
void ksReadFloat(gzFile fd, unsigned int n, float* var);
void ksWriteFloat(gzFile fd, float var);
void ksWriteFloat(gzFile fd, unsigned int n, const float* var);

void ksReadDouble(gzFile fd, double* var);
void ksReadDouble(gzFile fd, unsigned int n, double* var);
void ksWriteDouble(gzFile fd, double var);
void ksWriteDouble(gzFile fd, unsigned int n, const double* var);

/// n raw bytes; n = 0 does nothing at all.
void ksReadBytes(gzFile fd, unsigned int n, void* var);
void ksWriteBytes(gzFile fd, unsigned int n, const void* var);

/// Reads a NUL-terminated text of at most 1023 characters (a longer one is cut there and the
/// rest stays in the file). An empty text gives a null pointer; otherwise a new array the
/// caller releases with delete[]. Data that ends before the NUL is a read error: the flag is
/// set and the result is null.
void ksReadString(gzFile fd, char** var);
/// The same rules into a std::string (empty for an empty text or an error).
void ksReadString(gzFile fd, std::string& text);
/// Writes the text and its NUL; a null pointer writes a single NUL. A short write sets the
/// write-error flag.
void ksWriteString(gzFile fd, const char* var);

/// The calling thread's error flags.
int ksReadError();
int ksWriteError();
void ksClearReadError();
void ksClearWriteError();
