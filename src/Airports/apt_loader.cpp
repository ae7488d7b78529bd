/*
 * Turns airport data files into rows of the navigation cache in two passes. readDataFile, called
 * for each file, only sorts lines under their airports while a helper thread inflates the file.
 * storeAirports then goes through the airports in the order found: parseAirport fills a slot from
 * the lines, on a second thread when there are several airports, and writeAirport puts the slot
 * into the cache on the calling thread. Files must therefore be read before storeAirports runs,
 * and the members that hold parsing state belong to the parsing side alone. readMetarFile is
 * separate and marks the stations that report weather.
 */
#include "src/Airports/apt_loader.hpp"

#include "src/Airports/runways.hpp"
#include "src/Navaids/dat_file.hpp"
#include "src/Navaids/navdatacache.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/math/geodesy.hpp"
#include "keelson/misc/file_streams.hpp"
#include "keelson/misc/strutils.hpp"

#include "keelson/threads/thread.hpp"

#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <limits>
#include <mutex>
#include <streambuf>
#include <utility>

namespace aerovane {

namespace {

constexpr double kFeetToMetres = 0.3048;
constexpr double kDegToRad = 0.017453292519943295;

// The stage numbers of the rebuild's progress report.
constexpr int kStageReadingFiles = 1;
constexpr int kStageLoadingAirports = 2;

bool isBlankOrComment(const std::string& line)
{
    std::size_t i = 0;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
        ++i;
    if (i == line.size() || line[i] == '\r')
        return true;
    return line.compare(i, 2, "##") == 0;
}

// The row code at the front of a line; false when the line does not begin with a number.
bool rowCodeOf(const std::string& line, uint32_t& code)
{
    int32_t value = 0;
    if (!leadingInt(line, value) || value < 0)
        return false;
    code = static_cast<uint32_t>(value);
    return true;
}

// Codes the second pass knows; others are logged and their lines skipped.
bool isKnownRowCode(uint32_t code)
{
    switch (code) {
    case 0: case 10: case 14: case 15: case 18: case 19: case 20: case 21: case 99:
    case 100: case 101: case 102: case 110: case 111: case 112: case 113: case 114:
    case 115: case 116: case 120: case 130:
        return true;
    default:
        // Every code from 1000 up counts as known, so parseAirport passes over those it has no use
        // for without a message; only 1050 to 1056 are read. A code such as 60 is logged.
        return (code >= 50 && code <= 56) || code >= 1000;
    }
}

// Gives 0 for a field without a number. The index is not checked, so each record reader tests its
// field count before it calls this or integer().
double number(const std::vector<std::string>& fields, std::size_t i)
{
    double value = 0.0;
    leadingDouble(fields[i], value);
    return value;
}

int32_t integer(const std::vector<std::string>& fields, std::size_t i)
{
    int32_t value = 0;
    leadingInt(fields[i], value);
    return value;
}

// Latitude and longitude fields that are a place on the earth.
bool readPosition(const std::vector<std::string>& fields, std::size_t latField, std::size_t lonField, double& lat,
                  double& lon)
{
    return leadingDouble(fields[latField], lat) && leadingDouble(fields[lonField], lon) && std::fabs(lat) <= 90.0
           && std::fabs(lon) <= 180.0;
}

double normalizedHeading(double heading)
{
    // Brings a heading into the range from 0 up to but not including 360: 450 gives 90, and 360
    // gives 0. The test below also catches a tiny negative heading, whose sum with 360 rounds to
    // exactly 360.
    double value = heading - 360.0 * std::floor(heading / 360.0);
    if (value <= 0.0 || value >= 360.0)
        value = 0.0;
    return value;
}

// "0150.0300": the two ends' values in feet, joined by a point; a missing second part is 0.
void splitPairFt(const std::string& text, double& first, double& second)
{
    const std::size_t dot = text.find('.');
    first = second = 0.0;
    // For "0150.0300" this reads 150 and the part after the point gives 300. Reading the text as
    // one decimal number would lose the second end's value. Without a point, substr takes the
    // whole text.
    leadingDouble(text.substr(0, dot), first);
    if (dot != std::string::npos)
        leadingDouble(text.substr(dot + 1), second);
}

AVPositioned::Type airportTypeForRowCode(uint32_t code)
{
    switch (code) {
    case 16:
        return AVPositioned::SEAPORT;
    case 17:
        return AVPositioned::HELIPORT;
    default:
        return AVPositioned::AIRPORT;
    }
}

AVPositioned::Type commTypeForRowCode(uint32_t code, const std::vector<std::string>& fields)
{
    // The remainder lets the older codes 50 to 56 and the newer 1050 to 1056 share one table. Code
    // 50 covers two kinds of station, told apart by a word "ATIS" in the name: "KSFO ATIS" gives
    // ATIS and "KSFO ASOS" gives AWOS.
    switch (code % 1000) {
    case 50:
        for (std::size_t i = 2; i < fields.size(); ++i)
            if (fields[i] == "ATIS")
                return AVPositioned::ATIS;
        return AVPositioned::AWOS;
    case 51:
        return AVPositioned::UNICOM;
    case 52:
        return AVPositioned::CLEARANCE;
    case 53:
        return AVPositioned::GROUND;
    case 54:
        return AVPositioned::TOWER;
    default:
        return AVPositioned::APPROACH_DEPARTURE;
    }
}

std::string pathText(const KSPath& path) { return path.utf8Str(); }


// Inflates a data file on a thread of its own, a few stretches ahead of the line reader:
// the inflating is about half of the first pass, and the lines need nothing from it but its
// bytes. The thread stops at the end of the file, at a failed read, or when told to; the
// reader's side is an input buffer over the stretches, in order.
class InflatingThread : public KSThread
{
public:
    // Holds only a reference: the stream must outlive the thread, and nobody else may read it or
    // ask its offset while the thread runs. That is why each stretch carries its own offset.
    explicit InflatingThread(ks_gzifstream& in) : _in(in) {}
    ~InflatingThread() override { stop(); }

