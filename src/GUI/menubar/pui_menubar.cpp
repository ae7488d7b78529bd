/*
 * Builds the PUI menu bar from its description and keeps the widgets in step with the property
 * tree. A build first hands the texts and callbacks to PUI and copies the bindings, then walks the
 * finished widgets to tie them to the paths of their nodes. A click comes back through entryChosen
 * to runEntry, and a change of `enabled` through a listener to applyEnabled; both find the bar
 * through the GUI subsystem. The maps from paths and widgets belong to one build, and tearDown
 * empties them before the next.
 */
#include "src/GUI/menubar/pui_menubar.hpp"

#include "src/GUI/new_gui.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/crash_report.hpp"
#include "src/Main/globals.hpp"
#include "src/Viewer/pui_camera.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/misc/strutils.hpp"
#include "keelson/props/props_io.hpp"
#include "keelson/props/props_listener.hpp"

#include <plib/pu.h>

#include <array>

namespace {

// A PUI callback gets only the widget, so the bar is looked up afresh for each event. The result
// is null when there is no global state, the "gui" subsystem is no NewGUI, or its bar is not the
// PUI one; the callers then do nothing.
AVPUIMenuBar* currentBar()
{
    NewGUI* gui = theGlobalState ? dynamic_cast<NewGUI*>(theGlobalState->getSubsystem("gui")) : nullptr;
    return gui ? dynamic_cast<AVPUIMenuBar*>(gui->getMenuBar()) : nullptr;
}

void entryChosen(puObject* widget)
{
    if (AVPUIMenuBar* bar = currentBar())
        bar->runEntry(widget);
}

/// Follows one `enabled` node for the build that made it.
class EnabledListener : public KSPropertyChangeListener
{
public:
    void valueChanged(KSPropertyNode* node) override
    {
        // The listener sits on the `enabled` node itself, while the bar files its widgets under
        // the path of the menu or item, hence the parent.
        if (AVPUIMenuBar* bar = currentBar())
            bar->applyEnabled(node->getParent(), node->getBoolValue());
    }
};

/// Writes where the widget shows in the window: `x`, `y` (from the top left), `width` and
/// `height` in window pixels.
void publishGeometry(KSPropertyNode* at, puObject* widget)
{
    int x = 0, y = 0, w = 0, h = 0;
    widget->getAbsolutePosition(&x, &y);
    widget->getSize(&w, &h);
    const double ratio = aerovane::puiPixelRatio();
    at->setIntValue("x", int(x * ratio));
    // PUI measures y upwards from the bottom of the window to the widget's lower edge. In a window
    // 600 high, a widget at y = 560 with height 20 gives 600 - 560 - 20 = 20 from the top, or 40
    // window pixels at a ratio of 2.
    at->setIntValue("y", int((puGetWindowHeight() - y - h) * ratio));
    at->setIntValue("width", int(w * ratio));
    at->setIntValue("height", int(h * ratio));
}

std::string menuTitle(const KSPropertyNode* menu)
{
    return keelson::strutils::utf8ToLatin1(AVMenuBar::getLocalizedLabel(menu));
}

} // namespace

AVPUIMenuBar::AVPUIMenuBar() = default;

AVPUIMenuBar::~AVPUIMenuBar()
{
    tearDown();
    _objects.clear();
}

std::string AVPUIMenuBar::displayText(const KSPropertyNode* item)
{
    std::string text = keelson::strutils::utf8ToLatin1(getLocalizedLabel(item));
    // Only the label goes through the Latin-1 conversion; the key is appended as it stands. A
    // label "Quit" with the key "Esc" ends in "<Esc>".
    if (item->hasValue("key"))
        text += std::string("           <") + item->getStringValue("key") + ">";
    return text;
}

void AVPUIMenuBar::init()
{
    const bool wasVisible = _visible;
    tearDown();
    build(avGetNode("/sim/menubar/default", true));
    KS_LOG(KS_GENERAL, KS_INFO, "Initializing old dialog commands:");
    // build shows the widget by _visible alone. This second step brings in _overlapHide: with both
    // flags true, build reveals the bar and show hides it again.
    if (wasVisible)
        show();
}

void AVPUIMenuBar::setWidgetShown(bool shown)
{
    // Without a widget the callers still store their flags, and the next init applies them. This
    // lets the visibility be set before the first build.
    if (!_bar)
        return;
    if (shown)
        _bar->reveal();
    else
        _bar->hide();
}

void AVPUIMenuBar::show()
{
    _visible = true;
    setWidgetShown(!_overlapHide);
}

