#pragma once
// AVLogger, the "logger" subsystem: records chosen property values into delimited text
// files (comma-separated by default), one row per interval of simulation time. What to
// record is configured under /logging:
//
//   /logging/log[n]/enabled, filename ("av_log.csv"), delimiter (","), interval-ms (0)
//   /logging/log[n]/entry[m]/enabled, property, title
//
// Each file starts with a header line ("Time" and the titles) and then holds one row per
// interval: the simulation time in seconds and the values. A log with an interval of 0 or
// less writes one row per frame. Fields holding the delimiter, a double quote or a line
// break are quoted (quotes doubled), so every row reads back as one record of that many
// columns. A relative file name is taken in $AV_HOME/Export. Files are written only where
// the path whitelist allows writing; a log whose file is refused or cannot be created is
// dropped with an error and the others go on.
//
// Threads: main thread only.

#include "keelson/misc/file_streams.hpp"
#include "keelson/props/props.hpp"
#include "keelson/structure/subsystem.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class AVLogger : public KSSubsystem
{
public:
    static const char* staticSubsystemClassId() { return "logger"; }

    AVLogger();
    ~AVLogger() override;

    /// Opens the enabled logs of /logging and writes their header lines.
    void init() override;
    /// Closes every log and opens the configuration anew (the files are truncated).
    void reinit() override;
    void bind() override {}
    void unbind() override {}
    /// Writes the rows that are due at the current simulation time; dt is not read.
    void update(double dt) override;

    /// How many logs are open.
    size_t logCount() const { return _logs.size(); }

    /// The field as written: quoted when it holds the delimiter, a quote or a line break.
    static std::string quoteField(const std::string& text, char delimiter);

    class DataLog
    {
    public:
        std::vector<KSPropertyNode_ptr> nodes;
        std::unique_ptr<ks_ofstream> output;
        int32_t interval = 0;
        double lastTime = 0;  // milliseconds of simulation time
        char delimiter = ',';

        void writeRow(double seconds);
    };

private:
    bool openLog(KSPropertyNode* config);

    std::vector<std::unique_ptr<DataLog>> _logs;
};
