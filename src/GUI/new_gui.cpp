/*
 * Runs the GUI: it owns the menu bar, the open dialogs, the colours and the index from dialog
 * names to their files. init scans the dialog folders into that index, and showDialog later reads
 * a description on first use, keeps it and builds the dialog from it. Until PUI has started, a bar
 * that only holds state stands in, and update swaps it for the drawn one. A change of style goes
 * through reset, which closes the dialogs, applies the style, rebuilds the bar and opens the
 * dialogs again by name.
 */
#include "src/GUI/new_gui.hpp"

#include "src/GUI/dialogs/pui_dialog.hpp"
#include "src/GUI/fonts/font_cache.hpp"
#include "src/GUI/menubar/pui_menubar.hpp"
#include "src/GUI/notices/message_popups.hpp"

#include "src/Addons/addon_manager.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"
#include "src/Navaids/navdatacache.hpp"
#include "src/Viewer/pui_camera.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/misc/dir.hpp"
#include "keelson/platform/filesystem.hpp"
#include "keelson/props/props_io.hpp"
#include "keelson/props/raw.hpp"

#include <plib/pu.h>

#include <algorithm>
#include <vector>

namespace {

struct DefaultColor {
    const char* name;
    float red, green, blue, alpha;
};

// setStyle loads these before the style's own colours, so each name listed here has a colour even
// when the style leaves it out.
constexpr DefaultColor kDefaultColors[] = {
    {"background", 0.8f, 0.8f, 0.9f, 0.85f}, {"foreground", 0, 0, 0, 1}, {"highlight", 0.7f, 0.7f, 0.7f, 1},
    {"label", 0, 0, 0, 1},                   {"legend", 0, 0, 0, 1},     {"misc", 0, 0, 0, 1},
    {"inputfield", 0.8f, 0.7f, 0.7f, 1},
};

float clampUnit(float v) { return std::clamp(v, 0.0f, 1.0f); }

// Reads a description file; null (with the message) when it is no property list.
KSPropertyNode_ptr readDescription(const KSPath& file)
{
    KSPropertyNode_ptr tree(new KSPropertyNode);
    try {
        readProperties(file, tree.get());
    } catch (const ks_throwable&) {
        KS_LOG(KS_INPUT, KS_ALERT, "Error parsing dialog " << file);
        return {};
    }
    return tree;
}

bool puiCameraStarted() { return aerovane::puiStarted(); }

// Holds the replaceable test for PUI's readiness. As a local static it is set up on first use,
// whatever the order in which other statics are initialised.
std::function<bool()>& puiReadyAnswer()
{
    static std::function<bool()> answer = puiCameraStarted;
    return answer;
}

} // namespace

void NewGUI::setPuiReady(std::function<bool()> ready)
{
    // An empty function brings back the built-in test instead of leaving nothing to call.
    puiReadyAnswer() = ready ? std::move(ready) : std::function<bool()>(puiCameraStarted);
}

bool NewGUI::puiReady() { return puiReadyAnswer() && puiReadyAnswer()(); }

NewGUI::NewGUI()
    : _makeDialog([](KSPropertyNode* description) -> std::unique_ptr<AVDialog> {
          // Asked at each creation and not once in the constructor, so dialogs opened after PUI
          // has started get real widgets although the GUI object is older.
          if (puiReady())
              return std::make_unique<AVPUIDialog>(description);
          return std::make_unique<AVDialogRecord>(description);
      })
{
}

NewGUI::~NewGUI() = default;

void NewGUI::init()
{
    // The bar comes before the ties because the setters drop a value when there is no bar to take
    // it.
    makeMenuBar();
    tieMenuBarProperty("/sim/menubar/visibility", &NewGUI::getMenuBarVisible, &NewGUI::setMenuBarVisible);
    tieMenuBarProperty("/sim/menubar/overlap-hide", &NewGUI::getOverlapHide, &NewGUI::setOverlapHide);
    // PUI widgets take the default fonts and colours when they are created, so the style has to be
    // set before the bar is built at the end of init.
    setStyle();

    // A later scan replaces an earlier file of the same dialog name: an aircraft's dialog
    // overrides the one from the data root, and an add-on's overrides both.
    scanDialogFolder(theGlobalState->getDataRoot() / "gui/dialogs");
    const KSPath aircraftDialogs = KSPath(avGetString("/sim/aircraft-dir", "")) / "gui/dialogs";
    if (aircraftDialogs.exists())
        scanDialogFolder(aircraftDialogs);
    if (const auto& addons = aerovane::addons::AddonManager::instance()) {
        for (const aerovane::addons::AddonRef& addon : addons->registeredAddons()) {
            const KSPath folder = addon->getBasePath() / "gui/dialogs";
            if (folder.exists())
                scanDialogFolder(folder);
        }
    }

    avGetNode("/sim/menubar", true)->setAttribute(KSPropertyNode::PRESERVE, true);
    _menuBar->init();
}

