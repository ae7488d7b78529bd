#include "keelson/package/catalog_parser.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/props/props_io.hpp"

#include <istream>
#include <streambuf>
#include <system_error>

namespace keelson::pkg {

namespace {

// A limit on the parses at once: a refresh of many catalogues then finishes the first ones
// early, so that they are applied while the later ones are read, instead of all of them
// ending late together. A parser given up on stops waiting for its turn.
std::mutex parsingMutex;
std::condition_variable parsingFree;
int parsing = 0;

} // namespace

/// The pieces handed over, as a stream the parser reads: it waits for the next piece, and
/// ends once the owner closed it and every piece was read.
class CatalogParser::Pieces : public std::streambuf
{
public:
    explicit Pieces(CatalogParser& owner) : _owner(owner) {}

protected:
    int_type underflow() override
    {
        std::unique_lock lock(_owner._mutex);
        _owner._arrived.wait(lock, [this] { return !_owner._queue.empty() || _owner._closed; });
        if (_owner._queue.empty())
            return traits_type::eof();
        _current = std::move(_owner._queue.front());
        _owner._queue.pop_front();
        lock.unlock();
        char* begin = _current.data();
        setg(begin, begin, begin + _current.size());
        return traits_type::to_int_type(*begin);
    }

private:
    CatalogParser& _owner;
    std::string _current;
};

CatalogParser::CatalogParser() = default;

CatalogParser::~CatalogParser() { abandon(); }

bool CatalogParser::start()
{
    if (_thread.joinable())
        return true;
    _pieces = std::make_unique<Pieces>(*this);
    try {
        _thread = std::thread([this] { parse(); });
    } catch (const std::system_error&) {
        _pieces.reset();
        return false;
    }
    return true;
}

void CatalogParser::feed(const char* data, size_t length)
{
    if (length == 0)
        return;
    {
        std::lock_guard lock(_mutex);
        if (_closed)
            return;
        _queue.emplace_back(data, length);
    }
    _arrived.notify_one();
}

void CatalogParser::endOfInput() { close(); }

void CatalogParser::close()
{
    {
        std::lock_guard lock(_mutex);
        _closed = true;
    }
    _arrived.notify_one();
}

KSPropertyNode_ptr CatalogParser::finish(std::string* error)
{
    if (!_thread.joinable()) {
        if (error)
            *error = "the parser did not run";
        return {};
    }
    close();
    _thread.join();
    if (!_tree && error)
        *error = _error;
    return std::move(_tree);
}

void CatalogParser::abandon()
{
    if (!_thread.joinable())
        return;
    {
        // What waits is of no use: the parse ends at the first byte it lacks.
        std::lock_guard lock(_mutex);
        _queue.clear();
        _closed = true;
    }
    _arrived.notify_one();
    {
        // Nor does it wait for its turn: the parses that have theirs may be waiting for bytes
        // the thread that gives this one up would hand them.
        std::lock_guard lock(parsingMutex);
        _abandoned = true;
    }
    parsingFree.notify_all();
    _thread.join();
    _tree.reset();
}

int CatalogParser::parsesRunning()
{
    std::lock_guard lock(parsingMutex);
    return parsing;
}

bool CatalogParser::waitForTurn()
{
    std::unique_lock lock(parsingMutex);
    parsingFree.wait(lock, [this] { return parsing < kMaxParsing || _abandoned; });
    if (_abandoned)
        return false;
    ++parsing;
    return true;
}

void CatalogParser::endTurn()
{
    {
        std::lock_guard lock(parsingMutex);
        --parsing;
    }
    parsingFree.notify_all();
}

void CatalogParser::parse()
{
    if (!waitForTurn()) {
        _done = true;
        return;
    }
    parseInTurn();
    endTurn();
    _done = true;
}

void CatalogParser::parseInTurn()
{
    KSPropertyNode_ptr tree(new KSPropertyNode);
    try {
        std::istream input(_pieces.get());
        readUntrustedProperties(input, tree.get());
        _tree = std::move(tree);
    } catch (const ks_exception& e) {
        _error = e.getFormattedMessage();
    } catch (const std::exception& e) {
        _error = e.what();
    }
}

namespace {

// Whether only its parent (or, for the top, the one handle given) holds each node of the
// tree, and nothing listens to any of them: then no other thread can reach it.
bool onlyHeldHere(const KSPropertyNode* node)
{
    if (KSPropertyNode::ksRefCount(node) != 1 || node->nListeners() != 0)
        return false;
    for (const KSPropertyNode_ptr& child : node->getChildrenList())
        if (!onlyHeldHere(child.get()))
            return false;
    return true;
}

class TreeReaper
{
public:
    ~TreeReaper()
    {
        {
            std::lock_guard lock(_mutex);
            _stopping = true;
        }
        _wake.notify_one();
        if (_thread.joinable())
            _thread.join();
    }
    void take(std::vector<KSPropertyNode_ptr>&& trees)
    {
        std::lock_guard lock(_mutex);
        if (!_thread.joinable()) {
            try {
                _thread = std::thread([this] { run(); });
            } catch (const std::system_error&) {
                return; // released here, as the caller's vector goes
            }
        }
        for (KSPropertyNode_ptr& t : trees)
            _queue.push_back(std::move(t));
        trees.clear();
        _wake.notify_one();
    }

private:
    void run()
    {
        std::unique_lock lock(_mutex);
        for (;;) {
            _wake.wait(lock, [this] { return _stopping || !_queue.empty(); });
            std::vector<KSPropertyNode_ptr> batch;
            batch.swap(_queue);
            lock.unlock();
            batch.clear();
            lock.lock();
            if (_stopping && _queue.empty())
                return;
        }
    }

    std::mutex _mutex;
    std::condition_variable _wake;
    std::vector<KSPropertyNode_ptr> _queue;
    bool _stopping = false;
    std::thread _thread;
};

} // namespace

void releaseReplacedTrees(std::vector<KSPropertyNode_ptr>&& trees)
{
    static TreeReaper reaper;
    std::vector<KSPropertyNode_ptr> alone;
    alone.reserve(trees.size());
    for (KSPropertyNode_ptr& t : trees)
        if (t && onlyHeldHere(t.get()))
            alone.push_back(std::move(t));
    trees.clear(); // the others, here
    if (!alone.empty())
        reaper.take(std::move(alone));
}

} // namespace keelson::pkg
