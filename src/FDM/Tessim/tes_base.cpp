/*
 * Holds the state the whole library shares, the debug level, the message queue and the random
 * generator, along with pitot conversions and text helpers. Messages are appended by PutMessage
 * and leave through NextMessage, which ProcessMessages calls until the queue is empty. The two
 * airspeed conversions are built from the same pair of pressure functions, run in opposite
 * directions. Random draws go to the installed generator or, when there is none, to a default made
 * on first use.
 */
#include "src/FDM/Tessim/tes_base.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <iostream>

namespace Tessim {

int16_t AVTesBase::DebugLevel = 0;

const char* const AVTesBase::needed_cfg_version = "2.0";
std::string AVTesBase::highint, AVTesBase::halfint, AVTesBase::normint, AVTesBase::resetint, AVTesBase::underon,
    AVTesBase::underoff, AVTesBase::fgblue, AVTesBase::fgcyan, AVTesBase::fgred, AVTesBase::fggreen,
    AVTesBase::fgdef;
std::deque<AVTesBase::Message> AVTesBase::messages;
AVTesBase::Message AVTesBase::lastMessage;
uint32_t AVTesBase::messageId = 0;
// The square root of the heat ratio, the gas constant of air and the temperature multiplied
// together: about 1116.45 ft/s.
const double AVTesBase::StdDaySLsoundspeed = std::sqrt(1.4 * 1716.557158204353 * 518.67);

const std::string& AVTesBase::GetVersion()
{
    static const std::string version = std::string("1.2.0 [") + __DATE__ + " " + __TIME__ + "]";
    return version;
}

void AVTesBase::disableHighLighting()
{
    for (std::string* s : {&highint, &halfint, &normint, &resetint, &underon, &underoff, &fgblue, &fgcyan, &fgred,
                           &fggreen, &fgdef})
        s->clear();
}

// The record keeps its own fdmId and the counter does not move, so only the other overloads number
// their messages.
void AVTesBase::PutMessage(const Message& msg) { messages.push_back(msg); }

namespace {

AVTesBase::Message newMessage(const std::string& text, AVTesBase::Message::mType type, uint32_t id)
{
    AVTesBase::Message msg;
    msg.fdmId = id;
    msg.text = text;
    msg.type = type;
    return msg;
}

} // namespace

void AVTesBase::PutMessage(const std::string& text) { messages.push_back(newMessage(text, Message::eText, messageId++)); }

void AVTesBase::PutMessage(const std::string& text, bool value)
{
    Message msg = newMessage(text, Message::eBool, messageId++);
    msg.bVal = value;
    messages.push_back(std::move(msg));
}

void AVTesBase::PutMessage(const std::string& text, int value)
{
    Message msg = newMessage(text, Message::eInteger, messageId++);
    msg.iVal = value;
    messages.push_back(std::move(msg));
}

void AVTesBase::PutMessage(const std::string& text, double value)
{
    Message msg = newMessage(text, Message::eDouble, messageId++);
    msg.dVal = value;
    messages.push_back(std::move(msg));
}

AVTesBase::Message* AVTesBase::NextMessage()
{
    if (messages.empty())
        return nullptr;
    // The record is moved out of the queue first, so the returned pointer stays good after
    // pop_front; the next call overwrites it.
    lastMessage = std::move(messages.front());
    messages.pop_front();
    return &lastMessage;
}

void AVTesBase::ProcessMessages()
{
    while (Message* msg = NextMessage()) {
        switch (msg->type) {
        case Message::eText:
            std::cout << msg->fdmId << ": " << msg->text << std::endl;
            break;
        case Message::eBool:
            std::cout << msg->fdmId << ": " << msg->text << " " << (msg->bVal ? 1 : 0) << std::endl;
            break;
        case Message::eInteger:
            std::cout << msg->fdmId << ": " << msg->text << " " << msg->iVal << std::endl;
            break;
        case Message::eDouble:
            std::cout << msg->fdmId << ": " << msg->text << " " << msg->dVal << std::endl;
            break;
        default:
            std::cerr << "Unrecognized message type." << std::endl;
            break;
        }
    }
}

// Below Mach 1 the flow is taken as isentropic: Mach 0.5 gives 1.05^3.5 = 1.186 times p. Both
// formulas give 1.893 times p at Mach 1, so there is no jump between them. A negative Mach number
// counts as no impact pressure.
[[gnu::hot]] double AVTesBase::TotalPressureFromMach(double mach, double p)
{
    if (mach < 0.0)
        return p;
    if (mach < 1.0)
        return p * std::pow(1.0 + 0.2 * mach * mach, 3.5);
    // The Rayleigh pitot formula: a normal shock stands in front of the probe.
    return p * 166.92158009316827 * std::pow(mach, 7.0) / std::pow(7.0 * mach * mach - 1.0, 2.5);
}

// Inverts TotalPressureFromMach. The subsonic formula solves directly; a result above 1 only
// serves as the first guess for ten rounds of the supersonic formula, which has M on both sides.
// The border is qc / p = 0.893, where both give 1. qc must not be negative, or the root yields
// NaN.
[[gnu::hot]] double AVTesBase::MachFromImpactPressure(double qc, double p)
{
    const double A = qc / p + 1.0;
    double M = std::sqrt(5.0 * (std::pow(A, 0.2857142857142857) - 1.0));
    if (M > 1.0)
        for (int i = 0; i < 10; ++i)
            M = 0.8812848543473311 * std::sqrt(A * std::pow(1.0 - 1.0 / (7.0 * M * M), 2.5));
    return M;
}

// Takes the impact pressure at the real static pressure and asks which Mach number would give it
// at sea level. With p at the sea-level value, Mach 0.5 comes back as half the speed of sound, 558
// ft/s.
double AVTesBase::CalibratedSpeedFromMach(double mach, double p)
{
    return MachFromImpactPressure(TotalPressureFromMach(mach, p) - p, StdDaySLpressure) * StdDaySLsoundspeed;
}

double AVTesBase::MachFromCalibratedSpeed(double vcas, double p)
{
    return MachFromImpactPressure(TotalPressureFromMach(vcas / StdDaySLsoundspeed, StdDaySLpressure) - StdDaySLpressure,
                                  p);
}

namespace {

AVRandom& defaultRandom()
{
    static AVRandom generator(1);
    return generator;
}

// Not owned: whoever installs a generator has to install null or another one before destroying it.
AVRandom* installedRandom = nullptr;

bool isBlank(unsigned char c) { return std::isspace(c) != 0; }

} // namespace

void AVRandom::Seed(uint32_t seed)
{
    mtInit(&_state, seed);
    // Dropping the saved deviate matters: otherwise the first Gaussian after a reseed would still
    // come from the old sequence.
    _haveSaved = false;
    _saved = 0.0;
}

// Each accepted pair of draws makes two deviates; one is returned and the other saved, so every
// second call draws nothing.
double AVRandom::Gaussian()
{
    if (_haveSaved) {
        _haveSaved = false;
        return _saved;
    }
    double u1, u2, s;
    do {
        u1 = Uniform();
        u2 = Uniform();
        // Points outside the unit circle are drawn again, and so is the centre, where log(0) / 0
        // has no value. The count of draws per pair therefore varies.
        s = u1 * u1 + u2 * u2;
    } while (s <= 0.0 || s >= 1.0);
    const double scale = std::sqrt(-2.0 * std::log(s) / s);
    _saved = u2 * scale;
    _haveSaved = true;
    return u1 * scale;
}

AVRandom& AVTesBase::Random() { return installedRandom ? *installedRandom : defaultRandom(); }

void AVTesBase::InstallRandom(AVRandom* generator) { installedRandom = generator; }

bool AVTesBase::IsNumber(const std::string& text)
{
    // sign? (digits [. digits?] | . digits) ([eE] sign? digits)?
    size_t i = 0;
    const size_t n = text.size();
    auto digits = [&] {
        const size_t start = i;
        while (i < n && std::isdigit(static_cast<unsigned char>(text[i])))
            ++i;
        return i > start;
    };
    if (i < n && (text[i] == '+' || text[i] == '-'))
        ++i;
    bool mantissa = digits();
    if (i < n && text[i] == '.') {
        ++i;
        // digits() has to come first: with the operands swapped, "1.5" would skip the call, leave
        // the 5 unread and be refused. A lone "." fails because neither side has a digit.
        mantissa = digits() || mantissa;
    }
    if (!mantissa)
        return false;
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < n && (text[i] == '+' || text[i] == '-'))
            ++i;
        if (!digits())
            return false;
    }
    // Anything left over refuses the text, blanks included, so trim before asking.
    return i == n;
}

