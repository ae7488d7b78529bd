/*
 * Records property values over simulation time in delimited text files set up under /logging. init
 * opens a DataLog for each enabled "log" node, and openLog checks the path, writes the header and
 * collects the nodes. update then lets each log write the rows that are due, with the columns in
 * header order. Defaults that openLog fills in are written back to the configuration.
 */
#include "src/Main/logger.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"
#include "src/Main/whitelist.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/structure/subsystem_mgr.hpp"

namespace {

KSSubsystemMgr::Registrant<AVLogger> registrant(KSSubsystemMgr::GENERAL);

constexpr const char* kDefaultFile = "av_log.csv";

// In milliseconds, the unit of "interval-ms"; the rows themselves show seconds.
double simMilliseconds() { return theGlobalState->getElapsedSimSeconds() * 1000.0; }

} // namespace

AVLogger::AVLogger() = default;

AVLogger::~AVLogger() = default;

// Text without a delimiter, quote or line break stays bare. Otherwise it is wrapped in quotes and
// inner quotes are doubled: a"b becomes "a""b", so a value cannot split a column or a row.
std::string AVLogger::quoteField(const std::string& text, char delimiter)
{
    if (text.find_first_of(std::string{delimiter, '"', '\n', '\r'}) == std::string::npos)
        return text;
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

void AVLogger::DataLog::writeRow(double seconds)
{
    *output << seconds;
    for (const KSPropertyNode_ptr& node : nodes)
        *output << delimiter << quoteField(node->getStringValue(), delimiter);
    *output << '\n';
    // Flushing after each row hands it to the system at once, so it does not wait in the stream's
    // buffer until the log closes.
    output->flush();
}

void AVLogger::init()
{
    KSPropertyNode* logging = avGetNode("/logging");
    if (!logging)
        return;
    // A log that cannot be opened does not keep the later ones from opening.
    for (const KSPropertyNode_ptr& config : logging->getChildren("log")) {
        if (config->getBoolValue("enabled", false))
            openLog(config.get());
    }
}

bool AVLogger::openLog(KSPropertyNode* config)
{
    std::string filename = config->getStringValue("filename", "");
    if (filename.empty()) {
        filename = kDefaultFile;
        config->setStringValue("filename", filename);
    }
    // A relative name means a file in the user's export folder: the whitelist judges the
    // name it then has, so ".." cannot lead out of the places it allows.
    KSPath wanted = KSPath::fromUtf8(filename);
    if (!wanted.isAbsolute())
        wanted = theGlobalState->getHomeDir() / "Export" / filename;
    // Checked before the stream is opened, since opening truncates the file. The path returned
    // here is the one opened, and a null path means refusal.
    const KSPath allowed = avValidatePath(wanted.utf8Str(), true);
    if (allowed.isNull()) {
        KS_LOG(KS_GENERAL, KS_ALERT,
               "The AVLogger logging system, via the '" << config->getNode("filename", true)->getPath(true)
               << "' property, was asked to write to '" << filename
               << "', however this path is not authorized for writing anymore for security reasons. "
               << "Please choose another location, for instance in the $AV_HOME/Export folder ("
               << (theGlobalState->getHomeDir() / "Export").utf8Str() << ").");
        return false;
    }

    std::string delimiter = config->getStringValue("delimiter", "");
    if (delimiter.empty()) {
        delimiter = ",";
        config->setStringValue("delimiter", delimiter);
    }

    auto log = std::make_unique<DataLog>();
    log->interval = config->getIntValue("interval-ms", 0);
    // Counting starts at the time of opening: with an interval of 1000, a log opened at 5000 ms
    // gets its first row at 6000 ms.
    log->lastTime = simMilliseconds();
    // Only the first character counts, so "; " separates with ';'.
    log->delimiter = delimiter[0];
    log->output = std::make_unique<ks_ofstream>(allowed, std::ios::out | std::ios::trunc | std::ios::binary);
    if (!log->output->is_open() || !*log->output) {
        KS_LOG(KS_GENERAL, KS_ALERT, "Cannot write log to " << filename);
        return false;
    }

    *log->output << "Time";
    for (const KSPropertyNode_ptr& entry : config->getChildren("entry")) {
        if (!entry->hasValue("property")) {
            entry->setBoolValue("enabled", false);
            continue;
        }
        if (!entry->getBoolValue("enabled", false))
            continue;
        KSPropertyNode* node = nullptr;
        try {
            // A property that does not exist yet is created, so the column is there from the
            // start. A name that throws costs only this entry.
            node = avGetNode(entry->getStringValue("property", ""), true);
        } catch (const std::string& error) {
            KS_LOG(KS_GENERAL, KS_ALERT, "Logger entry " << entry->getPath(true) << " skipped: " << error);
        }
        if (!node)
            continue;
        // Node and title are added together, which keeps header and row columns in step.
        log->nodes.emplace_back(node);
        const std::string title = entry->hasValue("title") ? entry->getStringValue("title", "") : node->getPath(false);
        *log->output << log->delimiter << quoteField(title, log->delimiter);
    }
    *log->output << '\n';
    log->output->flush();
    _logs.push_back(std::move(log));
    return true;
}

void AVLogger::reinit()
{
    // Dropping the logs first closes their files before init opens, and truncates, the same names
    // again.
    _logs.clear();
    init();
}

void AVLogger::update(double)
{
    const double seconds = theGlobalState->getElapsedSimSeconds();
    const double ms = seconds * 1000.0;
    for (const std::unique_ptr<DataLog>& log : _logs) {
        if (log->interval <= 0) {
            // No interval: one row per frame in which simulation time moved on.
            if (ms > log->lastTime) {
                log->lastTime = ms;
                log->writeRow(seconds);
            }
            continue;
        }
        // One row for each full interval passed. With interval 100, last time 1000 and now 1250,
        // two rows are written, both stamped 1.25 seconds; the last time becomes 1200, and the
        // remaining 50 ms count towards the next row.
        while (ms - log->lastTime >= log->interval) {
            log->lastTime += log->interval;
            log->writeRow(seconds);
        }
    }
}