void NewGUI::postinit()
{
    // After every subsystem's start: a script that registered its own notices keeps them.
    avRegisterMessageCommands();
}

void NewGUI::reinit()
{
    reset(true);
    // Raised after the reset, so whoever reacts to the signal finds the new bar and the reopened
    // dialogs.
    avSetBool("/sim/signals/reinit-gui", true);
}

void NewGUI::shutdown()
{
    // This pointer does not own its dialog, so it is cleared before the map destroys the dialogs.
    _activeDialog = nullptr;
    _openDialogs.clear();
    // The ties hold this object's address, so they have to go before it does.
    avUntie("/sim/menubar/visibility");
    avUntie("/sim/menubar/overlap-hide");
    _menuBar.reset();
    _descriptions.clear();
    // PUI deletes the widgets handed to puDeleteObject at its next display; this plib has no
    // separate flush.
}

void NewGUI::update(double)
{
    // Comes first so that a bar swapped in during this frame also has its layout published in it.
    upgradeMenuBar();
    if (auto* bar = dynamic_cast<AVPUIMenuBar*>(_menuBar.get()))
        bar->publishLayout();
    for (auto& [name, dialog] : _openDialogs)
        dialog->update();
}

void NewGUI::makeMenuBar()
{
    // An existing bar is kept, so a reset rebuilds its contents through init but does not replace
    // the object.
    if (_menuBar)
        return;
    if (puiReady())
        _menuBar = std::make_unique<AVPUIMenuBar>();
    else
        _menuBar = std::make_unique<AVStateMenuBar>();
}

// Swaps the state-only bar for the PUI bar as soon as PUI is ready; once that is done, the type
// test makes further calls return at once.
void NewGUI::upgradeMenuBar()
{
    if (!_menuBar || !dynamic_cast<AVStateMenuBar*>(_menuBar.get()) || !puiReady())
        return;
    // Both settings are read before the assignment below destroys the old bar. The new one starts
    // out invisible and has no widget yet, so setOverlapHide and show merely store the flags, and
    // init then applies them to what it builds.
    const bool visible = _menuBar->isVisible();
    const bool overlapHide = _menuBar->getOverlapHide();
    _menuBar = std::make_unique<AVPUIMenuBar>();
    _menuBar->setOverlapHide(overlapHide);
    if (visible)
        _menuBar->show();
    _menuBar->init();
}

void NewGUI::tieMenuBarProperty(const char* path, bool (NewGUI::*getter)() const, void (NewGUI::*setter)(bool))
{
    KSPropertyNode* node = avGetNode(path, true);
    // Reads of the property now call the getter and writes call the setter, so the bar's flag is
    // the only copy of the value.
    if (!node->tie(KSRawValueMethods<NewGUI, bool>(*this, getter, setter), true))
        KS_LOG(KS_GENERAL, KS_DEV_WARN, "Failed to tie property " << path << " to object methods");
}

namespace {

/// The dialog files of a folder (files whose names end in ".xml", not hidden), with their
/// modification times, in name order.
std::vector<std::pair<KSPath, int64_t>> listDialogFiles(const KSPath& folder)
{
    std::vector<keelson::platform::DirectoryEntry> entries;
    if (const int error = keelson::platform::listDirectory(folder.utf8Str(), "*.xml", entries)) {
        KS_LOG(KS_INPUT, KS_WARN, "cannot list dialog folder " << folder << ": error " << error);
        return {};
    }
    // Gives a fixed winner among files that carry the same dialog name: if a.xml and b.xml both
    // name "map", the scan takes b.xml because it comes later.
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    std::vector<std::pair<KSPath, int64_t>> files;
    for (const auto& e : entries)
        if (!e.isDirectory && !e.isSpecial && !e.isHidden)
            files.emplace_back(folder / e.name, e.modificationTime);
    return files;
}

} // namespace

