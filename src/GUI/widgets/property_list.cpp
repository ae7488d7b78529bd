/*
 * Shows the children of one property node as a clickable list, sorted, and keeps each line current
 * through change listeners. A rebuild drops the old lines and listeners, sorts the children,
 * formats a line for each and hands the array to the PUI list. After that a value change rewrites
 * just its own slot. Clicks come in through a static callback and either move to another node, act
 * on the current one, flip a bool or pick a leaf. What was picked is kept in _return, set before
 * the widget's callback runs so that the callback can read its path.
 */
#include "src/GUI/widgets/property_list.hpp"
#include "src/GUI/widgets/key_modifiers.hpp"

#include "src/GUI/dialogs/widget_types.hpp"
#include "src/Main/av_props.hpp"
#include "src/Main/secret_props.hpp"

#include "keelson/debug/logstream.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <iostream>
#include <sstream>

using gui_widgets::PropertyList;

namespace {

// Counted in bytes, after escaping, and without the terminating null.
constexpr size_t kMaxLine = 255;

// A type outside the cases gives an empty string, so its line ends in "()" when not verbose.
const char* typeName(int type)
{
    switch (type) {
    case KSPropertyNode::NONE:
        return "none";
    case KSPropertyNode::BOOL:
        return "bool";
    case KSPropertyNode::INT:
        return "int";
    case KSPropertyNode::LONG:
        return "long";
    case KSPropertyNode::FLOAT:
        return "float";
    case KSPropertyNode::DOUBLE:
        return "double";
    case KSPropertyNode::STRING:
        return "string";
    case KSPropertyNode::UNSPECIFIED:
        return "unspecified";
    case KSPropertyNode::VEC3D:
        return "vec3d";
    case KSPropertyNode::VEC4D:
        return "vec4d";
    default:
        return "";
    }
}

// An unspecified value is held to be text as well, so formatLine escapes it like a string.
bool isTextType(int type) { return type == KSPropertyNode::STRING || type == KSPropertyNode::UNSPECIFIED; }

char* copyText(const std::string& text)
{
    // Allocated with malloc because setLine and releaseEntries give lines back with std::free; the
    // extra byte takes the terminating null.
    char* out = static_cast<char*>(std::malloc(text.size() + 1));
    std::memcpy(out, text.c_str(), text.size() + 1);
    return out;
}

// A line is "." in either of its forms: the text "." or "." followed by a blank.
bool isDotLine(const char* line) { return line && line[0] == '.' && (line[1] == '\0' || line[1] == ' '); }

// The description is ignored: a list made from a dialog starts at the root of the property tree.
puObject* makePropertyList(KSPropertyNode*, int x, int y, int width, int height)
{
    return new gui_widgets::PropertyList(x, y, width, height, avGetNode("/", true));
}

// The constructor of the static object does the registering, so the kind is known once this file's
// statics are initialised.
struct Registration {
    Registration() { dialog_widgets::registerKind("property-list", {makePropertyList, false}); }
} registration;

} // namespace

PropertyList::PropertyList(int x, int y, int width, int height, KSPropertyNode* start)
    : puaList(x, y, width, height, 20), GUI_ID(4), _current(start)
{
    // handleSelect is static and finds its widget again through this pointer, so it is set before
    // the callback.
    _list_box->setUserData(this);
    _list_box->setCallback(handleSelect);
    _list_box->setValue(0);
    rebuild(false);
}

// The list points into _entries, so it is detached first. The listeners must go too, or a later
// change would call into a destroyed widget.
PropertyList::~PropertyList()
{
    newList(nullptr);
    releaseEntries();
}

void PropertyList::releaseEntries()
{
    // Latest first: the listener's own record of its nodes is then trimmed at its end.
    for (auto child = _children.rbegin(); child != _children.rend(); ++child)
        if (child->listening)
            child->node->removeChangeListener(this);
    _children.clear();
    for (char* line : _entries)
        std::free(line);
    // One null slot stays behind, so the array is a valid empty list even with no lines.
    _entries.assign(1, nullptr);
}

