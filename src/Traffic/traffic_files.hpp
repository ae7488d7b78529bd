#pragma once
// Traffic files: the XML traffic files in the sub-folders of every "AI/Traffic" data folder,
// read by ScheduleParseThread (on its own thread, or on the caller's for a single data file),
// and the older line format read by avReadTrafficConfFile. Parsed aircraft become schedules
// and parsed flights pool flights of an AVTrafficContainers.
//
// XML: "aircraft" elements close a schedule of the fields read since the last one (model,
// livery, home-port, registration, airline, actype, required-aircraft, flighttype, radius,
// offset, performance-class, heavy); "flight" elements a flight (callsign, fltrules,
// departure and arrival each with port and time, cruise-alt, repeat, required-aircraft). A
// field an entry does not give keeps the previous entry's value within the same file; each
// file starts from empty fields. Flights without a key go with the next aircraft without one
// (the key is the decimal count of schedules made so far). An element with an "include"
// attribute reads that file, relative to the traffic folder, in place; includes may not leave
// the folder, name ".." or nest more than 8 deep.
//
// Bad input never ends the parse: a file that does not read, a flight that is refused, a
// missing model (reported once per model), a registration seen before, a bad include are
// logged with the file and the entry and skipped.
//
// Threads: the parse thread appends to its containers without a lock; the owner reads them
// only after isFinished() is true (the flag is read under the parser's mutex, which orders
// the thread's writes before the owner's reads). Everything the thread needs (settings, the
// clock, the data folders) is handed over before start().

#include "src/Traffic/schedule.hpp"

#include "keelson/misc/path.hpp"
#include "keelson/misc/xml_reader.hpp"
#include "keelson/threads/thread.hpp"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <vector>

/// The traffic manager's schedules and flight pool; owns both.
struct AVTrafficContainers {
    std::vector<std::unique_ptr<AVAISchedule>> scheduledAircraft;
    AVTrafficFlightPool flights;
    void clear()
    {
        scheduledAircraft.clear();
        flights.clear();
    }
    size_t flightCount() const
    {
        size_t n = 0;
        for (const auto& [key, list] : flights)
            n += list.size();
        return n;
    }
};

/// What a parse reads from the simulator, taken on the main thread before it starts.
struct AVTrafficParseSettings {
    double proportion = 1;   // share of XML aircraft loaded
    bool dumpData = false;   // a "Traffic Dump" line per entry
    AVTrafficClock clock;    // the timetable's reference
    PathList aiFolders;      // "AI" folders of the data directories, in search order
    PathList dataFolders;    // the data directories
    /// From the property tree and the global state.
    static AVTrafficParseSettings current();
    /// A model's file under the folders; empty when there is none.
    KSPath resolveModel(const std::string& model) const;
};

class ScheduleParseThread : public KSThread, public XMLVisitor
{
public:
    ScheduleParseThread(AVTrafficContainers& target, AVTrafficParseSettings settings);
    /// Cancels a running parse and waits for it (it stops after its current file).
    ~ScheduleParseThread() override;

    void setTrafficDirs(const PathList& dirs) { _trafficDirs = dirs; }
    bool isFinished() const;
    /// Asks the parse to stop after its current file.
    void cancel();
    bool isCancelled() const;
    /// Blocks the calling (parse) thread until cancel() is called; for observers of the parse.
    void waitForCancel() const;
    /// Called on the parse thread after each file with the number of files read so far.
    void setFileObserver(std::function<void(int)> observer) { _observer = std::move(observer); }
    int filesRead() const { return _filesRead; }

    /// Reads one traffic folder's sub-folders; false when cancelled on the way.
    bool parseTrafficDir(const KSPath& dir);
    /// Reads one file with fresh pending fields; includes resolve below `trafficRoot`.
    /// Throws the reader's ks_exception for a file that does not read.
    void parseFile(const KSPath& file, const KSPath& trafficRoot);

    void startXML() override;
    void endXML() override {}
    void startElement(const char* name, const XMLAttributes& atts) override;
    void endElement(const char* name) override;
    void data(const char* s, int length) override;
    void warning(const char* message, int line, int column) override;

protected:
    void run() override;

private:
    void resetPending();
    void endFlight();
    void endAircraft();
    std::string where() const;

    AVTrafficContainers& _target;
    AVTrafficParseSettings _settings;
    PathList _trafficDirs;
    mutable std::mutex _mutex;
    mutable std::condition_variable _cancelled;
    bool _finished = false, _cancel = false;
    std::function<void(int)> _observer;
    int _filesRead = 0;

    KSPath _trafficRoot, _file;
    int _includeDepth = 0;
    std::vector<std::string> _elementText;
    std::set<std::string> _missingModels, _knownModels, _registrations;
    std::mt19937 _random{std::random_device{}()};

    // Pending fields of the entry being read.
    std::string _model, _livery, _registration, _airline, _acType, _perfClass, _flightType, _homePort;
    double _radius = 0, _offset = 0;
    bool _heavy = false;
    std::string _callsign, _fltRules, _port, _time, _depPort, _depTime, _arrPort, _arrTime, _repeat;
    int32_t _cruiseAlt = 0;
    std::string _requiredAircraft;
    int32_t _aircraftCounter = 0;
};

/// Reads a line-format traffic file ("AC" and "FLIGHT" lines) into the containers; bad lines
/// are logged with the file and the line and skipped. Main thread.
void avReadTrafficConfFile(const KSPath& path, AVTrafficContainers& target, const AVTrafficParseSettings& settings);
