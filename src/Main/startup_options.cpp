/*
 * Turns the option system's results and its exit exceptions into the small integer codes that
 * start-up acts on. Callers reach one replaceable object through avStartupOptions; the default
 * forwards each step to the Options singleton, which holds the parsed state between the steps.
 */
#include "src/Main/startup_options.hpp"

#include "src/Main/option_defaults.hpp"
#include "src/Main/options.hpp"
#include "src/Main/standins.hpp"

namespace {

std::unique_ptr<AVStartupOptions>& installed()
{
    // Built on first use, so it is ready even for a call made while other statics are being
    // initialised.
    static std::unique_ptr<AVStartupOptions> options = std::make_unique<AVOptionSystemStartup>();
    return options;
}

// Exit means "stop quietly" unless processing marked bad input, which ends with an error.
int startupCode(OptionResult result, int quietStop)
{
    switch (result) {
    case OptionResult::Ok: return 0;
    // An Exit after bad input gives 2; otherwise the caller's quietStop decides, which is 3 for
    // init and processOptions and 5 for initAircraft.
    case OptionResult::Exit: return Options::instance()->failed() ? 2 : quietStop;
    case OptionResult::ListAircraft: return 5;
    default: return 2;
    }
}

// A report that ended processing at once: 0 stops quietly, anything else is an error.
int exitRequestCode(const AVExitRequest& request) { return request.status == 0 ? 3 : 2; }

} // namespace

AVStartupOptions& avStartupOptions() { return *installed(); }

void avSetStartupOptions(std::unique_ptr<AVStartupOptions> options)
{
    // Null brings back the default, so the pointer that avStartupOptions dereferences is not left
    // empty. The previous object is destroyed here, and references to it end with it.
    installed() = options ? std::move(options) : std::make_unique<AVOptionSystemStartup>();
}

bool hasCommandLineOption(int argc, const char* const* argv, const std::string& name)
{
    return hasArgument(argc, argv, name);
}

int AVOptionSystemStartup::init(int argc, const char* const* argv, const KSPath& home)
{
    try {
        return startupCode(Options::instance()->init(argc, argv, home), 3);
    } catch (const AVExitRequest& request) {
        return exitRequestCode(request);
    }
}

void AVOptionSystemStartup::setReadUserOptionFiles(bool read) { Options::instance()->setLoadDefaultConfig(read); }

void AVOptionSystemStartup::initAircraftPaths() { Options::instance()->addAircraftPaths(); }

int AVOptionSystemStartup::initAircraft()
{
    try {
        return startupCode(Options::instance()->chooseAircraft(), 5);
    } catch (const AVExitRequest& request) {
        return exitRequestCode(request);
    }
}

int AVOptionSystemStartup::processOptions()
{
    try {
        return startupCode(Options::instance()->applyOptions(), 3);
    } catch (const AVExitRequest& request) {
        return exitRequestCode(request);
    }
}

bool AVOptionSystemStartup::isOptionSet(const std::string& name) const { return Options::instance()->isOptionSet(name); }

std::string AVOptionSystemStartup::valueForOption(const std::string& name, const std::string& fallback) const
{
    return Options::instance()->valueForOption(name, fallback);
}

void AVOptionSystemStartup::setDefaults() { setDefaultProperties(); }
