/*
 * Emulates both channels of the unit: short text records in the shared frame, and checksummed
 * binary messages. The text channel leaves the order of work to sendFrameAndReadBack. The binary
 * channel's process receives, answers at most one pending request, sends the periodic messages and
 * receives again. What parse_message stores there (mode, two-byte values, request flags) is the
 * state later messages are built from, so a request that arrives in the last receive is answered
 * in the next update.
 */
#include "src/Network/av400w.hpp"

#include "src/Main/av_props.hpp"

#include "keelson/debug/logstream.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr double kRadToDeg = 57.29577951308232;

// Appends four bytes, high byte first. The unsigned cast gives negative numbers their two's
// complement form, so -2 becomes FF FF FF FE.
void putS32(std::string& out, double value)
{
    const uint32_t v = uint32_t(avav400::truncated(avav400::finite(value)));
    out += char(v >> 24);
    out += char(v >> 16);
    out += char(v >> 8);
    out += char(v);
}

// Keeps the low 16 bits of the 32-bit value: -152 becomes FF 68, while a value beyond 16 bits
// wraps, 70000 going out as 4464.
void putLow16(std::string& out, double value)
{
    const uint32_t v = uint32_t(avav400::truncated(avav400::finite(value)));
    out += char(v >> 8);
    out += char(v);
}

// Builds the string byte by byte, so zero bytes are kept, which a string made from a plain literal
// would end at.
std::string bytes(std::initializer_list<int> list)
{
    std::string out;
    for (int b : list)
        out += char(b);
    return out;
}

// A label and its value, padded with spaces to 26 characters.
std::string idLine(const std::string& label, const std::string& value)
{
    std::string line = label + value;
    // Also cuts a longer line, so every identification line has the same width.
    line.resize(26, ' ');
    return line;
}

// Flushed at once, so the text shows even when stdout is a pipe or a file and therefore buffered.
void printOut(const char* text)
{
    std::fputs(text, stdout);
    std::fflush(stdout);
}

} // namespace

// --- the text channel -----------------------------------------------------------------

bool AVAV400WSimA::build_message()
{
    using avav400::finite;
    const double radial = finite(avGetDouble("/instrumentation/nav[0]/radials/selected-deg")) * 10.0;
    const double fuel = finite(avGetDouble("/consumables/fuel/total-fuel-gals"));
    double flow = 0;
    for (const char* path : {"/engines/engine[0]/fuel-flow-gph", "/engines/engine[1]/fuel-flow-gph",
                             "/engines/engine[2]/fuel-flow-gph", "/engines/engine[3]/fuel-flow-gph"})
        flow += avGetDouble(path);
    // Tested after the sum, so one engine without a finite flow makes the total 0.
    flow = finite(flow);
    const double pressureAltitude = finite(avGetDouble("/instrumentation/pressure-alt-ft"));

    beginFrame();
    record("h%04d\r\n", int(avav400::truncated(radial)));
    record("i%04.0f\r\n", std::min(fuel, 999.9) * 10.0);
    record("j%04.0f\r\n", std::min(flow, 999.9) * 10.0);
    record("k%04d%02d%02d%02d%02d%02d\r\n", avGetInt("/sim/time/utc/year"), avGetInt("/sim/time/utc/month"),
           avGetInt("/sim/time/utc/day"), avGetInt("/sim/time/utc/hour"), avGetInt("/sim/time/utc/minute"),
           avGetInt("/sim/time/utc/second"));
    record("l%05.0f\r\n", std::min(pressureAltitude, 99999.0));
    endFrame();
    return true;
}

bool AVAV400WSimA::process() { return sendFrameAndReadBack(); }

bool AVAV400WSimA::parse_message()
{
    KS_LOG(KS_IO, KS_DEBUG, "parse AV400WSimA message");
    const std::string line = receivedText();
    KS_LOG(KS_IO, KS_DEBUG, "entire message = " << line);
    switch (avav400::at(line, 0)) {
    case 'i': {
        const std::optional<int> n = avav400::deviation(line, 'L');
        // Tenths, negative to the left: "iL010" gives -1.0; a dash gives 0.
        avSetDouble("/instrumentation/av400w/cdi-deflection", n ? *n / 10.0 : 0.0);
        break;
    }
    case 'j': {
        const std::optional<int> n = avav400::deviation(line, 'B');
        // Negative after the letter B: "jB012" gives -12 / 28.57, about -0.42.
        avSetDouble("/instrumentation/av400w/gs-deflection", n ? *n / 28.57 : 0.0);
        break;
    }
    case 'k':
        avav400::setToFrom(line, "/instrumentation/av400w");
        break;
    // Accepted without effect, which keeps these records out of the unknown-record trace.
    case 'S':
        break;
    default:
        KS_LOG(KS_IO, KS_DEBUG, get_name() << ": ignored an unknown record: " << line);
        break;
    }
    return true;
}

