/*
 * Supplies the display text of menus and items to a bar of either kind, and fills in the
 * description for the bar that draws nothing. The text lookup is static and asks for the current
 * locale at each call, so a changed language shows once the texts are fetched again.
 */
#include "src/GUI/menubar/menubar.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"
#include "src/Main/locale.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/props/props.hpp"

// The localisation loads the "menu" resource with its standard resources when a language is
// chosen, so there is nothing to load here.
AVMenuBar::AVMenuBar() = default;

std::string AVMenuBar::getLocalizedLabel(const KSPropertyNode* node)
{
    if (!node)
        return {};
    const KSPropertyNode* nameNode = node->getChild("name");
    const std::string name = nameNode ? nameNode->getStringValue() : std::string();
    if (nameNode) {
        AVLocale* locale = theGlobalState ? theGlobalState->getLocale() : nullptr;
        std::string translated = locale ? locale->getLocalizedString(name.c_str(), "menu") : std::string();
        // An empty translation counts as none: without global state, a locale or a translated
        // text, the search goes on to `label`.
        if (!translated.empty())
            return translated;
    }
    if (const KSPropertyNode* label = node->getChild("label"))
        return label->getStringValue();
    if (nameNode)
        return name;
    KS_LOG(KS_GUI, KS_ALERT, "AVMenuBar::getLocalizedLabel: No <name> defined for:" << node->getPath());
    return "<unnamed>";
}

void AVStateMenuBar::init()
{
    // Starts from zero so that a repeated init does not add to the earlier count.
    _menus = 0;
    KSPropertyNode* bar = avGetNode("/sim/menubar/default", true);
    for (const auto& menu : bar->getChildren("menu")) {
        ++_menus;
        if (!menu->hasValue("enabled"))
            menu->setBoolValue("enabled", true);
        for (const auto& item : menu->getChildren("item"))
            if (!item->hasValue("enabled"))
                item->setBoolValue("enabled", true);
    }
}
