/*
 * Connects simulator state with the property tree in two ways: bind ties accessor functions to
 * paths, so those values are computed on each read, and update writes the time fields and magnetic
 * angles. The tied accessors are free functions without an object, so what they need lies in
 * file-level variables that bind fills and unbind releases. bind must run before update, which
 * uses the stored nodes without checking them. Writing the date property goes the other way, from
 * text to a change of the time warp.
 */
#include "src/Main/properties.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"
#include "src/Main/standins.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/misc/strutils.hpp"
#include "keelson/platform/clock.hpp"
#include "keelson/platform/local_time.hpp"
#include "keelson/scene/model/particles_manager.hpp"
#include "keelson/structure/subsystem_mgr.hpp"
#include "keelson/timing/sim_time.hpp"

#include <cmath>
#include <cstdio>

namespace {

KSSubsystemMgr::Registrant<AVProperties> registrant(KSSubsystemMgr::GENERAL);

// Process-wide state of the getters.
KSPropertyNode_ptr longitudeNode;
// The text getters tolerate these nodes being null, which is their state before bind and after
// unbind.
KSPropertyNode_ptr latitudeNode;
KSPropertyNode_ptr lonLatFormatNode;
// Kept outside the tree, so isFrozen answers even when no property is tied to it.
bool frozen = false;

// Null without a global state or a clock; callers must test it. The pointer refers into the clock
// object and is meant for immediate use.
const std::tm* utcTime()
{
    const KSTime* time = theGlobalState ? theGlobalState->getTimeOfDay() : nullptr;
    return time ? &time->utc() : nullptr;
}

bool getFreeze() { return frozen; }

// Writes to the tied master freeze property arrive here, which keeps the particle systems in step
// with the flag.
void setFreeze(bool freeze)
{
    frozen = freeze;
    keelson::ParticlesGlobalManager::instance()->setFrozen(freeze);
}

double getElapsedTime() { return theGlobalState->getElapsedSimSeconds(); }

// The text lives in a static buffer that the next call overwrites. Without a clock it is empty.
const char* getDateString()
{
    static char buffer[64];
    buffer[0] = '\0';
    if (const std::tm* t = utcTime())
        std::snprintf(buffer, sizeof buffer, "%.4d-%.2d-%.2dT%.2d:%.2d:%.2d", t->tm_year + 1900, t->tm_mon + 1,
                      t->tm_mday, t->tm_hour, t->tm_min, t->tm_sec);
    return buffer;
}

// The clock is never set directly: the distance between the wanted and the current simulated time
// is added to the warp. Text that is malformed, out of range or too far away leaves the warp as it
// was.
void setDateString(const char* text)
{
    const std::tm* now = utcTime();
    if (!now)
        return;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!text || std::sscanf(text, "%d-%d-%dT%d:%d:%d", &year, &month, &day, &hour, &minute, &second) != 6) {
        KS_LOG(KS_INPUT, KS_WARN,
               "Date/time string " << (text ? text : "") << " not in YYYY-MM-DDTHH:MM:SS format; skipped");
        return;
    }
    // Both times pass through the same conversion, which takes years since 1900 and months from 0
    // as std::tm does, so 2024-03 goes in as 124 and 2.
    const time_t wanted = ksTimeGetGMT(year - 1900, month - 1, day, hour, minute, second);
    const time_t current = ksTimeGetGMT(now->tm_year, now->tm_mon, now->tm_mday, now->tm_hour, now->tm_min,
                                        now->tm_sec);
    if (wanted == -1 || current == -1) {
        KS_LOG(KS_INPUT, KS_WARN, "Date/time string " << text << " out of range; skipped");
        return;
    }
    // The warp is a 32-bit property: a jump beyond it is refused rather than wrapped.
    const int64_t warp = int64_t(theGlobalState->getWarp()) + (int64_t(wanted) - int64_t(current));
    // The sum is formed in 64 bits so that this test sees the true value. With a warp of 100 s and
    // a wanted time one hour ahead, the new warp is 3700 s.
    if (warp > INT32_MAX || warp < INT32_MIN) {
        KS_LOG(KS_INPUT, KS_WARN, "Date/time string " << text << " too far from the simulated time; skipped");
        return;
    }
    theGlobalState->setWarp(static_cast<int>(warp));
}