    // The next stretch and the file's compressed offset after it; false past the last.
    bool next(std::string& into, int64_t& offset)
    {
        std::unique_lock lock(_mutex);
        // Stretches still queued are handed out even after _done is set, so the end of the file or
        // a failed read shows only when all data before it has been used.
        _changed.wait(lock, [&] { return !_ready.empty() || _done; });
        if (_ready.empty())
            return false;
        into.swap(_ready.front().first);
        offset = _ready.front().second;
        _ready.pop_front();
        _changed.notify_all();
        return true;
    }

    // Stops the inflating and waits for the thread; also on every way out of the reading.
    void stop()
    {
        {
            std::lock_guard lock(_mutex);
            // The flag is set under the mutex, so it cannot slip in between the thread's test of
            // it and its going to sleep, which would leave join waiting for ever.
            _stop = true;
        }
        _changed.notify_all();
        join();
    }

    // Whether a read failed, with its error number; valid once next() returned false.
    bool failed() const { return _failed; }
    int error() const { return _error; }

protected:
    void run() override
    {
        for (;;) {
            std::string stretch(kStretch, '\0');
            _in.read(stretch.data(), static_cast<std::streamsize>(stretch.size()));
            // The last read usually fills only part of the string; without the resize the zero
            // bytes behind the data would be read as text.
            stretch.resize(static_cast<std::size_t>(_in.gcount()));
            const bool failed = _in.bad() || _in.buffer().readFailed();
            // Kept at once and passed on by value: errno belongs to each thread, so the line
            // reader could not see this one.
            const int error = failed ? errno : 0;
            // A short read sets the stream's end and fail bits, which marks the last stretch. A
            // file whose size is an exact multiple of the stretch needs one more read, which
            // brings nothing.
            const bool last = failed || !_in.good();
            const int64_t offset = _in.compressedOffset();
            // The lock is taken after the read, so inflating and line reading overlap. With four
            // stretches of 256 KiB queued the thread waits here, which bounds the queue at 1 MiB.
            std::unique_lock lock(_mutex);
            _changed.wait(lock, [&] { return _ready.size() < kMostAhead || _stop; });
            if (_stop) {
                _done = true;
                break;
            }
            // An empty stretch must not be queued: underflow reads the first character of whatever
            // next() gives it.
            if (!stretch.empty())
                _ready.emplace_back(std::move(stretch), offset);
            if (last) {
                _failed = failed;
                _error = error;
                _done = true;
                break;
            }
            _changed.notify_all();
        }
        // The breaks above leave the loop before its own notification. Without this one a reader
        // asleep in next() would not learn that _done was set.
        _changed.notify_all();
    }

private:
    static constexpr std::size_t kStretch = 256 * 1024;
    static constexpr std::size_t kMostAhead = 4;
    ks_gzifstream& _in;
    std::mutex _mutex;
    std::condition_variable _changed;
    std::deque<std::pair<std::string, int64_t>> _ready;
    bool _done = false, _stop = false, _failed = false;
    int _error = 0;
};

// The stretches an inflating thread hands over, read as one stream.
class InflatedBuffer : public std::streambuf
{
public:
    explicit InflatedBuffer(InflatingThread& from) : _from(from) {}
    int64_t compressedOffset() const { return _offset; }

protected:
    int_type underflow() override
    {
        if (gptr() < egptr())
            return traits_type::to_int_type(*gptr());
        // next() swaps the string, so the old get area is invalid from here on and setg must
        // follow before another character is read. A failed read looks like a plain end of file to
        // the stream; readDataFile has to ask the thread for the difference.
        if (!_from.next(_current, _offset))
            return traits_type::eof();
        char* begin = _current.data();
        setg(begin, begin, begin + _current.size());
        return traits_type::to_int_type(*gptr());
    }

private:
    InflatingThread& _from;
    std::string _current;
    int64_t _offset = 0;
};

} // namespace

// The cache is fetched once, here. Progress reports are left out when it is null, but writeAirport
// and readMetarFile use it without a test, so they need a loader made while the cache exists.
APTLoader::APTLoader() : _cache(NavDataCache::instance()) {}

APTLoader::~APTLoader() = default;

// ---- First pass ---------------------------------------------------------------------------

void APTLoader::readDataFile(const KSPath& path, uint64_t before, uint64_t total)
{
    const std::string file = pathText(path);
    ks_gzifstream gz(path, std::ios_base::in | std::ios_base::binary, true);
    if (!gz.is_open()) {
        const std::string error = keelson::strutils::errorString(errno);
        KS_LOG(KS_GENERAL, KS_ALERT, "Cannot open file '" << file << "': " << error);
        throw ks_io_exception("Cannot open file (" + error + ")", ks_location(file));
    }
    // Read from the inflating thread's stretches; from the file itself when no thread starts.
    InflatingThread inflating(gz);
    // The order of these locals matters: they are destroyed in reverse, so the inflating thread is
    // stopped and joined before the file stream it reads from goes away, also when an exception
    // leaves this function.
    InflatedBuffer inflated(inflating);
    std::istream ahead(&inflated);
    const bool threaded = inflating.start();
    std::istream& in = threaded ? ahead : gz;
    const auto compressedOffset = [&] { return threaded ? inflated.compressedOffset() : gz.compressedOffset(); };
    const auto readFailed = [&] { return threaded ? inflating.failed() : gz.buffer().readFailed(); };
    // Always throws. A failure on the inflating thread left its error number there, so it is
    // copied into this thread's errno before the text is made.
    const auto readError = [&] {
        if (threaded && inflating.failed())
            errno = inflating.error();
        const std::string error = keelson::strutils::errorString(errno);
        KS_LOG(KS_NAVAID, KS_ALERT, "Error while reading '" << file << "': " << error);
        throw ks_io_exception("Error reading file (" + error + ")", ks_location(file));
    };

    std::string line;
    bool tooLong = false;
    uint32_t lineNumber = 0;
    if (readDataLine(in, line, tooLong)) {
        ++lineNumber;
        // A byte-order mark some editors write is no part of the first line.
        if (line.compare(0, 3, "\xEF\xBB\xBF") == 0) {
            KS_LOG(KS_GENERAL, KS_WARN, file << ":1: byte-order mark ignored");
            line.erase(0, 3);
        }
        const std::string first = keelson::strutils::strip(line);
        // The line was stripped first, so a carriage return or blanks after the letter do no harm.
        // A file that begins otherwise is refused before any of its airports is recorded.
        if (first != "I" && first != "A") {
            const std::string reason = "invalid first line (neither 'I' nor 'A')";
            KS_LOG(KS_GENERAL, KS_ALERT, path << ": " << reason);
            throw ks_format_exception("cannot parse '" + file + "': " + reason, first);
        }
        if (readDataLine(in, line, tooLong)) {
            ++lineNumber;
            const std::vector<std::string> words = splitWords(line, 2);
            if (words.empty()) {
                const std::string reason = "unable to parse format version: empty line";
                KS_LOG(KS_GENERAL, KS_ALERT, file << ": " << reason);
                throw ks_format_exception("cannot parse '" + file + "': " + reason, "");
            }
            const auto version = keelson::strutils::readNonNegativeInt<uint32_t>(words[0]);
            KS_LOG(KS_GENERAL, KS_INFO, "apt.dat format version (" << file << "): " << version);
        }
    }
    if (in.bad())
        readError();

    // Airports keep the index of their file, not its name. The name is recorded only after the
    // header checks, so a refused file leaves no entry.
    const auto fileIndex = static_cast<uint32_t>(_files.size());
    _files.push_back(file);
    // Lines before the first airport header belong to nobody and are dropped. Whenever this is
    // false, current points to an airport of this file.
    bool skipping = true;
    PendingAirport* current = nullptr;
    while (readDataLine(in, line, tooLong)) {
        ++lineNumber;
        if (tooLong) {
            KS_LOG(KS_GENERAL, KS_WARN, file << ":" << lineNumber << ": line too long, skipped");
            continue;
        }
        if (isBlankOrComment(line))
            continue;
        if (lineNumber % 100 == 0 && total > 0 && _cache) {
            // Progress counts compressed bytes over all the files: with 60 MB in earlier files, 20
            // MB into this one and 160 MB in total, it reports 50. The cap at 100 covers totals
            // that come out too small.
            const uint64_t done = before + static_cast<uint64_t>(std::max<int64_t>(0, compressedOffset()));
            _cache->reportRebuildProgress(kStageReadingFiles, static_cast<int>(std::min<uint64_t>(100, done * 100 / total)));
        }
        uint32_t code = 0;
        if (!rowCodeOf(line, code)) {
            KS_LOG(KS_GENERAL, KS_WARN,
                   file << ":" << lineNumber << ": line without a row code skipped ("
                        << keelson::strutils::stripTrailingNewlines(line).substr(0, 80) << ")");
            continue;
        }
        if (code == 1 || code == 16 || code == 17) {
            std::vector<std::string> fields = splitWords(line);
            if (fields.size() < 6) {
                KS_LOG(KS_GENERAL, KS_WARN,
                       file << ":" << lineNumber << ": invalid airport header (at least 6 fields are required)");
                // The lines that follow belong to the refused airport. Without this they would be
                // added to the airport before it.
                skipping = true;
                continue;
            }
            const std::string& ident = fields[4];
            // The first definition of an ident wins, so the order in which files are read decides
            // which one is used. The key is copied here, before the fields are moved away below.
            const auto [place, added] = _airports.try_emplace(ident);
            if (!added) {
                KS_LOG(KS_GENERAL, KS_INFO,
                       file << ":" << lineNumber << ": skipping airport " << ident << " (already defined earlier)");
                skipping = true;
                continue;
            }
            // Records the order of first appearance, which is the order of storing. The pointers
            // lead to elements of _airports, so nothing may be erased from it before storeAirports
            // is done.
            _order.push_back(&*place);
            PendingAirport& airport = place->second;
            current = &airport;
            airport.file = fileIndex;
            airport.rowCode = code;
            airport.lineNumber = lineNumber;
            airport.fields = std::move(fields);
            skipping = false;
        } else if (code == 99) {
            KS_LOG(KS_GENERAL, KS_DEBUG, file << ":" << lineNumber << ": code 99 found (normally at end of file)");
        } else if (!skipping) {
            // The offset must be taken before the text is appended. All lines share one growing
            // string, and an offset stays right when that string moves to a larger buffer, where a
            // pointer would not.
            current->lines.push_back(PendingLine{lineNumber, code, _text.size(), line.size()});
            _text += line;
        }
    }
    // The second test is the one that finds a failure on the inflating thread, since its stream
    // shows only an end of file. Without it a damaged file would pass for a shorter one.
    if (in.bad() || readFailed())
        readError();
}

// ---- Second pass --------------------------------------------------------------------------

namespace {

// Reads the airports on a thread of its own while the calling thread writes them: the
// reading (splitting the lines, numbers, geodesics) is a sixth of the reader's time, and
// the writes wait on nothing but their own statements. Airport i is read once `ready`
// passes i, into slot i % slots; kFailed says the reading threw and stopped. The reading
// stays at most `slots` airports ahead of the writes (`written`), so that the slots, their
// rows and names are used again rather than made and freed an airport at a time. A reading
// that waits for a free slot is woken only each time some half of the slots have been
// written since: it then reads that many at once, where a wake an airport cost the writing
// thread a system call an airport; and a reading stopped by the scheduler for a while
// seldom leaves the writes without an airport.
class AirportReaderThread : public KSThread
{
public:
    static constexpr std::size_t kFailed = std::numeric_limits<std::size_t>::max();
    static constexpr std::size_t kSlots = 1024;

