// Option processing as start-up runs it, on a command line and an option file both taken
// from the input: the lines before the first empty line are the arguments, the rest is an
// option file given with --config. Everything runs in a global state whose home and data
// folders lie in the fuzzer's scratch folder, which is also the working folder, and absolute
// paths in values are moved below it, so no run reads or writes anywhere else.

#include "fuzz/fuzz_support.hpp"

#include "src/Main/globals.hpp"
#include "src/Main/options.hpp"

#include "keelson/misc/dir.hpp"
#include "keelson/platform/environment_edit.hpp"
#include "keelson/platform/process.hpp"

#include <cstdint>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace {

struct Folders {
    KSPath root, home, data, userHome;
};

const Folders& folders()
{
    static const Folders f = [] {
        Folders out;
        out.root = fuzz::scratchFolder();
        out.home = out.root / "home";
        out.data = out.root / "data";
        out.userHome = out.root / "userhome";
        keelson::Dir(out.data).create(0755);
        keelson::Dir(out.userHome).create(0755);
        std::ofstream(( out.data / "version").utf8Str()) << VANESIM_VERSION "\n";
        keelson::platform::setEnv("HOME", out.userHome.utf8Str());
        for (const char* name : {"AV_ROOT", "AV_HOME", "AV_SCENERY", "AV_AIRCRAFT", "http_proxy"})
            keelson::platform::unsetEnv(name);
        // Reports print and may wait for a key: nothing is shown and input is at its end.
        static fuzz::NullBuffer sink;
        std::cout.rdbuf(&sink);
        std::cerr.rdbuf(&sink);
        std::cin.setstate(std::ios::eofbit);
        return out;
    }();
    return f;
}

/// Keeps an argument inside the scratch folder: absolute paths after "=" or ":" move below
/// it and ".." loses its meaning.
std::string confine(std::string arg)
{
    const std::string root = folders().root.utf8Str();
    for (size_t i = arg.find(".."); i != std::string::npos; i = arg.find("..", i))
        arg.replace(i, 2, "__");
    if (!arg.empty() && arg[0] == '/')
        arg.insert(0, root);
    for (size_t i = 0; i + 1 < arg.size(); ++i)
        if ((arg[i] == '=' || arg[i] == ',' || arg[i] == ':') && arg[i + 1] == '/' && arg.compare(0, 7, "--prop:") != 0) {
            arg.insert(i + 1, root);
            i += root.size();
        }
    return arg;
}

void removeEntry(const KSPath& entry)
{
    if (entry.isDir())
        keelson::Dir(entry).remove(true);
    else
        KSPath(entry).remove();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::quietLog();
    const Folders& f = folders();
    const std::string text(reinterpret_cast<const char*>(data), size);
    const size_t blank = text.find("\n\n");
    const std::string args = text.substr(0, blank);
    const std::string file = blank == std::string::npos ? std::string() : confine(text.substr(blank + 2));

    std::vector<std::string> texts{"vanesim", "--av-root=" + f.data.utf8Str()};
    for (size_t start = 0; start <= args.size() && texts.size() < 64;) {
        size_t end = args.find('\n', start);
        if (end == std::string::npos)
            end = args.size();
        texts.push_back(confine(args.substr(start, end - start)));
        start = end + 1;
    }
    if (blank != std::string::npos) {
        const std::string path = fuzz::writeScratchFile("options.rc", reinterpret_cast<const uint8_t*>(file.data()),
                                                        file.size());
        texts.push_back("--config=" + path);
    }
    std::vector<const char*> argv;
    for (const std::string& t : texts)
        argv.push_back(t.c_str());

    keelson::Dir(f.home).create(0755);
    {
        auto globals = std::make_unique<AVGlobals>();
        theGlobalState = globals.get();
        globals->setHomeDir(f.home);
        Options::reset();
        avRunOptions(static_cast<int>(argv.size()), argv.data());
        Options::reset();
        globals.reset();
        theGlobalState = nullptr;
    }
    std::cin.clear();
    std::cin.setstate(std::ios::eofbit);
    // A fresh log for the next run, as a fresh process would have: --log-dir adds a log file
    // sink for the rest of the process, which would pile up over thousands of runs. Only the
    // log options change the log (each has "log" in its name), so only their runs restart it.
    if (text.find("log") != std::string::npos)
        ksShutdownLogging();
    // Likewise what a run leaves goes: everything it made in the scratch folder (the home
    // folder stays, emptied), and the log files --log-dir=<relative folder> made in the
    // working folder; thousands of them would make every later run slower (a new log file's
    // name is found by trying them in turn).
    for (const KSPath& entry : keelson::Dir(f.root).children())
        if (entry == f.home && entry.isDir())
            for (const KSPath& inner : keelson::Dir(f.home).children())
                removeEntry(inner);
        else if (entry != f.data && entry != f.userHome)
            removeEntry(entry);
    for (const KSPath& entry : keelson::Dir::current().children(keelson::Dir::FilterFiles, "Aerovane_*.log"))
        removeEntry(entry);
    return 0;
}
