#pragma once
// The reader of an airport's runway-use file (IDENT.rwyuse.xml):
//
//   <rwyuse>
//     <schedules>
//       <com><wind tail="5" cross="20"/><time start="0:00" end="23:59" schedule="day"/></com>
//       ...one element per traffic type: com, gen, mil, ul
//     </schedules>
//     <schedule name="day"><takeoff>27L,09R</takeoff><landing>27R,09L</landing></schedule>
//   </rwyuse>
//
// Element names are matched wherever they stand. A traffic type without its own "wind"
// element keeps the limits of the type before it. The preferences count as loaded only once
// the closing "rwyuse" element was read.
//
// Errors: a "time" element without its three attributes, or with a time that is no H:MM,
// is logged under navaid with the file and line and left out, so a schedule never holds a
// half window. Threads: one loader serves one parse.

#include "src/Airports/runwayprefs.hpp"

#include "keelson/misc/xml_reader.hpp"

#include <string>

class AVRunwayPreferenceXMLLoader : public XMLVisitor
{
public:
    explicit AVRunwayPreferenceXMLLoader(AVRunwayPreference* preferences);

    void startXML() override {}
    void endXML() override {}
    void startElement(const char* name, const XMLAttributes& atts) override;
    void endElement(const char* name) override;
    void data(const char* s, int length) override;
    void pi(const char*, const char*) override {}
    void warning(const char* message, int line, int column) override;
    void error(const char* message, int line, int column);

private:
    void startTime(const XMLAttributes& atts);

    AVRunwayPreference* _pref;
    std::string _value;
    std::string _scheduleName;
    RunwaySchedule _schedule;
    RunwayUseList _runwayList;
    RunwayGroup _group;
};

/// Reads the preferences' airport's runway-use file into them; a missing file leaves them
/// not loaded.
void loadRunwayPreferences(AVRunwayPreference& preferences);
