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
#include <cstdlib>
#include <cstring>
#include <locale>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <vector>

namespace {

constexpr const char* kOrigin = "readProperties";
constexpr int kReadWrite = KSPropertyNode::READ | KSPropertyNode::WRITE;

/// Files being read, outermost first: a file may not include one of them again.
using IncludeChain = std::vector<std::string>;

/// What one read (the first document and all it includes) has used so far.
struct ReadBudget {
    int files = 0;
    int64_t bytes = 0;
};

int textToInt(const char* text)
{
    const long long v = std::strtoll(text, nullptr, 10);
    return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int>(v);
}

template <typename V>
V parseVector(const std::string& text)
{
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    return KSVectorTraits<V>::read(in);
}

void readPropertiesFile(const KSPath& file, KSPropertyNode* startNode, int defaultMode, bool extended,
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

/// The next index for each child name of one element. Most elements have a few dozen child
/// names at most: they are kept in a flat list searched by hash, without an allocation per
/// name; past kFlatNames the names move to a map, so that an element with very many
/// distinct children stays linear to read.
class IndexCounters
{
public:
    int& operator[](std::string_view name)
    {
        if (!_many.empty() || _flat.size() >= kFlatNames) {
            if (_many.empty())
                for (Flat& f : _flat)
                    _many.emplace(std::move(f.name), f.next);
            _flat.clear();
            auto found = _many.find(name);
            return found != _many.end() ? found->second : _many.emplace(std::string(name), 0).first->second;
        }
        const uint32_t hash = ksPropertyNameHash(name);
        for (Flat& f : _flat)
            if (f.hash == hash && f.name == name)
                return f.next;
        _flat.push_back({hash, 0, std::string(name)});
        return _flat.back().next;
    }

private:
    static constexpr size_t kFlatNames = 64;
    struct Flat {
        uint32_t hash;
        int next;
        std::string name;
    };
    std::vector<Flat> _flat;
    std::map<std::string, int, std::less<>> _many;
};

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

    void startXML() override { _stack.clear(); }
    void endXML() override { _stack.clear(); }

    void startElement(const char* name, const XMLAttributes& atts) override
    {
        try {
            if (_stack.empty())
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
        if (!_stack.empty() && isLeaf(_stack.back().node))
            _text.append(s, length);
    }

    void warning(const char* message, int line, int column) override
    {
        KS_LOG(KS_INPUT, KS_ALERT,
               "readProperties: warning: " << message << " at line " << line << ", column " << column);
    }

    bool hasError() const { return _error.has_value(); }
    const ks_io_exception& error() const { return *_error; }

private:
    struct Level {
        KSPropertyNode* node;
        std::string type;
        int mode;
        bool omit;
        IndexCounters counters;  // next index per child name
    };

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
        if (const char* include = atts.getValue("include"))
            readInclude(include, _root);
        _stack.push_back({_root, "", kReadWrite, false, {}});
    }

    void startChild(const char* name, const XMLAttributes& atts)
    {
        if (_depth + static_cast<int>(_stack.size()) > keelson::props::kMaxElementDepth)
            throw ks_io_exception("Elements nested more than " + std::to_string(keelson::props::kMaxElementDepth) +
                                      " deep (includes counted)",
                                  location(), kOrigin);
        Level& parent = _stack.back();
        int index;
        int& counter = parent.counters[name];
        if (const char* n = atts.getValue("n")) {
            index = textToInt(n);
            if (index >= counter)
                counter = index == INT32_MAX ? index : index + 1;
        } else {
            index = counter;
            if (counter < INT32_MAX)
                ++counter;
        }

        KSPropertyNode* node = parent.node->getChild(name, index, true);
        if (!node->getAttribute(KSPropertyNode::WRITE)) {
            KS_LOG(KS_INPUT, KS_ALERT,
                   "Not overwriting write-protected property " << node->getPath(true) << "\n at "
                                                               << location().asString());
            node = _scratch.get();
        }

        int mode = _defaultMode | kReadWrite;
        bool omit = false;
        std::string type;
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
            } else if (kind == ReaderAttribute::Index) {
                // handled above
            } else if (kind == ReaderAttribute::Type) {
                type = value;
                if (!node->isTied())
                    node->clearValue();
            } else if (kind == ReaderAttribute::Alias) {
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
                readInclude(value, node);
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
        _stack.push_back({node, type.empty() ? "unspecified" : type, mode, omit, {}});
        _text.clear();
    }

    /// Reads an included file into `node`; a failure is kept for the end of the document.
    void readInclude(const char* value, KSPropertyNode* node)
    {
        try {
            const size_t slash = _base.rfind('/');
            const KSPath context(slash == std::string::npos ? std::string() : _base.substr(0, slash));
            const KSPath path = keelson::ResourceManager::instance()->findPath(value, context);
            if (path.isNull())
                throw ks_io_exception(std::string("Cannot open file ") + value, location(), kOrigin);
            IncludeChain chain = includeChain(path);
            if (++_budget.files > keelson::props::kMaxIncludedFiles)
                throw ks_io_exception("More than " + std::to_string(keelson::props::kMaxIncludedFiles) +
                                          " included files in one read, at " + path.utf8Str(),
                                      location(), kOrigin);
            readPropertiesFile(path, node, 0, _extended, chain, _depth + static_cast<int>(_stack.size()),
                               _budget);
        } catch (const ks_io_exception& e) {
            _error = e;
        }
    }

    IncludeChain includeChain(const KSPath& path) const
    {
        const std::string real = path.realpath().utf8Str();
        for (const std::string& open : _chain)
            if (open == real)
                throw ks_io_exception("File includes itself: " + path.utf8Str(), location(), kOrigin);
        if (static_cast<int>(_chain.size()) >= keelson::props::kMaxIncludeDepth)
            throw ks_io_exception("Includes nested more than " + std::to_string(keelson::props::kMaxIncludeDepth) +
                                      " deep at " + path.utf8Str(),
                                  location(), kOrigin);
        IncludeChain chain = _chain;
        chain.push_back(real);
        return chain;
    }

    bool storeValue(KSPropertyNode* node, const std::string& type);

    ReadBudget& _budget;
    int _depth;
    KSPropertyNode* _root;
    std::string _base;
    int _defaultMode;
    bool _extended;
    IncludeChain _chain;
    KSPropertyNode_ptr _scratch;  // receives what is aimed at write-protected nodes
    std::vector<Level> _stack;
    std::string _text;
    std::optional<ks_io_exception> _error;
};

bool PropsVisitor::storeValue(KSPropertyNode* node, const std::string& type)
{
    const char* text = _text.c_str();
    if (type == "bool")
        return node->setBoolValue(_text == "true" || textToInt(text) != 0);
    if (type == "int")
        return node->setIntValue(textToInt(text));
    if (type == "long")
        return node->setLongValue(std::strtoll(text, nullptr, 0));
    if (type == "float")
        return node->setFloatValue(ksToFloat(std::strtod(text, nullptr)));
    if (type == "double")
        return node->setDoubleValue(std::strtod(text, nullptr));
    if (type == "string")
        return node->setStringValue(_text);
    if (type == "unspecified")
        return node->setUnspecifiedValue(_text);
    if (_extended && type == "vec3d")
        return node->setValue(parseVector<KSVec3<double>>(_text));
    if (_extended && type == "vec4d")
        return node->setValue(parseVector<KSVec4<double>>(_text));
    throw ks_io_exception("Unrecognized data type '" + type + "'", location(), kOrigin);
}

void PropsVisitor::endElement(const char* name)
{
    if (_stack.empty())
        return;
    Level& top = _stack.back();
    KSPropertyNode* node = top.node;
    if (_stack.size() > 1 && isLeaf(node) && !node->isAlias()) {
        if (!storeValue(node, top.type))
            KS_LOG(KS_INPUT, KS_ALERT,
                   "readProperties: Failed to set " << node->getPath(false) << " to value \"" << _text
                                                    << "\" with type " << top.type << "\n at "
                                                    << location().asString());
    }
    node->setAttributes(top.mode);

    if (top.omit && _stack.size() > 1) {
        Level& parent = _stack[_stack.size() - 2];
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
    _stack.pop_back();
    _text.clear();
}

void throwStoredError(const PropsVisitor& visitor)
{
    if (visitor.hasError())
        throw visitor.error();
}

/// Counts `bytes` against the read's budget; throws when it is spent.
void spend(ReadBudget& budget, int64_t bytes, const std::string& source)
{
    budget.bytes += std::max<int64_t>(bytes, 0);
    if (budget.bytes > keelson::props::kMaxReadBytes)
        throw ks_io_exception("More than " + std::to_string(keelson::props::kMaxReadBytes) +
                                  " bytes of files in one read, at " + source,
                              ks_location(source), kOrigin);
}

void readPropertiesFile(const KSPath& file, KSPropertyNode* startNode, int defaultMode, bool extended,
                        const IncludeChain& chain, int depth, ReadBudget& budget)
{
    spend(budget, KSPath(file.utf8Str()).sizeInBytes(), file.utf8Str());
    PropsVisitor visitor(startNode, file.utf8Str(), defaultMode, extended, chain, budget, depth);
    readXML(file, visitor);
    throwStoredError(visitor);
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

void writeNode(std::ostream& out, const KSPropertyNode* node, bool writeAll, int indent, int mask)
{
    if (!writeAll && !isArchivable(node, mask))
        return;
    const KSPropertyNode* attrs = node->getChild("_attr_", 0);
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
            if (child.get() != attrs)
                writeNode(out, child.get(), writeAll, indent + 2, mask);
        writeIndent(out, indent);
        out << "</" << name << ">\n";
    }
}

} // namespace

// --- reading -------------------------------------------------------------------------------

void readProperties(const KSPath& file, KSPropertyNode* startNode, int defaultMode, bool extended)
{
    ReadBudget budget;
    readPropertiesFile(file, startNode, defaultMode, extended, IncludeChain{file.realpath().utf8Str()}, 0, budget);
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
}

void readProperties(const char* buffer, int length, KSPropertyNode* startNode, int defaultMode, bool extended)
{
    ReadBudget budget;
    spend(budget, length, "In-memory XML buffer");
    PropsVisitor visitor(startNode, "", defaultMode, extended, {}, budget);
    readXML(buffer, length, visitor);
    throwStoredError(visitor);
}

// --- writing -------------------------------------------------------------------------------

void writeProperties(std::ostream& output, const KSPropertyNode* startNode, bool writeAll, int archiveFlag)
{
    output << "<?xml version=\"1.0\"?>\n\n<PropertyList>\n";
    for (const auto& child : startNode->getChildrenList())
        writeNode(output, child.get(), writeAll, 2, archiveFlag);
    output << "</PropertyList>\n";
    output.flush();
    if (!output)
        throw ks_io_exception("Failed to write properties", "writeProperties");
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
