// The GPS-sentence readers: every byte string a GPS or a traffic unit may send on a serial
// line or a socket, split into lines at each newline and handed to the protocol's line
// reader as a channel's line reads would give them (at most 16384 bytes each). The first
// byte picks the protocol: even the NMEA receiver, odd its Garmin variant. After the
// lines, one update writes the sentences of the state they left, so whatever the input
// put into the flight state must format again.

#include "fuzz/globals_support.hpp"

#include "src/Network/nmea.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

namespace {

// The input's lines, one per line read, and a sink for the writes.
class FuzzChannel : public KSIOChannel
{
public:
    FuzzChannel(const uint8_t* data, size_t size) : KSIOChannel(ksSerialType), _data(data), _size(size) {}
    bool open(int d) override
    {
        set_dir(d);
        return true;
    }
    bool close() override { return true; }
    int readline(char* buffer, int length) override
    {
        if (_at >= _size || length < 1)
            return 0;
        const size_t room = size_t(length - 1);
        const uint8_t* start = _data + _at;
        const void* nl = std::memchr(start, '\n', std::min(_size - _at, room));
        const size_t n = nl ? size_t(static_cast<const uint8_t*>(nl) - start) + 1 : std::min(_size - _at, room);
        std::memcpy(buffer, start, n);
        buffer[n] = 0;
        _at += n;
        return int(n);
    }
    int write(const char*, int n) override { return n; }
    bool done() const { return _at >= _size; }

private:
    const uint8_t* _data;
    size_t _size;
    size_t _at = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::globalState();
    if (size < 1)
        return 0;
    std::unique_ptr<AVNMEA> p;
    if (data[0] % 2 == 0)
        p = std::make_unique<AVNMEA>();
    else
        p = std::make_unique<AVGarmin>();
    auto channel = std::make_unique<FuzzChannel>(data + 1, size - 1);
    FuzzChannel* ch = channel.get();
    p->set_channel(std::move(channel));
    p->set_direction(AVProtocolDirection::in);
    if (!p->open())
        return 0;
    while (!ch->done())
        p->process();
    p->set_direction(AVProtocolDirection::out);
    p->process();
    p->close();
    return 0;
}
