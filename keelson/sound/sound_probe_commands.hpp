#pragma once
// Commands that libraries above the core add to sound-probe: a library that links its own
// source file into the probe registers a command there with a static
// KSSoundProbeCommandRegistrant, and the probe offers it beside its own.
//
// Threads: registration before main(), reading in main().

#include <string>
#include <vector>

struct KSSoundProbeCommand {
    const char* name;
    const char* usage;  // the usage line after "sound-probe "
    int (*run)(const std::vector<std::string>& args);  // args[0] is the command's name
};

inline std::vector<KSSoundProbeCommand>& ksSoundProbeCommands()
{
    static std::vector<KSSoundProbeCommand> commands;
    return commands;
}

struct KSSoundProbeCommandRegistrant {
    explicit KSSoundProbeCommandRegistrant(const KSSoundProbeCommand& command)
    {
        ksSoundProbeCommands().push_back(command);
    }
};