    AirportReaderThread(std::function<void(std::size_t)> parse, std::size_t count, std::size_t slots)
        : _parse(std::move(parse)), _count(count), _slots(slots)
    {
    }

    // Waits until airport i is read; false when the reading failed before it.
    bool waitFor(std::size_t i)
    {
        // The acquire load pairs with the release store in run(): once the count has passed i,
        // everything written to slot i is visible here. kFailed is the largest value there is, so
        // it ends the loop for any i.
        std::size_t now = ready.load(std::memory_order_acquire);
        while (now <= i) {
            ready.wait(now, std::memory_order_acquire);
            now = ready.load(std::memory_order_acquire);
        }
        return now != kFailed;
    }

    // Airport i is written: its slot may take the next airport. Of `slots` airports in a
    // row one wakes the reading, so a reading that waits for a slot is always woken.
    void release(std::size_t i)
    {
        // Must come after the last use of slot i, because the reading may overwrite the slot as
        // soon as it sees this count.
        written.store(i + 1, std::memory_order_release);
        // With 1024 slots this wakes the reading at every 513th airport. A reading that waits has
        // 1024 airports ahead of the writes, and any 1024 numbers in a row include a multiple of
        // 513. With one slot it wakes each time.
        if ((i + 1) % (_slots / 2 + 1) == 0)
            written.notify_one();
    }