// --- the binary channel ---------------------------------------------------------------

bool AVAV400WSimB::set_second_rate(double hz)
{
    // The comparison also guarantees a quotient of at least 1 for a positive rate.
    if (!std::isfinite(hz) || hz > rate_hz())
        return false;
    hz2 = hz;
    // Truncated to whole updates: at a rate of 5, a second rate of 2 gives a cycle of 2. Zero or a
    // negative rate gives 0, which turns the extra messages off.
    hz2_cycles = hz > 0 ? int32_t(rate_hz() / hz) : 0;
    return true;
}

std::string AVAV400WSimB::frameMessage(const char id[2], const std::string& payload)
{
    std::string out = "@@";
    out += id[0];
    out += id[1];
    out += payload;
    uint8_t sum = 0;
    // Starts after the two marker bytes and runs before the checksum and CR LF are added, so none
    // of these enter the sum. For id "Cj" without a payload it is 0x43 ^ 0x6A = 0x29.
    for (size_t i = 2; i < out.size(); ++i)
        sum ^= uint8_t(out[i]);
    out += char(sum);
    out += "\r\n";
    return out;
}

// Seven bytes in the order month, day, year, hour, minute, second. The year takes two, high byte
// first: 2026 is 07 EA.
std::string AVAV400WSimB::dateBytes() const
{
    const int year = avGetInt("/sim/time/utc/year");
    return bytes({avGetInt("/sim/time/utc/month") & 0xFF, avGetInt("/sim/time/utc/day") & 0xFF, (year >> 8) & 0xFF,
                  year & 0xFF, avGetInt("/sim/time/utc/hour") & 0xFF, avGetInt("/sim/time/utc/minute") & 0xFF,
                  avGetInt("/sim/time/utc/second") & 0xFF});
}

std::string AVAV400WSimB::timeMessage() const
{
    std::string p = dateBytes();
    p += bytes({0, 0, 0, 0});
    // Radians become thousandths of an arc second: 45 degrees give 162000000. Even 180 degrees,
    // 648000000, stays within 32 bits.
    putS32(p, fdm_state.get_Latitude() * kRadToDeg * 3600000.0);
    putS32(p, fdm_state.get_Longitude() * kRadToDeg * 3600000.0);
    // Feet become centimetres, 1000 ft giving 30480. finite runs before the cap, so an infinite
    // altitude is sent as 0, not as the cap.
    const double altitude = std::min(avav400::finite(fdm_state.get_Altitude()), 99999.0) * 0.3048 * 100.0;
    putS32(p, altitude);
    putS32(p, altitude);
    // Knots become centimetres per second: 100 kt give 5144 after truncation.
    putLow16(p, avGetDouble("/velocities/groundspeed-kt") * 0.5144444444444445 * 100.0);
    putLow16(p, avGetDouble("/orientation/heading-deg") * 10.0);
    // Feet per second become fiftieths of a metre per second: a descent of 10 fps gives -152.
    putLow16(p, avGetDouble("/velocities/vertical-speed-fps") * 0.3048 * 50.0);
    p += bytes({0x00, 0x00, 0x09, 0x00, 0x09, 0x0D, 0x7F, 0xFF});
    return frameMessage("Wt", p);
}

std::string AVAV400WSimB::modeMessage() const
{
    std::string p(1, char(mode));
    // Either value fills exactly two bytes, with zeros standing in for an empty one, so the fields
    // after it keep their offsets.
    p += ai_value.empty() ? std::string(2, '\0') : ai_value;
    p += wd_value.empty() ? std::string(2, '\0') : wd_value;
    p += bytes({0, 0, 0, 0, 1, 0, 1, 0, 1, 0, 1, 0, 0x0F, 0, 0x0F, 0, 0x0F});
    return frameMessage("Wm", p);
}

std::string AVAV400WSimB::velocityMessage() const
{
    // The character '1', byte 0x31, not the number 1. The three components follow in centimetres
    // per second, negative for south, west and down.
    std::string p = "1";
    putS32(p, avGetDouble("/velocities/speed-north-fps") * 0.3048 * 100.0);
    putS32(p, avGetDouble("/velocities/speed-east-fps") * 0.3048 * 100.0);
    putS32(p, avGetDouble("/velocities/vertical-speed-fps") * 0.3048 * 100.0);
    return frameMessage("Wv", p);
}

