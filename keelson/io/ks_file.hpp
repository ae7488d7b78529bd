#pragma once
// File channels: KSFile reads or writes a file through its descriptor and can deliver an
// input file a given number of times back to back (a negative count repeats without end);
// KSBinaryFile opens in the platform's binary mode. computeHash gives a file's SHA-1.
//
// Threads: a channel is used by one thread at a time.

#include "keelson/io/iochannel.hpp"
#include "keelson/misc/path.hpp"

#include <string>

class KSFile : public KSIOChannel
{
public:
    explicit KSFile(const KSPath& file, int repeat = 1, int extraOpenFlags = 0);
    /// Adopts an open descriptor (not closed by the channel unless close is called).
    explicit KSFile(int fd);
    /// Closes the descriptor when the owner did not.
    ~KSFile() override;

    bool open(int direction) override;
    int read(char* buffer, int length) override;
    int readline(char* buffer, int length) override;
    int write(const char* buffer, int length) override;
    int writestring(const char* text) override;
    bool close() override;
    bool eof() const override { return _atEnd; }

    /// The SHA-1 of the file as 40 lower-case hexadecimal digits; empty on any failure.
    std::string computeHash();
    const KSPath& path() const { return _filePath; }

private:
    KSPath _filePath;
    int _fd = -1;
    bool _atEnd = true;
    int _repeatCount = 1;
    int _passCount = 0;
    int _extraOpenFlags = 0;
};

/// A file channel whose bytes pass unchanged.
class KSBinaryFile : public KSFile
{
public:
    explicit KSBinaryFile(const KSPath& file, int repeat = 1);
};