// Adds the folder's dialogs to _dialogFiles. With the cache at hand, only new or changed files are
// parsed, since the names of the others were stored by an earlier scan.
void NewGUI::scanDialogFolder(const KSPath& folder)
{
    keelson::Dir dir(folder);
    if (!dir.exists()) {
        KS_LOG(KS_INPUT, KS_INFO, "directory does not exist: " << folder);
        return;
    }
    NavDataCache* cache = NavDataCache::instance();
    if (!cache) {
        // Without the cache every file is read (the names cannot be remembered).
        for (const KSPath& file : dir.children(keelson::Dir::FilterFiles, ".xml")) {
            KSPropertyNode_ptr tree = readDescription(file);
            if (!tree)
                continue;
            if (!tree->getChild("name")) {
                KS_LOG(KS_INPUT, KS_WARN, "dialog " << file << " has no name; skipping.");
                continue;
            }
            _dialogFiles[tree->getStringValue("name")] = file;
        }
        return;
    }
    // Gathers the writes of the whole folder into one commit instead of one for each file.
    NavDataCache::Transaction transaction(cache);
    for (const auto& [file, modificationTime] : listDialogFiles(folder)) {
        const std::string key = file.utf8Str();
        // The listing's time is the file's, so an unchanged file is not looked at again
        // before its name comes from the cache.
        bool modified = true;
        try {
            modified = cache->cachedStampDiffers(file, modificationTime);
        } catch (const ks_throwable&) {
            continue; // gone since the listing
        }
        if (!modified) {
            // The path is the cache key and the stored string is the dialog's name, so the file is
            // not opened at all.
            _dialogFiles[cache->readStringProperty(key)] = file;
            continue;
        }
        KSPropertyNode_ptr tree = readDescription(file);
        if (!tree)
            continue;
        // A file without a name is never stamped on this path, so it is read again, with the
        // warning, at the next scan.
        if (!tree->getChild("name")) {
            KS_LOG(KS_INPUT, KS_WARN, "dialog " << file << " has no name; skipping.");
            continue;
        }
        const std::string name = tree->getStringValue("name");
        _dialogFiles[name] = file;
        // With a read-only cache the name is still registered above; the file is just parsed again
        // next time. Stamp and name are stored together because a matching stamp makes the next
        // scan rely on the stored name.
        if (!cache->isReadOnly()) {
            cache->stampCacheFile(file);
            cache->writeStringProperty(key, name);
        }
    }
    // A failed commit costs only the stored names; the entries already made in _dialogFiles remain
    // usable.
    try {
        transaction.commit();
    } catch (const ks_throwable& e) {
        KS_LOG(KS_INPUT, KS_ALERT, "dialog names of " << folder << " not stored: " << e.getFormattedMessage());
    }
}

KSPropertyNode_ptr NewGUI::getDialogProperties(const std::string& name)
{
    auto file = _dialogFiles.find(name);
    if (file == _dialogFiles.end()) {
        KS_LOG(KS_GENERAL, KS_ALERT, "Dialog " << name << " not defined");
        return {};
    }
    // Callers share one tree per name, so a change made to it is still there when the dialog is
    // next opened, until a full reload or shutdown. A failed read is not remembered, and the next
    // call tries the file again.
    if (auto known = _descriptions.find(name); known != _descriptions.end())
        return known->second;
    KSPropertyNode_ptr tree = readDescription(file->second);
    if (tree)
        _descriptions[name] = tree;
    return tree;
}

void NewGUI::newDialog(KSPropertyNode* description)
{
    if (!description || !description->getChild("name")) {
        KS_LOG(KS_GENERAL, KS_ALERT, "New dialog has no <name> property");
        return;
    }
    const std::string name = description->getStringValue("name");
    // While a dialog of this name is open, the new description is silently ignored; close the
    // dialog first to replace it.
    if (_openDialogs.count(name))
        return;
    _descriptions[name] = description;
    // Makes the name count as defined in showDialog and getDialogProperties. The path is not read,
    // because the description stored above is found first.
    _dialogFiles[name] = KSPath();
}

bool NewGUI::showDialog(const std::string& name)
{
    // A name has at most one open dialog; asking again raises it and counts as success.
    if (auto open = _openDialogs.find(name); open != _openDialogs.end()) {
        open->second->bringToFront();
        return true;
    }
    if (!_dialogFiles.count(name)) {
        KS_LOG(KS_GENERAL, KS_ALERT, "Dialog " << name << " not defined");
        return false;
    }
    KSPropertyNode_ptr description = getDialogProperties(name);
    if (!description)
        return false; // unreadable: nothing to build from
    std::unique_ptr<AVDialog> dialog = _makeDialog(description.get());
    if (!dialog)
        return false;
    _openDialogs[name] = std::move(dialog);
    avSetString("/sim/gui/dialogs/current-dialog", name);
    return true;
}

bool NewGUI::closeDialog(const std::string& name)
{
    auto open = _openDialogs.find(name);
    if (open == _openDialogs.end())
        return false;
    // The erase below destroys the dialog, so the pointer must not outlive it.
    if (open->second.get() == _activeDialog)
        _activeDialog = nullptr;
    _openDialogs.erase(open);
    return true;
}

