#pragma once
// The NMEA 0183 family: the simulator as a GPS receiver. Out, each update writes the
// position sentences of the user aircraft ("$GPRMC", "$GPGGA", the constant "$GPGSA")
// with their checksums, collected and sent in one channel write; in, each update reads
// up to `reads_per_update` lines and moves the aircraft to the position they give.
// AVGarmin adds Garmin's altitude sentence PGRMZ, ends lines with CR LF and reads PGRMZ.
// The line reader and the sentence dispatch are shared with the traffic protocol built on
// AVGarmin: subclasses handle their own sentence names in parse_sentence.
//
// Received lines are checked before anything is used: a line must start with "$" and
// carry "*" followed by the two hex digits of the XOR of everything between "$" and "*";
// a line that fails is dropped and counted (debug log). A sentence writes the flight state
// only once all of its fields have parsed; a non-numeric or out-of-range field drops it.
//
// Threads: the main loop (the channel manager's update), like the property tree.

#include "src/FDM/flight_properties.hpp"
#include "src/Network/protocol.hpp"

#include "keelson/props/props.hpp"

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

class AVNMEA : public AVProtocol
{
public:
    AVNMEA();
    ~AVNMEA() override;

    bool open() override;
    /// The write step (out, bi), then the read step (in, bi); always true.
    bool process() override;
    bool close() override;
    /// Appends this update's sentences to the output; always true.
    bool build_message() override;
    /// One received sentence: its name without "$" first, then its fields; the checksum
    /// is already checked and cut off. Called with two texts or more.
    virtual void parse_sentence(const std::vector<std::string>& tokens);

    /// Adds "*hh" and the line end to the sentence in `text` (beginning with "$", in a
    /// writable buffer of `capacity` characters) and appends it to the output.
    void append_sentence(char* text, size_t capacity);
    /// The same for a sentence whose length `n` is known.
    void append_sentence(char* text, size_t n, size_t capacity);
    /// Parses the `length` bytes of `buf` as one received line.
    void parse_line();

    /// The XOR of the characters of [begin, end), as NMEA 0183 checksums a sentence.
    static uint8_t checksum(const char* begin, const char* end);

    /// The text produced since the last write (for the tests and the subclasses).
    const std::string& pending_output() const { return out_buffer; }
    /// Received lines dropped for a missing or wrong checksum.
    uint64_t checksum_failures() const { return _checksumFailures; }

    static constexpr int kBufferSize = 16384;
    static constexpr size_t kSentenceCapacity = 256;

protected:
    char buf[kBufferSize];
    int32_t length = 0;
    uint32_t sentence_mask = 7;
    uint32_t reads_per_update = 2;
    bool allow_bidirectional = false;
    FlightStateProperties fdm_state;
    const char* line_end = "\n";
    std::string out_buffer;

private:
    uint64_t _checksumFailures = 0;
    // Held for the update's reads; they are made (without a value) when missing.
    KSSharedPtr<KSPropertyNode> _speedNorth;
    KSSharedPtr<KSPropertyNode> _speedEast;
    KSSharedPtr<KSPropertyNode> _variation;
};

class AVGarmin : public AVNMEA
{
public:
    AVGarmin();
    ~AVGarmin() override;

    bool build_message() override;
    void parse_sentence(const std::vector<std::string>& tokens) override;

protected:
    int32_t altitude_sentence = 1;
    bool metric = true;
};

namespace avnmea {

/// A whole field as a finite number; false for an empty or non-numeric field.
bool number(const std::string& field, double& value);
/// A latitude ("ddmm.mmmm", `degreeDigits` 2) or longitude (3) field in degrees; false
/// when it is not that form or lies beyond 90 (180) degrees.
bool angle(const std::string& field, int degreeDigits, double& degrees);
/// "%02d%07.4f,%c" of a latitude (`degreeDigits` 2, 'N'/'S') or longitude (3, 'E'/'W'),
/// with the minutes rounded before the degrees are split off, so 59.99999' carries.
std::string formatAngle(double degrees, int degreeDigits, char positive, char negative);
/// The simulated time of day in UTC; the Unix epoch before the clock exists.
std::tm simulatedUtc();
/// The value of one hexadecimal digit of a checksum; -1 for any other character.
int hexDigit(char c);

} // namespace avnmea