void PropertyList::setValue(const char* path)
{
    KSPropertyNode* node = nullptr;
    try {
        // The false asks for an existing node only: a mistyped path must not add to the tree. A
        // null path is looked up as an empty one, and a failed lookup of either kind leaves the
        // list as it was.
        node = avGetNode(path ? path : "", false);
    } catch (const std::string& error) {
        KS_LOG(KS_GENERAL, KS_DEBUG, "property-list node '" << (path ? path : "") << "': " << error);
        return;
    }
    if (!node) {
        KS_LOG(KS_GENERAL, KS_DEBUG, "property-list node '" << (path ? path : "") << "': node doesn't exist");
        return;
    }
    setCurrent(node);
}

char* PropertyList::getStringValue()
{
    // The text lives in a member because the caller gets a bare pointer; it holds until the next
    // call or the widget's end. With nothing picked yet it is empty.
    _returnPath = _return ? _return->getPath(true) : std::string();
    return const_cast<char*>(_returnPath.c_str());
}

void PropertyList::setCurrent(KSPropertyNode* node)
{
    // The reference keeps the former node alive through the rebuild, so the comparison below can't
    // meet a reused address. The new node is stored before rebuilding for a like reason: it often
    // comes from _children, whose references the rebuild drops.
    const KSPropertyNode_ptr old = _current;
    _current = node;
    _return = node;
    // Setting the same node again is a refresh: the scroll position stays and no callback runs.
    rebuild(node == old.get());
    if (node != old.get()) {
        _return = node;
        invokeCallback();
    }
}

void PropertyList::valueChanged(KSPropertyNode* node)
{
    // Matched by identity, so a notification about a node that has no line of its own changes
    // nothing.
    for (const ChildEntry& child : _children)
        if (child.node.get() == node) {
            setLine(child.line, formatLine(node, _verbose, child.listening));
            return;
        }
}

void PropertyList::setLine(int line, const std::string& text)
{
    // The list was given the array itself, so swapping the pointer in its slot is enough and no
    // newList is needed. The array must therefore not be reallocated while it is shown.
    std::free(_entries[size_t(line)]);
    _entries[size_t(line)] = copyText(text);
}

void PropertyList::rebuild(bool keepScroll)
{
    // PUI lets go of the old lines before they are freed.
    const int top = getTopItem();
    newList(nullptr);
    releaseEntries();
    if (!_current)
        return;

    const int n = _current->nChildren();
    _navigation = _current->getParent() != nullptr;
    const int first = _navigation ? 2 : 0;
    // The additional slot is the null that ends the list. Three children below a parent take 3 + 2
    // + 1 = 6 slots, with the children in 2 to 4 and the null in 5.
    _entries.assign(size_t(n + first) + 1, nullptr);
    if (_navigation) {
        _entries[0] = copyText(_verbose ? ".     [verbose]" : ".");
        _entries[1] = copyText("..");
    }

    _children.resize(size_t(n));
    for (int i = 0; i < n; ++i)
        _children[size_t(i)].node = _current->getChild(i);
    // Indices are compared as numbers, so engine[2] comes before engine[10], which sorting the
    // finished text would reverse.
    std::sort(_children.begin(), _children.end(), [](const ChildEntry& a, const ChildEntry& b) {
        const int order = a.node->getNameString().compare(b.node->getNameString());
        return order != 0 ? order < 0 : a.node->getIndex() < b.node->getIndex();
    });
    // One buffer for every line's text: each line then costs the one copy the list keeps.
    std::string line;
    line.reserve(kMaxLine + 1);
    for (int j = 0; j < n; ++j) {
        ChildEntry& child = _children[size_t(j)];
        child.line = j + first;
        // Formatted before this widget starts listening, hence false: there is no listener of its
        // own to take off the count yet.
        formatLine(child.node.get(), _verbose, false, line);
        _entries[size_t(child.line)] = copyText(line);
        child.node->addChangeListener(this, false);
        // releaseEntries removes the listener just from entries with this mark.
        child.listening = true;
    }

    newList(_entries.data());
    if (keepScroll)
        setTopItem(top);
}