bool NewGUI::closeActiveDialog()
{
    if (!_activeDialog)
        return false;
    // The map is keyed by name, so the active dialog is searched for by its address.
    for (auto it = _openDialogs.begin(); it != _openDialogs.end(); ++it) {
        if (it->second.get() == _activeDialog) {
            _openDialogs.erase(it);
            break;
        }
    }
    _activeDialog = nullptr;
    // Names the first dialog left in the map, which need not be the one used before. _activeDialog
    // itself stays null until setActiveDialog is called.
    if (!_openDialogs.empty())
        avSetString("/sim/gui/dialogs/current-dialog", _openDialogs.begin()->second->getName());
    return true;
}

AVDialog* NewGUI::getDialog(const std::string& name)
{
    auto open = _openDialogs.find(name);
    if (open != _openDialogs.end())
        return open->second.get();
    KS_LOG(KS_GENERAL, KS_DEBUG, "dialog '" << name << "' missing");
    return nullptr;
}

void NewGUI::setActiveDialog(AVDialog* dialog)
{
    if (dialog)
        avSetString("/sim/gui/dialogs/current-dialog", dialog->getName());
    // Null clears the active dialog but leaves the property as it was.
    _activeDialog = dialog;
}

// The colour belongs to _colors and dies at the next setStyle, so callers should fetch it again
// and not keep the pointer. An unknown name gives null.
AVGuiColor* NewGUI::getColor(const std::string& name)
{
    auto found = _colors.find(name);
    return found == _colors.end() ? nullptr : found->second.get();
}

bool NewGUI::getMenuBarVisible() const { return _menuBar && _menuBar->isVisible(); }

void NewGUI::setMenuBarVisible(bool visible)
{
    if (!_menuBar)
        return;
    if (visible)
        _menuBar->show();
    else
        _menuBar->hide();
}

bool NewGUI::getOverlapHide() const { return _menuBar && _menuBar->getOverlapHide(); }

void NewGUI::setOverlapHide(bool hide)
{
    if (_menuBar)
        _menuBar->setOverlapHide(hide);
}

void NewGUI::setStyle()
{
    _colors.clear();
    for (const DefaultColor& c : kDefaultColors)
        _colors[c.name] = std::make_unique<AVGuiColor>(c.red, c.green, c.blue, c.alpha);

    const int index = avGetInt("/sim/gui/current-style", 0);
    KSPropertyNode* gui = avGetNode("/sim/gui", true);
    // A negative index or a missing style falls back to style 0, which is created if absent: with
    // styles 0 and 1, an index of 3 selects style 0.
    KSPropertyNode* style = index >= 0 ? gui->getChild("style", index) : nullptr;
    if (!style)
        style = gui->getChild("style", 0, true);

    KSPropertyNode* selected = avGetNode("/sim/gui/selected-style", true);
    // Cleared first, so nothing of the previous style remains beside the copy.
    selected->removeAllChildren();
    copyProperties(style, selected);

    setupFont(style->getNode("fonts/gui", true));

    KSPropertyNode* colors = style->getNode("colors", true);
    for (int i = 0; i < colors->nChildren(); ++i) {
        const KSPropertyNode* child = colors->getChild(i);
        // Each colour of the style starts from a fresh AVGuiColor and replaces the default of that
        // name whole; parts it leaves out are not taken from kDefaultColors.
        auto color = std::make_unique<AVGuiColor>();
        color->merge(child);
        _colors[child->getNameString()] = std::move(color);
    }

    // The default table contains "background", so this entry is never null.
    const AVGuiColor& bg = *_colors["background"];
    // Alpha outside 0 to 1 becomes opaque, whereas the other channels are clamped: -0.5 gives an
    // alpha of 1 but a red of 0.
    const float alpha = bg.alpha() < 0.0f || bg.alpha() > 1.0f ? 1.0f : bg.alpha();
    puSetDefaultColourScheme(clampUnit(bg.red()), clampUnit(bg.green()), clampUnit(bg.blue()), alpha);
}

void NewGUI::setupFont(KSPropertyNode* fontNode)
{
    _styleFont = AVFontCache::instance()->getFont(fontNode);
    puSetDefaultFonts(*_styleFont, *_styleFont);
}

void NewGUI::reset(bool reload)
{
    // The names are copied because closeDialog erases from the map this loop walks. They also
    // serve to reopen the dialogs, whose widgets must be made anew to pick up the new style.
    std::vector<std::string> names;
    for (const auto& [name, dialog] : _openDialogs)
        names.push_back(name);
    for (const std::string& name : names)
        closeDialog(name);
    setStyle();
    unbind();
    if (reload) {
        // A full reload forgets the parsed descriptions as well as the index, including those
        // given to newDialog, and init scans the folders again. Without reload both are kept and
        // only the bar is rebuilt.
        _descriptions.clear();
        _dialogFiles.clear();
        init();
    } else {
        makeMenuBar();
        _menuBar->init();
    }
    bind();
    for (const std::string& name : names)
        showDialog(name);
}

void NewGUI::redraw() { reset(false); }
