#pragma once
// AVProtocol: the base of every I/O protocol (the XML-described generic protocol, the
// native packets, NMEA, device protocols, the telnet property server). It holds what the
// channel manager schedules by (rate, phase, call count), the direction of the data flow,
// whether the protocol is open, the byte channel it owns and its name. The manager drives
// the life cycle: open once, process at the rate while enabled, close, delete.
//
// Threads: the main loop only.

#include "keelson/debug/exception.hpp"
#include "keelson/io/iochannel.hpp"

#include <cstdint>
#include <memory>
#include <string>

/// A malformed channel request; the channel manager logs it and makes no channel.
class AVProtocolConfigError : public ks_exception
{
public:
    using ks_exception::ks_exception;
};

/// Data flow of a channel; the same numbers are given to the channel's open.
enum class AVProtocolDirection : int32_t { none = 0, in = 1, out = 2, bi = 3 };

class AVProtocol
{
public:
    AVProtocol() = default;
    /// Deletes the channel without closing it; the manager closes enabled protocols first.
    virtual ~AVProtocol() = default;
    AVProtocol(const AVProtocol&) = delete;
    AVProtocol& operator=(const AVProtocol&) = delete;

    /// Opens the channel for the direction; false (logged) when already open or when the
    /// channel refuses.
    virtual bool open();
    /// One unit of work per call of the manager.
    virtual bool process();
    virtual bool close();
    virtual void reinit();
    /// Composes the next outgoing record; the base closes the channel (no class relies on it).
    virtual bool build_message();
    /// Interprets a received record; the base does nothing.
    virtual bool parse_message();

    double rate_hz() const { return _rate_hz; }
    void set_rate_hz(double hz) { _rate_hz = hz; }
    AVProtocolDirection direction() const { return _direction; }
    void set_direction(AVProtocolDirection d) { _direction = d; }
    /// "in", "out" or "bi" exactly; anything else is none.
    void parse_direction(const std::string& text);
    bool enabled() const { return _enabled; }
    void set_enabled(bool on) { _enabled = on; }
    KSIOChannel* channel() const { return _channel.get(); }
    void set_channel(std::unique_ptr<KSIOChannel> channel) { _channel = std::move(channel); }
    std::string get_name() const { return _name; }
    void set_name(const std::string& name) { _name = name; }

    /// Scheduling phase in seconds and the count of process calls, kept by the manager.
    double countdown = 0;
    uint32_t process_count = 0;

private:
    double _rate_hz = 0;
    AVProtocolDirection _direction = AVProtocolDirection::none;
    bool _enabled = false;
    std::unique_ptr<KSIOChannel> _channel;
    std::string _name;
};