std::string AVAV400WSimB::hz2HMessage() const
{
    static const int entries[15][6] = {
        {0x3F, 0, 0, 0x20, 0x00, 0x20}, {0x4F, 0, 0, 0x28, 0x00, 0x30}, {0x2D, 0, 0, 0x48, 0x01, 0x05},
        {0x1D, 0, 0, 0x10, 0x01, 0x10}, {0x50, 0, 0, 0x33, 0x00, 0x50}, {0x22, 0, 0, 0x16, 0x00, 0x90},
        {0x40, 0, 0, 0x20, 0x00, 0x20}, {0x50, 0, 0, 0x28, 0x00, 0x30}, {0x2E, 0, 0, 0x48, 0x01, 0x05},
        {0x1E, 0, 0, 0x10, 0x01, 0x10}, {0x51, 0, 0, 0x33, 0x00, 0x50}, {0x23, 0, 0, 0x16, 0x00, 0x90},
        {0x1F, 0, 0, 0x10, 0x01, 0x10}, {0x52, 0, 0, 0x33, 0x00, 0x50}, {0x24, 0, 0, 0x16, 0x00, 0x90},
    };
    // The leading 15 equals the number of table rows; changing the table means changing both. The
    // payload is 1 + 15 * 6 + 1 = 92 bytes.
    std::string p(1, char(15));
    for (const auto& e : entries)
        for (int b : e)
            p += char(b);
    p += '0';
    return frameMessage("Wh", p);
}

std::string AVAV400WSimB::hz2XMessage() const
{
    std::string p = dateBytes();
    // 125 zero bytes after the seven of the date, so the payload is 132 bytes long.
    p += std::string(4 + 15 * 8 + 1, '\0');
    return frameMessage("Wx", p);
}

std::string AVAV400WSimB::identification() const
{
    // The identity of the emulated unit: texts of our own, in the unit's fixed layout.
    std::string maker = "VANESIM AVIONICS PANEL GPS AV400W";
    maker.resize(33, ' ');
    std::string p = "\r\n" + maker + "\r\n";
    const std::pair<const char*, const char*> lines[] = {
        {"SW PART #:  ", "VS-0400-W01"}, {"SW VERSION: ", "1.00"},       {"SW REVISION:", " A"},
        {"SW DATE:    ", "12/28/2026"},  {"SW CRC:", " 00000000 00000000"}, {"HW PART #:  ", "VS-0400-H01"},
        {"SERIAL #:   ", "VS000001"},    {"MFG DATE:   ", "12/28/2026"},
    };
    for (const auto& [label, value] : lines)
        p += idLine(label, value) + "\r\n";
    // The last line takes no CR LF of its own, because the checksum must follow it directly;
    // frameMessage adds the ending after that.
    p += idLine("OPTIONS:    ", "GPS WAAS");
    return frameMessage("Cj", p);
}

// A write result of 0 counts as failure. The channel is not tested here, so callers must have one;
// process checks it first.
bool AVAV400WSimB::send(const std::string& message)
{
    if (channel()->write(message.data(), int(message.size())) == 0) {
        KS_LOG(KS_IO, KS_WARN, "Error writing data.");
        return false;
    }
    return true;
}

// Collects bytes through three states: looking for the first 0x40, expecting the second, then
// storing up to the two line feeds. It returns after one parsed message, leaving the bytes behind
// it in the channel for the next call.
void AVAV400WSimB::receive()
{
    enum { hunting, marker, message } state = hunting;
    length = 0;
    for (int read = 0; read < kMaxBytesPerStep; ++read) {
        char c;
        if (channel()->read(&c, 1) != 1)
            return;
        switch (state) {
        case hunting:
            if (c == 0x40) {
                buf[0] = c;
                length = 1;
                state = marker;
            }
            break;
        case marker:
            if (c == 0x40) {
                buf[length++] = c;
                state = message;
            } else {
                // A single 0x40 is no start, so the search begins afresh with the next byte.
                length = 0;
                state = hunting;
            }
            break;
        case message:
            if (length >= kBufferSize) {
                KS_LOG(KS_IO, KS_INFO, get_name() << ": dropped an incomplete input message longer than "
                                                  << kBufferSize << " bytes");
                length = 0;
                // The byte that did not fit may itself open the next message, so it is examined
                // instead of being thrown away with the rest.
                state = c == 0x40 ? marker : hunting;
                if (c == 0x40)
                    buf[length++] = c;
                break;
            }
            buf[length++] = c;
            if (c == 0x0A && length >= 2 && buf[length - 2] == 0x0A) {
                parse_message();
                length = 0;
                return;
            }
            break;
        }
    }
}