    // Stops the reading; also lets a reading that waits for a slot go on to see it.
    void stop()
    {
        // The flag goes first: the release store on the next line then makes it visible to a
        // reading that wakes up and finds kFailed.
        _stop.store(true, std::memory_order_relaxed);
        written.store(kFailed, std::memory_order_release);
        written.notify_one();
    }

    std::atomic<std::size_t> ready{0};
    std::exception_ptr failure;

protected:
    void run() override
    {
        try {
            for (std::size_t i = 0; i < _count && !_stop.load(std::memory_order_relaxed); ++i) {
                // Airport i may be read once airport i minus the slot count is written: with 1024
                // slots, airport 1024 waits for airport 0. kFailed has to be tested before the
                // sum, which would wrap round for it.
                for (std::size_t done = written.load(std::memory_order_acquire); done != kFailed && i >= done + _slots;
                     done = written.load(std::memory_order_acquire))
                    written.wait(done, std::memory_order_acquire);
                // Tested again because the wait may have ended through stop(); the slot may then
                // still hold an airport that was not written.
                if (_stop.load(std::memory_order_relaxed))
                    break;
                _parse(i);
                ready.store(i + 1, std::memory_order_release);
                ready.notify_one();
            }
        } catch (...) {
            // The exception is stored before kFailed is published, so the writing thread finds it
            // in place when waitFor returns false. An exception that left run() would not reach
            // the caller of storeAirports.
            failure = std::current_exception();
            ready.store(kFailed, std::memory_order_release);
            ready.notify_one();
        }
    }

private:
    std::function<void(std::size_t)> _parse;
    std::size_t _count;
    std::size_t _slots;
    std::atomic<bool> _stop{false};
    std::atomic<std::size_t> written{0};
};

} // namespace

void APTLoader::storeAirports()
{
    const std::size_t count = _order.size();
    std::vector<ParsedAirport> parsed(std::min(count, AirportReaderThread::kSlots));
    // Airport i shares its slot with airport i plus the slot count. With no airports the vector is
    // empty and the remainder undefined, but then nothing calls this.
    const auto slot = [&](std::size_t i) -> ParsedAirport& { return parsed[i % parsed.size()]; };
    AirportReaderThread reader([&](std::size_t i) { parseAirport(_order[i]->first, _order[i]->second, slot(i)); },
                               count, parsed.size());
    // For a single airport, or when the thread does not start, the loop below parses each airport
    // itself just before writing it. The rows and their order are the same either way.
    const bool ahead = count > 1 && reader.start();
    // The reading thread is stopped and joined on every way out, a throwing write included.
    struct Joined {
        AirportReaderThread& thread;
        ~Joined()
        {
            thread.stop();
            thread.join();
        }
    } joined{reader};
    std::size_t done = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (ahead) {
            // The failure is rethrown on the calling thread, so callers see a parsing error as
            // they would without the second thread. Airports written before it have already gone
            // to the cache.
            if (!reader.waitFor(i)) {
                reader.join();
                std::rethrow_exception(reader.failure);
            }
        } else {
            parseAirport(_order[i]->first, _order[i]->second, slot(i));
        }
        writeAirport(slot(i));
        reader.release(i);
        ++done;
        if (done % 300 == 0 && _cache)
            _cache->reportRebuildProgress(kStageLoadingAirports, static_cast<int>(100 * done / count));
    }
    KS_LOG(KS_GENERAL, KS_INFO, "Loaded data for " << done << " airports");
}

