#pragma once
// The property browser of dialogs (element `property-list`): a scrolling list of the children
// of one node of the live property tree, one line each with name, value and type ("." and ".."
// first below the root). A click walks into a child or up to the parent (Ctrl: the root), a
// Ctrl-click flips a bool leaf, a click on another leaf makes its path the widget's value and
// runs the widget's callback. On "." Ctrl toggles the verbose lines (attributes, listeners,
// ids and names), Shift writes a dump of the node's values to standard output, Ctrl+Shift
// fires a change on the node. Lines of listed values follow their changes; added and removed
// children show at the next rebuild. Secret properties show as "***", in the lines and the dump.
//
// Threads: main thread only (PUI's input and drawing, the property listeners).

#include "src/GUI/dialogs/pui_dialog.hpp"

#include "keelson/props/props.hpp"
#include "keelson/props/props_listener.hpp"

#include <plib/pu.h>
#include <plib/puAux.h>

#include <ostream>
#include <string>
#include <vector>

namespace gui_widgets {

// In a namespace of its own: the property tree calls its list of node handles PropertyList.
class PropertyList : public puaList, public KSPropertyChangeListener, public GUI_ID
{
public:
    PropertyList(int x, int y, int width, int height, KSPropertyNode* start);
    ~PropertyList() override;

    /// Walks to the node at the absolute path; a path that names no node is logged and ignored.
    using puaList::setValue;
    void setValue(const char* path) override;
    /// The path of the chosen node (index suffixes simplified); empty when there is none.
    char* getStringValue() override;

    /// Lists the node's children; the return node becomes the node too. A new node runs the
    /// widget's callback.
    void setCurrent(KSPropertyNode* node);
    KSPropertyNode* current() const { return _current.get(); }
    KSPropertyNode* returnNode() const { return _return.get(); }
    bool verbose() const { return _verbose; }

    /// The lines as PUI shows them (null-terminated).
    char** lines() const { return const_cast<char**>(_entries.data()); }
    int lineCount() const { return int(_entries.size()) - 1; }
    /// The PUI list box whose value is the clicked line.
    puListBox* listBox() const { return _list_box; }

    /// One child's line as the list shows it; `ownListener` tells whether this browser's
    /// listener is among the node's.
    static std::string formatLine(const KSPropertyNode* child, bool verbose, bool ownListener);
    /// The same line written into `line` (its old text replaced), reusing its storage.
    static void formatLine(const KSPropertyNode* child, bool verbose, bool ownListener, std::string& line);
    /// The text escaped as the lines show strings: C escapes, "\'", "\\", "\xNN" for other bytes.
    static void escape(const std::string& text, std::string& out);
    /// The dump of the node's leaves, as Shift-clicking "." writes it.
    static void dump(const KSPropertyNode* node, std::ostream& out);

    void valueChanged(KSPropertyNode* node) override;

private:
    struct ChildEntry {
        KSPropertyNode_ptr node;
        bool listening = false;
        int line = 0;
    };

    void rebuild(bool keepScroll);
    void releaseEntries();
    void setLine(int line, const std::string& text);
    void clicked();
    static void handleSelect(puObject* listBox);

    KSPropertyNode_ptr _current;
    KSPropertyNode_ptr _return;
    std::vector<char*> _entries{nullptr};
    bool _navigation = false;
    bool _verbose = false;
    std::vector<ChildEntry> _children;
    std::string _returnPath;
};

} // namespace gui_widgets