double AVTesBase::ToNumber(const std::string& text) { return std::atof(text.c_str()); }

std::string& AVTesBase::Trim(std::string& text)
{
    size_t end = text.size();
    while (end > 0 && isBlank(static_cast<unsigned char>(text[end - 1])))
        --end;
    size_t start = 0;
    while (start < end && isBlank(static_cast<unsigned char>(text[start])))
        ++start;
    text = text.substr(start, end - start);
    return text;
}

std::string& AVTesBase::TrimLeading(std::string& text)
{
    size_t start = 0;
    while (start < text.size() && isBlank(static_cast<unsigned char>(text[start])))
        ++start;
    text.erase(0, start);
    return text;
}

std::string& AVTesBase::TrimTrailing(std::string& text)
{
    size_t end = text.size();
    while (end > 0 && isBlank(static_cast<unsigned char>(text[end - 1])))
        --end;
    text.erase(end);
    return text;
}

std::string& AVTesBase::RemoveAllSpace(std::string& text)
{
    text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return isBlank(static_cast<unsigned char>(c)); }),
               text.end());
    return text;
}

std::string& AVTesBase::ToUpper(std::string& text)
{
    // The cast keeps characters above 127 from reaching toupper as negative numbers, which it does
    // not accept.
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

std::string& AVTesBase::ToLower(std::string& text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::vector<std::string> AVTesBase::SplitText(const std::string& text, char separator)
{
    std::vector<std::string> pieces;
    std::string whole = text;
    Trim(whole);
    size_t start = 0;
    while (start <= whole.size()) {
        size_t end = whole.find(separator, start);
        if (end == std::string::npos)
            end = whole.size();
        std::string piece = whole.substr(start, end - start);
        Trim(piece);
        if (!piece.empty())
            pieces.push_back(std::move(piece));
        // At the last piece end is the size, so start becomes size + 1 and the loop ends. "a,,b"
        // gives "a" and "b".
        start = end + 1;
    }
    return pieces;
}

std::string ReplaceFirst(const std::string& text, const std::string& pattern, const std::string& replacement)
{
    std::string result = text;
    const size_t at = result.find(pattern);
    // find reports an empty pattern at position 0; without the second test the replacement would
    // be put in front of the text.
    if (at != std::string::npos && !pattern.empty())
        result.replace(at, pattern.size(), replacement);
    return result;
}

std::string IndexedPropertyName(const std::string& name, int index)
{
    return name + "[" + std::to_string(index) + "]";
}

} // namespace Tessim