// The words go into one shared vector, so the result holds only until the next call. A record
// reader must copy what it wants to keep.
const APTLoader::Fields& APTLoader::fieldsOf(const PendingLine& line)
{
    splitWordsInto(textOf(line), _fields);
    return _fields;
}

// May run on the reading thread while writeAirport works on another slot. It changes only this
// slot and the parsing members, and the writing side must not touch those members. The slot points
// to the ident and file name instead of copying them, so _airports and _files must stay unchanged
// until the airport is written.
void APTLoader::parseAirport(const std::string& ident, const PendingAirport& airport, ParsedAirport& out)
{
    _currentFile = _files[airport.file];
    _currentIdent = ident;
    // The slot held an earlier airport: only its buffers are kept.
    out.ident = &ident;
    out.file = &_files[airport.file];
    out.kept = false;
    out.placed = false;
    out.rows.clear();
    out.comms.clear();

    // An airport without a runway end, a helipad or a tower has no place: it is left out.
    bool placeable = false;
    // Looks only at row codes, not at whether the lines can be read. The test comes before any
    // parsing, so that a left-out airport costs little and keeps the false set in out.kept above.
    for (const PendingLine& line : airport.lines)
        if (line.rowCode == 10 || line.rowCode == 14 || (line.rowCode >= 100 && line.rowCode <= 102))
            placeable = true;
    if (!placeable) {
        KS_LOG(KS_GENERAL, KS_ALERT, "Error in '" << _currentFile << "': no runways for " << ident << ", skipping.");
        return;
    }

    readAirportHeader(airport.rowCode, airport.fields);
    bool pavement = false;
    for (const PendingLine& line : airport.lines) {
        const LinePlace prefix{_currentFile, line.number};
        const uint32_t code = line.rowCode;
        if (!isKnownRowCode(code)) {
            KS_LOG(KS_GENERAL, KS_WARN,
                   prefix << ": unknown row code " << code << " ("
                          << keelson::strutils::stripTrailingNewlines(std::string(textOf(line))).substr(0, 120)
                          << "), line skipped");
            continue;
        }
        switch (code) {
        case 10:
            readRunwayV810(prefix, fieldsOf(line));
            break;
        case 100:
            readRunwayV850(prefix, fieldsOf(line));
            break;
        case 101:
            readWaterRunway(prefix, fieldsOf(line));
            break;
        case 102:
            readHelipad(prefix, fieldsOf(line));
            break;
        case 14:
            readViewpoint(prefix, fieldsOf(line));
            break;
        case 110:
            pavement = true;
            break;
        case 111: case 112: case 113: case 114:
            // Pavement outlines have no rows in the cache; their nodes are only checked.
            if (pavement) {
                // A node needs its code, latitude and longitude, which makes 3 fields; codes 112
                // and 114 carry a second pair and need 5.
                const std::size_t least = (code == 111 || code == 113) ? 3 : 5;
                if (fieldsOf(line).size() < least)
                    KS_LOG(KS_GENERAL, KS_WARN,
                           prefix << ": invalid v850 node line (row code " << code << "): at least " << least
                                  << " fields are required");
            }
            break;
        case 120: case 130:
            // These rows begin other outlines. Nodes after them are not pavement nodes and go
            // unchecked until the next row 110.
            pavement = false;
            break;
        default:
            if ((code >= 50 && code <= 56) || (code >= 1050 && code <= 1056))
                readCommStation(prefix, code, fieldsOf(line));
            break;
        }
    }
    closeAirport(out);
}

