/*
 * Fills an airport's runway preferences from the parse events of its runway-use file. Opening tags
 * take in attributes and reset the text buffer, data gathers the text, and closing tags hand
 * finished parts on: a list to the group, a group or a schedule to the preferences. One schedule,
 * one list and one group are reused for the whole parse, so the handlers depend on events coming
 * in document order.
 */
#include "src/Airports/runwayprefloader.hpp"

#include "src/Airports/airport.hpp"

#include "keelson/debug/logstream.hpp"

#include <cstdlib>
#include <cstring>

AVRunwayPreferenceXMLLoader::AVRunwayPreferenceXMLLoader(AVRunwayPreference* preferences) : _pref(preferences) {}

void AVRunwayPreferenceXMLLoader::startElement(const char* name, const XMLAttributes& atts)
{
    _value.clear();
    if (std::strcmp(name, "wind") == 0) {
        for (int i = 0; i < atts.size(); ++i) {
            if (std::strcmp(atts.getName(i), "tail") == 0)
                _schedule.setTailWind(std::atof(atts.getValue(i)));
            else if (std::strcmp(atts.getName(i), "cross") == 0)
                _schedule.setCrossWind(std::atof(atts.getValue(i)));
        }
    } else if (std::strcmp(name, "time") == 0) {
        startTime(atts);
    } else if (std::strcmp(name, "takeoff") == 0 || std::strcmp(name, "landing") == 0) {
        // RunwayUseList::assign appends its idents, so those of the element before must be emptied
        // out here.
        _runwayList.clear();
    } else if (std::strcmp(name, "schedule") == 0) {
        // The name waits here until the closing tag, where the group gets it. A missing attribute
        // becomes an empty name, since a std::string must not be assigned from null.
        const char* scheduleName = atts.getValue("name");
        _scheduleName = scheduleName ? scheduleName : "";
    }
}

void AVRunwayPreferenceXMLLoader::startTime(const XMLAttributes& atts)
{
    const char* start = atts.getValue("start");
    const char* end = atts.getValue("end");
    const char* schedule = atts.getValue("schedule");
    const auto skip = [&](const char* why) {
        KS_LOG(KS_NAVAID, KS_DEV_WARN, getPath() << ":" << getLine() << ": runway-use time window " << why << ", skipped");
    };
    if (!start || !end || !schedule) {
        skip("needs start, end and schedule");
        return;
    }
    // parseTimeOfDay rejects nothing itself, so a bad time has to be turned away before it gets
    // there.
    if (!isTimeOfDay(start) || !isTimeOfDay(end)) {
        skip((std::string("has a time that is no H:MM ('") + start + "', '" + end + "')").c_str());
        return;
    }
    _schedule.addWindow(parseTimeOfDay(start), parseTimeOfDay(end), schedule);
}

void AVRunwayPreferenceXMLLoader::endElement(const char* name)
{
    if (std::strcmp(name, "rwyuse") == 0) {
        _pref->setLoaded();
    } else if (std::strcmp(name, "com") == 0 || std::strcmp(name, "gen") == 0 || std::strcmp(name, "mil") == 0
               || std::strcmp(name, "ul") == 0) {
        _pref->setSchedule(name, _schedule);
        _schedule.clear();
    } else if (std::strcmp(name, "takeoff") == 0 || std::strcmp(name, "landing") == 0) {
        _runwayList.assign(name, _value);
        _group.add(_runwayList);
    } else if (std::strcmp(name, "schedule") == 0) {
        _group.setName(_scheduleName);
        // addGroup stores a copy, which is why the group can be emptied right after for the next
        // element.
        _pref->addGroup(_group);
        _group.clearLists();
    }
}

// A parser may deliver one text in several pieces, hence the append.
void AVRunwayPreferenceXMLLoader::data(const char* s, int length)
{
    // Runway lists are short; a text past this is no list of ours.
    if (_value.size() < 4096)
        _value.append(s, static_cast<size_t>(length));
}

void AVRunwayPreferenceXMLLoader::warning(const char* message, int line, int column)
{
    logAirportXmlWarning(message, line, column);
}

void AVRunwayPreferenceXMLLoader::error(const char* message, int line, int column)
{
    logAirportXmlError(message, line, column);
}

void loadRunwayPreferences(AVRunwayPreference& preferences)
{
    AVRunwayPreferenceXMLLoader loader(&preferences);
    loadAirportXMLDataIntoVisitor(preferences.airportIdent(), "rwyuse", loader);
}