const char* getGMTString()
{
    static char buffer[16];
    buffer[0] = '\0';
    if (const std::tm* t = utcTime())
        std::snprintf(buffer, sizeof buffer, "%.2d:%.2d:%.2d", t->tm_hour, t->tm_min, t->tm_sec);
    return buffer;
}

// The returned pointer belongs to the caller's buffer and lasts until that buffer changes.
// Latitude and longitude each bring their own, so reading one leaves the other's text intact. A
// missing node counts as 0 degrees, and zero takes the positive letter.
const char* coordinateText(const KSPropertyNode_ptr& node, char negative, char positive, std::string& buffer)
{
    const double degrees = node ? node->getDoubleValue() : 0.0;
    const int format = lonLatFormatNode ? lonLatFormatNode->getIntValue() : 0;
    buffer = keelson::strutils::formatCoordinate(degrees, format, degrees < 0 ? negative : positive, 0);
    return buffer.c_str();
}

const char* getLatitudeString()
{
    static std::string buffer;
    return coordinateText(latitudeNode, 'S', 'N', buffer);
}

const char* getLongitudeString()
{
    static std::string buffer;
    return coordinateText(longitudeNode, 'W', 'E', buffer);
}

// Degrees in [0, 360); exactly 0 for anything that lands on the ends or is not a number.
double normalizedDegrees(double x)
{
    // floor rounds downwards, so negative angles wrap too: -7 gives -7 + 360 = 353. A tiny
    // negative angle can round to exactly 360, which the range test below turns into 0.
    const double r = x - 360.0 * std::floor(x / 360.0);
    return (r > 0.0 && r < 360.0) ? r : 0.0;
}

} // namespace

AVProperties::AVProperties() = default;
AVProperties::~AVProperties() = default;

bool AVProperties::isFrozen() { return frozen; }

// Fetches every node once, creating those that are absent, so that update works without path
// look-ups.
void AVProperties::bind()
{
    KSPropertyNode* root = theGlobalState->getPropRoot();
    longitudeNode = root->getNode("/position/longitude-deg", true);
    latitudeNode = root->getNode("/position/latitude-deg", true);
    lonLatFormatNode = root->getNode("/sim/lon-lat-format", true);

    _offset = root->getNode("/sim/time/local-offset", true);
    _uyear = root->getNode("/sim/time/utc/year", true);
    _umonth = root->getNode("/sim/time/utc/month", true);
    _uday = root->getNode("/sim/time/utc/day", true);
    _uhour = root->getNode("/sim/time/utc/hour", true);
    _umin = root->getNode("/sim/time/utc/minute", true);
    _usec = root->getNode("/sim/time/utc/second", true);
    _uwday = root->getNode("/sim/time/utc/weekday", true);
    _udsec = root->getNode("/sim/time/utc/day-seconds", true);
    _ryear = root->getNode("/sim/time/real/year", true);
    _rmonth = root->getNode("/sim/time/real/month", true);
    _rday = root->getNode("/sim/time/real/day", true);
    _rhour = root->getNode("/sim/time/real/hour", true);
    _rmin = root->getNode("/sim/time/real/minute", true);
    _rsec = root->getNode("/sim/time/real/second", true);
    _rwday = root->getNode("/sim/time/real/weekday", true);

    _tiedProperties.setRoot(root);
    auto tieText = [&](const char* path, const char* (*getter)(), void (*setter)(const char*)) {
        _tiedProperties.Tie(root->getNode(path, true), KSRawValueFunctions<const char*>(getter, setter), true);
    };
    tieText("/sim/logging/priority", avLogPriorityName, avApplyLogPriority);
    tieText("/sim/logging/classes", avLogClassesText, avApplyLogClasses);
    _tiedProperties.Tie(root->getNode("/sim/freeze/master", true), KSRawValueFunctions<bool>(getFreeze, setFreeze));
    _tiedProperties.Tie(root->getNode("/sim/time/elapsed-sec", true), KSRawValueFunctions<double>(getElapsedTime));
    tieText("/sim/time/gmt", getDateString, setDateString);
    avSetArchiveFlag("/sim/time/gmt");
    // A null setter goes with the texts that are derived from other values and have nothing to
    // write back to.
    tieText("/sim/time/gmt-string", getGMTString, nullptr);
    tieText("/position/latitude-string", getLatitudeString, nullptr);
    tieText("/position/longitude-string", getLongitudeString, nullptr);

    // Gives a node that has no type yet a double value of 0, while a value already in the tree,
    // from the configuration for example, stays untouched.
    auto doubleNode = [&](const char* path) {
        KSPropertyNode_ptr node = root->getNode(path, true);
        if (node->getType() == KSPropertyNode::NONE)
            node->setDoubleValue(0.0);
        return node;
    };
    _headingMagnetic = doubleNode("/orientation/heading-magnetic-deg");
    _trackMagnetic = doubleNode("/orientation/track-magnetic-deg");
    _magVar = doubleNode("/environment/magnetic-variation-deg");
    _trueHeading = doubleNode("/orientation/heading-deg");
    _trueTrack = doubleNode("/orientation/track-deg");
}