// Resets what the earlier airport left in the members. The elevation must be known before any
// record is read, since runways, helipads and the tower all take their height from it. The first
// pass made sure of at least 6 fields, so the name has one word or more.
void APTLoader::readAirportHeader(uint32_t rowCode, const Fields& fields)
{
    _elevationFt = 0.0;
    leadingDouble(fields[1], _elevationFt);
    std::vector<std::string> nameParts(fields.begin() + 5, fields.end());
    const std::string name = keelson::strutils::join(nameParts, " ");
    _sumX = _sumY = _sumZ = 0.0;
    _count = 0;
    _hasTower = false;
    _comms.clear();
    _rows.clear();
    _airportType = airportTypeForRowCode(rowCode);
    _airportName = name;
    _airportOpen = true;
}

// Adds the place as a unit vector, because degrees cannot be averaged across the date line: 179
// and -179 would average to 0, on the far side of the earth, while their vectors point to 180.
void APTLoader::addCoordinate(double latDeg, double lonDeg)
{
    const double lat = latDeg * kDegToRad, lon = lonDeg * kDegToRad;
    _sumX += std::cos(lat) * std::cos(lon);
    _sumY += std::cos(lat) * std::sin(lon);
    _sumZ += std::sin(lat);
    ++_count;
}

void APTLoader::closeAirport(ParsedAirport& out)
{
    if (!_airportOpen)
        return;
    const double elevationM = _elevationFt * kFeetToMetres;
    // The length of the sum does not matter, only its direction, so it is not divided by _count.
    // The direction fails only when the vectors cancel, which the test below finds. At a pole the
    // longitude has no meaning and becomes 0.
    const double horizontal = std::hypot(_sumX, _sumY);
    out.kept = true;
    out.placed = false;
    if (_count > 0 && (horizontal > 1e-12 || std::fabs(_sumZ) > 1e-12)) {
        const double lon = horizontal > 1e-12 ? std::atan2(_sumY, _sumX) : 0.0;
        out.position = KSGeod::fromRadM(lon, std::atan2(_sumZ, horizontal), elevationM);
        out.placed = true;
    } else if (_hasTower) {
        // Without a runway or helipad position the airport stands where its tower is, but at the
        // airport's elevation and not at the tower's height.
        out.position = KSGeod::fromRadM(_tower.getLongitudeRad(), _tower.getLatitudeRad(), elevationM);
        out.placed = true;
    }
    out.type = _airportType;
    out.name = std::move(_airportName);
    // Swapping hands the rows over and takes the slot's emptied buffer back for the next airport,
    // so memory is used again instead of being allocated each time.
    out.rows.swap(_rows);
    out.comms.swap(_comms);
    _comms.clear();
    _rows.clear();
    _airportOpen = false;
}

void APTLoader::writeAirport(const ParsedAirport& parsed)
{
    if (!parsed.kept)
        return;
    const std::string& ident = *parsed.ident;
    // The airport's row comes first, because each row below refers to it by the id returned here.
    const PositionedID airport = parsed.placed
                                     ? _cache->insertAirport(parsed.type, ident, parsed.name, parsed.position)
                                     : _cache->insertAirport(parsed.type, ident, parsed.name);
    // The last branch takes every remaining row for a tower. A new kind of row needs a branch of
    // its own, or std::get throws for it.
    for (const PendingRow& row : parsed.rows) {
        if (const auto* r = std::get_if<PendingRunway>(&row)) {
            _cache->insertRunway(r->type, r->ident, r->pos, airport, r->heading, r->length, r->width,
                                 r->displacedThreshold, r->stopway, r->surface);
        } else if (const auto* pair = std::get_if<PendingRunwayPair>(&row)) {
            _cache->insertRunwayPair(pair->first, pair->second, airport, pair->length, pair->width, pair->surface);
        } else {
            _cache->insertTower(airport, std::get<PendingTower>(row).pos);
        }
    }
    // Comm lines carry no position, so the stations are put at the airport's. An airport without a
    // place can therefore have none.
    if (parsed.placed) {
        for (const PendingComm& comm : parsed.comms)
            _cache->insertCommStation(comm.type, comm.name, parsed.position, comm.freqKhz, 50, airport);
    } else {
        KS_LOG(KS_GENERAL, KS_ALERT, "Error in '" << *parsed.file << "': no runways for " << ident << ", skipping.");
    }
}

// ---- Records ------------------------------------------------------------------------------