void AVPUIMenuBar::hide()
{
    _visible = false;
    setWidgetShown(false);
}

void AVPUIMenuBar::setOverlapHide(bool hide)
{
    _overlapHide = hide;
    setWidgetShown(_visible && !hide);
}

void AVPUIMenuBar::build(KSPropertyNode* description)
{
    tearDown();
    _bar = new puMenuBar();
    for (const KSPropertyNode_ptr& menu : description->getChildren("menu"))
        addMenu(menu.get());
    // A PUI group takes in the widgets created after it until it is closed, so this comes after
    // the last submenu.
    _bar->close();
    linkWidgets(description);
    setWidgetShown(_visible);
}

void AVPUIMenuBar::addMenu(KSPropertyNode* menu)
{
    // _texts is a list because its strings do not move as it grows; in a vector, a reallocation
    // could leave the char pointers already handed to PUI dangling.
    _texts.push_back(menuTitle(menu));
    const char* title = _texts.back().c_str();
    const PropertyList items = menu->getChildren("item");
    const size_t n = items.size();
    // The extra slot stays null and ends the list for PUI. With three items, item 0 goes to slot
    // 2, item 2 to slot 0, and slot 3 is the end mark; a menu without items passes the end mark
    // alone.
    std::vector<char*> texts(n + 1, nullptr);
    std::vector<void (*)(puObject*)> callbacks(n + 1, nullptr);
    KSPropertyNode* copies = avGetNode("/sim/bindings/menu", true);
    for (size_t j = 0; j < n; ++j) {
        KSPropertyNode* item = items[j].get();
        // PUI takes the entries last first and shows them top to bottom.
        _texts.push_back(displayText(item));
        texts[n - 1 - j] = _texts.back().data();
        callbacks[n - 1 - j] = entryChosen;
        auto list = std::make_shared<KSBindingList>();
        for (const KSPropertyNode_ptr& binding : item->getChildren("binding")) {
            int k = 0;
            // Finds the first free index, so copies already filed are not overwritten: with
            // binding[0] and binding[1] present, the new copy becomes binding[2].
            while (copies->getChild("binding", k))
                ++k;
            KSPropertyNode* copy = copies->getChild("binding", k, true);
            copyProperties(binding.get(), copy);
            _bindingCopies.push_back(copy);
            list->push_back(new KSBinding(copy, theGlobalState->getPropRoot()));
        }
        _bindings[item->getPath()] = std::move(list);
    }
    _bar->add_submenu(title, texts.data(), callbacks.data());
    // Moving the vector keeps its buffer, so the array address just given to PUI stays valid until
    // tearDown.
    _textArrays.push_back(std::move(texts));
    _callbackArrays.push_back(std::move(callbacks));
}

void AVPUIMenuBar::linkWidgets(KSPropertyNode* description)
{
    // Where the titles and entries lie, for scripts and tools that point at them (the
    // build's own layout, so no one works it out again with other fonts).
    KSPropertyNode* layout = avGetNode("/sim/menubar/layout", true);
    // Empties the old layout first, or menus and items that have left the description would keep
    // their former places here.
    layout->removeAllChildren();
    const PropertyList menus = description->getChildren("menu");
    size_t count = 0;
    for (puObject* title = _bar->getFirstChild(); title; title = title->getNextObject()) {
        // The bar's children are both the title buttons and their pop-up menus. Only the titles
        // are one-shot buttons, so the pop-ups are passed over and `count` follows the menu nodes.
        if (!(title->getType() & PUCLASS_ONESHOT))
            continue;
        if (count >= menus.size()) {
            KS_LOG(KS_GENERAL, KS_WARN, "'menu' object without node: " << description->getPath() << "/menu[" << count << "]");
            return;
        }
        KSPropertyNode* menu = menus[count].get();
        _objects[menu->getPath()] = title;
        KSPropertyNode* menuLayout = layout->getChild("menu", int(count), true);
        _layout.emplace_back(menuLayout, title);
        watchEnabled(menu);
        // PUI keeps a title's pop-up in the title's user data.
        if (auto* popup = static_cast<puObject*>(title->getUserData())) {
            const PropertyList items = menu->getChildren("item");
            std::vector<puObject*> entries;
            for (puObject* w = static_cast<puGroup*>(popup)->getFirstChild(); w; w = w->getNextObject())
                entries.push_back(w);
            const size_t m = entries.size();
            for (size_t i = 0; i < m; ++i) {
                if (i >= items.size()) {
                    KS_LOG(KS_GENERAL, KS_WARN, "'item' object without node: " << menu->getPath() << "/item[" << i << "]");
                    break;
                }
                // Undoes the reversal made in addMenu: of three entries, widget 0 shows item 2 and
                // widget 2 shows item 0.
                KSPropertyNode* item = items[m - 1 - i].get();
                _objects[item->getPath()] = entries[i];
                _entryPaths[entries[i]] = item->getPath();
                _layout.emplace_back(menuLayout->getChild("item", int(m - 1 - i), true), entries[i]);
                watchEnabled(item);
            }
        }
        ++count;
    }
}

