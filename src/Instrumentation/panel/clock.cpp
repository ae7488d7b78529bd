/*
 * Turns the simulated UTC time of day into clock readings held in properties. init() fetches the
 * nodes that update() reads and writes, so it has to run first. An update passes the serviceable
 * check and the time check before it computes a reading. The UTC second of the last reading serves
 * twice: with the last offset it lets an unchanged reading be skipped, and after a standstill it
 * tells how far the time has moved on.
 */
#include "src/Instrumentation/panel/clock.hpp"

#include "src/Instrumentation/airdata/airdata_input.hpp"
#include "src/Instrumentation/gyros/gyro.hpp"
#include "src/Main/globals.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/timing/sim_time.hpp"

#include <algorithm>
#include <cstdio>

namespace {

constexpr int kDay = 86400;

/// Hour and minute of a number of seconds, brought into one day.
void timeOfDay(int64_t seconds, int& hour, int& minute, int& second)
{
    // The remainder keeps the sign of the dividend, so a time before midnight needs a day added:
    // -1800 stays -1800, becomes 84600 and reads 23:30:00.
    int64_t s = seconds % kDay;
    if (s < 0)
        s += kDay;
    hour = int(s / 3600);
    minute = int(s / 60 % 60);
    second = int(s % 60);
}

} // namespace

Clock::Clock(const KSPropertyNode* config)
    : _name(avgyro::configName(config, "clock")), _number(avgyro::configNumber(config)),
      _preset(avairdata::serviceablePreset(config))
{
}

void Clock::init()
{
    KSPropertyNode* node = avgyro::instrumentNode(_name, _number);
    _serviceable = avairdata::serviceableNode(node, _preset);
    _offset = node->getChild("offset-sec", 0, true);
    _indicatedSec = node->getChild("indicated-sec", 0, true);
    _indicatedHour = node->getChild("indicated-hour", 0, true);
    _indicatedMin = node->getChild("indicated-min", 0, true);
    _localHour = node->getChild("local-hour", 0, true);
    _text = node->getChild("indicated-string", 0, true);
    _shortText = node->getChild("indicated-short-string", 0, true);
    _localShortText = node->getChild("local-short-string", 0, true);
}

void Clock::update(double)
{
    if (!_serviceable->getBoolValue()) {
        if (_wasServiceable) {
            _text->setStringValue("");
            _wasServiceable = false;
        }
        return;
    }
    const KSTime* time = theGlobalState ? theGlobalState->getTimeOfDay() : nullptr;
    if (!time) {
        if (!_warnedNoTime)
            KS_LOG(KS_INSTRUMENTS, KS_WARN, "clock " << _name << ": no simulated time of day; the clock waits");
        _warnedNoTime = true;
        return;
    }
    const std::tm& utc = time->utc();
    const int utcSeconds = (utc.tm_hour * 60 + utc.tm_min) * 60 + utc.tm_sec;
    // Offsets beyond a few days mean nothing on a clock face; holding them keeps the sums in range.
    const int64_t localOffset = std::clamp<int64_t>(time->localOffset(), -7 * kDay, 7 * kDay);
    int localHour = 0, localMinute = 0, localSecond = 0;
    timeOfDay(int64_t(utcSeconds) + localOffset, localHour, localMinute, localSecond);

    const int offset = int(std::clamp<int64_t>(_offset->getLongValue(), -7 * kDay, 7 * kDay));
    // Back in service, the seconds missed are taken off: stopped at 1000 and resumed at 1600 adds
    // -600, so with an unchanged offset the count goes on from where it stood. This test comes
    // before the unchanged check so that a return within the same second still writes the blanked
    // text again.
    if (!_wasServiceable)
        _standstillOffset += _lastUtcSeconds - utcSeconds;
    else if (utcSeconds == _lastUtcSeconds && offset == _lastOffset)
        return;
    _lastUtcSeconds = utcSeconds;
    _lastOffset = offset;
    // This count is not wrapped into one day as the texts are: 84600 with an offset of 7200 gives
    // 91800 here and 01:30:00 there.
    _indicatedSec->setLongValue(int64_t(utcSeconds) + offset + _standstillOffset);

    int hour = 0, minute = 0, second = 0;
    timeOfDay(int64_t(utcSeconds) + offset, hour, minute, second);
    char text[16], shortText[16], localText[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", hour, minute, second);
    std::snprintf(shortText, sizeof shortText, "%02d:%02d", hour, minute);
    std::snprintf(localText, sizeof localText, "%02d:%02d", localHour, localMinute);
    _text->setStringValue(text);
    _shortText->setStringValue(shortText);
    _localShortText->setStringValue(localText);

    // Set after the time check has passed, so a return to service without a time source stays
    // pending until a reading is written.
    _wasServiceable = true;
    _indicatedMin->setLongValue(minute);
    _indicatedHour->setLongValue(hour);
    _localHour->setLongValue(localHour);
}
