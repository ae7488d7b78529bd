#pragma once
// What start-up asks of the command-line options, as one small interface, so that the main
// initialisation, the configuration step and the aircraft resolution do not depend on how
// options are parsed and tests can give their own. The default forwards to the option system
// (Options, options.hpp).
//
// Result codes: 0 go on, 2 error (exit status 1), 3 stop quietly (exit status 0), 5 the
// aircraft list was printed (exit status 0).
//
// Threads: main thread.

#include "keelson/misc/path.hpp"

#include <map>
#include <memory>
#include <string>
#include <vector>

class AVStartupOptions
{
public:
    virtual ~AVStartupOptions() = default;
    /// Reads the arguments (and option files) and sets the global state's data root.
    virtual int init(int argc, const char* const* argv, const KSPath& home) = 0;
    /// Cleared before init() when the launcher runs: the user's option files are not read.
    virtual void setReadUserOptionFiles(bool read) = 0;
    /// Adds the aircraft folders of the options and of $AV_AIRCRAFT to the search paths.
    virtual void initAircraftPaths() = 0;
    /// Applies the aircraft options: 0, or 5 after printing the aircraft list.
    virtual int initAircraft() = 0;
    /// Applies every other option to the property tree: 0, 2 or 3.
    virtual int processOptions() = 0;
    virtual bool isOptionSet(const std::string& name) const = 0;
    virtual std::string valueForOption(const std::string& name, const std::string& fallback = "") const = 0;
    /// The "unset" start position, velocities and presets, before the options are applied.
    virtual void setDefaults() = 0;
};

/// The installed options; the option system unless another was installed.
AVStartupOptions& avStartupOptions();
void avSetStartupOptions(std::unique_ptr<AVStartupOptions> options);

/// The option system behind the interface.
class AVOptionSystemStartup : public AVStartupOptions
{
public:
    int init(int argc, const char* const* argv, const KSPath& home) override;
    void setReadUserOptionFiles(bool read) override;
    void initAircraftPaths() override;
    int initAircraft() override;
    int processOptions() override;
    bool isOptionSet(const std::string& name) const override;
    std::string valueForOption(const std::string& name, const std::string& fallback = "") const override;
    void setDefaults() override;
};

/// Whether an argument is -name or --name exactly (--name=value does not count).
bool hasCommandLineOption(int argc, const char* const* argv, const std::string& name);
