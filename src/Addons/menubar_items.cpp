// The menus an add-on adds to the menu bar: its "addon-menubar-items.xml" read into menu
// nodes, and those nodes copied after the simulator's own menus.

#include "src/Addons/addon.hpp"
#include "src/Addons/errors.hpp"
#include "src/Main/av_props.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/props/props_io.hpp"

namespace aerovane::addons {

// Checks the header in a fixed order, /meta, then file-type, then format-version, so the first
// thing wrong is the one reported. The nodes returned are shared pointers and outlive the local
// root.
std::vector<KSPropertyNode_ptr> Addon::readMenubarItems(const KSPath& file)
{
    using errors::error_loading_menubar_items_file;
    const std::string name = file.utf8Str();
    const std::string where = "add-on menu bar items file '" + name + "'";
    KSPropertyNode_ptr root(new KSPropertyNode);
    try {
        readProperties(file, root.get());
    } catch (const ks_exception& e) {
        // Rethrown as the menu bar error, with the reader's own message kept at the end.
        throw error_loading_menubar_items_file("unable to load add-on menu bar items from file '" + name + "': " + e.getFormattedMessage());
    }
    const KSPropertyNode* meta = root->getChild("meta");
    if (!meta)
        throw error_loading_menubar_items_file("no /meta node found in " + where);
    const KSPropertyNode* type = meta->getChild("file-type");
    if (!type)
        throw error_loading_menubar_items_file("no /meta/file-type node found in " + where);
    const std::string typeText = type->getStringValue();
    // An exact comparison: blanks around the text or other capitals are refused.
    if (typeText != "Aerovane add-on menu bar items")
        throw error_loading_menubar_items_file("Invalid /meta/file-type value for " + where + ": '" + typeText +
                                               "' (expected 'Aerovane add-on menu bar items')");
    const KSPropertyNode* version = meta->getChild("format-version");
    if (!version)
        throw error_loading_menubar_items_file("no /meta/format-version node found in " + where);
    const int formatVersion = version->getIntValue();
    if (formatVersion != 1)
        throw error_loading_menubar_items_file("unknown format version in " + where + ": " + std::to_string(formatVersion));
    KS_LOG(KS_GENERAL, KS_DEBUG, "Loaded add-on menu bar items from '" << name << "'");
    const KSPropertyNode* items = root->getChild("menubar-items");
    // A file without menubar-items is accepted and gives an empty list, as does one whose list
    // holds no menu.
    return items ? items->getChildren("menu") : std::vector<KSPropertyNode_ptr>{};
}

// Each call adds another set of menus, since addChild is called once per stored node and nothing
// looks for earlier copies.
void Addon::addToMenubar() const
{
    KSPropertyNode* bar = avGetNode("/sim/menubar/default", true);
    // The loop runs over a copy of the pointer list, so a change to _menubarNodes while properties
    // are being copied cannot disturb it.
    for (const KSPropertyNode_ptr& menu : std::vector<KSPropertyNode_ptr>(_menubarNodes))
        copyProperties(menu.get(), bar->addChild("menu"));
}

} // namespace aerovane::addons