void APTLoader::readRunwayV810(const LinePlace& prefix, const Fields& fields)
{
    if (fields.size() < 11) {
        KS_LOG(KS_GENERAL, KS_WARN,
               prefix << ": invalid v810 runway line (row code 10): at least 11 fields are required");
        return;
    }
    double lat = 0.0, lon = 0.0;
    if (!readPosition(fields, 1, 2, lat, lon)) {
        KS_LOG(KS_GENERAL, KS_WARN, prefix << ": invalid v810 runway line (row code 10): no valid position");
        return;
    }
    const double heading = number(fields, 4);
    // Row 10 gives its lengths in feet and the cache rows are in metres: 3000 becomes 914.4. Rows
    // 100 to 102 are not converted.
    const double length = integer(fields, 5) * kFeetToMetres;
    const double width = integer(fields, 8) * kFeetToMetres;
    const int surface = integer(fields, 10);
    const std::string& ident = fields[3];
    const double elevationM = _elevationFt * kFeetToMetres;
    // Comes before the kinds are told apart, so taxiways and helipads given as row 10 also count
    // towards the airport's position.
    addCoordinate(lat, lon);

    const KSGeod centre = KSGeod::fromDegM(lon, lat, elevationM);
    // The line gives the centre, but a runway or taxiway is stored by its start. A negative
    // distance goes backwards along the heading: half of 914.4 m puts the start 457.2 m behind the
    // centre.
    KSGeod start = KSGeodesy::direct(centre, heading, -length / 2.0);
    start.setElevationM(elevationM);
    if (!ident.empty() && ident[0] == 'x') {
        _rows.emplace_back(PendingRunway{AVPositioned::TAXIWAY, ident, start, heading, length, width, 0, 0, surface});
        return;
    }
    // A helipad is stored by its centre, as readHelipad also does, and not by the start worked out
    // above.
    if (!ident.empty() && ident[0] == 'H') {
        _rows.emplace_back(PendingRunway{AVPositioned::HELIPAD, ident, centre, heading, length, width, 0, 0, surface});
        return;
    }
    double threshold1 = 0, threshold2 = 0, stopway1 = 0, stopway2 = 0;
    splitPairFt(fields[6], threshold1, threshold2);
    splitPairFt(fields[7], stopway1, stopway2);
    // Measured from the start over the full length. This is the threshold of the opposite end,
    // whose ident and heading are derived below: a heading of 90 gives 270 there, and 270 gives
    // 90.
    KSGeod end = KSGeodesy::direct(start, heading, length);
    end.setElevationM(elevationM);
    _rows.emplace_back(PendingRunwayPair{
        {ident, start, heading, threshold1 * kFeetToMetres, stopway1 * kFeetToMetres},
        {AVRunway::reciprocalIdent(ident), end, normalizedHeading(heading + 180.0), threshold2 * kFeetToMetres,
         stopway2 * kFeetToMetres},
        length, width, surface});
}

void APTLoader::addRunwayPair(const LinePlace& prefix, const std::string& ident1, const KSGeod& end1,
                              const std::string& ident2, const KSGeod& end2, double width, double threshold1,
                              double stopway1, double threshold2, double stopway2, int surface)
{
    // Length and headings are not taken from the line but worked out from the two end positions,
    // so they always agree with them. Each end gets its own course.
    double course1 = 0.0, course2 = 0.0, distance = 0.0;
    if (!KSGeodesy::inverse(end1, end2, course1, course2, distance) || !std::isfinite(distance)) {
        KS_LOG(KS_GENERAL, KS_WARN, prefix << ": runway " << ident1 << "/" << ident2 << " has no length, skipped");
        return;
    }
    // Added only after the check, so a skipped runway has no part in the airport's position.
    addCoordinate(end1.getLatitudeDeg(), end1.getLongitudeDeg());
    addCoordinate(end2.getLatitudeDeg(), end2.getLongitudeDeg());
    _rows.emplace_back(PendingRunwayPair{{ident1, end1, course1, threshold1, stopway1},
                                         {ident2, end2, course2, threshold2, stopway2}, distance, width, surface});
}

void APTLoader::readRunwayV850(const LinePlace& prefix, const Fields& fields)
{
    if (fields.size() < 26) {
        KS_LOG(KS_GENERAL, KS_WARN,
               prefix << ": invalid v850 runway line (row code 100): at least 26 fields are required");
        return;
    }
    double lat1 = 0, lon1 = 0, lat2 = 0, lon2 = 0;
    if (!readPosition(fields, 9, 10, lat1, lon1) || !readPosition(fields, 18, 19, lat2, lon2)) {
        KS_LOG(KS_GENERAL, KS_WARN, prefix << ": invalid v850 runway line (row code 100): no valid position");
        return;
    }
    const double elevationM = _elevationFt * kFeetToMetres;
    // Eight fields come first, then nine for each end: the first end begins at field 8 and the
    // second at 17, which makes the 26 required above. The same item lies nine fields apart, as
    // with the thresholds in 11 and 20. Width, thresholds and stopways are passed on as written.
    addRunwayPair(prefix, fields[8], KSGeod::fromDegM(lon1, lat1, elevationM), fields[17],
                  KSGeod::fromDegM(lon2, lat2, elevationM), number(fields, 1), number(fields, 11),
                  number(fields, 12), number(fields, 20), number(fields, 21), integer(fields, 2));
}

