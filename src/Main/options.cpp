/*
 * Collects options from the command line and from option files into one ordered list, then applies
 * that list to the property tree and the global state. avRunOptions drives the sequence: defaults,
 * init, aircraft paths, choice of aircraft, applyOptions; each step relies on what the earlier
 * ones stored. Parsing mostly just records, and applyOptions later looks at each entry's table row
 * to decide what to do. Order in the list is precedence: the command line is recorded first, so
 * lookups by name find it first, and its group is applied last.
 */
#include "src/Main/options.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/channel_request.hpp"
#include "src/Main/default_paths.hpp"
#include "src/Main/globals.hpp"
#include "src/Main/help.hpp"
#include "src/Main/locale.hpp"
#include "src/Main/option_defaults.hpp"
#include "src/Main/option_handlers.hpp"
#include "src/Main/option_parsers.hpp"
#include "src/Main/option_services.hpp"
#include "src/Main/standins.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/misc/dir.hpp"
#include "keelson/misc/file_streams.hpp"
#include "keelson/misc/strutils.hpp"
#include "keelson/platform/environment.hpp"
#include "keelson/props/props_io.hpp"
#include "keelson/sound/sound_mgr.hpp"

#include <cstring>
#include <limits>
#include <iostream>
#include <map>

namespace {

/// One recorded option; a null entry separates groups (its value is "-").
struct GivenOption {
    // Points into the constant option table, so it is not owned here and stays valid after
    // Options::reset().
    const OptionEntry* entry;
    std::string value;
};

// Holder of the single options object. The pointer is empty until instance() fills it and again
// after reset(), so a later run of option processing begins with nothing recorded.
std::unique_ptr<Options>& theOptions()
{
    static std::unique_ptr<Options> options;
    return options;
}

// Empty when COMPUTERNAME is not set; init then skips the option files that carry a computer name.
std::string computerName() { return keelson::platform::getEnv("COMPUTERNAME").value_or(""); }

// Why a file named as an option or property file cannot be read, or empty when it can. A
// FIFO, device or folder would block the start or read as garbage: only regular files are
// read.
std::string fileProblem(const KSPath& given)
{
    const KSPath path(given.utf8Str());  // never a cached answer
    if (!path.exists())
        return "the file '" + path.utf8Str() + "' does not exist";
    if (!path.isFile())
        return "'" + path.utf8Str() + "' is not a regular file";
    return {};
}

// The same, said on the console and in the log, for an option that names a file.
bool refuseFile(const std::string& option, const KSPath& path)
{
    const std::string problem = fileProblem(path);
    // False means the file may be used. Callers turn true into OptionResult::Error, so the reason
    // has to be logged here, where it is known.
    if (problem.empty())
        return false;
    KS_LOG(KS_GENERAL, KS_ALERT, "Option " << option << " rejected: " << problem);
    return true;
}

} // namespace

// State of one run of option processing. The order of the given list carries meaning: options from
// one source stand together, a separator closes each group, and sources of higher precedence come
// earlier.
struct OptionsData {
    // Also set by parse errors, so that a mistyped option ends in the usage text and not just in a
    // log line.
    bool helpRequested = false;
    bool verboseHelp = false;
    // Remembered until chooseAircraft, because the listing needs the data root and the aircraft
    // paths, which are not settled while arguments are parsed.
    bool aircraftListRequested = false;
    bool defaultConfigEnabled = true;
    // Stays set for the life of the options object. applyOptions refuses to go on with it, and
    // avRunOptions turns it into exit status 1.
    bool failed = false;
    std::vector<GivenOption> given;
    // Option files named on the command line, read after all its arguments have been recorded so
    // that the command line keeps precedence over them.
    PathList optionFiles;
    // XML property files. They are read after every recorded option has been applied, so a value
    // in one of them replaces what an option wrote to the same property.
    PathList propertyFiles;

    // Searches from the front, so for an option given by several sources it finds the one with the
    // highest precedence. Returns end() when there is none; check before dereferencing.
    std::vector<GivenOption>::const_iterator firstGiven(const std::string& name) const
    {
        for (auto it = given.begin(); it != given.end(); ++it)
            if (it->entry && name == it->entry->name)
                return it;
        return given.end();
    }
};

// ---- Raw argument scans ---------------------------------------------------------------------------

bool hasArgument(int argc, const char* const* argv, const std::string& name)
{
    for (int i = 0; i < argc; ++i) {
        if (!argv[i] || argv[i][0] != '-')
            continue;
        // One or two dashes are accepted and the rest must match in full: for the name "launcher",
        // both -launcher and --launcher match, but --launcher=1 does not.
        const char* rest = argv[i] + 1;
        if (*rest == '-')
            ++rest;
        if (name == rest)
            return true;
    }
    return false;
}