// Appends to out without clearing it. The quote and the backslash are printable but escaped too,
// since the value is shown between single quotes.
void PropertyList::escape(const std::string& text, std::string& out)
{
    static const char kHex[] = "0123456789abcdef";
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\v': out += "\\v"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        case '\'': out += "\\'"; break;
        case '\\': out += "\\\\"; break;
        default:
            if (c >= 32 && c <= 126) {
                out += char(c);
            } else {
                // Two hex digits, high half first: the byte 0xe9 gives 14 and 9, so "\xe9". UTF-8
                // text outside ASCII thus shows byte by byte.
                out += "\\x";
                out += kHex[c >> 4];
                out += kHex[c & 15];
            }
        }
    }
}

std::string PropertyList::formatLine(const KSPropertyNode* child, bool verbose, bool ownListener)
{
    std::string line;
    line.reserve(64);
    formatLine(child, verbose, ownListener, line);
    return line;
}

// Replaces what line held but keeps its capacity, which lets rebuild reuse one buffer. An int
// child gear with index 1 and value 5 becomes "gear[1] = '5' (int)"; index 0 is left out.
void PropertyList::formatLine(const KSPropertyNode* child, bool verbose, bool ownListener, std::string& line)
{
    line.clear();
    line += child->getNameString();
    if (child->getIndex() != 0) {
        line += '[';
        line += std::to_string(child->getIndex());
        line += ']';
    }
    const bool directory = child->nChildren() > 0;
    const int type = child->getType();
    if (directory) {
        line += '/';
        if (verbose) {
            const KSPropertyNode* id = child->getChild("id");
            const KSPropertyNode* name = child->getChild("name");
            if (id || name) {
                line += " (";
                if (id) {
                    line += "id: ";
                    line += aerovane::shownValue(id);
                }
                if (id && name)
                    line += ", ";
                if (name) {
                    line += "name: ";
                    line += aerovane::shownValue(name);
                }
                line += ')';
            }
        }
    }

    // A directory shows a value just in verbose mode, and then only if it has a type of its own;
    // otherwise its line ends after the slash and any id or name.
    if (!directory || (verbose && type != KSPropertyNode::NONE)) {
        line += " = '";
        // Tested before the type, so a secret's real value is never read for the line.
        if (aerovane::isSecretProperty(child))
            line += aerovane::kSecretText;
        else if (isTextType(type))
            escape(child->getStringValue(), line);
        else
            line += child->getStringValue();
        line += "' (";
        line += typeName(type);
        if (verbose) {
            std::string letters;
            // Read and write are flagged when missing, the other attributes when present, so an
            // ordinary node gets no letters.
            if (!child->getAttribute(KSPropertyNode::READ))
                letters += 'r';
            if (!child->getAttribute(KSPropertyNode::WRITE))
                letters += 'w';
            if (child->getAttribute(KSPropertyNode::TRACE_READ))
                letters += 'R';
            if (child->getAttribute(KSPropertyNode::TRACE_WRITE))
                letters += 'W';
            if (child->getAttribute(KSPropertyNode::ARCHIVE))
                letters += 'A';
            if (child->getAttribute(KSPropertyNode::USERARCHIVE))
                letters += 'U';
            if (child->getAttribute(KSPropertyNode::PRESERVE))
                letters += 'P';
            if (child->isTied())
                letters += 'T';
            if (!letters.empty()) {
                line += ", ";
                line += letters;
            }
            // The widget's own listener is left out so that the count doesn't shift between a
            // rebuild and an update. With two others, rebuild counts 2 - 0 and valueChanged 3 - 1,
            // and both show L2.
            const int listeners = child->nListeners() - (ownListener ? 1 : 0);
            if (listeners != 0) {
                line += ", L";
                line += std::to_string(listeners);
            }
        }
        line += ')';
    } else if (verbose && child->getAttribute(KSPropertyNode::PRESERVE)) {
        line += " (P)";
    }
    // A long value can lose its closing quote and type here.
    if (line.size() > kMaxLine)
        line.resize(kMaxLine);
}

