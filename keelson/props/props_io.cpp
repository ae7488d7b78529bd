// The property-list reader (an XML visitor that builds nodes as elements start and stores
// values as they end) and writer, and the subtree copies the reader and callers use.

#include "keelson/props/props_io.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/misc/file_streams.hpp"
#include "keelson/misc/path.hpp"
#include "keelson/misc/resource_manager.hpp"
#include "keelson/misc/xml_reader.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <list>
#include <locale>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <sstream>
#include <unordered_map>
#include <vector>

#include <sys/stat.h>
#include <time.h>

namespace {

constexpr const char* kOrigin = "readProperties";
constexpr int kReadWrite = KSPropertyNode::READ | KSPropertyNode::WRITE;

/// Files being read, outermost first: a file may not include one of them again.
using IncludeChain = std::vector<std::string>;

/// A file as stat tells it. Two uses finding the same values find the same content, as far
/// as the file system can tell (see DocumentKeepLimits::settleNanoseconds).
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    int64_t modified = 0;  // nanoseconds since the epoch
    int64_t changed = 0;
    bool operator==(const FileIdentity&) const = default;
};

int64_t nanoseconds(const timespec& t)
{
    return int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

/// The identity of the regular file at `path` (links followed, as opening it does), or none.
std::optional<FileIdentity> identityOf(const KSPath& path)
{
    struct stat st;
    if (::stat(path.utf8Str().c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return FileIdentity{st.st_dev, st.st_ino, st.st_size, nanoseconds(st.st_mtim), nanoseconds(st.st_ctim)};
}

using DocumentNames = std::vector<std::pair<uint32_t, std::string>>;

/// A document read whole, as the keep holds it: never changed once kept.
struct KeptDocument {
    FileIdentity identity;
    KSPropertyNode_ptr nodes;
    int64_t bytes = 0;
    int deepest = 0;
    int height = 0;
    DocumentNames names;
    /// Whether a read may hand the nodes to its caller (see IncludedDocument::shareable).
    enum class Shareable : uint8_t { Unknown, Yes, No } shareable = Shareable::Unknown;
};

/// The documents kept across reads, by resolved path and the reader's options, most
/// recently used first. Shared by every thread: the trees it hands out are only read.
class DocumentKeep
{
public:
    static DocumentKeep& instance()
    {
        static DocumentKeep* keep = new DocumentKeep;  // never destroyed: reads may run at exit
        return *keep;
    }

    /// The document kept for `key` when its file still has `identity` (one that differs
    /// is dropped). Otherwise false, with `settle` set to the current settling time.
    bool take(const std::string& key, const FileIdentity& identity, KeptDocument& into, int64_t& settle)
    {
        Released released;  // freed once the lock is given up
        std::lock_guard lock(_mutex);
        settle = _limits.settleNanoseconds;
        const auto found = _byKey.find(key);
        if (found == _byKey.end())
            return false;
        if (found->second->document.identity != identity) {
            drop(found, released);
            return false;
        }
        _order.splice(_order.begin(), _order, found->second);
        into = found->second->document;
        ++_counts.taken;
        return true;
    }

    void keep(const std::string& key, KeptDocument document)
    {
        Released released;
        std::lock_guard lock(_mutex);
        if (_limits.documents == 0 || document.bytes > _limits.bytes)
            return;
        if (const auto found = _byKey.find(key); found != _byKey.end())
            drop(found, released);
        _order.push_front({key, std::move(document)});
        _byKey.emplace(key, _order.begin());
        _bytes += _order.front().document.bytes;
        ++_counts.kept;
        while (_order.size() > _limits.documents || _bytes > _limits.bytes)
            drop(_byKey.find(_order.back().key), released);
    }

    void setLimits(const keelson::props::DocumentKeepLimits& limits)
    {
        Released released;
        std::lock_guard lock(_mutex);
        _limits = limits;
        clearLocked(released);
    }
    keelson::props::DocumentKeepLimits limits()
    {
        std::lock_guard lock(_mutex);
        return _limits;
    }
    keelson::props::DocumentKeepCounts counts()
    {
        std::lock_guard lock(_mutex);
        keelson::props::DocumentKeepCounts counts = _counts;
        counts.documents = _order.size();
        counts.bytes = _bytes;
        return counts;
    }
    void clear()
    {
        Released released;
        std::lock_guard lock(_mutex);
        clearLocked(released);
    }

private:
    struct Entry {
        std::string key;
        KeptDocument document;
    };
    using Order = std::list<Entry>;
    /// Trees dropped while the lock is held, freed after it is given up.
    using Released = std::vector<KSPropertyNode_ptr>;

    void drop(std::unordered_map<std::string, Order::iterator>::iterator found, Released& released)
    {
        _bytes -= found->second->document.bytes;
        released.push_back(std::move(found->second->document.nodes));
        _order.erase(found->second);
        _byKey.erase(found);
    }
    void clearLocked(Released& released)
    {
        for (Entry& entry : _order)
            released.push_back(std::move(entry.document.nodes));
        _byKey.clear();
        _order.clear();
        _bytes = 0;
        _counts = {};
    }

    std::mutex _mutex;
    Order _order;
    std::unordered_map<std::string, Order::iterator> _byKey;
    keelson::props::DocumentKeepLimits _limits;
    int64_t _bytes = 0;
    keelson::props::DocumentKeepCounts _counts;
};

/// Whether every node below `node` holds text or nothing, with the default attribute bits
/// and no link: a tree whose const accessors only read, on any thread.
bool onlyText(const KSPropertyNode* node)
{
    for (const auto& child : node->getChildrenList()) {
        const auto type = child->getType();
        if ((type != KSPropertyNode::NONE && type != KSPropertyNode::STRING && type != KSPropertyNode::UNSPECIFIED) ||
            child->getAttributes() != KSPropertyNode::DEFAULT_ATTRIBUTES || child->isTied() || !onlyText(child.get()))
            return false;
    }
    return true;
}

/// A document included by one read. One included again and again (a table that many
/// elements of a file include) is read once and copied from then on: a read into a node that
/// had no children leaves the document's nodes there as its first children, and a copy of
/// them is what a read of the same file into such a node makes, when the document sets
/// nothing a copy would not carry over. Those nodes stay watched until the document is
/// included again; an element that reopens one of them ends the watch, and the document is
/// read again. A document included a second time is copied from those nodes while they stay
/// untouched; the copy the later includes take is made only when the watch ends.
struct IncludedDocument {
    KSPath path;
    std::string real;  // the path with its links resolved, for the include chain
    int reads = 0;
    KSPropertyNode_ptr nodes;  // the document as read, once it may be copied
    int64_t bytes = 0;
    int deepest = 0;  // the most elements open at once below its root
    int height = 0;   // the most levels of nodes below its root
    KSPropertyNode_ptr watched;  // the node a copyable read went into, while untouched since
    int made = 0;                // how many children that read made there
    bool served = false;         // includes were copied from the watched nodes
    bool watchedElement = false; // the watched node is an element's (not a document's root)
    /// For a read that leaves includes to its caller: whether `nodes` may be handed out
    /// (unknown until first asked), and the names of its children, which an element
    /// holding it must not use itself.
    using Shareable = KeptDocument::Shareable;
    Shareable shareable = Shareable::Unknown;
    DocumentNames names;
    /// The keep (see DocumentKeep): asked at the first include; `nodes` came from it; the
    /// identity the file had before this read first read it, when settled enough to keep
    /// what the read makes.
    bool keepAsked = false;
    bool fromKeep = false;
    std::optional<FileIdentity> identity;
    std::string keepKey;
};

/// What one read (the first document and all it includes) has used so far, and the
/// documents it has included, by the name and folder they were included with.
struct ReadBudget {
    int files = 0;
    int64_t bytes = 0;
    bool includes = true; // false for documents from outside: they name no local file
    std::unordered_map<std::string, IncludedDocument> documents;
    /// The nodes documents were read into, watched for a change to what the read made.
    std::unordered_map<const KSPropertyNode*, IncludedDocument*> watched;
    bool aliased = false;  // an alias made by the read may lead anywhere: nothing is watched
    /// Where the caller takes documents included by elements (null: they are read in).
    KSIncludedDocuments* shared = nullptr;
    /// Elements whose document is not in the tree (yet): it is put there the moment
    /// anything could tell, else handed to the caller at the end of the read.
    std::unordered_map<KSPropertyNode*, IncludedDocument*> deferred;
};

/// What a read of one document found out about it.
struct DocumentRead {
    int64_t bytes = 0;
    int deepest = 0;
    /// Nothing was logged, linked (aliases), included or hidden from a copy (reading turned
    /// off, tracing) while it was read: a copy of its nodes makes the same tree.
    bool copyable = true;
};

/// Counts `bytes` against the read's budget; throws when it is spent.
void spend(ReadBudget& budget, int64_t bytes, const std::string& source)
{
    budget.bytes += std::max<int64_t>(bytes, 0);
    if (budget.bytes > keelson::props::kMaxReadBytes)
        throw ks_io_exception("More than " + std::to_string(keelson::props::kMaxReadBytes) +
                                  " bytes of files in one read, at " + source,
                              ks_location(source), kOrigin);
}

int textToInt(const char* text)
{
    const long long v = std::strtoll(text, nullptr, 10);
    return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int>(v);
}

/// The number a whole text holds, read by from_chars when the text is one plain decimal
/// number in range (what the writer writes; from_chars rounds as the C library does and is
/// much quicker), else by `fallback`, the C conversion the reader has always used (leading
/// blanks or '+', hexadecimal, trailing text, out of range).
template <typename T, typename Fallback>
T wholeNumber(const std::string& text, Fallback&& fallback)
{
    T value{};
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (error == std::errc() && stop == end)
        return value;
    return fallback(text.c_str());
}

double textToDouble(const std::string& text)
{
    return wholeNumber<double>(text, [](const char* c) { return std::strtod(c, nullptr); });
}

int textToInt(const std::string& text)
{
    return wholeNumber<int32_t>(text, [](const char* c) { return textToInt(c); });
}

template <typename V>
V parseVector(const std::string& text)
{
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    return KSVectorTraits<V>::read(in);
}

DocumentRead readPropertiesFile(const KSPath& file, KSPropertyNode* startNode, int defaultMode, bool extended,
                                const IncludeChain& chain, int depth, ReadBudget& budget);

/// The attributes the reader acts on itself; every other one becomes an "_attr_" child.
enum class ReaderAttribute { Bit, Index, Type, Alias, Include, OmitNode, Other };

/// What an attribute name means to the reader, told apart by its first character before
/// any text is compared; for an attribute bit, `bit` receives the bit.
ReaderAttribute readerAttribute(const char* name, int& bit)
{
    auto is = [name](const char* text) { return std::strcmp(name, text) == 0; };
    switch (name[0]) {
    case 'n':
        if (name[1] == '\0')
            return ReaderAttribute::Index;
        break;
    case 't':
        if (is("type"))
            return ReaderAttribute::Type;
        if (is("trace-read"))
            return bit = KSPropertyNode::TRACE_READ, ReaderAttribute::Bit;
        if (is("trace-write"))
            return bit = KSPropertyNode::TRACE_WRITE, ReaderAttribute::Bit;
        break;
    case 'r':
        if (is("read"))
            return bit = KSPropertyNode::READ, ReaderAttribute::Bit;
        break;
    case 'w':
        if (is("write"))
            return bit = KSPropertyNode::WRITE, ReaderAttribute::Bit;
        break;
    case 'a':
        if (is("archive"))
            return bit = KSPropertyNode::ARCHIVE, ReaderAttribute::Bit;
        if (is("alias"))
            return ReaderAttribute::Alias;
        break;
    case 'u':
        if (is("userarchive"))
            return bit = KSPropertyNode::USERARCHIVE, ReaderAttribute::Bit;
        break;
    case 'p':
        if (is("preserve"))
            return bit = KSPropertyNode::PRESERVE, ReaderAttribute::Bit;
        break;
    case 'i':
        if (is("include"))
            return ReaderAttribute::Include;
        break;
    case 'o':
        if (is("omit-node"))
            return ReaderAttribute::OmitNode;
        break;
    default: break;
    }
    return ReaderAttribute::Other;
}

/// The next index for each child name of one element: open addressing over the names by
/// their hash, so a lookup costs about one probe however many names an element has. Kept
/// per depth and cleared, not freed, between elements.
class IndexCounters
{
public:
    /// The counter of `name` (whose ksPropertyNameHash is `hash`), made at 0 when new. The
    /// reference lasts until the next lookup.
    int& find(std::string_view name, uint32_t hash)
    {
        if ((_names.size() + 1) * 2 > _slots.size())
            grow();
        const size_t mask = _slots.size() - 1;
        for (size_t i = home(hash);; i = (i + 1) & mask) {
            const int32_t at = _slots[i];
            if (at < 0) {
                _slots[i] = static_cast<int32_t>(_names.size());
                _names.push_back({hash, 0, _text.size(), name.size()});
                _text.append(name);
                return _names.back().next;
            }
            Name& known = _names[at];
            if (known.hash == hash && known.size == name.size() &&
                std::memcmp(_text.data() + known.offset, name.data(), name.size()) == 0)
                return known.next;
        }
    }
    int& operator[](std::string_view name) { return find(name, ksPropertyNameHash(name)); }
    void clear()
    {
        if (_names.empty())
            return;
        _names.clear();
        _text.clear();
        std::fill(_slots.begin(), _slots.end(), -1);
    }

private:
    /// The name hash's low bits hardly differ between names that differ in their last
    /// characters (value-10, value-11, ...): the slot comes from the top of a multiply.
    size_t home(uint32_t hash) const { return size_t((uint64_t(hash) * 0x9E3779B97F4A7C15ull) >> _shift); }
    void grow()
    {
        _slots.assign(std::max<size_t>(16, _slots.size() * 2), -1);
        _shift = 64 - std::countr_zero(_slots.size());
        const size_t mask = _slots.size() - 1;
        for (size_t n = 0; n < _names.size(); ++n) {
            size_t i = home(_names[n].hash);
            while (_slots[i] >= 0)
                i = (i + 1) & mask;
            _slots[i] = static_cast<int32_t>(n);
        }
    }

    struct Name {
        uint32_t hash;
        int next;
        size_t offset;  // of the name in _text
        size_t size;
    };
    std::vector<Name> _names;
    std::string _text;  // every name, one after the other
    std::vector<int32_t> _slots;  // index into _names, -1 when free
    int _shift = 64;
};

/// The value types a "type" attribute names, told apart once at the element's start.
enum class ValueType : uint8_t { Bool, Int, Long, Float, Double, String, Unspecified, Vec3, Vec4, Unknown };

ValueType valueType(const char* text, bool extended)
{
    struct Known {
        const char* name;
        ValueType type;
    };
    static constexpr Known kKnown[] = {
        {"double", ValueType::Double}, {"int", ValueType::Int},       {"bool", ValueType::Bool},
        {"string", ValueType::String}, {"float", ValueType::Float},   {"long", ValueType::Long},
        {"", ValueType::Unspecified},  {"unspecified", ValueType::Unspecified},
    };
    for (const Known& k : kKnown)
        if (std::strcmp(text, k.name) == 0)
            return k.type;
    if (extended && std::strcmp(text, "vec3d") == 0)
        return ValueType::Vec3;
    if (extended && std::strcmp(text, "vec4d") == 0)
        return ValueType::Vec4;
    return ValueType::Unknown;
}

const char* valueTypeName(ValueType type)
{
    switch (type) {
    case ValueType::Bool: return "bool";
    case ValueType::Int: return "int";
    case ValueType::Long: return "long";
    case ValueType::Float: return "float";
    case ValueType::Double: return "double";
    case ValueType::String: return "string";
    case ValueType::Vec3: return "vec3d";
    case ValueType::Vec4: return "vec4d";
    default: return "unspecified";
    }
}

} // namespace

/// The reader's own way into a node: whether anything may hear it, and making a child it
/// knows is missing without looking for it first.
struct KSPropertyNodeAccess {
    static bool quiet(const KSPropertyNode* node) { return !node->_childrenHeard; }
    static KSPropertyNode* makeChild(KSPropertyNode* parent, std::string_view name, int index)
    {
        return parent->makeChild(name, index);
    }
    static void reserveChildren(KSPropertyNode* node, size_t count)
    {
        node->_children.reserve(count);
        node->_childKeys.reserve(count);
    }
    /// setUnspecifiedValue(text), in place for a node without a value that may be written,
    /// is not traced, watched or heard: what the setter would do there (the value cleared,
    /// then the text stored, each moving the text count) without its general steps. Any
    /// other node takes the setter.
    static bool setUnspecifiedValue(KSPropertyNode* node, std::string_view text)
    {
        const KSPropertyNode::State state = node->_state;
        if (state.type() != KSPropertyNode::NONE || state.tied() || state.heard() || state.storeWatched() ||
            (state.attr() & (KSPropertyNode::WRITE | KSPropertyNode::TRACE_WRITE)) != KSPropertyNode::WRITE ||
            node->_alias || node->_raw)
            return node->setUnspecifiedValue(text);
        node->_local = {};
        node->_state.setType(KSPropertyNode::UNSPECIFIED);
        node->_text.assign(text.data(), text.size());
        node->_textChanges += 2;
        return true;
    }
    /// Puts the children `make` makes into `node` in front of those it has, which keep their
    /// order: the list (and the text count, moved once a child) as if they had been made
    /// first. For a node nothing hears.
    template <typename Make>
    static void prepend(KSPropertyNode* node, Make&& make)
    {
        PropertyList own;
        own.swap(node->_children);
        KSPropertyNode::ChildKeys keys;
        keys.swap(node->_childKeys);
        node->_childIndex.reset();
        const auto putBack = [&] {
            node->reserveChildren(node->_children.size() + own.size());
            for (size_t i = 0; i < own.size(); ++i) {
                node->_children.push_back(std::move(own[i]));
                node->_childKeys.push_back(keys[i]);
                node->indexChild(node->_children.size() - 1);
            }
            node->invalidatePathCache();
        };
        try {
            make();
        } catch (...) {
            putBack();  // the node's own children are never lost
            throw;
        }
        putBack();
    }
    /// Moves the first `count` children of `from` to `to`, which has none: the same nodes,
    /// `to`'s now, and `from`'s list and text count as if they had never been made there.
    /// For nodes nothing hears.
    static void moveFirstChildren(KSPropertyNode* from, KSPropertyNode* to, size_t count)
    {
        to->reserveChildren(count);
        for (size_t i = 0; i < count; ++i) {
            KSPropertyNode_ptr& child = from->_children[i];
            child->_parent = to;
            to->_children.push_back(std::move(child));
            to->_childKeys.push_back(from->_childKeys[i]);
            to->indexChild(i);
            ++to->_textChanges;  // as making it there does
        }
        from->_children.erase(from->_children.begin(), from->_children.begin() + count);
        from->_childKeys.erase(from->_childKeys.begin(), from->_childKeys.begin() + count);
        from->_textChanges -= count;
        from->_childIndex.reset();
        if (!from->_children.empty())
            from->indexChild(0);  // made anew over the whole list when it is long
        from->invalidatePathCache();
        to->invalidatePathCache();
    }
};

namespace {

class PropsVisitor : public XMLVisitor
{
public:
    /// `depth`: how deep the elements of the including documents already reach.
    PropsVisitor(KSPropertyNode* root, std::string base, int defaultMode, bool extended, IncludeChain chain,
                 ReadBudget& budget, int depth = 0)
        : _budget(budget),
          _depth(depth),
          _root(root),
          _base(std::move(base)),
          _defaultMode(defaultMode),
          _extended(extended),
          _chain(std::move(chain)),
          _scratch(new KSPropertyNode)
    {
    }

    /// The include chain leaves out the file being read (its `base`), to be resolved when
    /// it includes another.
    void resolveTopWhenIncluding() { _resolveTop = true; }

    void startXML() override { _levels = 0; }
    void endXML() override { _levels = 0; }

    void startElement(const char* name, const XMLAttributes& atts) override
    {
        try {
            if (_levels == 0)
                startRoot(name, atts);
            else
                startChild(name, atts);
        } catch (const std::string& pathError) {
            // A name that cannot be a property name: bad input, reported like any other.
            throw ks_io_exception(pathError, location(), kOrigin);
        }
    }

    void endElement(const char* name) override;

    void data(const char* s, int length) override
    {
        if (_levels != 0 && !top().deferred && isLeaf(top().node))
            _text.append(s, length);
    }

    void warning(const char* message, int line, int column) override
    {
        _traits.copyable = false;
        KS_LOG(KS_INPUT, KS_ALERT,
               "readProperties: warning: " << message << " at line " << line << ", column " << column);
    }

    bool hasError() const { return _error.has_value(); }
    const ks_io_exception& error() const { return *_error; }
    DocumentRead& traits() { return _traits; }

private:
    /// One open element. Levels are kept for reuse once their element has ended, so the
    /// counters of a depth keep their memory from element to element.
    struct Level {
        KSPropertyNode* node = nullptr;
        ValueType type = ValueType::Unspecified;
        std::string unknownType;  // the text of a type attribute the reader does not know
        int mode = 0;
        bool omit = false;
        /// The node had no children when its element started, so each child it has was
        /// made by this element with an index below its name's counter: while nothing
        /// listens (nothing else changes the tree), a child without an index attribute
        /// cannot exist yet and is made without a lookup.
        bool fresh = false;
        /// The element's include was left out of the node (see ReadBudget::deferred): the
        /// node is no leaf, and a child named as one of the document's puts it in.
        bool deferred = false;
        IndexCounters counters;  // next index per child name
    };

    Level& top() { return _stack[_levels - 1]; }
    Level& push(KSPropertyNode* node, ValueType type, const char* typeText, int mode, bool omit)
    {
        if (_levels == _stack.size())
            _stack.emplace_back();
        Level& level = _stack[_levels++];
        level.node = node;
        level.type = type;
        if (type == ValueType::Unknown)
            level.unknownType = typeText;
        level.mode = mode;
        level.omit = omit;
        level.fresh = node->nChildren() == 0;
        level.deferred = node == _deferring;
        _deferring = nullptr;
        level.counters.clear();
        return level;
    }
    const char* typeName(const Level& level) const
    {
        return level.type == ValueType::Unknown ? level.unknownType.c_str() : valueTypeName(level.type);
    }

    ks_location location() const { return ks_location(_base, getLine(), getColumn()); }

    /// A node whose character data is its value: no children but a lone "_attr_".
    static bool isLeaf(const KSPropertyNode* node)
    {
        const int n = node->nChildren();
        return n == 0 || (n == 1 && std::strcmp(node->getChild(0)->getName(), "_attr_") == 0);
    }

    static bool flag(const char* value)
    {
        if (std::strcmp(value, "y") == 0)
            return true;
        if (std::strcmp(value, "n") == 0)
            return false;
        throw std::string("Unrecognized flag value '") + value + "'";
    }

    void startRoot(const char* name, const XMLAttributes& atts)
    {
        if (std::strcmp(name, "PropertyList") != 0)
            throw ks_io_exception(std::string("Root element name is ") + name + "; expected PropertyList",
                                  location(), kOrigin);
        if (const char* include = atts.getValue("include")) {
            _traits.copyable = false;
            readInclude(include, _root, false);
        }
        push(_root, ValueType::Unspecified, "", kReadWrite, false);
    }

    void startChild(const char* name, const XMLAttributes& atts)
    {
        if (_depth + static_cast<int>(_levels) > keelson::props::kMaxElementDepth)
            throw ks_io_exception("Elements nested more than " + std::to_string(keelson::props::kMaxElementDepth) +
                                      " deep (includes counted)",
                                  location(), kOrigin);
        _traits.deepest = std::max(_traits.deepest, static_cast<int>(_levels));
        Level& parent = top();
        const std::string_view childName(name);
        if (parent.deferred)
            keepLeftOut(parent, childName);
        int index;
        int& counter = parent.counters.find(childName, ksPropertyNameHash(childName));
        bool surelyNew = false;
        if (const char* n = atts.getValue("n")) {
            index = textToInt(n);
            if (index >= counter)
                counter = index == INT32_MAX ? index : index + 1;
        } else {
            index = counter;
            surelyNew = counter < INT32_MAX && parent.fresh && KSPropertyNodeAccess::quiet(parent.node);
            if (counter < INT32_MAX)
                ++counter;
        }

        const int before = parent.node->nChildren();
        // Most elements with children have several (a colour's four, a glyph's three): room
        // for four at the first spares the lists two steps of growth.
        if (before == 0)
            KSPropertyNodeAccess::reserveChildren(parent.node, 4);
        KSPropertyNode* node = surelyNew ? KSPropertyNodeAccess::makeChild(parent.node, childName, index)
                                         : parent.node->getChild(childName, index, true);
        if (!surelyNew && !_budget.deferred.empty())
            putIn(_budget, node);  // an element reopened: its own and its document's children meet
        if (!_budget.watched.empty() && parent.node->nChildren() == before)
            touched(parent.node);
        if (!node->getAttribute(KSPropertyNode::WRITE)) {
            _traits.copyable = false;
            KS_LOG(KS_INPUT, KS_ALERT,
                   "Not overwriting write-protected property " << node->getPath(true) << "\n at "
                                                               << location().asString());
            node = _scratch.get();
        }

        int mode = _defaultMode | kReadWrite;
        bool omit = false;
        ValueType type = ValueType::Unspecified;
        const char* typeText = "";
        for (int i = 0; i < atts.size(); ++i) {
            const char* attr = atts.getName(i);
            const char* value = atts.getValue(i);
            int bitValue = 0;
            const ReaderAttribute kind = readerAttribute(attr, bitValue);
            const int* bit = kind == ReaderAttribute::Bit ? &bitValue : nullptr;
            if (bit) {
                bool on;
                try {
                    on = flag(value);
                } catch (const std::string& text) {
                    throw ks_io_exception(text, location(), kOrigin);
                }
                mode = on ? (mode | *bit) : (mode & ~*bit);
                // A copy reads values through the getters, which a node that is not to be
                // read, or that traces, answers differently.
                if (*bit & (KSPropertyNode::READ | KSPropertyNode::TRACE_READ | KSPropertyNode::TRACE_WRITE))
                    _traits.copyable = false;
            } else if (kind == ReaderAttribute::Index) {
                // handled above
            } else if (kind == ReaderAttribute::Type) {
                type = valueType(value, _extended);
                typeText = value;
                if (!node->isTied())
                    node->clearValue();
            } else if (kind == ReaderAttribute::Alias) {
                _traits.copyable = false;
                unwatchAll();
                putAllIn(_budget);  // the alias may lead into any document left out
                bool aliased = false;
                try {
                    aliased = node->alias(value);
                } catch (const std::string&) {
                    // A malformed target path is one more way for an alias to fail.
                }
                if (!aliased)
                    KS_LOG(KS_INPUT, KS_ALERT,
                           "Failed to set alias to " << value << "\n at " << location().asString());
            } else if (kind == ReaderAttribute::Include) {
                _traits.copyable = false;
                readInclude(value, node, true);
            } else if (kind == ReaderAttribute::OmitNode) {
                try {
                    omit = flag(value);
                } catch (const std::string& text) {
                    throw ks_io_exception(text, location(), kOrigin);
                }
            } else {
                node->getChild("_attr_", 0, true)->getChild(attr, 0, true)->setUnspecifiedValue(value);
            }
        }
        push(node, type, typeText, mode, omit);
        _text.clear();
    }

    /// Reads an included file into `node` (an element's, or the document's root when not
    /// `element`); a failure is kept for the end of the document.
    void readInclude(const char* value, KSPropertyNode* node, bool element)
    {
        try {
            if (!_budget.includes)
                throw ks_io_exception(std::string("include not allowed in this document: ") + value, location(), kOrigin);
            IncludedDocument& document = includedDocument(value);
            const KSPath& path = document.path;
            IncludeChain chain = includeChain(document);
            if (++_budget.files > keelson::props::kMaxIncludedFiles)
                throw ks_io_exception("More than " + std::to_string(keelson::props::kMaxIncludedFiles) +
                                          " included files in one read, at " + path.utf8Str(),
                                      location(), kOrigin);
            const int depth = _depth + static_cast<int>(_levels);
            const bool fresh = node->nChildren() == 0 && KSPropertyNodeAccess::quiet(node);
            ++document.reads;
            if (!document.keepAsked)
                askKeep(document);
            if (element && fresh && _budget.shared && node != _scratch.get() && !_budget.aliased &&
                _budget.shared->mayLeaveOut && _budget.shared->mayLeaveOut(node) &&
                mayLeaveOut(document, depth, node)) {
                spend(_budget, document.bytes, path.utf8Str());
                node->setAttributes(kReadWrite);
                _budget.deferred[node] = &document;
                _deferring = node;
                return;
            }
            if (fresh && document.nodes && depth + document.deepest <= keelson::props::kMaxElementDepth &&
                nodeLevel(node) + document.height <= keelson::props::kMaxNodeDepth) {
                spend(_budget, document.bytes, path.utf8Str());
                copyDocument(document.nodes.get(), node);
                node->setAttributes(kReadWrite);  // as the end of the document's root sets them
                return;
            }
            if (fresh && document.watched) {
                // The nodes the last read made are as it made them: copied from there, as
                // long as nothing reopens them.
                if (!document.served) {
                    document.height = height(document.watched.get(), document.made);
                    document.served = true;
                }
                if (depth + document.deepest <= keelson::props::kMaxElementDepth &&
                    nodeLevel(node) + document.height <= keelson::props::kMaxNodeDepth) {
                    spend(_budget, document.bytes, path.utf8Str());
                    copyDocument(document.watched.get(), node, document.made);
                    node->setAttributes(kReadWrite);
                    return;
                }
                unwatch(document);  // the document's copy is made: the file is read below
            }
            const DocumentRead read = readPropertiesFile(path, node, 0, _extended, chain, depth, _budget);
            if (fresh && read.copyable && !document.nodes && !_budget.aliased && !hasAttrChild(node)) {
                unwatch(document);
                document.watched = node;
                document.watchedElement = element && node != _scratch.get();
                document.made = node->nChildren();
                document.bytes = read.bytes;
                document.deepest = read.deepest;
                _budget.watched[node] = &document;
            }
        } catch (const ks_io_exception& e) {
            _error = e;
        }
    }

    /// Whether the document's nodes may stand for a read of it into `node` that is left to the
    /// caller: copyable (a copy is what a read makes), within the limits a read there keeps,
    /// and holding children, none of them "_attr_" (which attributes of the element would
    /// share). A document read once (its nodes watched where they were read) is copied out
    /// of there now.
    bool mayLeaveOut(IncludedDocument& document, int depth, const KSPropertyNode* node)
    {
        if (!document.nodes && document.watched && !leaveOutWatched(document, node)) {
            if (!document.served)
                document.height = height(document.watched.get(), document.made);
            document.served = true;
            unwatch(document);
        }
        if (!document.nodes || depth + document.deepest > keelson::props::kMaxElementDepth ||
            nodeLevel(node) + document.height > keelson::props::kMaxNodeDepth)
            return false;
        learnNames(document);
        return document.shareable == IncludedDocument::Shareable::Yes;
    }

    /// Whether the document's nodes may be handed out, and the names of its children.
    static void learnNames(IncludedDocument& document)
    {
        using Shareable = IncludedDocument::Shareable;
        if (document.shareable != Shareable::Unknown)
            return;
        const PropertyList& children = document.nodes->getChildrenList();
        document.shareable = children.empty() || hasAttrChild(document.nodes.get()) ? Shareable::No : Shareable::Yes;
        for (const auto& child : children) {
            const std::string& name = child->getNameString();
            const uint32_t hash = ksPropertyNameHash(name);
            if (std::none_of(document.names.begin(), document.names.end(),
                             [&](const auto& known) { return known.first == hash && known.second == name; }))
                document.names.emplace_back(hash, name);
        }
    }

    /// At a document's first include in this read: its nodes from the keep when its file is
    /// as it was when they were read; else the file's identity now, before it is read, kept
    /// for the nodes the read makes of it once the file has settled.
    void askKeep(IncludedDocument& document)
    {
        document.keepAsked = true;
        if (document.nodes || document.watched)
            return;
        const std::optional<FileIdentity> identity = identityOf(document.path);
        if (!identity)
            return;  // the read fails as it always has
        document.keepKey = document.path.utf8Str();
        document.keepKey += _extended ? '\1' : '\0';
        KeptDocument kept;
        int64_t settle = 0;
        if (DocumentKeep::instance().take(document.keepKey, *identity, kept, settle)) {
            document.nodes = std::move(kept.nodes);
            document.bytes = kept.bytes;
            document.deepest = kept.deepest;
            document.height = kept.height;
            document.names = std::move(kept.names);
            document.shareable = kept.shareable;
            document.fromKeep = true;
            return;
        }
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        if (identity->changed < nanoseconds(now) - settle)
            document.identity = identity;
    }

    /// Puts the nodes a document's read made, now the document's own, into the keep: when
    /// the file read was the one whose identity was taken, and a tree only of text.
    static void keepRead(IncludedDocument& document)
    {
        if (!document.identity || document.fromKeep || !document.nodes)
            return;
        const FileIdentity identity = *document.identity;
        document.identity.reset();
        if (document.bytes != int64_t(identity.size) || !onlyText(document.nodes.get()))
            return;
        learnNames(document);
        DocumentKeep::instance().keep(document.keepKey, {identity, document.nodes, document.bytes, document.deepest,
                                                         document.height, document.names, document.shareable});
    }

    /// A child `name` starts in an element whose document was left out: a name of the
    /// document's (the child would reopen one of its nodes) puts the document in first.
    void keepLeftOut(Level& parent, std::string_view name)
    {
        auto found = _budget.deferred.find(parent.node);
        if (found != _budget.deferred.end()) {
            const auto& names = found->second->names;
            const uint32_t hash = ksPropertyNameHash(name);
            if (std::none_of(names.begin(), names.end(),
                             [&](const auto& known) { return known.first == hash && known.second == name; }))
                return;
            putIn(_budget, parent.node);
        }
        // In the tree now: the node has children that the element did not make.
        parent.deferred = false;
        parent.fresh = false;
    }

    /// The element a document was read into first, left to the caller as well: its nodes,
    /// as they are, become the document's, when the element is one the caller takes, has
    /// ended (no ancestor of `node`, where the next include goes) and shares no name with
    /// them in its own children.
    bool leaveOutWatched(IncludedDocument& document, const KSPropertyNode* node)
    {
        KSPropertyNode* first = document.watched.get();
        if (!document.watchedElement || !first->getParent() || first->getRootNode() != node->getRootNode() ||
            !KSPropertyNodeAccess::quiet(first) || !_budget.shared->mayLeaveOut(first))
            return false;
        for (const KSPropertyNode* above = node; above; above = above->getParent())
            if (above == first)
                return false;
        const PropertyList& children = first->getChildrenList();
        const size_t made = std::min(children.size(), size_t(std::max(document.made, 0)));
        DocumentNames names;
        const auto known = [&names](uint32_t hash, const std::string& name) {
            return std::any_of(names.begin(), names.end(),
                               [&](const auto& k) { return k.first == hash && k.second == name; });
        };
        for (size_t i = 0; i < children.size(); ++i) {
            const std::string& name = children[i]->getNameString();
            const uint32_t hash = ksPropertyNameHash(name);
            if (i < made) {
                if (name == "_attr_")
                    return false;
                if (!known(hash, name))
                    names.emplace_back(hash, name);
            } else if (known(hash, name)) {
                return false;
            }
        }
        if (names.empty())
            return false;
        KSPropertyNode_ptr nodes = new KSPropertyNode;
        KSPropertyNodeAccess::moveFirstChildren(first, nodes.get(), made);
        document.nodes = nodes;
        document.height = height(nodes.get());
        document.names = std::move(names);
        document.shareable = IncludedDocument::Shareable::Yes;
        _budget.watched.erase(first);
        document.watched = nullptr;
        document.served = false;
        _budget.deferred[first] = &document;
        keepRead(document);
        return true;
    }

public:
    /// Puts the document left out of `node` into it, in front of the node's own children:
    /// the tree a read of the document there had made.
    static void putIn(ReadBudget& budget, KSPropertyNode* node)
    {
        auto found = budget.deferred.find(node);
        if (found == budget.deferred.end())
            return;
        const KSPropertyNode* document = found->second->nodes.get();
        budget.deferred.erase(found);
        KSPropertyNodeAccess::prepend(node, [&] { copyDocument(document, node); });
    }
    static void putAllIn(ReadBudget& budget)
    {
        while (!budget.deferred.empty())
            putIn(budget, budget.deferred.begin()->first);
    }

private:
    /// An element reopened an existing child of `parent`: what a read made there may change.
    void touched(const KSPropertyNode* parent)
    {
        auto found = _budget.watched.find(parent);
        if (found != _budget.watched.end())
            unwatch(*found->second);
    }
    /// Ends the watch on a document's nodes, before anything changes them: a document
    /// copied from there keeps a copy of them for its later includes.
    void unwatch(IncludedDocument& document) { unwatch(_budget, document); }
    static void unwatch(ReadBudget& budget, IncludedDocument& document)
    {
        if (!document.watched)
            return;
        if (document.served) {
            KSPropertyNode_ptr nodes = new KSPropertyNode;
            copyDocument(document.watched.get(), nodes.get(), document.made);
            document.nodes = nodes;
            document.served = false;
            keepRead(document);
        }
        budget.watched.erase(document.watched.get());
        document.watched = nullptr;
    }

public:
    /// At the end of a read that succeeded: a document copied from where the read first
    /// put it is copied once more, for the keep, while those nodes are as the read made them.
    static void keepServed(ReadBudget& budget)
    {
        for (auto& [key, document] : budget.documents)
            if (document.watched && document.served && document.identity)
                unwatch(budget, document);
    }

private:
    void unwatchAll()
    {
        std::vector<IncludedDocument*> documents;
        documents.reserve(_budget.watched.size());
        for (auto& [node, document] : _budget.watched)
            documents.push_back(document);
        for (IncludedDocument* document : documents)
            unwatch(*document);
        _budget.aliased = true;
    }
    /// Attributes of the including element go to an "_attr_" child, which a document's own
    /// "_attr_" element would share.
    static bool hasAttrChild(const KSPropertyNode* node)
    {
        return node->getChild("_attr_", 0) != nullptr;
    }

    /// The document `value` names, found once per read through the resource manager from
    /// the folder of the document including it.
    IncludedDocument& includedDocument(const char* value)
    {
        const size_t slash = _base.rfind('/');
        const std::string folder = slash == std::string::npos ? std::string() : _base.substr(0, slash);
        std::string key = folder;
        key += '\0';
        key += value;
        auto found = _budget.documents.find(key);
        if (found != _budget.documents.end())
            return found->second;
        const KSPath path = keelson::ResourceManager::instance()->findPath(value, KSPath(folder));
        if (path.isNull())
            throw ks_io_exception(std::string("Cannot open file ") + value, location(), kOrigin);
        IncludedDocument& document = _budget.documents[key];
        document.path = path;
        return document;
    }

    /// How many nodes lie above `node`.
    static int nodeLevel(const KSPropertyNode* node)
    {
        int level = 0;
        for (; node->getParent() && level <= keelson::props::kMaxNodeDepth; node = node->getParent())
            ++level;
        return level;
    }

    /// The most levels of nodes below `node`, through its first `count` children (all by
    /// default).
    static int height(const KSPropertyNode* node, int count = -1)
    {
        const PropertyList& all = node->getChildrenList();
        const size_t n = count < 0 ? all.size() : std::min(all.size(), size_t(count));
        int most = 0;
        for (size_t i = 0; i < n; ++i)
            most = std::max(most, 1 + height(all[i].get()));
        return most;
    }

    /// Makes the first `count` children of `from` (all by default) in `to`, which has none,
    /// with their values, attributes and children: what a read of the document `from` holds
    /// makes there.
    static void copyDocument(const KSPropertyNode* from, KSPropertyNode* to, int count = -1)
    {
        const PropertyList& all = from->getChildrenList();
        const size_t n = count < 0 ? all.size() : std::min(all.size(), size_t(count));
        KSPropertyNodeAccess::reserveChildren(to, n);
        for (size_t i = 0; i < n; ++i) {
            const KSPropertyNode_ptr& child = all[i];
            KSPropertyNode* made = KSPropertyNodeAccess::makeChild(to, child->getNameString(), child->getIndex());
            const auto type = child->getType();
            if (type == KSPropertyNode::STRING)
                made->setStringValue(std::string_view(child->getStringValue()));
            else if (type == KSPropertyNode::UNSPECIFIED)
                KSPropertyNodeAccess::setUnspecifiedValue(made, std::string_view(child->getStringValue()));
            else
                copyPropertyValue(child.get(), made);
            made->setAttributes(child->getAttributes());
            if (child->nChildren())
                copyDocument(child.get(), made);
        }
    }

    IncludeChain includeChain(IncludedDocument& document)
    {
        if (document.real.empty())
            document.real = document.path.realpath().utf8Str();
        const std::string& real = document.real;
        const KSPath& path = document.path;
        IncludeChain chain = _chain;
        // The file a read starts from is resolved only once it includes another: most files
        // include none, and resolving a path reads every link along it.
        if (_resolveTop) {
            if (_baseReal.empty())
                _baseReal = KSPath(_base).realpath().utf8Str();
            chain.insert(chain.begin(), _baseReal);
        }
        for (const std::string& open : chain)
            if (open == real)
                throw ks_io_exception("File includes itself: " + path.utf8Str(), location(), kOrigin);
        if (static_cast<int>(chain.size()) >= keelson::props::kMaxIncludeDepth)
            throw ks_io_exception("Includes nested more than " + std::to_string(keelson::props::kMaxIncludeDepth) +
                                      " deep at " + path.utf8Str(),
                                  location(), kOrigin);
        chain.push_back(real);
        return chain;
    }

    bool storeValue(KSPropertyNode* node, const Level& level);

    ReadBudget& _budget;
    int _depth;
    KSPropertyNode* _root;
    std::string _base;
    int _defaultMode;
    bool _extended;
    IncludeChain _chain;
    bool _resolveTop = false;
    std::string _baseReal;  // the real path of _base, once resolved
    DocumentRead _traits;
    KSPropertyNode_ptr _scratch;  // receives what is aimed at write-protected nodes
    KSPropertyNode* _deferring = nullptr;  // the node whose include was just left out
    // The first _levels are open. A deque grows in small blocks: a document's reader is made
    // for every file, and a large allocation at its start made the heap sweep its small
    // free blocks together each time.
    std::deque<Level> _stack;
    size_t _levels = 0;
    std::string _text;
    std::optional<ks_io_exception> _error;
};

bool PropsVisitor::storeValue(KSPropertyNode* node, const Level& level)
{
    const char* text = _text.c_str();
    switch (level.type) {
    case ValueType::Bool: return node->setBoolValue(_text == "true" || textToInt(_text) != 0);
    case ValueType::Int: return node->setIntValue(textToInt(_text));
    case ValueType::Long: return node->setLongValue(std::strtoll(text, nullptr, 0));
    case ValueType::Float: return node->setFloatValue(ksToFloat(textToDouble(_text)));
    case ValueType::Double: return node->setDoubleValue(textToDouble(_text));
    case ValueType::String: return node->setStringValue(_text);
    case ValueType::Unspecified: return KSPropertyNodeAccess::setUnspecifiedValue(node, _text);
    case ValueType::Vec3: return node->setValue(parseVector<KSVec3<double>>(_text));
    case ValueType::Vec4: return node->setValue(parseVector<KSVec4<double>>(_text));
    case ValueType::Unknown: break;
    }
    throw ks_io_exception("Unrecognized data type '" + level.unknownType + "'", location(), kOrigin);
}

void PropsVisitor::endElement(const char* name)
{
    if (_levels == 0)
        return;
    Level& top = this->top();
    KSPropertyNode* node = top.node;
    if (_levels > 1 && !top.deferred && isLeaf(node) && !node->isAlias()) {
        if (!storeValue(node, top)) {
            _traits.copyable = false;
            KS_LOG(KS_INPUT, KS_ALERT,
                   "readProperties: Failed to set " << node->getPath(false) << " to value \"" << _text
                                                    << "\" with type " << typeName(top) << "\n at "
                                                    << location().asString());
        }
    }
    node->setAttributes(top.mode);

    if (top.omit && _levels > 1) {
        Level& parent = _stack[_levels - 2];
        if (!_budget.watched.empty())
            touched(parent.node);  // the children go into the parent's, perhaps onto a document's
        putAllIn(_budget);         // what is copied over carries every document it holds
        const PropertyList children = node->getChildrenList();
        for (const auto& child : children) {
            int& counter = parent.counters[child->getNameString()];
            const int index = counter;
            if (counter < INT32_MAX)
                ++counter;
            copyProperties(child.get(), parent.node->getChild(child->getNameString(), index, true));
        }
        parent.node->removeChild(node);  // only when it is the parent's child (not the scratch node)
    }
    --_levels;
    _text.clear();
}

void throwStoredError(const PropsVisitor& visitor)
{
    if (visitor.hasError())
        throw visitor.error();
}

DocumentRead readPropertiesFile(const KSPath& file, KSPropertyNode* startNode, int defaultMode, bool extended,
                                const IncludeChain& chain, int depth, ReadBudget& budget)
{
    PropsVisitor visitor(startNode, file.utf8Str(), defaultMode, extended, chain, budget, depth);
    if (chain.empty())
        visitor.resolveTopWhenIncluding();
    // The file's size counts against the budget once it is open, before it is parsed.
    int64_t bytes = 0;
    readXML(file, visitor, [&](int64_t size) {
        bytes = std::max<int64_t>(size, 0);
        spend(budget, bytes, file.utf8Str());
    });
    throwStoredError(visitor);
    visitor.traits().bytes = bytes;
    return visitor.traits();
}

// --- writer ----------------------------------------------------------------------------------

bool isArchivable(const KSPropertyNode* node, int mask)
{
    if (node->getAttributes() & mask)
        return true;
    for (const auto& child : node->getChildrenList())
        if (isArchivable(child.get(), mask))
            return true;
    return false;
}

// The length of the well-formed UTF-8 sequence of a character an XML document may hold
// that starts at `p`, or 0: C0 controls other than tab, line feed and carriage return, bytes
// outside a well-formed sequence (overlong forms, surrogates, beyond U+10FFFF, cut short)
// and U+FFFE and U+FFFF are not allowed in a document.
size_t xmlCharLength(const unsigned char* p)
{
    const unsigned char c = p[0];
    if (c < 0x80)
        return c >= 0x20 || c == '\t' || c == '\n' || c == '\r' ? 1 : 0;
    auto tail = [](unsigned char b) { return b >= 0x80 && b <= 0xBF; };
    if (c >= 0xC2 && c <= 0xDF)
        return tail(p[1]) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        const unsigned char lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
        if (p[1] < lo || p[1] > hi || !tail(p[2]))
            return 0;
        return c == 0xEF && p[1] == 0xBF && p[2] >= 0xBE ? 0 : 3;  // U+FFFE, U+FFFF
    }
    if (c >= 0xF0 && c <= 0xF4) {
        const unsigned char lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
        return p[1] >= lo && p[1] <= hi && tail(p[2]) && tail(p[3]) ? 4 : 0;
    }
    return 0;
}

/// `text` as a document may hold it: each character or byte it may not hold becomes U+FFFD
/// (the replacement character). Gives `text` itself when nothing had to change; `replaced`
/// is set when something did.
const char* xmlSafe(const char* text, std::string& storage, bool& replaced)
{
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    size_t length = 0;
    while (p[0] && (length = xmlCharLength(p)) != 0)
        p += length;
    if (!p[0])
        return text;
    replaced = true;
    storage.assign(text, reinterpret_cast<const char*>(p));
    while (p[0]) {
        length = xmlCharLength(p);
        if (length == 0) {
            storage += "\xEF\xBF\xBD";
            // U+FFFE and U+FFFF are whole characters: one replacement each.
            p += p[0] == 0xEF && p[1] == 0xBF && p[2] >= 0xBE ? 3 : 1;
        } else {
            storage.append(reinterpret_cast<const char*>(p), length);
            p += length;
        }
    }
    return storage.c_str();
}

void writeEscaped(std::ostream& out, const char* text)
{
    // Plain runs go out in one piece; only the three markup characters are replaced.
    const char* run = text;
    for (const char* p = text;; ++p) {
        const char c = *p;
        if (c != '\0' && c != '&' && c != '<' && c != '>' && c != '\r')
            continue;
        out.write(run, p - run);
        if (c == '\0')
            return;
        // A carriage return would come back as a line feed: write it as a reference.
        out << (c == '&' ? "&amp;" : c == '<' ? "&lt;" : c == '>' ? "&gt;" : "&#13;");
        run = p + 1;
    }
}

/// Attribute values also escape the quote and the white space that a reader would
/// otherwise normalise to blanks, so they read back unchanged.
void writeAttributeValue(std::ostream& out, const char* text)
{
    for (const char* p = text; *p; ++p) {
        switch (*p) {
        case '&': out << "&amp;"; break;
        case '<': out << "&lt;"; break;
        case '>': out << "&gt;"; break;
        case '"': out << "&quot;"; break;
        case '\n': out << "&#10;"; break;
        case '\r': out << "&#13;"; break;
        case '\t': out << "&#9;"; break;
        default: out << *p; break;
        }
    }
}

/// Writes a text through `write` in the form a document may hold; warns once, naming the
/// property, when something had to be replaced, so that the file always reads back.
template <typename Write>
void writeSafe(std::ostream& out, const char* text, const KSPropertyNode* property, Write write)
{
    std::string storage;
    bool replaced = false;
    write(out, xmlSafe(text, storage, replaced));
    if (replaced)
        KS_LOG(KS_IO, KS_WARN,
               "writeProperties: " << property->getPath(false)
                                   << " holds characters a property list cannot hold (control characters or "
                                      "bytes that are not UTF-8); they are written as U+FFFD");
}

void writeIndent(std::ostream& out, int indent)
{
    for (int i = 0; i < indent; ++i)
        out << ' ';
}

// Attribute names the reader acts on itself: an "_attr_" child of such a name would not come
// back as one (and "include" would make the next read include a file), and one the element
// already carries would make the document ill-formed.
bool isReaderAttribute(const std::string& name)
{
    int bit = 0;
    return readerAttribute(name.c_str(), bit) != ReaderAttribute::Other;
}

void writeAttrAttributes(std::ostream& out, const KSPropertyNode* attrs)
{
    if (!attrs)
        return;
    const PropertyList& children = attrs->getChildrenList();
    for (auto it = children.begin(); it != children.end(); ++it) {
        const KSPropertyNode_ptr& child = *it;
        // An attribute appears once per element: only the first of a name is written.
        const bool repeated = std::any_of(children.begin(), it, [&](const KSPropertyNode_ptr& earlier) {
            return earlier->getNameString() == child->getNameString();
        });
        if (repeated || isReaderAttribute(child->getNameString())) {
            KS_LOG(KS_IO, KS_WARN,
                   "writeProperties: " << child->getPath(false) << " cannot be written as an attribute; left out");
            continue;
        }
        out << ' ' << child->getName() << "=\"";
        writeSafe(out, child->getStringValue(), child.get(), writeAttributeValue);
        out << '"';
    }
}

using WriteRefusal = std::function<bool(const KSPropertyNode*)>;

/// Whether `refuse` refuses the node or, when it has one, its "_attr_" node or one of that
/// node's children (written as the node's attributes).
bool refused(const WriteRefusal& refuse, const KSPropertyNode* node, const KSPropertyNode* attrs)
{
    if (refuse(node))
        return true;
    if (!attrs)
        return false;
    if (refuse(attrs))
        return true;
    for (const KSPropertyNode_ptr& child : attrs->getChildrenList())
        if (refuse(child.get()))
            return true;
    return false;
}

/// False when `refuse` (when given) refused a node about to be written: the write stops there.
bool writeNode(std::ostream& out, const KSPropertyNode* node, bool writeAll, int indent, int mask,
               const WriteRefusal* refuse)
{
    if (!writeAll && !isArchivable(node, mask))
        return true;
    const KSPropertyNode* attrs = node->getChild("_attr_", 0);
    if (refuse && refused(*refuse, node, attrs))
        return false;
    const char* name = node->getName();
    bool wroteValue = false;

    if (node->hasValue() && (writeAll || (node->getAttributes() & mask))) {
        writeIndent(out, indent);
        out << '<' << name;
        if (node->getIndex() != 0 || node->nChildren() > 0)
            out << " n=\"" << node->getIndex() << '"';
        writeAttrAttributes(out, attrs);
        if (node->isAlias() && node->getAliasTarget()) {
            out << " alias=\"";
            writeAttributeValue(out, node->getAliasTarget()->getPath(false).c_str());
            out << "\"/>\n";
        } else {
            const KSPropertyNode::Type type = node->getType();
            if (type != KSPropertyNode::UNSPECIFIED)
                out << " type=\"" << getTypeName(type) << '"';
            out << '>';
            writeSafe(out, node->getStringValue(), node, writeEscaped);
            out << "</" << name << ">\n";
        }
        wroteValue = true;
    }

    const int nOthers = node->nChildren() - (attrs ? 1 : 0);
    if (nOthers > 0) {
        writeIndent(out, indent);
        out << '<' << name;
        if (node->getIndex() != 0 || wroteValue)
            out << " n=\"" << node->getIndex() << '"';
        if (!wroteValue)
            writeAttrAttributes(out, attrs);
        out << ">\n";
        for (const auto& child : node->getChildrenList())
            if (child.get() != attrs && !writeNode(out, child.get(), writeAll, indent + 2, mask, refuse))
                return false;
        writeIndent(out, indent);
        out << "</" << name << ">\n";
    }
    return true;
}

bool writeDocument(std::ostream& output, const KSPropertyNode* startNode, bool writeAll, int archiveFlag,
                   const WriteRefusal* refuse)
{
    output << "<?xml version=\"1.0\"?>\n\n<PropertyList>\n";
    for (const auto& child : startNode->getChildrenList())
        if (!writeNode(output, child.get(), writeAll, 2, archiveFlag, refuse))
            return false;
    output << "</PropertyList>\n";
    output.flush();
    if (!output)
        throw ks_io_exception("Failed to write properties", "writeProperties");
    return true;
}

} // namespace

// --- reading -------------------------------------------------------------------------------

void keelson::props::setDocumentKeepLimits(const DocumentKeepLimits& limits)
{
    DocumentKeep::instance().setLimits(limits);
}

keelson::props::DocumentKeepLimits keelson::props::documentKeepLimits()
{
    return DocumentKeep::instance().limits();
}

keelson::props::DocumentKeepCounts keelson::props::documentKeepCounts()
{
    return DocumentKeep::instance().counts();
}

void keelson::props::clearDocumentKeep()
{
    DocumentKeep::instance().clear();
}

void readProperties(const KSPath& file, KSPropertyNode* startNode, int defaultMode, bool extended)
{
    ReadBudget budget;
    readPropertiesFile(file, startNode, defaultMode, extended, IncludeChain{}, 0, budget);
    PropsVisitor::keepServed(budget);
}

void readProperties(const KSPath& file, KSPropertyNode* startNode, KSIncludedDocuments& included, int defaultMode,
                    bool extended)
{
    included.documents.clear();
    ReadBudget budget;
    budget.shared = &included;
    try {
        readPropertiesFile(file, startNode, defaultMode, extended, IncludeChain{}, 0, budget);
    } catch (...) {
        PropsVisitor::putAllIn(budget);  // a failed read leaves what a plain one leaves
        throw;
    }
    for (const auto& [node, document] : budget.deferred)
        included.documents.emplace(node, document->nodes);
    PropsVisitor::keepServed(budget);
}

void readProperties(std::istream& input, KSPropertyNode* startNode, const std::string& base, int defaultMode,
                    bool extended)
{
    IncludeChain chain;
    if (!base.empty())
        chain.push_back(KSPath(base).realpath().utf8Str());
    ReadBudget budget;
    PropsVisitor visitor(startNode, base, defaultMode, extended, chain, budget);
    readXML(input, visitor, base);
    throwStoredError(visitor);
    PropsVisitor::keepServed(budget);
}

void readUntrustedProperties(const char* buffer, size_t length, KSPropertyNode* startNode)
{
    ReadBudget budget;
    budget.includes = false;
    spend(budget, static_cast<int64_t>(length), "In-memory XML buffer");
    PropsVisitor visitor(startNode, "", 0, false, {}, budget);
    readXML(buffer, static_cast<int>(length), visitor);
    throwStoredError(visitor);
}

void readUntrustedProperties(std::istream& input, KSPropertyNode* startNode)
{
    ReadBudget budget;
    budget.includes = false;
    PropsVisitor visitor(startNode, "", 0, false, {}, budget);
    readXML(input, visitor);
    throwStoredError(visitor);
}

void readUntrustedProperties(const KSPath& file, KSPropertyNode* startNode)
{
    ReadBudget budget;
    budget.includes = false;
    readPropertiesFile(file, startNode, 0, false, IncludeChain{}, 0, budget);
}

void readProperties(const char* buffer, int length, KSPropertyNode* startNode, int defaultMode, bool extended)
{
    ReadBudget budget;
    spend(budget, length, "In-memory XML buffer");
    PropsVisitor visitor(startNode, "", defaultMode, extended, {}, budget);
    readXML(buffer, length, visitor);
    throwStoredError(visitor);
    PropsVisitor::keepServed(budget);
}

// --- writing -------------------------------------------------------------------------------

void writeProperties(std::ostream& output, const KSPropertyNode* startNode, bool writeAll, int archiveFlag)
{
    writeDocument(output, startNode, writeAll, archiveFlag, nullptr);
}

bool writePropertiesUnless(std::ostream& output, const KSPropertyNode* startNode, bool writeAll, int archiveFlag,
                           const std::function<bool(const KSPropertyNode*)>& refuse)
{
    return writeDocument(output, startNode, writeAll, archiveFlag, &refuse);
}

void writeProperties(const KSPath& file, const KSPropertyNode* startNode, bool writeAll, int archiveFlag)
{
    KSPath(file).createDir(0755);
    const KSPath temporary(file.utf8Str() + ".tmp");
    {
        ks_ofstream output(temporary, std::ios::out | std::ios::binary | std::ios::trunc);
        if (!output.is_open())
            throw ks_io_exception("Cannot open file", ks_location(file, -1, -1), "writeProperties");
        bool ok = true;
        try {
            writeProperties(output, startNode, writeAll, archiveFlag);
            output.close();
            ok = !output.fail();
        } catch (const ks_io_exception&) {
            ok = false;
        }
        if (!ok) {
            KSPath(temporary.utf8Str()).remove();
            throw ks_io_exception("Failed to write file", ks_location(file, -1, -1), "writeProperties");
        }
    }
    // A fresh path, so no status cached before the file existed is used.
    if (!KSPath(temporary.utf8Str()).rename(file)) {
        KSPath(temporary.utf8Str()).remove();
        throw ks_io_exception("Failed to replace file", ks_location(file, -1, -1), "writeProperties");
    }
}

void writeProperties(const std::string& file, const KSPropertyNode* startNode)
{
    writeProperties(KSPath(file), startNode, true, KSPropertyNode::ARCHIVE);
}

// --- copying -------------------------------------------------------------------------------

bool copyPropertyValue(const KSPropertyNode* in, KSPropertyNode* out)
{
    switch (in->getType()) {
    case KSPropertyNode::NONE: return true;
    case KSPropertyNode::BOOL: return out->setBoolValue(in->getBoolValue());
    case KSPropertyNode::INT: return out->setIntValue(in->getIntValue());
    case KSPropertyNode::LONG: return out->setLongValue(in->getLongValue());
    case KSPropertyNode::FLOAT: return out->setFloatValue(in->getFloatValue());
    case KSPropertyNode::DOUBLE: return out->setDoubleValue(in->getDoubleValue());
    case KSPropertyNode::STRING: return out->setStringValue(std::string(in->getStringValue()));
    case KSPropertyNode::UNSPECIFIED: return out->setUnspecifiedValue(std::string(in->getStringValue()));
    case KSPropertyNode::VEC3D: return out->setValue(in->getValue<KSVec3<double>>());
    case KSPropertyNode::VEC4D: return out->setValue(in->getValue<KSVec4<double>>());
    default:
        if (in->isAlias())
            return true;
        throw ks_error("Unknown internal KSPropertyNode type " + std::to_string(in->getType()),
                       "copyPropertyValue");
    }
}

namespace {

/// Whether `node` lies strictly below `top`.
bool isBelow(const KSPropertyNode* node, const KSPropertyNode* top)
{
    for (const KSPropertyNode* p = node->getParent(); p; p = p->getParent())
        if (p == top)
            return true;
    return false;
}

/// A copy into the source's own subtree would copy what it has just made, without end: it
/// copies a detached snapshot of the source instead, taken with `select` (which copies the
/// chosen parts) before anything is written.
template <typename Select>
bool copyFromSnapshotWhenInside(const KSPropertyNode* in, KSPropertyNode* out, Select select, bool& result)
{
    if (!isBelow(out, in))
        return false;
    KSPropertyNode_ptr snapshot(new KSPropertyNode);
    const bool selected = select(in, snapshot.get());
    const bool copied = copyProperties(snapshot.get(), out);
    result = selected && copied;
    return true;
}

} // namespace

bool copyProperties(const KSPropertyNode* in, KSPropertyNode* out)
{
    bool result = false;
    if (copyFromSnapshotWhenInside(in, out, [](auto* from, auto* to) { return copyProperties(from, to); }, result))
        return result;
    if (!copyPropertyValue(in, out))
        return false;
    out->setAttributes(in->getAttributes());
    bool ok = true;
    for (const auto& child : in->getChildrenList())
        if (!copyProperties(child.get(), out->getChild(child->getNameString(), child->getIndex(), true)))
            ok = false;
    return ok;
}

namespace {

bool carriesBit(const KSPropertyNode* node, int mask)
{
    return isArchivable(node, mask);
}

} // namespace

bool copyProperties(const KSPropertyNode* in, KSPropertyNode* out, int attributeMask)
{
    bool result = false;
    if (copyFromSnapshotWhenInside(
            in, out, [=](auto* from, auto* to) { return copyProperties(from, to, attributeMask); }, result))
        return result;
    if (!copyPropertyValue(in, out))
        return false;
    out->setAttributes(in->getAttributes());
    const int below = (in->getAttributes() & attributeMask) ? 0 : attributeMask;
    for (const auto& child : in->getChildrenList()) {
        if (below != 0 && !carriesBit(child.get(), below))
            continue;
        if (!copyProperties(child.get(), out->getChild(child->getNameString(), child->getIndex(), true), below))
            return false;
    }
    return true;
}

bool copyPropertiesIf(const KSPropertyNode* in, KSPropertyNode* out,
                      const std::function<bool(const KSPropertyNode*)>& predicate)
{
    if (!predicate(in))
        return true;
    bool result = false;
    if (copyFromSnapshotWhenInside(
            in, out, [&](auto* from, auto* to) { return copyPropertiesIf(from, to, predicate); }, result))
        return result;
    if (!copyPropertyValue(in, out))
        return false;
    out->setAttributes(in->getAttributes());
    for (const auto& child : in->getChildrenList()) {
        if (!predicate(child.get()))
            continue;
        if (!copyPropertiesIf(child.get(), out->getChild(child->getNameString(), child->getIndex(), true),
                              predicate))
            return false;
    }
    return true;
}