// Here the prefix includes the dashes but not the "=". For "--av-root" (9 characters) the argument
// "--av-root=/d" has 12, at least the 11 required, and substr(10) gives "/d"; "--av-root=" has 10
// and gives an empty string. The first argument starting with the prefix ends the search.
std::string findArgValue(int argc, const char* const* argv, const std::string& prefix)
{
    for (int i = 0; i < argc; ++i) {
        if (!argv[i] || std::strncmp(argv[i], prefix.c_str(), prefix.size()) != 0)
            continue;
        const std::string arg = argv[i];
        return arg.size() >= prefix.size() + 2 ? arg.substr(prefix.size() + 1) : std::string();
    }
    return {};
}

// Returns false for a port problem, which makes the option an error. Having no request list is
// merely logged and still returns true, so that case does not stop the start.
bool addChannelRequest(const std::string& name, const std::string& text)
{
    const std::string request = name + "," + text;
    // The check sees the request split at its commas, with the option name as field 0, in the same
    // form in which it is queued below.
    if (const std::string problem = avChannelPortProblem(keelson::strutils::split(request, ",")); !problem.empty()) {
        KS_LOG(KS_GENERAL, KS_ALERT, "Option --" << name << "=" << text << " refused: " << problem);
        return false;
    }
    std::vector<std::string>* requests = theGlobalState ? theGlobalState->getChannelRequests() : nullptr;
    if (!requests) {
        KS_LOG(KS_GENERAL, KS_ALERT, "Option " << name << "=" << text << " ignored.");
        return true;
    }
    KS_LOG(KS_GENERAL, KS_INFO, "Channel string = " << text);
    requests->push_back(request);
    return true;
}

// ---- The options object -------------------------------------------------------------------------

namespace {

/// The option table by name, built once: the table is constant, and an options object is
/// made afresh for every run of option processing.
const std::map<std::string, const OptionEntry*>& optionIndex()
{
    // The lambda fills the map during its one initialisation, so the map itself can be const and
    // the row pointers in it need no update later.
    static const std::map<std::string, const OptionEntry*> index = [] {
        std::map<std::string, const OptionEntry*> out;
        for (const OptionEntry* row = kOptionTable; row->name; ++row)
            out[row->name] = row;
        return out;
    }();
    return index;
}

} // namespace

Options::Options() : d(std::make_unique<OptionsData>()) {}

// Defined here because destroying the unique_ptr needs the complete OptionsData type.
Options::~Options() = default;

// Creates the object on first use and again after reset().
Options* Options::instance()
{
    std::unique_ptr<Options>& options = theOptions();
    if (!options)
        options.reset(new Options());
    return options.get();
}

// Destroys the object, so a pointer obtained earlier from instance() must not be used afterwards.
void Options::reset() { theOptions().reset(); }

void Options::setLoadDefaultConfig(bool enabled) { d->defaultConfigEnabled = enabled; }
bool Options::loadDefaultConfig() const { return d->defaultConfigEnabled; }
bool Options::helpRequested() const { return d->helpRequested; }
bool Options::verboseHelp() const { return d->verboseHelp; }
void Options::markFailed() { d->failed = true; }
bool Options::failed() const { return d->failed; }

// Null for an unknown name. The name is passed without its dashes and without a value.
const OptionEntry* Options::lookupEntry(const std::string& name) const
{
    const auto& index = optionIndex();
    const auto it = index.find(name);
    return it == index.end() ? nullptr : it->second;
}

// Ends the current group. applyOptions walks the groups in reverse but the options inside a group
// forwards, so without separators a file's options would mix with the command line's order.
void Options::appendSeparator() { d->given.push_back({nullptr, "-"}); }

// Records an option without applying it. For a row that is not repeatable the first value wins:
// with --fdm=a on the command line, a --fdm=b from an option file is logged and ignored, yet still
// counts as Ok.
OptionResult Options::recordGivenOption(const std::string& name, const std::string& value)
{
    if (name == "config") {
        const KSPath path = KSPath::fromUtf8(value);
        if (refuseFile("--config=" + value, path))
            return OptionResult::Error;
        if (path.extension() == "xml") {
            d->propertyFiles.push_back(path);
        } else {
            // Closes whatever was recorded so far, so that the file's options form a group of
            // their own; readConfigFile adds the closing separator at its end.
            appendSeparator();
            readConfigFile(path);
        }
        return OptionResult::Ok;
    }

    const OptionEntry* entry = lookupEntry(name);
    if (!entry) {
        modalMessageBox("Unknown option", "Unknown command-line option: " + keelson::strutils::escape(name));
        return OptionResult::Error;
    }
    if (!(entry->kind & OptionRepeatable) && d->firstGiven(name) != d->given.end()) {
        KS_LOG(KS_GENERAL, KS_WARN,
               "multiple values forbidden for option:" << name << ", ignoring:" << avLoggableOptionValue(name, value));
        return OptionResult::Ok;
    }
    d->given.push_back({entry, value});
    return OptionResult::Ok;
}

