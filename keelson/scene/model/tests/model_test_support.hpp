// Helpers of the model tests: a sink for the io log at every priority, a private folder,
// and the world positions of a graph's vertices.
#pragma once

#include "keelson/debug/logcallback.hpp"
#include "keelson/debug/logstream.hpp"

#include <osg/Geometry>
#include <osg/NodeVisitor>
#include <osg/Transform>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

namespace model_test {

// Every io message, from the log thread; take() detaches and returns them.
class IoLog
{
public:
    // The old levels are saved in the initialiser list, before the body opens the log for io
    // messages of every priority.
    IoLog()
        : _sink(std::make_unique<Sink>()), _classes(ksLogStream().getLogClasses()),
          _priority(ksLogStream().getLogPriority())
    {
        ksLogStream().setLogLevels(KS_IO, KS_BULK);
        ksLogStream().addCallback(_sink.get());
    }
    // Restores the log even when a failed assertion leaves the test early.
    ~IoLog() { take(); }
    // The sink is removed before the levels go back. A second call, such as the destructor's,
    // skips that part and returns the same messages again, so it cannot undo levels set in the
    // meantime.
    std::vector<std::string> take()
    {
        if (_attached) {
            ksLogStream().removeCallback(_sink.get());
            ksLogStream().setLogLevels(_classes, _priority);
        }
        _attached = false;
        return _sink->messages;
    }

private:
    class Sink : public keelson::LogCallback
    {
    public:
        Sink() : LogCallback(KS_IO, KS_BULK) {}
        std::vector<std::string> messages;

    protected:
        void output(uint32_t c, int32_t p, const char*, int, const std::string& msg) override
        {
            if (shouldLog(c, p))
                messages.push_back(msg);
        }
    };
    std::unique_ptr<Sink> _sink;
    uint32_t _classes;
    int32_t _priority;
    bool _attached = true;
};

// The process id in the name keeps test programs that run side by side apart. Within one process
// each name must be in use once at a time, as the constructor empties a folder already there.
class TempFolder
{
public:
    explicit TempFolder(const std::string& name)
        : _dir(std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid())))
    {
        std::filesystem::remove_all(_dir);
        std::filesystem::create_directories(_dir);
    }
    ~TempFolder() { std::filesystem::remove_all(_dir); }
    std::string path(const std::string& file) const { return (_dir / file).string(); }
    std::string write(const std::string& file, const std::string& text) const
    {
        // Binary mode keeps the bytes as given. The stream is a temporary that closes at the end
        // of the statement, so the file is complete when its path is returned.
        std::ofstream(path(file), std::ios::binary) << text;
        return path(file);
    }
    std::string copy(const std::string& from, const std::string& file) const
    {
        std::filesystem::copy_file(from, path(file), std::filesystem::copy_options::overwrite_existing);
        return path(file);
    }
    const std::filesystem::path& dir() const { return _dir; }

private:
    std::filesystem::path _dir;
};

// The world position of every vertex of every geometry below the node.
class WorldVertices : public osg::NodeVisitor
{
public:
    // The stack starts with the identity, so vertices above any transform count as world positions
    // already.
    WorldVertices() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) { _matrices.push_back(osg::Matrix::identity()); }
    using osg::NodeVisitor::apply;
    void apply(osg::Transform& t) override
    {
        osg::Matrix m = _matrices.back();
        // Works on a copy of the parent's matrix, which a relative transform multiplies and an
        // absolute one replaces. Popping after the children keeps the matrix from reaching
        // siblings.
        t.computeLocalToWorldMatrix(m, this);
        _matrices.push_back(m);
        traverse(t);
        _matrices.pop_back();
    }
    void apply(osg::Geometry& g) override
    {
        // Only arrays of float triples are read; geometry with other vertex types, or none, adds
        // nothing.
        if (auto* v = dynamic_cast<const osg::Vec3Array*>(g.getVertexArray()))
            for (const osg::Vec3& p : *v)
                vertices.push_back(p * _matrices.back());
    }
    bool contains(const osg::Vec3& p) const
    {
        // Compares by distance, because turned vertices carry rounding errors.
        for (const osg::Vec3& v : vertices)
            if ((v - p).length() < 1e-5)
                return true;
        return false;
    }
    std::vector<osg::Vec3> vertices;

private:
    std::vector<osg::Matrix> _matrices;
};

// The first node of that name below `root`, depth first; null when there is none.
inline osg::Node* findNamed(osg::Node& root, const std::string& name)
{
    struct Find : osg::NodeVisitor {
        explicit Find(const std::string& n) : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN), name(n) {}
        void apply(osg::Node& node) override
        {
            // The visit goes on after a match, so the check of `found` is what keeps the first
            // one. The root itself can match.
            if (!found && node.getName() == name)
                found = &node;
            traverse(node);
        }
        std::string name;
        osg::Node* found = nullptr;
    } find(name);
    root.accept(find);
    return find.found;
}

inline std::string fixture(const std::string& name) { return std::string(KS_TEST_DIR) + "/data/" + name; }

} // namespace model_test