void APTLoader::readWaterRunway(const LinePlace& prefix, const Fields& fields)
{
    if (fields.size() < 9) {
        KS_LOG(KS_GENERAL, KS_WARN,
               prefix << ": invalid v850 water runway line (row code 101): at least 9 fields are required");
        return;
    }
    double lat1 = 0, lon1 = 0, lat2 = 0, lon2 = 0;
    if (!readPosition(fields, 4, 5, lat1, lon1) || !readPosition(fields, 7, 8, lat2, lon2)) {
        KS_LOG(KS_GENERAL, KS_WARN, prefix << ": invalid v850 water runway line (row code 101): no valid position");
        return;
    }
    const double elevationM = _elevationFt * kFeetToMetres;
    // Thresholds and stopways are always 0 and the surface always 13 for a water runway; none of
    // them is read from the line.
    addRunwayPair(prefix, fields[3], KSGeod::fromDegM(lon1, lat1, elevationM), fields[6],
                  KSGeod::fromDegM(lon2, lat2, elevationM), number(fields, 1), 0, 0, 0, 0, 13);
}

void APTLoader::readHelipad(const LinePlace& prefix, const Fields& fields)
{
    if (fields.size() < 12) {
        KS_LOG(KS_GENERAL, KS_WARN,
               prefix << ": invalid v850 helipad line (row code 102): at least 12 fields are required");
        return;
    }
    double lat = 0, lon = 0;
    if (!readPosition(fields, 2, 3, lat, lon)) {
        KS_LOG(KS_GENERAL, KS_WARN, prefix << ": invalid v850 helipad line (row code 102): no valid position");
        return;
    }
    addCoordinate(lat, lon);
    // The position is the pad's centre, and length and width are used as written. A helipad has no
    // opposite end, so it is a single row with threshold and stopway 0.
    _rows.emplace_back(PendingRunway{AVPositioned::HELIPAD, fields[1],
                                     KSGeod::fromDegM(lon, lat, _elevationFt * kFeetToMetres), number(fields, 4),
                                     number(fields, 5), number(fields, 6), 0, 0, integer(fields, 7)});
}

void APTLoader::readViewpoint(const LinePlace& prefix, const Fields& fields)
{
    if (fields.size() < 5) {
        KS_LOG(KS_GENERAL, KS_WARN,
               prefix << ": invalid viewpoint line (row code 14): at least 5 fields are required");
        return;
    }
    double lat = 0, lon = 0;
    if (!readPosition(fields, 1, 2, lat, lon)) {
        KS_LOG(KS_GENERAL, KS_WARN, prefix << ": invalid viewpoint line (row code 14): no valid position");
        return;
    }
    // The height in the line counts in feet from the airport's elevation: 60 at an airport of 1000
    // ft gives 1060 ft, or 323.088 m. With several viewpoint lines each gets a row, and the last
    // one serves closeAirport when it needs a position.
    _tower = KSGeod::fromDegM(lon, lat, (number(fields, 3) + _elevationFt) * kFeetToMetres);
    _hasTower = true;
    _rows.emplace_back(PendingTower{_tower});
}

void APTLoader::readCommStation(const LinePlace& prefix, uint32_t rowCode, const Fields& fields)
{
    if (fields.size() < 3) {
        KS_LOG(KS_GENERAL, KS_WARN,
               prefix << ": invalid Comm Frequency line (row code " << rowCode << "): at least 3 fields are required");
        return;
    }
    int32_t freq = 0;
    const std::string& word = fields[1];
    // leadingInt reads only the number at the front, so "121.9" would pass as 121 without this
    // test.
    const bool digitsOnly = !word.empty() && word.find_first_not_of("0123456789") == std::string::npos;
    // Codes below 1000 give the frequency in steps of 10 kHz and the newer ones in kHz: 12190 and
    // 121900 both mean 121900 kHz. The limit in the test below keeps the multiplication within 32
    // bits.
    const int32_t factor = rowCode < 1000 ? 10 : 1;
    if (!digitsOnly || !leadingInt(word, freq) || freq <= 0 || freq > INT32_MAX / factor) {
        KS_LOG(KS_GENERAL, KS_WARN,
               prefix << ": invalid Comm Frequency line (row code " << rowCode << "): bad frequency '" << word << "'");
        return;
    }
    // The name is all the words from the third on, joined by single blanks. The check for 3 fields
    // ensures there is one.
    std::vector<std::string> nameParts(fields.begin() + 2, fields.end());
    _comms.push_back(PendingComm{commTypeForRowCode(rowCode, fields), keelson::strutils::join(nameParts, " "),
                                 freq * factor});
}

// ---- Stations with weather reports --------------------------------------------------------

bool APTLoader::readMetarFile(const KSPath& path)
{
    ks_gzifstream in(path);
    if (!in.is_open()) {
        KS_LOG(KS_GENERAL, KS_ALERT, "Cannot open file: " << path);
        return false;
    }
    std::string line;
    bool tooLong = false;
    while (readDataLine(in, line, tooLong)) {
        for (const std::string& word : splitWords(line)) {
            // Ends this line only; the next line is read as usual. A "#" counts as a comment only
            // when it stands alone as a word, while "//" may be joined to the text after it.
            if (word == "#" || word.rfind("//", 0) == 0)
                break;
            _cache->setAirportMetar(word, true);
        }
    }
    return true;
}

} // namespace aerovane