// Unlike recordGivenOption, a new value replaces the recorded one here. It is appended at the end
// of the list, so it joins the last group and not the group its predecessor stood in. For a
// repeatable option the value is added and the earlier ones stay.
OptionResult Options::setOption(const std::string& name, const std::string& value)
{
    const OptionEntry* entry = lookupEntry(name);
    if (!entry) {
        modalMessageBox("Unknown option", "Unknown command-line option: " + keelson::strutils::escape(name));
        return OptionResult::Error;
    }
    if (!(entry->kind & OptionRepeatable)) {
        // One erase is enough, because a row that is not repeatable is recorded at most once.
        const auto it = d->firstGiven(name);
        if (it != d->given.end())
            d->given.erase(it);
    }
    d->given.push_back({entry, value});
    return OptionResult::Ok;
}

void Options::forgetOption(const std::string& name)
{
    // Erasing invalidates the iterator, so the search starts anew after each removal.
    for (auto it = d->firstGiven(name); it != d->given.end(); it = d->firstGiven(name))
        d->given.erase(it);
}

// Gives the options in the form they are typed but without the leading dashes: "prop:/a=b",
// "fdm=x", or the bare name when the value is empty. Separators are left out, so the grouping is
// lost.
std::vector<std::string> Options::givenOptionTexts() const
{
    std::vector<std::string> texts;
    for (const GivenOption& option : d->given) {
        if (!option.entry)
            continue;
        const std::string name = option.entry->name;
        if (name == "prop")
            texts.push_back("prop:" + option.value);
        else if (!option.value.empty())
            texts.push_back(name + "=" + option.value);
        else
            texts.push_back(name);
    }
    return texts;
}

bool Options::isOptionSet(const std::string& name) const { return d->firstGiven(name) != d->given.end(); }

// The default is returned when the option was not given at all. An option given without a value
// yields an empty string, not the default.
std::string Options::valueForOption(const std::string& name, const std::string& defaultValue) const
{
    const auto it = d->firstGiven(name);
    return it == d->given.end() ? defaultValue : it->value;
}

// Values come in recording order, those of the command line before those of the files.
std::vector<std::string> Options::valuesForOption(const std::string& name) const
{
    std::vector<std::string> values;
    for (const GivenOption& option : d->given)
        if (option.entry && name == option.entry->name)
            values.push_back(option.value);
    return values;
}

std::string Options::givenPropertyValue(const std::string& path) const
{
    // Drops one leading slash, so that "/sim/speed-up" and "sim/speed-up" count as the same path.
    const auto bare = [](const std::string& p) { return p.empty() || p.front() != '/' ? p : p.substr(1); };
    std::string found;
    for (const std::string& value : valuesForOption("prop")) {
        AVPropOption prop;
        if (parse_prop_option(value, prop) && bare(prop.path) == bare(path))
            found = prop.value;
    }
    return found;
}

// ---- Applying one option -----------------------------------------------------------------------

OptionResult Options::applyGivenOption(const OptionEntry* entry, const std::string& value)
{
    if (!entry)
        return OptionResult::Ok;
    const uint32_t kind = entry->kind & OptionKindMask;
    // A bare option and one ending in "=" are recorded alike with an empty value, so they cannot
    // be told apart here.
    const bool present = !value.empty();
    auto needsParameter = [&] {
        KS_LOG(KS_GENERAL, KS_ALERT, "Option '" << entry->name << "' needs a parameter");
        return OptionResult::Error;
    };

    switch (kind) {
    case OptionBool:
        avSetBool(entry->property, entry->boolValue);
        return OptionResult::Ok;
    case OptionString:
    case OptionChannel:
    case OptionHandlerKind: {
        std::string text;
        // Presence must agree with the row: a value for a row that takes one, none for a row that
        // does not. The two mismatches are errors with a message each, and nothing has been
        // written by then.
        if (entry->hasValue && present) {
            text = value;
        } else if (!entry->hasValue && !present) {
            text = entry->defaultText;
        } else if (entry->hasValue) {
            return needsParameter();
        } else {
            KS_LOG(KS_GENERAL, KS_ALERT, "Option '" << entry->name << "' does not have a parameter");
            return OptionResult::Error;
        }
        if (kind == OptionString) {
            avSetString(entry->property, text);
            return OptionResult::Ok;
        }
        if (kind == OptionChannel)
            return addChannelRequest(entry->name, text) ? OptionResult::Ok : OptionResult::Error;
        // The handler's own result is passed on, so a handler can end the run by returning Exit or
        // Error.
        return entry->handler(text);
    }
    case OptionDouble:
        if (!present)
            return needsParameter();
    {
        const double number = avOptionDouble(value);
        // Infinite bounds mean that no range is imposed on these rows; whatever else
        // avOptionNumberFits refuses still stops the option before the property is written.
        constexpr double kAny = std::numeric_limits<double>::infinity();
        if (!avOptionNumberFits(entry->name, value, number, -kAny, kAny, ""))
            return OptionResult::Error;
        avSetDouble(entry->property, number);
        return OptionResult::Ok;
    }
    case OptionInt:
        if (!present)
            return needsParameter();
        avSetInt(entry->property, avOptionInt(value));
        return OptionResult::Ok;
    // Passive rows end here; their values stay in the list for the code that asks for them.
    default:
        return OptionResult::Ok;
    }
}