void AVPUIMenuBar::watchEnabled(KSPropertyNode* node)
{
    if (!node->hasValue("enabled"))
        node->setBoolValue("enabled", true);
    // A listener hears only of later changes, so the present state is applied by hand. The node
    // must already be in _objects, which is why linkWidgets files the widget before it calls this.
    applyEnabled(node, node->getBoolValue("enabled"));
    auto listener = std::make_unique<EnabledListener>();
    node->getChild("enabled")->addChangeListener(listener.get());
    _listeners.push_back(std::move(listener));
}

bool AVPUIMenuBar::applyEnabled(KSPropertyNode* node, bool enabled)
{
    const std::string path = node ? node->getPath() : std::string();
    auto found = _objects.find(path);
    if (found == _objects.end()) {
        KS_LOG(KS_GENERAL, KS_ALERT, "Trying to enable/disable non-existent menu item for node `" << path << "'");
        return false;
    }
    if (enabled)
        found->second->activate();
    else
        found->second->greyOut();
    return true;
}

void AVPUIMenuBar::publishLayout()
{
    if (!_bar)
        return;
    // PUI places the bar at the top of the window when it draws it: written again whenever
    // the bar or the window moved.
    int x = 0, y = 0;
    _bar->getAbsolutePosition(&x, &y);
    const std::array<int, 3> where = {x, y, puGetWindowHeight()};
    if (where == _publishedAt)
        return;
    // Stored before writing, so calls in later frames return early until the position or the
    // window height differs.
    _publishedAt = where;
    for (const auto& [node, widget] : _layout)
        publishGeometry(node.get(), widget);
}

puObject* AVPUIMenuBar::widgetOf(const KSPropertyNode* node) const
{
    auto found = _objects.find(node ? node->getPath() : std::string());
    return found == _objects.end() ? nullptr : found->second;
}

void AVPUIMenuBar::runEntry(puObject* widget)
{
    // Goes from widget to item path to bindings. An unknown widget still leaves its breadcrumb but
    // fires nothing.
    std::shared_ptr<KSBindingList> list;
    if (auto path = _entryPaths.find(widget); path != _entryPaths.end())
        if (auto found = _bindings.find(path->second); found != _bindings.end())
            list = found->second;
    const char* legend = widget ? widget->getLegend() : nullptr;
    addCrashReportBreadcrumb(std::string("fire menu item:") + (legend ? legend : "<unknown>"), "info");
    if (!list)
        return;
    // Held here: a binding may rebuild the bar, which drops the bar's own reference.
    for (const KSBinding_ptr& binding : *list)
        binding->fire();
}

void AVPUIMenuBar::tearDown()
{
    if (!_bar)
        return;
    // hide clears _visible, which has to outlast the teardown because build reads it to set up the
    // new widget. Hiding matters since PUI deletes the bar only at its next display.
    const bool visible = _visible;
    hide();
    _visible = visible;
    puDeleteObject(_bar);
    _bar = nullptr;
    KS_LOG(KS_GENERAL, KS_BULK, "Deleting char arrays");
    _texts.clear();
    _textArrays.clear();
    KS_LOG(KS_GENERAL, KS_BULK, "Deleting callback arrays");
    _callbackArrays.clear();
    KS_LOG(KS_GENERAL, KS_BULK, "Deleting bindings");
    _bindings.clear();
    _entryPaths.clear();
    _objects.clear();
    _layout.clear();
    // No window has a height of -1, so the next publishLayout writes the new widgets even if the
    // new bar lies exactly where the old one did.
    _publishedAt = {-1, -1, -1};
    _listeners.clear();
    if (KSPropertyNode* copies = avGetNode("/sim/bindings/menu", false))
        for (const KSPropertyNode_ptr& copy : _bindingCopies)
            copies->removeChild(copy.get());
    _bindingCopies.clear();
    KS_LOG(KS_GENERAL, KS_BULK, "Done.");
}
