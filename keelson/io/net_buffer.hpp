#pragma once
// Buffered net channels: NetBufferChannel adds fixed-capacity input and output buffers to a
// NetChannel (input is read as room allows, output goes out at most 512 bytes per write
// event), and NetChat splits the input into items ended by a terminator text (binary-safe:
// zero bytes are data). The buffers never grow: an output message that does not fit is
// refused whole, and a full input buffer makes the channel unreadable until its consumer
// takes bytes.
//
// Threads: as NetChannel, one thread.

#include "keelson/io/net_channel.hpp"

#include <memory>
#include <string>

namespace keelson {

/// A byte buffer of fixed capacity, with room for a zero after the held bytes.
class NetBuffer
{
public:
    explicit NetBuffer(int capacity);
    int getLength() const { return _length; }
    int getCapacity() const { return _capacity; }
    /// The held bytes, with a zero stored after them.
    char* getData()
    {
        _data[size_t(_length)] = 0;
        return _data.get();
    }
    const char* bytes() const { return _data.get(); }
    /// Appends when the bytes fit; false (and nothing changes) otherwise.
    bool append(const char* bytes, int n);
    /// Removes n bytes at position (kept inside the held bytes).
    void remove(int position, int n);
    void clear() { _length = 0; }

    /// The free space after the held bytes, for reading straight into the buffer.
    char* freeSpace() { return _data.get() + _length; }
    int freeLength() const { return _capacity - _length; }
    /// Counts n bytes written into the free space.
    void grow(int n);

private:
    int _length = 0;
    int _capacity;
    std::unique_ptr<char[]> _data;
};

class NetBufferChannel : public NetChannel
{
public:
    /// The two users of the class take 4096 bytes of input and 16384 of output.
    NetBufferChannel(int inputCapacity = 4096, int outputCapacity = 16384);

    /// Queues bytes to send; when they do not fit, logs the overflow, queues nothing and
    /// gives false.
    virtual bool bufferSend(const char* bytes, int count);
    bool push(const char* text);
    /// Close once the output has gone.
    void closeWhenDone() { _closeWhenDone = true; }

    bool readable() override;
    bool writable() override;
    void handleClose() override;
    void handleRead() override;
    void handleWrite() override;

    NetBuffer& inputBuffer() { return _input; }
    NetBuffer& outputBuffer() { return _output; }

protected:
    /// Called with the input buffer whenever it holds bytes; drops them unless overridden.
    virtual void handleBufferRead(NetBuffer& buffer);

private:
    NetBuffer _input;
    NetBuffer _output;
    bool _closeWhenDone = false;
};

/// Items of the input ended by a terminator: each item reaches collectIncomingData in one
/// or more pieces, then foundTerminator is called once; the terminator itself is never
/// passed on. With an empty terminator every byte goes to collectIncomingData.
class NetChat : public NetBufferChannel
{
public:
    using NetBufferChannel::NetBufferChannel;

    void setTerminator(const std::string& terminator)
    {
        _terminator = terminator;
        ++_terminatorChanges;
    }
    const char* getTerminator() const { return _terminator.c_str(); }

protected:
    void handleBufferRead(NetBuffer& buffer) override;
    virtual void collectIncomingData(const char* bytes, int count) {}
    virtual void foundTerminator() {}

private:
    std::string _terminator;
    unsigned _terminatorChanges = 0; // tells the item walk a handler set a terminator
};

} // namespace keelson