// ---- Parsing ----------------------------------------------------------------------------------------

OptionResult Options::parseArgument(const std::string& arg, bool fromConfigFile)
{
    // Looking backwards from position 0 can match only at the start, which makes this a prefix
    // test that does not scan the whole argument.
    auto startsWith = [&](const char* prefix) { return arg.rfind(prefix, 0) == 0; };

    // The special forms from here on are tested before the table. Most are reported as results for
    // applyParseResult to act on and leave no entry in the list.
    if (arg == "--help" || arg == "-h")
        return OptionResult::Help;
    if (arg == "--verbose" || arg == "-v")
        return OptionResult::VerboseHelp;
    if (arg == "--console" || arg == "-c") {
        avRequestConsoleOnce();
        return OptionResult::Ok;
    }
    // macOS may pass a process serial number such as -psn_0_12345 to a program started from the
    // Finder. It is ignored here, as the single dash would otherwise make it an unknown option.
    if (startsWith("-psn"))
        return OptionResult::Ok;
    if (startsWith("--show-aircraft"))
        return OptionResult::ListAircraft;
    if (startsWith("--show-sound-devices"))
        return OptionResult::ListSoundDevices;
    if (startsWith("--no-default-config"))
        return OptionResult::NoDefaultConfig;
    if (startsWith("--prop:")) {
        // The prefix is 7 characters long, so the search for "=" starts at the property path.
        // "--prop:/sim/x=1" is recorded as "/sim/x=1", and "--prop:/sim/x" is refused.
        if (arg.find('=', 7) == std::string::npos) {
            KS_LOG(KS_GENERAL, KS_ALERT, "malformed property option:" << avLoggableOptionValue("prop", arg));
            return OptionResult::Error;
        }
        d->given.push_back({lookupEntry("prop"), arg.substr(7)});
        return OptionResult::Ok;
    }
    // XML files are accepted from the command line and from option files. Other option files are
    // accepted from the command line alone, so option files cannot include one another.
    if (startsWith("--config=")) {
        const KSPath path = KSPath::fromUtf8(arg.substr(9));
        if (path.extension() == "xml") {
            if (refuseFile(arg, path))
                return OptionResult::Error;
            d->propertyFiles.push_back(path);
        } else if (fromConfigFile) {
            fatalMessageBoxThenThrow(
                "Aerovane", "Invalid use of the --config option.",
                "Sorry, it is currently not supported to load a configuration file using --config from another "
                "configuration file.\n\nNote: this does not apply to loading of XML PropertyList files with --config.");
        } else {
            if (refuseFile(arg, path))
                return OptionResult::Error;
            // Queued and not read at once; init reads these files when the whole command line has
            // been recorded, so options typed after --config still take precedence.
            d->optionFiles.push_back(path);
        }
        return OptionResult::Ok;
    }
    if (!startsWith("--")) {
        modalMessageBox("Unknown option", "Unknown command-line option: " + keelson::strutils::escape(arg));
        return OptionResult::Error;
    }
    const std::string rest = arg.substr(2);
    // Split at the first "=", so the value may contain more of them: --metar=a=b gives the name
    // "metar" and the value "a=b".
    const size_t equals = rest.find('=');
    if (equals == std::string::npos)
        return recordGivenOption(rest, "");
    return recordGivenOption(rest.substr(0, equals), rest.substr(equals + 1));
}

