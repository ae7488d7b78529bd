#pragma once
// CatalogParser: reads a downloaded catalogue file into a property tree on a thread of its
// own while the file's bytes are still arriving. The thread that pumps the downloads only
// hands each piece over as it comes and takes the tree at the end, so a refresh of several
// catalogues parses them side by side instead of one after the other in that thread.
//
// The file is read as a document from outside: an include fails the read.
//
// Threads: the owner (the thread of the download) calls every member;
// the parser's thread reads only the pieces handed over. The destructor abandons a parse
// that was not finished and waits for its thread.

#include "keelson/props/props.hpp"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace keelson::pkg {

class CatalogParser
{
public:
    CatalogParser();
    ~CatalogParser();
    CatalogParser(const CatalogParser&) = delete;
    CatalogParser& operator=(const CatalogParser&) = delete;

    /// Starts the parser's thread; false when it cannot be made (the caller then reads the
    /// whole file itself).
    bool start();
    /// The next bytes of the file.
    void feed(const char* data, size_t length);
    /// No more bytes come; the parse goes on.
    void endOfInput();
    /// Whether the parse is over (finish then returns at once).
    bool isDone() const { return _done.load(); }
    /// No more bytes: waits for the parse. The tree, or null when the file does not read
    /// (why in `error`).
    KSPropertyNode_ptr finish(std::string* error = nullptr);
    /// The bytes end here and nothing is wanted of them.
    void abandon();

    /// At most this many parses run at once; the others wait for their turn.
    static constexpr int kMaxParsing = 4;
    /// How many parses have their turn now (any thread).
    static int parsesRunning();

private:
    class Pieces;
    void parse();
    void parseInTurn();
    /// Waits until fewer than the most parses run at once; false when given up on meanwhile.
    bool waitForTurn();
    void endTurn();
    void close();

    std::mutex _mutex;
    std::condition_variable _arrived;
    std::deque<std::string> _queue;
    bool _closed = false;
    std::unique_ptr<Pieces> _pieces;
    std::thread _thread;
    KSPropertyNode_ptr _tree;
    std::string _error;
    std::atomic<bool> _done{false};
    bool _abandoned = false; // under the parses' common lock
};

/// Lets go of property trees a refresh replaced (a catalogue's last file): on a thread of
/// its own when no node of a tree is held elsewhere or listened to, so that the thread
/// applying the refresh does not spend the freeing of thousands of nodes; else at once.
/// Any thread; the trees are not touched by the caller afterwards.
void releaseReplacedTrees(std::vector<KSPropertyNode_ptr>&& trees);

} // namespace keelson::pkg