void PropertyList::dump(const KSPropertyNode* node, std::ostream& out)
{
    out << node->getPath(false) << "/\n";
    for (int i = 0; i < node->nChildren(); ++i) {
        const KSPropertyNode* child = node->getChild(i);
        // Prints one level: aliases and children with children of their own are skipped.
        if (child->isAlias() || child->nChildren() > 0)
            continue;
        const int type = child->getType();
        // The width holds for the next output alone and pads on the left, so "int" gets eight
        // blanks before it.
        out << std::setw(11) << typeName(type) << std::setw(0) << "  " << child->getNameString();
        if (child->getIndex() > 0)
            out << '[' << child->getIndex() << ']';
        out << " = ";
        if (aerovane::isSecretProperty(child)) {
            out << '"' << aerovane::kSecretText << '"';
        } else {
            switch (type) {
            case KSPropertyNode::NONE:
                break;
            case KSPropertyNode::BOOL:
            case KSPropertyNode::INT:
            case KSPropertyNode::LONG:
                out << child->getStringValue();
                break;
            case KSPropertyNode::FLOAT:
            case KSPropertyNode::DOUBLE:
                // Reads the number instead of its string form, to print up to 15 significant
                // digits.
                out << std::setprecision(15) << child->getDoubleValue();
                break;
            case KSPropertyNode::VEC3D: {
                const KSVec3<double> v = child->getValue<KSVec3<double>>();
                out << std::setprecision(15) << v[0] << ' ' << v[1] << ' ' << v[2];
                break;
            }
            case KSPropertyNode::VEC4D: {
                const KSVec4<double> v = child->getValue<KSVec4<double>>();
                out << std::setprecision(15) << v[0] << ' ' << v[1] << ' ' << v[2] << ' ' << v[3];
                break;
            }
            case KSPropertyNode::STRING:
                out << '"' << child->getStringValue() << '"';
                break;
            default:
                out << '\'' << child->getStringValue() << '\'';
                break;
            }
        }
        out << '\n';
    }
    out << '\n';
}

void PropertyList::handleSelect(puObject* listBox)
{
    static_cast<PropertyList*>(listBox->getUserData())->clicked();
}

void PropertyList::clicked()
{
    const int modifiers = gui_widgets::keyModifiers();
    const bool shift = modifiers & gui_widgets::kShift, ctrl = modifiers & gui_widgets::kCtrl;
    const int line = _list_box->getIntegerValue();
    // A click can report no line or one past the end; the list is then rebuilt in place and
    // nothing is picked.
    if (line < 0 || line >= lineCount()) {
        rebuild(true);
        return;
    }
    if (_navigation && isDotLine(_entries[size_t(line)])) {
        if (ctrl && shift) {
            // Tells the current node's listeners of a change though its value stays the same.
            _current->fireValueChanged();
        } else if (ctrl) {
            _verbose = !_verbose;
        } else if (shift) {
            // Collected in a stream of its own, so the precision dump sets doesn't stick to
            // std::cout.
            std::ostringstream text;
            dump(_current.get(), text);
            std::cout << text.str() << std::flush;
        }
        // Reached by a plain click too, which makes "." a refresh; after a verbose switch it
        // reformats every line.
        rebuild(false);
        return;
    }
    if (_navigation && line == 1) {
        // _navigation dates from the last rebuild, so the parent is looked up afresh; a node
        // detached since then has none, and the click does nothing.
        KSPropertyNode* target = _current->getParent();
        if (!target)
            return;
        // With Ctrl, climbs to the root instead of one level.
        if (ctrl)
            while (target->getParent())
                target = target->getParent();
        setCurrent(target);
        return;
    }
    KSPropertyNode* child = _children[size_t(line - (_navigation ? 2 : 0))].node.get();
    if (child->nChildren() > 0) {
        setTopItem(0);
        setCurrent(child);
    } else if (ctrl && child->getType() == KSPropertyNode::BOOL) {
        // Flips the value without picking the node: _return stays and no callback runs.
        child->setBoolValue(!child->getBoolValue());
        rebuild(true);
    } else {
        // A leaf is reported but not entered, so the list goes on showing the same node.
        _return = child;
        invokeCallback();
    }
}

// Empty on purpose: a reference to it from another object makes the linker take this one out of a
// static library, and the registration above with it.
extern "C" void av_link_property_list() {}