namespace {

// Skips blanks and lines whose first non-blank character is "#"; false at the end.
bool skipBlanksAndComments(std::istream& in)
{
    for (;;) {
        // peek leaves the first character of the option in the stream, so the caller's getline
        // gets the line complete.
        int c = in.peek();
        while (c != EOF && (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v')) {
            in.get();
            c = in.peek();
        }
        if (c == EOF)
            return false;
        // Just a "#" at the start of a line begins a comment; one further along stays part of the
        // option's value.
        if (c != '#')
            return true;
        std::string ignored;
        std::getline(in, ignored);
    }
}

} // namespace

void Options::readConfigFile(const KSPath& path)
{
    // A missing user option file is normal; one that is no regular file would block here.
    if (const std::string problem = fileProblem(path); KSPath(path.utf8Str()).exists() && !problem.empty()) {
        KS_LOG(KS_GENERAL, KS_ALERT, "Option file not read: " << problem);
        d->failed = true;
        return;
    }
    ks_gzifstream in(path, std::ios_base::in | std::ios_base::binary, true);
    // Returning here leaves no separator behind, which is harmless as nothing was recorded either.
    if (!in.is_open())
        return;
    KS_LOG(KS_GENERAL, KS_INFO, "Processing config file: " << path);
    while (skipBlanksAndComments(in)) {
        std::string line;
        std::getline(in, line);
        // Strips trailing blanks and control characters, including the carriage return of files
        // with Windows line ends. The cast keeps bytes of 128 and above, as in UTF-8 text, from
        // comparing as negative and being cut off.
        while (!line.empty() && static_cast<unsigned char>(line.back()) <= 32)
            line.pop_back();
        // Error is the one result acted on for a line in a file; others, such as Help, have no
        // effect there. Reading goes on after an error, so one run reports each bad line.
        if (parseArgument(line, true) == OptionResult::Error) {
            // Through the log, so that it is not cut into other lines; a file that is no text
            // shows its bytes escaped, never raw on the terminal.
            KS_LOG(KS_GENERAL, KS_ALERT,
                   "Config file parse error: " << path.utf8Str() << " '" << keelson::strutils::escape(line) << "'");
            d->helpRequested = true;
            d->failed = true;
        }
    }
    appendSeparator();
}

// Turns a parse result from the command line into state. Most results set a flag for a later step;
// Exit and the sound device list leave at once by throwing AVExitRequest, which avRunOptions turns
// into the exit status.
void Options::applyParseResult(OptionResult result)
{
    switch (result) {
    case OptionResult::Ok:
        break;
    case OptionResult::Error:
        d->failed = true;
        d->helpRequested = true;
        break;
    case OptionResult::Help:
        d->helpRequested = true;
        break;
    case OptionResult::Exit:
        throw AVExitRequest(0);
    case OptionResult::VerboseHelp:
        d->verboseHelp = true;
        break;
    case OptionResult::ListAircraft:
        d->aircraftListRequested = true;
        break;
    case OptionResult::ListSoundDevices: {
        KSSoundMgr sound;
        sound.init();
        std::cout << sound.get_renderer() << " provided by " << sound.get_vendor() << "\n\nNo. Device\n";
        int i = 0;
        for (const std::string& device : sound.get_available_devices())
            std::cout << i++ << ".  \"" << device << "\"\n";
        std::cout.flush();
        // The sound manager is stopped before the throw ends this run.
        sound.stop();
        throw AVExitRequest(0);
    }
    case OptionResult::NoDefaultConfig:
        // Suppresses the option files looked up by default. Files named with --config are still
        // read, because init handles them before it tests this flag.
        d->defaultConfigEnabled = false;
        break;
    }
}

// ---- Collecting --------------------------------------------------------------------------------------

OptionResult Options::init(int argc, const char* const* argv, const KSPath& userDataDir)
{
    // Cleared by a lone "--", after which arguments are taken as property files even when they
    // begin with a dash.
    bool takingOptions = true;
    for (int i = 1; i < argc; ++i) {
        if (!argv[i])
            continue;
        const std::string arg = argv[i];
        if (takingOptions && arg.rfind("-", 0) == 0) {
            if (arg == "--") {
                takingOptions = false;
                continue;
            }
            applyParseResult(parseArgument(arg, false));
        } else {
            const KSPath file = KSPath::fromUtf8(arg);
            // A missing file is logged and the start goes on, whereas an existing path that is not
            // a regular file counts as an error.
            if (!file.exists())
                KS_LOG(KS_GENERAL, KS_ALERT, "config file not found:" << file);
            else if (!refuseFile(arg, file))
                d->propertyFiles.push_back(file);
            else
                applyParseResult(OptionResult::Error);
        }
    }
    appendSeparator();

    // Applied ahead of its turn so that the level already holds while the option files are read.
    // At this point the list contains the command line alone, so a level set in a file takes
    // effect later, in applyOptions.
    if (isOptionSet("log-level")) {
        const std::string level = valueForOption("log-level");
        avSetString("/sim/logging/priority", level);
        avApplyLogPriority(level.c_str());
    }

    for (const KSPath& file : PathList(d->optionFiles))
        readConfigFile(file);

    if (!d->defaultConfigEnabled)
        return setupDataRoot(argc, argv);

    // The reading order sets the precedence, since the first value of a non-repeatable option
    // stands: the file for this computer, then the general one in the home folder, then the one in
    // the user data folder.
    const std::string computer = computerName();
    const KSPath home = KSPath::home();
    if (!computer.empty())
        readConfigFile(home / (".vanesimrc." + computer));
    readConfigFile(home / ".vanesimrc");
    const KSPath userFile = userDataDir / "vanesimrc";
    if (userFile.exists())
        readConfigFile(userFile);

    // Comes after the user's files because any of them may contain --av-root.
    const OptionResult root = setupDataRoot(argc, argv);
    if (root != OptionResult::Ok)
        return root;

    const KSPath dataRoot = theGlobalState->getDataRoot();
    KSPath systemFile;
    if (!computer.empty() && (dataRoot / ("system.vanesimrc." + computer)).exists())
        systemFile = dataRoot / ("system.vanesimrc." + computer);
    else if ((dataRoot / "system.vanesimrc").exists())
        systemFile = dataRoot / "system.vanesimrc";
    // Finding such a file ends the start with a fatal message, so its owner learns that its
    // settings are not in effect.
    if (!systemFile.isNull())
        fatalMessageBoxThenThrow("Unsupported configuration",
                                 "You have a '" + systemFile.utf8Str() +
                                     "' file, which is no longer processed for security reasons.",
                                 "If you created this file intentionally, please move it to '" +
                                     (home / ".vanesimrc").utf8Str() + "'.");
    return OptionResult::Ok;
}

// The platform default: "../data" beside the executable's folder, else the source tree's data/.
KSPath Options::defaultDataRoot() { return avDefaultDataRoot(); }

OptionResult Options::setupDataRoot(int argc, const char* const* argv)
{
    // A data root that is already set is kept, without the release check below.
    if (!theGlobalState->getDataRoot().isNull())
        return OptionResult::Ok;

    KSPath root;
    bool usingDefault = false;
    // The first source that applies decides: the option, then the environment variable, then the
    // launcher's answer, then the built-in folder.
    if (isOptionSet("av-root")) {
        root = KSPath::fromUtf8(valueForOption("av-root"));
        KS_LOG(KS_GENERAL, KS_INFO, "set from command-line argument: av_root = " << root);
    } else if (keelson::platform::getEnv("AV_ROOT")) {
        root = KSPath::fromEnv("AV_ROOT");
        KS_LOG(KS_GENERAL, KS_INFO, "set from AV_ROOT env var: av_root = " << root);
    } else {
        KSPath chosen;
        const int answer = avRestoreUserSelectedRoot(chosen);
        // Cancelling is not a failure: the failed flag is untouched, so this alone gives exit
        // status 0.
        if (answer == 1)
            return OptionResult::Exit;
        // An answer that promises a folder but leaves the path empty is treated like the built-in
        // choice.
        if (answer == 3 || chosen.isNull()) {
            root = defaultDataRoot();
            usingDefault = true;
            KS_LOG(KS_GENERAL, KS_INFO, "platform default av_root = " << root);
        } else {
            root = chosen;
            KS_LOG(KS_GENERAL, KS_INFO, "Qt launcher set av_root = " << root);
        }
    }
    // Stored before the release check, because the dialog and the mismatch message work on the
    // data folder of the global state.
    theGlobalState->setDataRoot(root);

    const std::string dataVersion = readDataVersion(theGlobalState->getDataRoot());
    if (keelson::strutils::compareVersions(dataVersion, avReleaseVersion(), 2) != 0) {
        initApp(argc, argv, false);
        if (avRunDataRootDialog(usingDefault))
            return OptionResult::Ok;
        // Marks the run as failed so that this Exit yields status 1, unlike a cancelled dialog.
        d->failed = true;
        return OptionResult::Exit;
    }
    return OptionResult::Ok;
}

// Paths from the option are appended before those from AV_AIRCRAFT. Must run after init, which
// collects the option's values, and before chooseAircraft, which lists them.
void Options::addAircraftPaths()
{
    for (const std::string& value : valuesForOption("av-aircraft"))
        theGlobalState->appendAircraftPaths(KSPath::pathsFromUtf8(value));
    if (keelson::platform::getEnv("AV_AIRCRAFT"))
        theGlobalState->appendAircraftPaths(KSPath::pathsFromEnv("AV_AIRCRAFT"));
}

OptionResult Options::chooseAircraft()
{
    std::string aircraft;
    if (isOptionSet("aircraft"))
        aircraft = valueForOption("aircraft");
    else if (isOptionSet("vehicle"))
        aircraft = valueForOption("vehicle");

    if (!aircraft.empty()) {
        // The id keeps the full text while /sim/aircraft gets the part after the last dot.
        // applyOptions needs the id again, as the aircraft row overwrites /sim/aircraft.
        avSetString("/sim/aircraft-id", aircraft);
        const size_t dot = aircraft.rfind('.');
        avSetString("/sim/aircraft", dot == std::string::npos ? aircraft : aircraft.substr(dot + 1));
        KS_LOG(KS_INPUT, KS_INFO, "aircraft = " << aircraft);
    } else {
        KS_LOG(KS_INPUT, KS_INFO, "No user specified aircraft, using default");
        // With no choice made, the id is taken from the value already in /sim/aircraft.
        avSetString("/sim/aircraft-id", avGetString("/sim/aircraft"));
    }

    if (d->aircraftListRequested) {
        avSetString("/sim/logging/priority", "alert");
        avApplyLogPriority("alert");
        PathList dirs{theGlobalState->getDataRoot() / "Aircraft"};
        const PathList more = theGlobalState->getAircraftPaths();
        dirs.insert(dirs.end(), more.begin(), more.end());
        showAvailableAircraft(dirs);
        return OptionResult::ListAircraft;
    }

    if (isOptionSet("aircraft-dir")) {
        // Resolved to its real path before it is added to the readable paths and stored, so both
        // hold the same form.
        const KSPath dir = KSPath::fromUtf8(valueForOption("aircraft-dir")).realpath();
        theGlobalState->appendReadAllowedPath(dir);
        avSetString("/sim/aircraft-dir", dir.utf8Str());
    }
    if (isOptionSet("state"))
        avSetString("/sim/aircraft-state", valueForOption("state"));
    return OptionResult::Ok;
}

// ---- Applying everything ---------------------------------------------------------------------------

void Options::prepareDirectory(const std::string& option, const KSPath& fallback, const char* defaultText,
                               const char* explicitText, const char* creatingText, KSPath& out)
{
    KSPath dir = KSPath::fromUtf8(valueForOption(option));
    // An option that was not given yields an empty string and thus a null path, which selects the
    // fallback.
    if (dir.isNull()) {
        dir = fallback;
        KS_LOG(KS_GENERAL, KS_INFO, defaultText << dir);
    } else {
        KS_LOG(KS_GENERAL, KS_INFO, explicitText << dir);
    }
    if (!dir.exists()) {
        KS_LOG(KS_GENERAL, KS_INFO, creatingText << dir);
        keelson::Dir(dir).create(0755);
    }
    out = dir;
}

OptionResult Options::applyOptions()
{
    // Done first so that the usage text printed below can already use the chosen language.
    theGlobalState->getLocale()->chooseLanguage(valueForOption("language"));

    if (d->helpRequested) {
        printUsage();
        return OptionResult::Exit;
    }
    // An option file that could not be read was said; the run does not go on without it.
    if (d->failed)
        return OptionResult::Exit;

    // Groups are applied from the last to the first, so the command line (the first group)
    // is applied last and prevails where repeatable values set the same thing.
    std::vector<std::pair<size_t, size_t>> groups;
    // Groups are half-open index ranges between separators. For a list a, b, -, c, - the ranges
    // are (0,2), (3,4) and (5,5); the empty last one does nothing.
    size_t start = 0;
    for (size_t i = 0; i < d->given.size(); ++i) {
        if (!d->given[i].entry) {
            groups.emplace_back(start, i);
            start = i + 1;
        }
    }
    // Covers entries after the last separator, such as those added by setOption.
    groups.emplace_back(start, d->given.size());

    for (auto group = groups.rbegin(); group != groups.rend(); ++group) {
        // Uses indexes because the list may grow while a handler runs, which would invalidate
        // iterators. The ranges were fixed beforehand, so options appended meanwhile are not
        // applied in this loop.
        for (size_t i = group->first; i < group->second; ++i) {
            // Copied: a handler may record further options.
            const GivenOption option = d->given[i];
            const OptionResult result = applyGivenOption(option.entry, option.value);
            if (result == OptionResult::Error) {
                d->failed = true;
                printUsage();
                return OptionResult::Error;
            }
            if (result == OptionResult::Exit)
                return OptionResult::Exit;
            KS_LOG(KS_GENERAL, KS_INFO,
                   "\toption:" << option.entry->name << " = " << avLoggableOptionValue(option.entry->name, option.value));
        }
    }

    // The aircraft rows write the whole text they were given; the aircraft chosen from it
    // is the part after its last "." (org.example.petrel is petrel), as chooseAircraft set it.
    const std::string chosen = avGetString("/sim/aircraft-id");
    if (!chosen.empty() && (isOptionSet("aircraft") || isOptionSet("vehicle"))) {
        const size_t dot = chosen.rfind('.');
        avSetString("/sim/aircraft", dot == std::string::npos ? chosen : chosen.substr(dot + 1));
    }

    for (const KSPath& file : d->propertyFiles) {
        KS_LOG(KS_GENERAL, KS_INFO, "Reading command-line property file " << file);
        readProperties(file, theGlobalState->getPropRoot());
    }
    // Whatever set the proxy's credentials (--proxy, --prop, a property file), they are not
    // written to the autosave file.
    avKeepProxyCredentialsUnsaved();

    if (keelson::platform::getEnv("AV_SCENERY"))
        theGlobalState->appendSceneryPaths(KSPath::pathsFromEnv("AV_SCENERY"));

    KSPath downloadDir;
    // Has to precede the Tilepull folder, whose default lies inside the download folder.
    prepareDirectory("download-dir", defaultDownloadDir(), "Using default download dir: ",
                     "Using explicit download dir: ", "Creating download dir: ", downloadDir);
    theGlobalState->setDownloadDir(downloadDir);

    KSPath textureCacheDir;
    prepareDirectory("texture-cache-dir", defaultTextureCacheDir(), "Using default texture cache directory: ",
                     "Using explicit texture cache directory: ", "Creating texture cache directory: ",
                     textureCacheDir);
    theGlobalState->setTextureCacheDir(textureCacheDir);

    KSPath tilepullDir;
    prepareDirectory("tilepull-dir", downloadDir / "Tilepull", "Using Tilepull dir: ", "Using explicit Tilepull dir: ",
                     "Creating Tilepull dir: ", tilepullDir);
    theGlobalState->setTilepullDir(tilepullDir);
    const PathList& scenery = theGlobalState->getSceneryPaths();
    // Noted before the Tilepull folder is appended, since afterwards the list is no longer empty
    // and the data folder's scenery would be left out.
    const bool sceneryWasEmpty = scenery.empty();
    const KSPath tilepull = theGlobalState->getTilepullDir();
    // Avoids a second entry when the user already listed this folder as scenery.
    if (std::find(scenery.begin(), scenery.end(), tilepull) == scenery.end())
        theGlobalState->appendSceneryPath(tilepull);
    // A data folder without scenery of its own is normal: nothing to warn about.
    const KSPath dataScenery = theGlobalState->getDataRoot() / "Scenery";
    if (sceneryWasEmpty && dataScenery.exists())
        theGlobalState->appendSceneryPath(dataScenery);
    else if (sceneryWasEmpty)
        KS_LOG(KS_GENERAL, KS_INFO, "the data folder holds no scenery: " << dataScenery.utf8Str());

    // The reports come last, when options are applied and folders are set. With both options
    // given, the JSON report is written and the version is not printed.
    if (isOptionSet("json-report")) {
        writeJsonReport();
        return OptionResult::Exit;
    }
    if (isOptionSet("version")) {
        printVersion();
        return OptionResult::Exit;
    }
    return OptionResult::Ok;
}

// ---- The start-up driver ------------------------------------------------------------------------------

int avRunOptions(int argc, const char* const* argv, bool* proceed)
{
    // Set to false up front so that each early return and each exception leaves it so; it becomes
    // true only when applyOptions returns Ok.
    if (proceed)
        *proceed = false;
    if (!theGlobalState) {
        std::cerr << "Options need the global state object" << std::endl;
        return 1;
    }
    Options* options = Options::instance();
    // Exit status for a run that ends here: 1 for an error or a recorded failure, otherwise 0. A
    // run with --version therefore returns 0 with proceed still false, so callers must look at
    // both.
    auto status = [&](OptionResult result) {
        if (result == OptionResult::Error)
            return 1;
        return options->failed() ? 1 : 0;
    };
    try {
        // Defaults go in before any option is applied, so that options overwrite them. The channel
        // list created next must exist before channel options are applied.
        setDefaultProperties();
        theGlobalState->createChannelRequests();
        OptionResult result = options->init(argc, argv, theGlobalState->getHomeDir());
        if (result != OptionResult::Ok)
            return status(result);
        options->addAircraftPaths();
        result = options->chooseAircraft();
        if (result != OptionResult::Ok)
            return status(result);
        result = options->applyOptions();
        if (proceed)
            *proceed = result == OptionResult::Ok;
        return status(result);
    } catch (const AVExitRequest& request) {
        return request.status;
    } catch (const AVFatalError&) {
        return 1;  // the fatal message box said why
    } catch (const ks_exception& e) {
        KS_LOG(KS_GENERAL, KS_ALERT, "Error processing options: " << e.getFormattedMessage());
        std::cerr << "Error processing options: " << e.getFormattedMessage() << std::endl;
        return 1;
    }
}
