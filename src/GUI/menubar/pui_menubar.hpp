#pragma once
// The menu bar PUI draws across the top of the window, built from "/sim/menubar/default":
// one title per `menu`, one pop-up entry per `item`, each entry running its own bindings when
// chosen, titles and entries greyed out while their `enabled` is false.
//
// Each build files the bindings per entry (two entries with one text stay apart), copies them
// under "/sim/bindings/menu" and listens to the `enabled` nodes; the next build removes the
// copies and the listeners of the build before. A running entry holds its bindings, so a
// binding that rebuilds the bar leaves the rest of the entry's bindings valid.
//
// Each build also writes where its titles and entries lie in the window (pixels from the top
// left) under "/sim/menubar/layout/menu[i]" and its "item[j]" (`x`, `y`, `width`, `height`),
// in the order of the description's menus and items.
//
// Threads: main thread only (PUI callbacks, property listeners and the GUI manager).

#include "src/GUI/menubar/menubar.hpp"

#include "keelson/props/props.hpp"
#include "keelson/structure/binding.hpp"

#include <array>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

class puMenuBar;
class puObject;
class KSPropertyChangeListener;

class AVPUIMenuBar : public AVMenuBar
{
public:
    AVPUIMenuBar();
    ~AVPUIMenuBar() override;

    void init() override;
    void show() override;
    void hide() override;
    bool isVisible() const override { return _visible; }
    void setOverlapHide(bool hide) override;
    bool getOverlapHide() const override { return _overlapHide; }

    /// Fires the bindings of the chosen entry.
    virtual void runEntry(puObject* widget);
    /// Greys the widget of a menu or item node out or activates it; false (with an alert) for
    /// a node that is not in the bar.
    bool applyEnabled(KSPropertyNode* node, bool enabled);

    puMenuBar* widget() const { return _bar; }
    /// Writes the titles' and entries' places under "/sim/menubar/layout" when the bar or
    /// the window moved since the last call (the GUI manager calls it every frame).
    void publishLayout();
    /// The widget that shows a menu or item node, or null.
    puObject* widgetOf(const KSPropertyNode* node) const;

    /// An entry's text: its label in PUI's 8-bit characters, and its key.
    static std::string displayText(const KSPropertyNode* item);

private:
    void build(KSPropertyNode* description);
    void addMenu(KSPropertyNode* menu);
    void linkWidgets(KSPropertyNode* description);
    void watchEnabled(KSPropertyNode* node);
    void tearDown();
    void setWidgetShown(bool shown);

    bool _visible = false;
    bool _overlapHide = false;
    puMenuBar* _bar = nullptr;
    /// Per item path: the entry's bindings, shared with a running entry.
    std::map<std::string, std::shared_ptr<KSBindingList>> _bindings;
    std::list<std::string> _texts;
    std::vector<std::vector<char*>> _textArrays;
    std::vector<std::vector<void (*)(puObject*)>> _callbackArrays;
    std::map<std::string, puObject*> _objects;
    std::map<const puObject*, std::string> _entryPaths;
    std::vector<KSPropertyNode_ptr> _bindingCopies;
    std::vector<std::pair<KSPropertyNode_ptr, puObject*>> _layout;
    std::array<int, 3> _publishedAt = {-1, -1, -1};
    std::vector<std::unique_ptr<KSPropertyChangeListener>> _listeners;
};
