#pragma once
// A byte channel: a file, a serial line, a socket. Readers and writers of records (the
// native protocols, the flight state) see only this; each kind of channel derives from it.
// The base does nothing: open and close give false, the transfers give 0, and eof is false,
// so a stream that does not override eof never ends.
//
// Threads: a channel is used by one thread at a time.

#include <cstdint>

/// Directions a channel is opened for.
enum KSIODirection : int32_t { KS_IO_IN = 1, KS_IO_OUT = 2, KS_IO_BI = 3 };

/// Kinds of channel.
enum KSChannelKind : int32_t { KS_CHANNEL_FILE = 0, KS_CHANNEL_SERIAL = 1, KS_CHANNEL_SOCKET = 2 };

class KSIOChannel
{
public:
    /// The same codes as KSChannelKind, under the names the record readers use.
    enum Type : int32_t { ksFileType = 0, ksSerialType = 1, ksSocketType = 2, ksOtherType = 3 };

    explicit KSIOChannel(Type type = ksOtherType) : _type(type) {}
    virtual ~KSIOChannel() = default;
    KSIOChannel(const KSIOChannel&) = delete;
    KSIOChannel& operator=(const KSIOChannel&) = delete;

    virtual bool open(int direction)
    {
        _dir = direction;
        return false;
    }
    /// Up to `length` bytes into `buffer`; the number read, 0 when nothing is there now,
    /// negative on an error.
    virtual int read(char* /*buffer*/, int /*length*/) { return 0; }
    /// One line, newline included, zero-terminated within `length` bytes; its length.
    virtual int readline(char* /*buffer*/, int /*length*/) { return 0; }
    /// The bytes to the channel; the count written.
    virtual int write(const char* /*buffer*/, int /*length*/) { return 0; }
    virtual int writestring(const char* /*text*/) { return 0; }
    virtual bool close() { return false; }
    /// Whether the input is exhausted.
    virtual bool eof() const { return false; }

    Type get_type() const { return _type; }
    int get_dir() const { return _dir; }

protected:
    void set_type(Type type) { _type = type; }
    void set_dir(int direction) { _dir = direction; }

private:
    Type _type;
    int _dir = 0;
};
