#pragma once
// The AV400 serial data format of panel GPS units: a frame of short ASCII records, each a
// letter, fixed-width fields and CR LF, between STX (0x02) and ETX (0x03), one frame per
// update written in one channel write.
//
// AVAV400 ("AV400") sends altitude, position, magnetic track, ground speed and variation
// (records z A B C D Q T w); used as an input it reads the position and altitude sentences
// of an NMEA receiver (GPRMC, PGRMZ) into the flight state. Direction bi moves nothing.
// AVAV400Sim ("AV400Sim", av400sim.hpp) sends the larger record set of a GPS simulator
// input and reads back course-deviation and TO/FROM records.
//
// Received lines are read into the fixed buffer; a line longer than it is dropped whole,
// its pieces never parsed (debug line); over UDP the system has already cut such a
// datagram, so only the piece that came is dropped. Numeric fields of the NMEA sentences
// must be whole numbers of their form, else the sentence is dropped (debug line). A value
// sent that is not finite is sent as 0; minutes that round up to 60 carry into the
// degrees. The parse traces go out at debug priority.
//
// Threads: the main loop (the channel manager's update), like the property tree.

#include "src/FDM/flight_properties.hpp"
#include "src/Network/protocol.hpp"

#include <cstdint>
#include <optional>
#include <string>

/// What the AV400 protocols share: the buffer, the frame, the line reader, open and close.
class AVAV400Records : public AVProtocol
{
public:
    static constexpr int kBufferSize = 16384;
    /// Lines one update applies at most, so a channel that never runs dry cannot hold the loop.
    static constexpr int kMaxLinesPerUpdate = 256;

    bool open() override;
    bool close() override;

    /// The frame the last build_message made.
    std::string frame() const { return std::string(buf, size_t(length)); }
    const char* frameData() const { return buf; }

protected:
    /// Starts a frame: STX.
    void beginFrame();
    /// Appends one record made by printf from `format`; records that would overflow the
    /// buffer are left out.
    void record(const char* format, ...) __attribute__((format(printf, 2, 3)));
    /// Ends the frame: ETX, and sets `length`.
    void endFrame();
    /// Sends the frame build_message makes, then applies the lines waiting (at most
    /// kMaxLinesPerUpdate) through parse_message; false when the write fails.
    bool sendFrameAndReadBack();
    /// Reads the next line into `buf`, skipping over-long ones: its length, or the read's
    /// result when that is 0 or less.
    int readLine();
    /// The received text: the first `length` bytes of `buf`, ended early by a NUL.
    std::string receivedText() const;

    // One byte more than the text it holds, for the line read's terminator.
    char buf[kBufferSize + 1] = {};
    int32_t length = 0;
    FlightStateProperties fdm_state;

private:
    bool _droppingLongLine = false;
};

class AVAV400 : public AVAV400Records
{
public:
    bool process() override;
    /// The frame of z A B C D Q T w records; always true.
    bool build_message() override;
    /// The NMEA sentences in the received text; false at the first line lacking a
    /// required comma.
    bool parse_message() override;

private:
    /// One received sentence, the line without its line feed.
    bool parseSentence(const std::string& line);
    bool readAndParse();
};

namespace avav400 {

/// A value to print: 0 for one that is not finite.
double finite(double v);
/// A truncated value kept within the 32-bit range.
int32_t truncated(double v);
/// The whole degrees and the hundredths of minutes of an angle's magnitude, rounded as
/// "%04.0f" rounds them and carried so the minutes stay below 60.
void degreesAndHundredths(double magnitude, int& degrees, double& hundredths);

/// The character at `i`, NUL past the end.
char at(const std::string& line, size_t i);
/// A deviation record read back from a unit ("iL010", "jB012"): the three digits after
/// the direction letter as atoi reads them, negative after the letter `negative`; nothing
/// for a dash ("i-": no deviation shown).
std::optional<int> deviation(const std::string& line, char negative);
/// The TO/FROM record ("kT", "kF", anything else for neither) into "to-flag" and
/// "from-flag" of the instrument node.
void setToFrom(const std::string& line, const std::string& instrument);

} // namespace avav400
