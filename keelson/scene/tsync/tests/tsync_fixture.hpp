// What the scenery synchronisation tests share: a log capture, a scratch folder, a scenery
// tree made into a mirror by tools/make_dirindex.py and served on 127.0.0.1, and frames of
// the subsystem run until a condition holds.
#pragma once

#include "keelson/io/tests/free_port.hpp"
#include "keelson/io/tests/net_test_util.hpp"
#include "keelson/misc/dir.hpp"
#include "keelson/platform/child_process.hpp"
#include "keelson/platform/filesystem.hpp"
#include "keelson/scene/tsync/tilepull.hpp"
#include "keelson/scene/tsync/worker_thread.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace tsynctest {

namespace kp = keelson::platform;

inline std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void writeFile(const std::string& path, const std::string& text)
{
    const size_t slash = path.find_last_of('/');
    keelson::Dir(KSPath::fromUtf8(path.substr(0, slash))).create(0755);
    std::ofstream(path, std::ios::binary) << text;
}

inline bool isDir(const std::string& path)
{
    const auto st = kp::fileStatus(path);
    return st && st->isDirectory;
}

inline int run(const std::vector<std::string>& argv)
{
    auto p = kp::ChildProcess::start(argv);
    return p ? p->wait() : -1;
}

/// A scratch folder of the test's own, removed afterwards.
class ScratchDir
{
public:
    ScratchDir()
    {
        int error = 0;
        _path = kp::makeTemporaryDirectory("tsync-test", error).value_or("");
    }
    ~ScratchDir()
    {
        if (!_path.empty())
            keelson::Dir(KSPath::fromUtf8(_path)).remove(true);
    }
    const std::string& path() const { return _path; }

private:
    std::string _path;
};

/// Two tiles of terrain around 5.5 E 48.5 N and one far away, their objects, models and
/// airports, written the way the terrain converter names its files, indexed by
/// tools/make_dirindex.py, with the airports also as "Airports_archive.tgz" at the root.
inline void makeSceneryTree(const std::string& root, bool withArchive = true)
{
    writeFile(root + "/Terrain/e000n40/e005n48/3040320.stg", "OBJECT_BASE 3040320.rvx.gz\n");
    writeFile(root + "/Terrain/e000n40/e005n48/3040320.rvx.gz", std::string(3000, 't'));
    writeFile(root + "/Terrain/e000n40/e006n48/3040328.stg", "OBJECT_BASE 3040328.rvx.gz\n");
    writeFile(root + "/Terrain/e010n40/e012n45/3105480.stg", "OBJECT_BASE 3105480.rvx.gz\n");
    writeFile(root + "/Objects/e000n40/e005n48/3040320.stg", "OBJECT_SHARED Models/mast.ac 5.5 48.5 300 0\n");
    writeFile(root + "/Objects/e010n40/e012n45/3105480.stg", "OBJECT_SHARED Models/mast.ac 12.5 45.5 10 0\n");
    writeFile(root + "/Models/mast.ac", "AC3Db\n");
    writeFile(root + "/Airports/L/F/G/LFGA.threshold.xml", "<PropertyList/>\n");
    const std::string tool = std::string(KS_SOURCE_DIR) + "/tools/make_dirindex.py";
    ASSERT_EQ(run({"python3", tool, root}), 0);
    if (!withArchive)
        return;
    // The archive carries the folder's indexes, so that later syncs take it as a mirror.
    ASSERT_EQ(run({"tar", "-czf", root + "/Airports_archive.tgz", "-C", root, "Airports"}), 0);
    ASSERT_EQ(run({"python3", tool, root}), 0);
}

/// The tests' scenery server (scenery_server.py) on 127.0.0.1 and a free port, its request
/// log kept in a file.
class SceneryServer
{
public:
    SceneryServer(const std::string& folder, const std::string& log) : _log(log)
    {
        _process = kp::ChildProcess::start({"python3", std::string(KS_TEST_DIR) + "/scenery_server.py", folder, log}, true);
        std::string line;
        if (_process && _process->readLine(line))
            _port = line;
    }
    bool running() const { return !_port.empty(); }
    std::string url() const { return "http://127.0.0.1:" + _port; }
    /// "GET /Terrain/.dirindex 200", one a line, in the order they came.
    std::vector<std::string> requests() const
    {
        std::vector<std::string> lines;
        std::istringstream in(readFile(_log));
        for (std::string l; std::getline(in, l);)
            lines.push_back(l);
        return lines;
    }
    void stop() { _process.reset(); }

private:
    std::string _log;
    std::unique_ptr<kp::ChildProcess> _process;
    std::string _port;
};

/// Frames of the subsystem until `done` holds; between frames it waits (bounded) for the
/// worker's next answer instead of sleeping.
inline bool runUntil(KSTilepull& tilepull, const std::function<bool()>& done, int frames = 1500)
{
    for (int i = 0; i < frames; ++i) {
        tilepull.update(0);
        if (done())
            return true;
        tilepull.worker().finishedRequests().waitNotEmpty(20);
    }
    return false;
}

} // namespace tsynctest
