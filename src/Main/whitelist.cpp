/*
 * Answers whether a path may be read or written by matching its resolved form against two pattern
 * lists held in file-level variables. avInitAllowedPaths fills the lists and then tests them with
 * probes sent through avValidatePath, so it must run before other callers ask; until then the
 * lists are empty and every path is refused. A low-pass step and a purely textual check of
 * relative names also live here and use none of that state.
 */
#include "src/Main/whitelist.hpp"
#include "src/Main/plain_path.hpp"

#include "src/Main/globals.hpp"
#include "src/Main/standins.hpp"

#include "keelson/platform/canonical_path.hpp"

#include <cmath>
#include <string_view>

namespace {

std::vector<std::string> readPatterns;
std::vector<std::string> writePatterns;
// Where each pattern's "*" lies (npos for none), parallel to the lists above: found once when
// the lists are made, not again for every path checked.
std::vector<size_t> readStars;
std::vector<size_t> writeStars;
std::string homeText;  // canonical home folder, for the simulator's own files in it

constexpr const char* kCaption = "Ember initialization error";

// Canonical text with links resolved; empty when the path cannot be resolved (a link loop),
// which no pattern matches.
std::string canonicalText(const std::string& path)
{
    if (path.empty())
        return {};
    auto resolved = keelson::platform::resolvePath(path);
    return resolved ? std::move(*resolved) : std::string();
}

// The running log and the earlier ones kept beside it: "vanesim.log" and "vanesim_" + number +
// ".log" directly in the home folder. "*.log" admits them, but only the simulator writes them;
// a script or data logger that could would truncate the running log or replace an old one.
bool isOwnLog(const std::string& canonical)
{
    // The character after the home text must be a slash, otherwise a sibling such as "/h/av2/x"
    // would count as lying inside "/h/av". The size test guarantees that at least one character
    // follows that slash.
    if (homeText.empty() || canonical.size() <= homeText.size() + 1
        || canonical.compare(0, homeText.size(), homeText) != 0 || canonical[homeText.size()] != '/')
        return false;
    const std::string_view name = std::string_view(canonical).substr(homeText.size() + 1);
    if (name == "vanesim.log")
        return true;
    constexpr std::string_view prefix = "vanesim_", suffix = ".log";
    // Prefix and suffix take 12 characters, so "vanesim_.log" has no number and is not an own log,
    // while "vanesim_3.log" leaves "3". A name in a subfolder fails as well, since a slash is not
    // a digit.
    if (name.size() <= prefix.size() + suffix.size() || name.compare(0, prefix.size(), prefix) != 0
        || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;
    const std::string_view number = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    return number.find_first_not_of("0123456789") == std::string_view::npos;
}

// Both vectors grow together, because stars[i] must describe patterns[i]; adding to one alone
// would make later matches use the wrong position.
void addPattern(std::vector<std::string>& patterns, std::vector<size_t>& stars, std::string pattern)
{
    stars.push_back(pattern.find('*'));
    patterns.push_back(std::move(pattern));
}

bool matches(const std::string& text, const std::string& pattern, size_t star)
{
    if (star == std::string::npos)
        return text == pattern;
    const size_t suffixLength = pattern.size() - star - 1;
    return text.size() >= pattern.size() - 1
           && text.compare(0, star, pattern, 0, star) == 0
           && text.compare(text.size() - suffixLength, suffixLength, pattern, star + 1, suffixLength) == 0;
}

void addReadFolder(const KSPath& folder)
{
    if (folder.isNull())
        fatalMessageBoxThenThrow(kCaption,
                                 "Empty string in AV_ROOT, AV_HOME, AV_AIRCRAFT, AV_SCENERY or "
                                 "--allow-ember-read, or avInitAllowedPaths() called too early",
                                 "");
    // A folder that is named but cannot be resolved adds no pattern and does not stop the start,
    // unlike a null one.
    const std::string text = canonicalText(folder.utf8Str());
    if (text.empty())
        return;
    // "/" as a folder gives "/*": every absolute path, as it should.
    addPattern(readPatterns, readStars, (text == "/" ? std::string() : text) + "/*");
    addPattern(readPatterns, readStars, text);
}

} // namespace

void avInitAllowedPaths()
{
    if (KSPath("ygjmyfvhhnvdoesnotexist").realpath().utf8Str() == "ygjmyfvhhnvdoesnotexist")
        fatalMessageBoxThenThrow(kCaption, "Version mismatch - please update keelson", "");

    // Everything is emptied first so that a second call replaces the lists instead of adding to
    // them.
    readPatterns.clear();
    writePatterns.clear();
    readStars.clear();
    writeStars.clear();
    homeText.clear();

    for (const KSPath& folder : theGlobalState->getReadAllowedPaths())
        addReadFolder(folder);
    addReadFolder(theGlobalState->getDataRoot());
    addReadFolder(theGlobalState->getHomeDir());

    const std::string home = canonicalText(theGlobalState->getHomeDir().utf8Str());
    if (home.empty())  // a link loop: without a home folder "/*.sav" would allow every folder
        fatalMessageBoxThenThrow(kCaption, "The AV_HOME directory cannot be resolved: "
                                               + theGlobalState->getHomeDir().utf8Str(), "");
    // From here on isOwnLog can recognise the logs; while homeText is empty it answers false for
    // every path.
    homeText = home;
    // "launcher.avfp": the plan the launcher hands to the flight it starts.
    for (const char* pattern : {"/*.sav", "/*.log", "/cache/*", "/Export/*", "/state/*.xml",
                                "/aircraft-data/*.xml", "/Wildfire/*.xml", "/runtime-jetways/*.xml",
                                "/Input/Joysticks/*.xml", "/launcher.avfp"})
        addPattern(writePatterns, writeStars, home + pattern);

    const std::string h = theGlobalState->getHomeDir().utf8Str();
    struct Probe {
        std::string path;
        bool write;
        bool allowed;
    };
    // Each probe holds the verdict expected for one kind of path: climbing out of the home folder,
    // text after the suffix, a missing dot, a missing slash after the folder name, and a backslash
    // in place of that slash. The last two must be allowed: two dots inside a file name are no
    // step upwards, and any file in the home folder may be read.
    const Probe probes[] = {
        {h + "/../no.log", true, false},
        {h + "/no.logt", true, false},
        {h + "/nolog", true, false},
        {h + "no.log", true, false},
        {h + "\\..\\no.log", false, false},
        {h + "/aircraft-data/yes..xml", true, true},
        {h + "/.\\yes.bmp", false, true},
    };
    for (const Probe& probe : probes) {
        // isNull() is true for a refusal, so equality with `allowed` means a wrong verdict:
        // refused though expected to pass, or passed though expected to be refused.
        if (avValidatePath(probe.path, probe.write).isNull() == probe.allowed)
            fatalMessageBoxThenThrow(kCaption,
                                     "The AV_HOME directory must not be inside any of the AV_ROOT, "
                                     "AV_AIRCRAFT, AV_SCENERY or --allow-ember-read directories",
                                     "(check that you have not accidentally included an extra ':', as an "
                                     "empty part means the current directory)");
    }
}

KSPath avValidatePath(const std::string& path, bool write)
{
    return avValidateCanonicalPath(canonicalText(path), write);
}

KSPath avValidateCanonicalPath(const std::string& canonical, bool write)
{
    if (canonical.empty() || (write && isOwnLog(canonical)))
        return KSPath();
    const std::vector<std::string>& patterns = write ? writePatterns : readPatterns;
    const std::vector<size_t>& stars = write ? writeStars : readStars;
    // One match is enough, so the order of the patterns does not matter. The result carries the
    // canonical text that was matched, not the text the caller passed.
    for (size_t i = 0; i < patterns.size(); ++i)
        if (matches(canonical, patterns[i], stars[i]))
            return KSPath::fromUtf8(canonical);
    return KSPath();
}

KSPath avValidatePath(const KSPath& path, bool write) { return avValidatePath(path.utf8Str(), write); }

const std::vector<std::string>& avAllowedReadPatterns() { return readPatterns; }
const std::vector<std::string>& avAllowedWritePatterns() { return writePatterns; }

double avGetLowPass(double current, double target, double ratio)
{
    // Negative ratios split in two: below -1 the value jumps to the target, and from -1 up to 0 it
    // stays where it is.
    if (ratio < -1.0)
        return target;
    if (ratio < 0.0)
        return current;
    // For small ratios the exponential is replaced by a straight line: at 0.1 the step is 0.1 of
    // the distance instead of about 0.095.
    if (ratio < 0.2)
        return current * (1.0 - ratio) + target * ratio;
    if (ratio > 5.0)
        return target;
    // With current 10, target 20 and ratio 1, e is about 0.368 and the result about 16.3. Above 5
    // less than 0.7 percent of the distance would remain, so the target is returned outright.
    const double e = std::exp(-ratio);
    return target * (1.0 - e) + current * e;
}

// Judges the text alone, without touching the file system. Both slash kinds count as separators on
// every platform, a colon is refused anywhere, which covers drive prefixes such as "C:", and an
// empty name passes.
bool avIsPlainRelativePath(const std::string& name)
{
    if (!name.empty() && (name[0] == '/' || name[0] == '\\'))
        return false;
    if (name.find(':') != std::string::npos)
        return false;
    size_t start = 0;
    // `start` may equal the size, so a trailing slash yields one last empty part: "a/" is read as
    // "a" and "". Only a whole part equal to ".." is refused, so "a..b" passes and "a/../b" does
    // not.
    while (start <= name.size()) {
        const size_t end = name.find_first_of("/\\", start);
        const std::string part = name.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (part == "..")
            return false;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return true;
}