bool AVAV400WSimB::parse_message()
{
    // The explicit length keeps zero bytes in the payload, and the clamp keeps the copy inside the
    // buffer whatever length holds.
    const std::string msg(buf, size_t(std::clamp(length, 0, int32_t(kBufferSize))));
    if (msg.size() < 2 || msg[0] != 0x40 || msg[1] != 0x40) {
        KS_LOG(KS_IO, KS_INFO, "bad start message");
        return false;
    }
    KS_LOG(KS_IO, KS_INFO, "parse AV400WSimB message");
    const std::string id = msg.substr(2, 2);
    // The checksum at `pos` over the bytes from the id up to it.
    auto checked = [&](size_t pos) {
        bool ok = msg.size() > pos;
        if (ok) {
            uint8_t sum = 0;
            for (size_t i = 2; i < pos; ++i)
                sum ^= uint8_t(msg[i]);
            ok = sum == uint8_t(msg[pos]);
        }
        if (!ok) {
            std::string hex;
            for (unsigned char b : msg) {
                char h[4];
                std::snprintf(h, sizeof h, "%02X ", b);
                hex += h;
            }
            KS_LOG(KS_IO, KS_INFO, "bad input checksum: " << hex);
        }
        return ok;
    };
    if (id == "AH") {
        if (checked(5)) {
            mode = uint8_t(msg[4]);
            // Read as signed, so 0xFF compares as -1.
            const int m = int(int8_t(mode));
            if (ai_value.empty()) {
                if (m == 4)
                    ai_value = bytes({0x39, 0xE0});
                else if (m == 5)
                    ai_value = bytes({0x1C, 0xF0});
                else if (m == 6)
                    ai_value = bytes({0x0E, 0x78});
                else if (m == 7 || m == 8)
                    ai_value = bytes({0x04, 0x57});
            }
            avSetBool("/instrumentation/av400w/has-gs", m == 8 || m == 9);
        }
    } else if (id == "AI") {
        if (checked(6))
            ai_value = msg.substr(4, 2);
    } else if (id == "Cj") {
        if (checked(4))
            send_hostid = true;
    } else if (id == "WA") {
        if (checked(7)) {
            // The payload is three bytes, of which the last two are kept; the reply puts a zero
            // byte in front of them.
            wa_value = msg.substr(5, 2);
            send_sbas = true;
        }
    } else if (id == "Wd") {
        if (checked(6))
            wd_value = msg.substr(4, 2);
    } else if (id != "WY") {
        std::string head = msg.substr(0, 4);
        // A zero byte would end the printed text early, so it is shown as a space.
        for (char& ch : head)
            if (ch == '\0')
                ch = ' ';
        std::printf("parse_message unknown: %s\n", head.c_str());
        std::fflush(stdout);
    }
    return true;
}

bool AVAV400WSimB::process()
{
    if (!channel())
        return false;
    receive();
    // One reply per update, identification first; a waiting "WA" reply keeps its flag until a
    // later update. Each flag is cleared after a successful send, so a failed reply is tried
    // again.
    if (send_hostid) {
        if (!send(identification())) {
            printOut("Error sending HostID\n");
            return false;
        }
        send_hostid = false;
    } else if (send_sbas) {
        std::string p(1, '\0');
        p += wa_value;
        if (!send(frameMessage("WA", p))) {
            printOut("Error sending SBAS\n");
            return false;
        }
        send_sbas = false;
    }
    for (const std::string& m : {timeMessage(), modeMessage(), velocityMessage()}) {
        if (!send(m)) {
            printOut("Error writing hz message\n");
            return false;
        }
    }
    // An update that failed above is not counted. With a cycle of 5 the extra pair goes out on the
    // 5th, 10th and 15th counted update.
    ++hz2_count;
    // The test of hz2_cycles must come before the remainder, which would otherwise divide by zero.
    if (hz2 > 0 && hz2_cycles > 0 && hz2_count % hz2_cycles == 0) {
        for (const std::string& m : {hz2HMessage(), hz2XMessage()}) {
            if (!send(m)) {
                printOut("Error writing hz2 message\n");
                return false;
            }
        }
    }
    receive();
    return true;
}
