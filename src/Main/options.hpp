#pragma once
// The simulator's start-up options: one constant table lists every option (option_table.cpp)
// and says what applying it does; the options object collects the values given on the
// command line, in option files and by the launcher, finds the data root, and applies every
// recorded value by the rules of its row, so that start values stand in the property tree
// before the subsystems are created. Everything else asks the options object by name
// whether an option was given and with which value.
//
// Precedence: a non-repeatable option keeps the first value recorded, and the command line
// is recorded first (then the --config files, then the default files). Repeatable options
// and --prop: keep every value; they are applied file groups first and the command line
// last, so the command line prevails there too.
//
// Threads: main thread only (start-up and the launcher's dialogs); nothing is locked.

#include "keelson/misc/path.hpp"

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

/// The result of parsing, applying or handling one option.
enum class OptionResult : int {
    Ok = 0,
    Help = 1,
    Error = 2,
    Exit = 3,
    VerboseHelp = 4,
    ListAircraft = 5,
    ListSoundDevices = 6,
    NoDefaultConfig = 7,
};

/// What applying an option of a row does (bits 0-15 of OptionEntry::kind).
enum OptionKind : uint32_t {
    OptionBool = 0,
    OptionString = 1,
    OptionDouble = 2,
    OptionInt = 3,
    OptionChannel = 4,
    OptionHandlerKind = 5,
    OptionPassive = 6,
};
/// Every value given for the option is recorded and applied in order.
inline constexpr uint32_t OptionRepeatable = 0x20000;
inline constexpr uint32_t OptionKindMask = 0xFFFF;

/// A handler takes the value text (empty when none) and returns the result of the option.
using OptionHandler = OptionResult (*)(const std::string& value);

/// One row of the option table.
struct OptionEntry {
    const char* name;  // without the leading dashes; null in the end row
    bool hasValue;
    uint32_t kind;
    const char* property;
    bool boolValue;
    const char* defaultText;
    OptionHandler handler;
};

/// The option table: 220 rows and an end row whose name is null.
extern const OptionEntry kOptionTable[];

/// Asks the program to end with the status; thrown where the process would end at once
/// (--show-sound-devices, an unreadable help file) and caught by avRunOptions.
class AVExitRequest : public std::runtime_error
{
public:
    explicit AVExitRequest(int status) : std::runtime_error("exit"), status(status) {}
    int status;
};

/// Queues an I/O channel request ("name,text") for the I/O subsystem (an alert when the
/// channel list does not exist yet); false, with an alert, for a request whose port cannot
/// be used.
bool addChannelRequest(const std::string& name, const std::string& text);

/// Whether a raw argument is -name or --name exactly.
bool hasArgument(int argc, const char* const* argv, const std::string& name);
/// The value of the first argument that starts with the prefix (the character after the
/// prefix, normally "=", is skipped); empty when absent.
std::string findArgValue(int argc, const char* const* argv, const std::string& prefix);

struct OptionsData;

class Options
{
public:
    static Options* instance();
    /// Destroys the options object; the next instance() makes a fresh one.
    static void reset();
    ~Options();

    void setLoadDefaultConfig(bool enabled);
    bool loadDefaultConfig() const;

    /// Collects the command line and the option files and sets up the data root: Ok or Exit.
    OptionResult init(int argc, const char* const* argv, const KSPath& userDataDir);
    void addAircraftPaths();
    OptionResult chooseAircraft();
    /// Applies every recorded option: Ok, Error or Exit.
    OptionResult applyOptions();

    bool isOptionSet(const std::string& name) const;
    std::string valueForOption(const std::string& name, const std::string& defaultValue = "") const;
    std::vector<std::string> valuesForOption(const std::string& name) const;
    /// The value the last --prop option of the command line or the option files gave the
    /// property at `path` (with or without its leading "/"), or "" when none did.
    std::string givenPropertyValue(const std::string& path) const;
    /// Records a value for the launcher: the new value of a non-repeatable option wins.
    OptionResult setOption(const std::string& name, const std::string& value);

    OptionResult parseArgument(const std::string& arg, bool fromConfigFile);
    void readConfigFile(const KSPath& path);
    OptionResult setupDataRoot(int argc, const char* const* argv);
    static KSPath defaultDataRoot();

    const OptionEntry* lookupEntry(const std::string& name) const;
    OptionResult recordGivenOption(const std::string& name, const std::string& value);
    void forgetOption(const std::string& name);
    std::vector<std::string> givenOptionTexts() const;
    /// Applies one recorded option by the rules of its row (null: a group separator, Ok).
    OptionResult applyGivenOption(const OptionEntry* entry, const std::string& value);

    // ---- Reports (help.cpp) -------------------------------------------------------------
    void printUsage() const;
    void printVersion() const;
    void writeJsonReport() const;

    bool helpRequested() const;
    bool verboseHelp() const;
    /// Records that processing ended because of bad input (an unknown or withdrawn option, a
    /// malformed value, a missing --data folder), so the program ends with a non-zero status
    /// even where processing stops with Exit.
    void markFailed();
    bool failed() const;

private:
    Options();
    void applyParseResult(OptionResult result);
    void appendSeparator();
    void prepareDirectory(const std::string& option, const KSPath& fallback, const char* defaultText,
                          const char* explicitText, const char* creatingText, KSPath& out);

    std::unique_ptr<OptionsData> d;
};

/// Runs option processing as start-up does (default properties, the channel list, init,
/// aircraft paths, aircraft choice, apply) on a global state that already has its home
/// folder. `proceed` (when given) tells whether the simulator should start; otherwise the
/// result is the exit status the program ends with: 0 after a report (--help, --version,
/// --json-report, --show-aircraft), non-zero after bad input or a failure.
int avRunOptions(int argc, const char* const* argv, bool* proceed = nullptr);
