#pragma once
// The root of the Tessim flight-dynamics library: the process-wide debug level, the text
// helpers every configuration reader uses, and the library's one random generator.
//
// Debug output is selected by bits of AVTesBase::DebugLevel: 1 the configuration just read,
// 2 construction and destruction, 4 the per-frame trace, 8 run-time values, 16 sanity
// warnings, 32 every property tied or untied. Most bits also need a positive level.
//
// Random numbers: every draw of the library (dispersion of configuration values, Gaussian
// noise) comes from one generator of 15-bit integers 0 to 32767, a core Mersenne twister
// owned by the executive and reseeded by its seed setter, so a seed gives the same sequence
// on every platform. Until an executive installs its own, a process-wide default seeded
// with 1 serves.
//
// Messages: models report events to the host (crashes, gear contact) through one
// first-in first-out queue of AVTesBase::Message records; the host drains it after each step.
//
// Conversions: the compressible pitot relations between Mach number, impact and total
// pressure and calibrated airspeed (pressures in lb/ft^2, speeds in ft/s) against the
// standard day at sea level.
//
// Threads: everything here runs on the thread that runs the executive; nothing locks.

#include "keelson/math/random.hpp"

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace Tessim {

/// A 15-bit random source over a core Mersenne twister, with the second deviate of the
/// Gaussian polar method kept for the next call.
class AVRandom
{
public:
    static constexpr int kMax = 32767;

    explicit AVRandom(uint32_t seed = 1) { Seed(seed); }

    void Seed(uint32_t seed);
    /// An integer 0 to 32767.
    int Rand() { return static_cast<int>(mtRand32(&_state) >> 17); }
    /// A uniform draw in [-1, 1]: Rand() / 32767 * 2 - 1.
    double Uniform() { return Rand() / double(kMax) * 2.0 - 1.0; }
    /// A standard normal deviate by the polar method.
    double Gaussian();

private:
    KSMTState _state;
    double _saved = 0.0;
    bool _haveSaved = false;
};

class AVTesBase
{
public:
    virtual ~AVTesBase() = default;

    /// A report of a model to the host.
    struct Message {
        enum mType { eText = 0, eInteger, eDouble, eBool };
        uint32_t fdmId = 0;
        std::string text;
        std::string subsystem = "FDM";
        mType type = eText;
        bool bVal = false;
        int iVal = 0;
        double dVal = 0.0;
    };

    /// The process-wide debug level (bit values above).
    static int16_t DebugLevel;

    /// The version text of this build of the library, and the configuration-file version an
    /// aircraft definition must declare.
    static const std::string& GetVersion();
    static const char* const needed_cfg_version;

    /// Console emphasis inserted around highlighted words; all empty, so messages are plain.
    static std::string highint, halfint, normint, resetint, underon, underoff, fgblue, fgcyan, fgred, fggreen, fgdef;
    static void disableHighLighting();

    /// Queues a ready record unchanged, or a new one with the next identifier.
    static void PutMessage(const Message& msg);
    static void PutMessage(const std::string& text);
    static void PutMessage(const std::string& text, bool value);
    static void PutMessage(const std::string& text, int value);
    static void PutMessage(const std::string& text, double value);
    /// The oldest queued record (removed from the queue), or null when there is none. The
    /// record stays valid until the next call.
    static Message* NextMessage();
    /// Prints and removes every queued record.
    static void ProcessMessages();
    static size_t QueuedMessages() { return messages.size(); }

    // Standard day at sea level.
    static constexpr double StdDaySLpressure = 2116.228;    // lb/ft^2
    static constexpr double StdDaySLtemperature = 518.67;  // Rankine
    static const double StdDaySLsoundspeed;                 // ft/s

    /// Total (pitot) pressure at Mach `mach` and static pressure `p` (Rayleigh above Mach 1).
    static double TotalPressureFromMach(double mach, double p);
    /// The Mach number that gives impact pressure `qc` at static pressure `p`.
    static double MachFromImpactPressure(double qc, double p);
    /// Calibrated airspeed (ft/s) at Mach `mach` and static pressure `p`.
    static double CalibratedSpeedFromMach(double mach, double p);
    /// The Mach number of calibrated airspeed `vcas` (ft/s) at static pressure `p`.
    static double MachFromCalibratedSpeed(double vcas, double p);

    /// The generator every draw of the library takes from.
    static AVRandom& Random();
    /// Makes `generator` the one Random() returns (null: the process-wide default).
    static void InstallRandom(AVRandom* generator);

    /// A standard normal deviate from Random().
    static double GaussianRandom() { return Random().Gaussian(); }

    /// Whether the text reads completely as one decimal number (sign, digits, an optional
    /// fraction and exponent); "e", "1-2" and "" are not numbers.
    static bool IsNumber(const std::string& text);
    /// The value of a text that IsNumber accepts (C atof for anything else).
    static double ToNumber(const std::string& text);
    /// Removes trailing, then leading white space in place and returns the text.
    static std::string& Trim(std::string& text);
    static std::string& TrimLeading(std::string& text);
    static std::string& TrimTrailing(std::string& text);
    /// Removes every white-space character in place.
    static std::string& RemoveAllSpace(std::string& text);
    static std::string& ToUpper(std::string& text);
    static std::string& ToLower(std::string& text);
    /// Trims a copy, cuts it at every separator, trims the pieces and keeps the non-empty ones.
    static std::vector<std::string> SplitText(const std::string& text, char separator);
    static std::vector<std::string> Split(const std::string& text, char separator) { return SplitText(text, separator); }

private:
    static std::deque<Message> messages;
    static Message lastMessage;
    static uint32_t messageId;
};

/// A copy of `text` with the first `pattern` replaced (unchanged when there is none).
std::string ReplaceFirst(const std::string& text, const std::string& pattern, const std::string& replacement);
/// name + "[" + index + "]".
std::string IndexedPropertyName(const std::string& name, int index);

} // namespace Tessim