// Untying comes first, so no property still calls a getter when the shared nodes are released.
// Releasing them also keeps these variables from holding on to a tree that a reset replaces.
void AVProperties::unbind()
{
    _tiedProperties.Untie();
    longitudeNode.reset();
    latitudeNode.reset();
    lonLatFormatNode.reset();
}

// Without a clock the time fields keep their last values, but the magnetic angles are still
// computed.
void AVProperties::update(double)
{
    if (const KSTime* time = theGlobalState->getTimeOfDay()) {
        const std::tm& u = time->utc();
        _offset->setIntValue(static_cast<int>(time->localOffset()));
        _uyear->setIntValue(u.tm_year + 1900);
        _umonth->setIntValue(u.tm_mon + 1);
        _uday->setIntValue(u.tm_mday);
        _uhour->setIntValue(u.tm_hour);
        _umin->setIntValue(u.tm_min);
        _usec->setIntValue(u.tm_sec);
        _uwday->setIntValue(u.tm_wday);
        // Seconds since midnight UTC: 13:30:15 gives 46800 + 1800 + 15 = 48615.
        _udsec->setIntValue(u.tm_hour * 3600 + u.tm_min * 60 + u.tm_sec);

        // The real fields come from the computer's wall clock in local time, so the time warp does
        // not affect them.
        const std::tm r =
            keelson::platform::localBrokenDownTime(keelson::platform::wallClockNanoseconds() / 1000000000);
        _ryear->setIntValue(r.tm_year + 1900);
        _rmonth->setIntValue(r.tm_mon + 1);
        _rday->setIntValue(r.tm_mday);
        _rhour->setIntValue(r.tm_hour);
        _rmin->setIntValue(r.tm_min);
        _rsec->setIntValue(r.tm_sec);
        _rwday->setIntValue(r.tm_wday);
    }

    // Magnetic is true minus variation, with easterly variation positive: a true heading of 5 and
    // a variation of 12 give -7, published as 353.
    const double variation = _magVar->getDoubleValue();
    _headingMagnetic->setDoubleValue(normalizedDegrees(_trueHeading->getDoubleValue() - variation));
    _trackMagnetic->setDoubleValue(normalizedDegrees(_trueTrack->getDoubleValue() - variation));
}
