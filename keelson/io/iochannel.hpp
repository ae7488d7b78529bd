#pragma once
// A byte channel: a file, a serial line, a socket. Readers and writers of records (the
// native protocols, the flight state) see only this; each kind of channel derives from it.
//
// Threads: a channel is used by one thread at a time.

#include <cstdint>

class KSIOChannel
{
public:
    /// What kind of channel it is; a file is read record by record, a stream as data comes.
    enum Type : int32_t { ksFileType = 0, ksSerialType = 1, ksSocketType = 2, ksOtherType = 3 };

    explicit KSIOChannel(Type type = ksOtherType) : _type(type) {}
    virtual ~KSIOChannel() = default;
    KSIOChannel(const KSIOChannel&) = delete;
    KSIOChannel& operator=(const KSIOChannel&) = delete;

    /// Up to `length` bytes into `buffer`; the number read, 0 when nothing is there now,
    /// negative on an error.
    virtual int read(char* buffer, int length) = 0;
    /// The bytes to the channel; non-zero on success.
    virtual int write(const char* buffer, int length) = 0;

    Type get_type() const { return _type; }

protected:
    void set_type(Type type) { _type = type; }

private:
    Type _type;
};
