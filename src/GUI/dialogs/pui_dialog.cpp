/*
 * Builds the PUI widgets of a dialog from its description, keeps them in step with the property
 * tree and runs their bindings. The constructor runs the open script before build, so the script
 * can still change the description; build then has place write the geometry into the nodes,
 * makeWidget create widgets from it recursively, and restoreGeometry put the root's own values
 * back. setupWidget hangs a GUIInfo on each widget it sets up, which holds the strings PUI points
 * at, the bindings and the key, and registers property links and conditions. update walks those
 * lists and lays out again when a condition has flipped something, and widgetActivated is the PUI
 * callback that fires the bindings.
 */
#include "src/GUI/dialogs/pui_dialog.hpp"
#include "src/GUI/dialogs/widget_types.hpp"

#include "src/GUI/dialogs/airport_list.hpp"
#include "src/GUI/dialogs/layout.hpp"
#include "src/GUI/dialogs/popup.hpp"
#include "src/GUI/dialogs/value_lists.hpp"
#include "src/GUI/fonts/font_cache.hpp"
#include "src/GUI/new_gui.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"
#include "src/Scripting/ember_sys.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/props/props_io.hpp"
#include "keelson/scene/tsync/tilepull.hpp"
#include "keelson/structure/command_mgr.hpp"

#include <plib/pu.h>
#include <plib/puAux.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Colour kinds: bit, PUI colour index, own attribute, style suffix.
struct ColourKind {
    // Tested against the kinds mask of setWidgetColors: where the bit is set, the widget's plain
    // `color` child paints this kind too.
    int bit;
    int index;
    const char* attribute;
    // Appended to the widget's style to look up a GUI colour, so a button's legend is found as
    // "button-legend".
    const char* word;
};
constexpr ColourKind kColourKinds[] = {
    {1, PUCOL_BACKGROUND, "color-background", "background"}, {2, PUCOL_FOREGROUND, "color-foreground", "foreground"},
    {4, PUCOL_HIGHLIGHT, "color-highlight", "highlight"},    {8, PUCOL_LABEL, "color-label", "label"},
    {16, PUCOL_LEGEND, "color-legend", "legend"},            {32, PUCOL_MISC, "color-misc", "misc"},
    {64, PUCOL_EDITFIELD, "color-editfield", "editfield"},
};
constexpr int kBackground = 1, kForeground = 2, kHighlight = 4, kLabel = 8, kEditField = 64;

// Container classes whose children are ours; composites (lists, combo boxes, large inputs,
// sliders, dialog boxes, menus) keep their parts' user data for themselves.
constexpr int kPlainGroupMask = 0x289FB;

// Null when the globals or the subsystem are absent, so callers test the result and a dialog can
// be built without a GUI manager.
NewGUI* guiManager()
{
    return theGlobalState ? dynamic_cast<NewGUI*>(theGlobalState->getSubsystem("gui")) : nullptr;
}

AVEmberSys* emberSystem()
{
    return theGlobalState ? dynamic_cast<AVEmberSys*>(theGlobalState->getSubsystem("ember")) : nullptr;
}

// Unlike the two lookups above, this one needs theGlobalState to exist.
KSPropertyNode* propRoot() { return theGlobalState->getPropRoot(); }

// A `font` node, or the node its `property` names.
KSPropertyNode* resolveFontNode(KSPropertyNode* fontNode)
{
    if (!fontNode)
        return nullptr;
    // The path is looked up without being created; if it names nothing, the result is null and
    // fontOf hands that on.
    if (const KSPropertyNode* path = fontNode->getChild("property"))
        return propRoot()->getNode(path->getStringValue(), false);
    return fontNode;
}

bool isAcceptingInput(puObject* widget)
{
    auto* input = dynamic_cast<puInputBase*>(widget);
    return input && input->isAcceptingInput();
}

// Only the upper end is clamped. Negative components mean "unset" and are kept out by rgbSet
// before applyColour is called.
float unitComponent(float v) { return std::min(v, 1.0f); }

void applyColour(puObject* widget, int index, const AVGuiColor& c)
{
    // A negative alpha counts as not given and becomes opaque. A negative index selects the whole
    // colour scheme, from which PUI derives all its colours, and any other index sets that single
    // colour.
    const float alpha = c.alpha() < 0.0f ? 1.0f : unitComponent(c.alpha());
    if (index < 0)
        widget->setColourScheme(unitComponent(c.red()), unitComponent(c.green()), unitComponent(c.blue()), alpha);
    else
        widget->setColour(index, unitComponent(c.red()), unitComponent(c.green()), unitComponent(c.blue()), alpha);
}

// A `visible` or `enable` element: its condition elements, AND-ed; one without elements
// but with a value (`<visible>false</visible>`, or a flag code sets on the description)
// is that value, read again at each test. An empty element holds, as before.
KSCondition* widgetCondition(KSPropertyNode* conditionNode)
{
    if (conditionNode->nChildren() == 0 && *conditionNode->getStringValue() != '\0')
        return new KSPropertyCondition(conditionNode);
    return ksReadCondition(propRoot(), conditionNode);
}

bool rgbSet(const AVGuiColor& c) { return c.red() >= 0.0f && c.green() >= 0.0f && c.blue() >= 0.0f; }

} // namespace

// ---- GUIInfo ----------------------------------------------------------------------------

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
bool GUIInfo::applyFormat(KSPropertyNode* property)
{
    // The format was classified when the widget was built: one conversion of this type.
    char buffer[256];
    // formatType comes from classifyFormat and decides the C type of the argument, which must
    // match the conversion: 1 is %d, 2 %ld, 3 %f, 4 %lf and 5 %s. Output past 255 characters is
    // cut off. The result is true only when the text changed, so false also covers a widget
    // without a format.
    switch (formatType) {
    case 1:
        std::snprintf(buffer, sizeof buffer, format.c_str(), property->getIntValue());
        break;
    case 2:
        std::snprintf(buffer, sizeof buffer, format.c_str(), long(property->getLongValue()));
        break;
    case 3:
        std::snprintf(buffer, sizeof buffer, format.c_str(), double(property->getFloatValue()));
        break;
    case 4:
        std::snprintf(buffer, sizeof buffer, format.c_str(), property->getDoubleValue());
        break;
    case 5:
        std::snprintf(buffer, sizeof buffer, format.c_str(), property->getStringValue());
        break;
    default:
        return false;
    }
    // A live text is formatted every frame and mostly comes out the same: compared in place,
    // it is copied only when it changed.
    const size_t length = std::strlen(buffer);
    if (text.size() == length && std::memcmp(text.data(), buffer, length) == 0)
        return false;
    // Assigning may move the string's storage, so after a true result the caller has to give the
    // widget the pointer again.
    text.assign(buffer, length);
    return true;
}
#pragma GCC diagnostic pop

// ---- conditions -------------------------------------------------------------------------

bool AVPUIDialog::ConditionalObject::update()
{
    // Returns true only when the widget's state really flipped, which is what makes the dialog lay
    // itself out again; an unchanged condition costs just the test. Any name other than "visible"
    // switches between active and greyed out.
    const bool wanted = test();
    if (_name == "visible") {
        if (bool(_widget->isVisible()) == wanted)
            return false;
        if (wanted)
            _widget->reveal();
        else
            _widget->hide();
    } else {
        if (bool(_widget->isActive()) == wanted)
            return false;
        if (wanted)
            _widget->activate();
        else
            _widget->greyOut();
    }
    puPostRefresh();
    return true;
}

// ---- construction and destruction ---------------------------------------------------------

AVPUIDialog::AVPUIDialog(KSPropertyNode* description)
    : _gui(guiManager()), _description(description)
{
    _name = description->getStringValue("name", "[unnamed]");
    _module = "__dlg:" + _name;
    // Without the scripting system neither script is kept or run. The open script has to come
    // before build, or its changes to the description would come too late for the widgets.
    if (KSPropertyNode* ember = description->getChild("ember"); ember && emberSystem()) {
        _closeScript = ember->getChild("close");
        if (const KSPropertyNode* open = ember->getChild("open"))
            runScript("open", open->getStringValue());
    }
    build();
}

AVPUIDialog::~AVPUIDialog()
{
    // Positions are relative to the parent, so they are summed up the chain to get the place on
    // screen: a root at (200, 100) in a parent at (10, 10) is stored as (210, 110). Without a root
    // there is no position to remember.
    if (_root) {
        int x = 0, y = 0;
        for (puObject* w = _root; w; w = w->getParent()) {
            int wx = 0, wy = 0;
            w->getPosition(&wx, &wy);
            x += wx;
            y += wy;
        }
        _description->setIntValue("lastx", x);
        _description->setIntValue("lasty", y);
    }
    // The close script runs inside the dialog's module, so the module can only be deleted after
    // it, and the widgets are still there while it runs.
    if (AVEmberSys* ember = emberSystem()) {
        if (_closeScript)
            runScript("close", _closeScript->getStringValue());
        ember->deleteModule(_module.c_str());
    }
    if (_root)
        puDeleteObject(_root);
}

void AVPUIDialog::runScript(const char* which, const std::string& source)
{
    AVEmberSys* ember = emberSystem();
    if (!ember)
        return;
    // A failing script is only logged; the dialog is built or closed all the same.
    if (!ember->createModule(_module.c_str(), _module.c_str(), source.c_str(), int(source.size()), _description.get()))
        KS_LOG(KS_GENERAL, KS_ALERT, "dialog " << _name << ": the " << which << " script failed");
}

void AVPUIDialog::screenSize(int& width, int& height)
{
    // Sizes are in GUI units, not pixels: 2560 x 1440 at a ratio of 2 gives 1280 x 720. The
    // negated comparison also catches NaN, which a test for ratio <= 0 would let through to the
    // division.
    double ratio = avGetDouble("/sim/rendering/gui-pixel-ratio", 1.0);
    if (!(ratio > 0.0))
        ratio = 1.0;
    width = int(avGetInt("/sim/startup/xsize", 0) / ratio);
    height = int(avGetInt("/sim/startup/ysize", 0) / ratio);
}

puFont* AVPUIDialog::fontOf(KSPropertyNode* fontNode)
{
    return AVFontCache::instance()->getFont(resolveFontNode(fontNode));
}

// Writes the computed geometry into the description and returns what the root held before, so each
// call must be paired with restoreGeometry once the widgets have read it.
AVPUIDialog::Placement AVPUIDialog::place()
{
    int screenWidth = 0, screenHeight = 0;
    screenSize(screenWidth, screenHeight);
    // Has to be taken before arrange, which writes x, y, width and height into the root and would
    // make all four look as if the description had given them.
    Placement p{_description->hasValue("x"), _description->hasValue("y"), _description->hasValue("width"),
                _description->hasValue("height"), 0, 0};

    AVDialogLayout::setMeasureFont(*_font, int(_font->getPointSize()));
    AVDialogLayout layout(_description.get());
    const AVDialogLayout::Pass pass; // measured once for the size and the arrangement
    int pw = 0, ph = 0;
    if (!p.hasWidth || !p.hasHeight)
        layout.preferredSize(pw, ph);
    const int width = _description->getIntValue("width", pw);
    const int height = _description->getIntValue("height", ph);
    // Without a position the dialog is centred: 400 wide on a screen of 1280 gives x 440.
    p.x = _description->getIntValue("x", (screenWidth - width) / 2);
    p.y = _description->getIntValue("y", (screenHeight - height) / 2);
    int px = p.x, py = p.y;
    // A negative x from the description counts from the right edge, and a negative y from the top:
    // x -10 at width 400 on a screen of 1280 becomes 870. p.x keeps the -10 for restoreGeometry.
    // The hasX test matters for a dialog wider than the screen, whose centred x is negative too
    // but is already the final position.
    if (p.hasX && p.x < 0)
        px = screenWidth - width + p.x;
    if (p.hasY && p.y < 0)
        py = screenHeight - height + p.y;
    layout.arrange(px, py, width, height);
    return p;
}

void AVPUIDialog::restoreGeometry(const Placement& p)
{
    // Without this, the first centred position and preferred size would stay in the description,
    // and the next place would take them as fixed and stop following the screen and the contents.
    // A given width or height needs no rewriting, since the root was arranged at that same value.
    if (p.hasX)
        _description->setIntValue("x", p.x);
    else
        _description->removeChild("x");
    if (p.hasY)
        _description->setIntValue("y", p.y);
    else
        _description->removeChild("y");
    if (!p.hasWidth)
        _description->removeChild("width");
    if (!p.hasHeight)
        _description->removeChild("height");
}

void AVPUIDialog::build()
{
    if (_root) {
        KS_LOG(KS_GENERAL, KS_ALERT, "This widget is already active");
        return;
    }
    int screenWidth = 0, screenHeight = 0;
    screenSize(screenWidth, screenHeight);

    KSPropertyNode* fontNode = _description->getChild("font");
    // The dialog's own font wins, then the GUI style's, then the cache's "default". It is chosen
    // before place because the text is measured with it.
    if (fontNode)
        _font = fontOf(fontNode);
    else if (_gui && _gui->getStyleFont())
        _font = _gui->getStyleFont();
    else
        _font = AVFontCache::instance()->getFont("default");

    // The order is fixed: makeWidget reads the geometry place has written into the nodes, and only
    // then may the root's values be put back.
    const Placement placement = place();
    _root = makeWidget(_description.get(), screenWidth, screenHeight);
    restoreGeometry(placement);

    // The root is null when the description has `enabled` set to false, or a name that makes no
    // widget.
    if (!_root)
        KS_LOG(KS_GENERAL, KS_ALERT, "Widget " << _name << " does not contain a proper GUI definition");
    else
        _root->reveal();
}

void AVPUIDialog::relayout()
{
    // Widgets already exist here, so unlike build this only moves and resizes them, between the
    // same place and restoreGeometry pair.
    _needsRelayout = false;
    const Placement placement = place();
    if (_root)
        applySize(_root);
    restoreGeometry(placement);
}

void AVPUIDialog::applySize(puObject* widget)
{
    // Descends only when no class bit outside the mask is set besides the group bit. The parts of
    // a composite are left to the composite's own setSize.
    if ((widget->getType() & ~kPlainGroupMask) == PUCLASS_GROUP) {
        for (puObject* child = static_cast<puGroup*>(widget)->getFirstChild(); child; child = child->getNextObject())
            applySize(child);
    }
    // Background frames have no GUIInfo and are passed over here.
    GUIInfo* info = infoOf(widget);
    if (!info)
        return;
    if (!info->node) {
        KS_LOG(KS_GENERAL, KS_ALERT, "AVDialog::applySize: no props");
        return;
    }
    widget->setPosition(info->node->getIntValue("x", 0), info->node->getIntValue("y", 0));
    widget->setSize(info->node->getIntValue("width", 4), info->node->getIntValue("height", 4));
}

GUIInfo* AVPUIDialog::infoOf(const puObject* widget) const
{
    // User data is cast only if this dialog handed it out. Parts of PUI composites store pointers
    // of their own there, and reading those as a GUIInfo would be undefined.
    void* data = widget ? const_cast<puObject*>(widget)->getUserData() : nullptr;
    return data && _infoSet.count(data) ? static_cast<GUIInfo*>(data) : nullptr;
}

void AVPUIDialog::bringToFront()
{
    // PUI draws later siblings on top, so the root and each of its ancestors is moved to the end
    // of its own list.
    for (puObject* w = _root; w; w = w->getParent())
        puMoveToLast(w);
}

// ---- widgets ------------------------------------------------------------------------------

puObject* AVPUIDialog::makeWidget(KSPropertyNode* node, int parentWidth, int parentHeight)
{
    // A widget with `enabled` false is not created at all, and neither is anything below it;
    // `enable` is the condition that merely greys out.
    if (!node->getBoolValue("enabled", true))
        return nullptr;
    // True once the layout has written both sizes into the node. Some PUI constructors choose
    // their own size, so the branches below set it again in that case.
    const bool preset = node->hasValue("width") && node->hasValue("height");
    const int width = node->getIntValue("width", parentWidth);
    const int height = node->getIntValue("height", parentHeight);
    const int x = node->getIntValue("x", (parentWidth - width) / 2);
    const int y = node->getIntValue("y", (parentHeight - height) / 2);
    std::string type = node->getNameString();
    // The root of a description has no name, and that is how it is told to be the dialog.
    if (type.empty())
        type = "dialog";

    if (type == "dialog") {
        puPopup* popup;
        if (node->getBoolValue("modal", false))
            popup = new puDialogBox(x, y);
        else
            popup = new avPopup(this, x, y, node->getBoolValue("resizable", false), node->getBoolValue("draggable", true));
        // Constructing a PUI group makes it the current one, so the children made in buildGroup
        // land in it without being passed their parent.
        buildGroup(popup, node, width, height, true);
        setWidgetColors(popup, node, 0);
        return popup;
    }
    if (type == "group" || type == "frame") {
        auto* group = new puGroup(x, y);
        buildGroup(group, node, width, height, type == "frame");
        setWidgetColors(group, node, 0);
        return group;
    }
    if (type == "hrule" || type == "vrule") {
        // puFrame, puInput and puButton take two opposite corners and not a size, hence x + width
        // and y + height.
        auto* rule = new puFrame(x, y, x + width, y + height);
        rule->setBorderThickness(0);
        setupWidget(rule, node);
        setWidgetColors(rule, node, kBackground | kForeground | kHighlight);
        return rule;
    }
    if (type == "list") {
        auto* list = new avList(x, y, width, height, node, node->getIntValue("slider", 20));
        if (preset)
            list->setSize(width, height);
        setupWidget(list, node);
        setWidgetColors(list, node, 0);
        return list;
    }
    if (type == "airport-list") {
        auto* list = new AirportList(x, y, width, height);
        if (preset)
            list->setSize(width, height);
        setupWidget(list, node);
        setWidgetColors(list, node, 0);
        return list;
    }
    if (type == "input") {
        auto* input = new puInput(x, y, x + width, y + height);
        setupWidget(input, node);
        setWidgetColors(input, node, kForeground | kLabel);
        return input;
    }
    if (type == "text") {
        auto* text = new puText(x, y);
        setupWidget(text, node);
        // Follows setupWidget on purpose, as that sets the label place of every widget to the
        // right; a text without a given size goes back to PUI's default.
        if (preset)
            text->setSize(width, height);
        else
            text->setLabelPlace(PUPLACE_LABEL_DEFAULT);
        setWidgetColors(text, node, kLabel);
        return text;
    }
    if (type == "checkbox" || type == "radio") {
        auto* button = new puButton(x, y, x + width, y + height, type == "checkbox" ? PUBUTTON_XCHECK : PUBUTTON_CIRCLE);
        setupWidget(button, node);
        setWidgetColors(button, node, kForeground | kLabel);
        return button;
    }
    if (type == "button") {
        // PUI sizes the button to this text now and keeps the pointer until the set-up
        // gives it the GUIInfo's copy.
        const std::string legend = node->getStringValue("legend", "[none]");
        puObject* button;
        if (node->getBoolValue("one-shot", true))
            button = new puOneShot(x, y, legend.c_str());
        else
            button = new puButton(x, y, legend.c_str());
        if (preset)
            button->setSize(width, height);
        setupWidget(button, node);
        // With no legend in the node, setupWidget leaves the button pointing at the local string,
        // which dies with this block. The literal lives on.
        if (!node->hasValue("legend"))
            button->setLegend("[none]");
        setWidgetColors(button, node, 0);
        return button;
    }
    if (type == "combo") {
        auto* combo = new avComboBox(x, y, x + width, y + height, node, node->getBoolValue("editable", false));
        setupWidget(combo, node);
        setWidgetColors(combo, node, kEditField);
        return combo;
    }
    if (type == "slider") {
        const bool vertical = node->getBoolValue("vertical", false);
        // The constructor takes the length along the slider's axis, so a vertical one gets the
        // height. Range and step come before setupWidget, which already loads the property's
        // value.
        auto* slider = new puSlider(x, y, vertical ? height : width, vertical);
        slider->setMinValue(node->getFloatValue("min", 0.0f));
        slider->setMaxValue(node->getFloatValue("max", 1.0f));
        slider->setStepSize(node->getFloatValue("step", 0.0f));
        slider->setSliderFraction(node->getFloatValue("fraction", 0.0f));
        setupWidget(slider, node);
        if (preset)
            slider->setSize(width, height);
        setWidgetColors(slider, node, kForeground | kLabel);
        return slider;
    }
    if (type == "dial") {
        // A dial takes a single size, so the height of its cell is not used.
        auto* dial = new puDial(x, y, width);
        dial->setMinValue(node->getFloatValue("min", 0.0f));
        dial->setMaxValue(node->getFloatValue("max", 1.0f));
        dial->setWrap(node->getBoolValue("wrap", true));
        setupWidget(dial, node);
        setWidgetColors(dial, node, kForeground | kLabel);
        return dial;
    }
    if (type == "textbox") {
        auto* box = new puaLargeInput(x, y, width, height, 2, node->getIntValue("slider", 20), node->getBoolValue("wrap", true));
        if (!node->getBoolValue("editable", false))
            box->disableInput();
        if (preset)
            box->setSize(width, height);
        setupWidget(box, node);
        setWidgetColors(box, node, kForeground | kLabel);
        const int top = node->getIntValue("top-line", 0);
        box->setTopLineInWindow(top < 0 ? box->getNumLines() - 1 : top);
        return box;
    }
    if (type == "select") {
        auto* select = new avSelectBox(x, y, x + width, y + height, node);
        setupWidget(select, node);
        setWidgetColors(select, node, kEditField);
        return select;
    }
    if (type == "loglist") {
        auto* list = new LogList(x, y, width, height, 20);
        // "tilepull" picks that subsystem's log, any other class the script log. If the subsystem
        // is absent, the list is made without a buffer.
        keelson::BufferedLogCallback* buffer = nullptr;
        if (std::string(node->getStringValue("logclass", "")) == "tilepull") {
            if (auto* sync = theGlobalState ? dynamic_cast<KSTilepull*>(theGlobalState->getSubsystem("tilepull")) : nullptr)
                buffer = sync->log();
        } else if (AVEmberSys* ember = emberSystem()) {
            buffer = ember->log();
        }
        if (buffer)
            list->setBuffer(buffer);
        setupWidget(list, node);
        _activeWidgets.push_back(list);
        setWidgetColors(list, node, kForeground | kLabel);
        return list;
    }
    // Kinds from the registry may supply a second constructor that also receives the script
    // module, and it is preferred. A null result means no widget.
    if (const dialog_widgets::Kind* kind = dialog_widgets::findKind(type)) {
        puObject* widget = kind->makeInDialog ? kind->makeInDialog(node, x, y, width, height, _module)
                                              : kind->make(node, x, y, width, height);
        if (!widget)
            return nullptr;
        setupWidget(widget, node);
        if (auto* active = dynamic_cast<ActiveWidget*>(widget))
            _activeWidgets.push_back(active);
        setWidgetColors(widget, node, 0);
        return widget;
    }
    // Any other element is no widget (maps, property lists and the like have no PUI form
    // here); its children are not visited.
    return nullptr;
}

void AVPUIDialog::buildGroup(puObject* group, KSPropertyNode* node, int width, int height, bool withFrame)
{
    // The set-up comes first, then the frame, so that the frame is the first child and is drawn
    // beneath the widgets that follow.
    setupWidget(group, node);
    if (withFrame) {
        auto* frame = new puFrame(0, 0, width, height);
        setWidgetColors(frame, node, 0);
    }
    // Every child node is tried, including plain keys such as `x` or `label`; makeWidget returns
    // null for those, so the result needs no test here.
    for (int i = 0; i < node->nChildren(); ++i)
        makeWidget(node->getChild(i), width, height);
    // Until the group is closed PUI adds new widgets to it, so this has to follow the last child.
    // Nested groups have closed themselves by then.
    static_cast<puGroup*>(group)->close();
}

void AVPUIDialog::setupWidget(puObject* widget, KSPropertyNode* node)
{
    // _infos owns the GUIInfo and _infoSet lets infoOf recognise it. Both are filled first because
    // propertyToWidget below already looks the info up.
    auto owned = std::make_unique<GUIInfo>(this);
    GUIInfo* info = owned.get();
    widget->setUserData(info);
    _infoSet.insert(info);
    _infos.push_back(std::move(owned));

    widget->setLabelPlace(PUPLACE_CENTERED_RIGHT);
    puPostRefresh();
    if (node->getBoolValue("default", false))
        widget->makeReturnDefault(true);
    info->node = node;

    if (node->hasValue("legend")) {
        // PUI stores only the pointer, so legend and label are copied into the GUIInfo, which
        // keeps them alive for the widget.
        info->legend = node->getStringValue("legend");
        widget->setLegend(info->legend.c_str());
    }
    if (node->hasValue("label")) {
        info->label = node->getStringValue("label");
        widget->setLabel(info->label.c_str());
    }
    if (node->hasValue("border"))
        widget->setBorderThickness(node->getIntValue("border"));

    if (KSPropertyNode* fontNode = node->getChild("font")) {
        // The widget's font becomes the current one, so widgets built after it use it for their
        // labels until another node names a font.
        _font = fontOf(fontNode);
        widget->setLabelFont(*_font);
        widget->setLegendFont(*_font);
    } else if (_font) {
        widget->setLabelFont(*_font);
    }

    // The conditions are only registered here and first tested by the next update. A widget may
    // have both.
    for (const char* name : {"visible", "enable"}) {
        if (KSPropertyNode* conditionNode = node->getChild(name)) {
            KSSharedPtr<ConditionalObject> object(new ConditionalObject(name, widget));
            object->setCondition(widgetCondition(conditionNode));
            _conditionalObjects.push_back(object);
        }
    }

    const std::string type = node->getNameString();
    if (type == "input" && node->getBoolValue("live", false))
        widget->setDownCallback(widgetActivated);

    if (type == "text" && node->getChild("format")) {
        const std::string format = node->getStringValue("format");
        // A refused format leaves formatType at 0, and the text then shows the property's plain
        // string value.
        info->formatType = classifyFormat(format.c_str());
        if (info->formatType)
            info->format = format;
        else
            KS_LOG(KS_GENERAL, KS_ALERT, "DIALOG: invalid <format> '" << format << "'");
    }

    // Kinds that own their property deal with it themselves, and get no link, so updateValues and
    // applyValues do not touch them.
    const dialog_widgets::Kind* kind = dialog_widgets::findKind(type);
    if (node->hasValue("property") && !(kind && kind->ownsProperty)) {
        // The property is created if missing, so the link has a node to hold, and its value is
        // shown at once.
        KSPropertyNode* property = propRoot()->getNode(node->getStringValue("property"), true);
        propertyToWidget(widget, property);
        auto link = std::make_unique<PropertyLink>();
        link->name = node->getStringValue("name", "");
        link->widget = widget;
        link->node = property;
        // The raw pointer stays valid because the link itself is on the heap: moving its owner
        // into _propertyLinks, or that vector growing, does not move the link.
        if (node->getBoolValue("live", false))
            _liveLinks.push_back(link.get());
        _propertyLinks.push_back(std::move(link));
    }

    const PropertyList bindings = node->getChildren("binding");
    if (!bindings.empty()) {
        // Keys matter only together with a binding. `key` overrides `keynum`, and a name that
        // cannot be parsed leaves -1 even if keynum was given.
        info->key = node->getIntValue("keynum", -1);
        if (node->hasValue("key")) {
            const std::string keyName = node->getStringValue("key");
            info->key = parseKeyName(keyName.c_str());
            if (info->key < 0)
                KS_LOG(KS_GENERAL, KS_ALERT, "dialog " << _name << ": invalid <key> '" << keyName << "'");
        }
        for (const KSPropertyNode_ptr& binding : bindings) {
            const std::string command = binding->getStringValue("command", "");
            // An unknown command drops only its own binding; the others are still added.
            if (!KSCommandMgr::instance()->getCommand(command)) {
                KS_LOG(KS_GENERAL, KS_ALERT, "dialog " << _name << ": binding to unknown command '" << command << "' skipped");
                continue;
            }
            KSPropertyNode_ptr source = binding;
            if (command == "ember") {
                // Dialog scripts always run in the dialog's own module.
                source = new KSPropertyNode;
                // The module is set on a copy, so the binding in the description keeps what its
                // author wrote.
                copyProperties(binding.get(), source.get());
                source->setStringValue("module", _module);
            }
            info->bindings.push_back(new KSBinding(source.get(), propRoot()));
        }
        widget->setCallback(widgetActivated);
    }
}

void AVPUIDialog::setWidgetColors(puObject* widget, KSPropertyNode* node, int kinds)
{
    std::string style = node->getNameString();
    if (style.empty())
        style = "dialog";
    // Editable text boxes have their own style, "textbox-editable", for all the lookups below.
    if (style == "textbox" && node->getBoolValue("editable", false))
        style += "-editable";
    const KSPropertyNode* own = node->getChild("color");

    // The scheme is merged from the general background, then the style, then the widget's own
    // `color`. It is applied only if red, green and blue are all set; otherwise the widget keeps
    // PUI's colours.
    AVGuiColor scheme;
    if (_gui) {
        scheme.merge(_gui->getColor("background"));
        scheme.merge(_gui->getColor(style));
    }
    scheme.merge(own);
    if (rgbSet(scheme))
        applyColour(widget, -1, scheme);

    // Single colours have to follow the scheme, since setting a scheme replaces all of them.
    for (const ColourKind& kind : kColourKinds) {
        // Starts with negative components, meaning unset, so a kind that no source names is
        // skipped and keeps its colour from the scheme.
        AVGuiColor c(-1.0f, -1.0f, -1.0f, 1.0f);
        bool changed = false;
        if (_gui)
            changed |= c.merge(_gui->getColor(style + "-" + kind.word));
        if (kinds & kind.bit)
            changed |= c.merge(own);
        // The general label colour is only a fallback, for when neither the style nor the widget's
        // own `color` gave a full one.
        if (kind.bit == kLabel && !rgbSet(c) && _gui)
            changed |= c.merge(_gui->getColor("label"));
        // The widget's own specific attribute, such as `color-legend`, is merged last, after all
        // the more general sources.
        changed |= c.merge(node->getChild(kind.attribute));
        if (changed && rgbSet(c))
            applyColour(widget, kind.index, c);
    }
}

// ---- values -------------------------------------------------------------------------------

void AVPUIDialog::propertyToWidget(puObject* widget, KSPropertyNode* property)
{
    // The info is required because its text member backs the string handed to PUI, in both the
    // text branch and the default case.
    GUIInfo* info = infoOf(widget);
    if (!info) {
        KS_LOG(KS_GENERAL, KS_ALERT, "dialog: widget without GUIInfo!");
        return;
    }
    // A text shows its value as its label and not as a PUI value, so it never reaches the switch
    // below.
    if (widget->getType() & PUCLASS_TEXT) {
        bool changed = false;
        if (info->formatType) {
            changed = info->applyFormat(property);
        } else {
            const char* value = property->getStringValue();
            changed = info->text != value;
            if (changed)
                info->text = value;
        }
        // A live text is copied every frame: an unchanged one costs no new measurement.
        if (!changed && widget->getLabel() == info->text.c_str())
            return;
        // The test above compares pointers, not characters. An empty property equals the empty
        // initial text and so counts as unchanged, yet the label may still point at info->label;
        // the differing pointer makes sure it is set here once.
        widget->setLabel(info->text.c_str());
        widget->recalc_bbox();
        puPostRefresh();
        return;
    }
    // The property's type picks the setter. Doubles go in as float, and strings are first copied
    // into the info so that the pointer outlives this call.
    switch (property->getType()) {
    case KSPropertyNode::BOOL:
    case KSPropertyNode::INT:
    case KSPropertyNode::LONG:
        widget->setValue(property->getIntValue());
        break;
    case KSPropertyNode::FLOAT:
    case KSPropertyNode::DOUBLE:
        widget->setValue(property->getFloatValue());
        break;
    default:
        info->text = property->getStringValue();
        widget->setValue(info->text.c_str());
        break;
    }
}

void AVPUIDialog::widgetToProperty(puObject* widget, KSPropertyNode* property)
{
    if (widget->getType() & PUCLASS_TEXT)
        return; // shown values are never written back
    // The target's type decides how the widget is read, so the conversion follows the property and
    // not the kind of widget.
    switch (property->getType()) {
    case KSPropertyNode::BOOL:
        property->setBoolValue(widget->getIntegerValue() != 0);
        break;
    case KSPropertyNode::INT:
    case KSPropertyNode::LONG:
        property->setIntValue(widget->getIntegerValue());
        break;
    case KSPropertyNode::FLOAT:
        property->setFloatValue(widget->getFloatValue());
        break;
    case KSPropertyNode::DOUBLE: {
        // The text holds every digit the user typed; PUI's float would drop half of them.
        const char* text = widget->getStringValue();
        // Missing text or text that starts with no number is stored as 0.
        property->setDoubleValue(text ? std::strtod(text, nullptr) : 0.0);
        break;
    }
    default:
        // Null text leaves the property as it was.
        if (const char* text = widget->getStringValue())
            property->setStringValue(text);
        break;
    }
}

void AVPUIDialog::updateValues(const std::string& objectName)
{
    for (const auto& link : _propertyLinks) {
        // An empty objectName means all links. A widget without a `name` has an empty link name,
        // so it is reached only that way.
        if (!objectName.empty() && link->name != objectName)
            continue;
        puObject* widget = link->widget;
        const int type = widget->getType();
        auto* id = dynamic_cast<GUI_ID*>(widget);
        // Lists and combo boxes refresh through their own update and not from the property's
        // value. The id test has to come before the static_cast, as other list classes carry the
        // same class bit; those fall through to propertyToWidget.
        if ((type & PUCLASS_LIST) && id && (id->id & 1)) {
            static_cast<avList*>(widget)->update();
        } else if (type & PUCLASS_COMBOBOX) {
            if (auto* combo = dynamic_cast<avComboBox*>(widget))
                combo->update();
        } else {
            propertyToWidget(widget, link->node.get());
        }
    }
}

void AVPUIDialog::applyValues(const std::string& objectName)
{
    for (const auto& link : _propertyLinks)
        if (objectName.empty() || link->name == objectName)
            widgetToProperty(link->widget, link->node.get());
}

void AVPUIDialog::update()
{
    // Values come first, then conditions, then the active widgets, and the layout last, so that
    // several conditions flipping in one call cost a single relayout.
    for (PropertyLink* link : _liveLinks) {
        if ((link->widget->getType() & PUCLASS_INPUT) && isAcceptingInput(link->widget))
            continue; // the user is typing in it
        propertyToWidget(link->widget, link->node.get());
    }
    for (const auto& object : _conditionalObjects)
        if (object->update())
            _needsRelayout = true;
    for (ActiveWidget* widget : _activeWidgets)
        widget->update();
    if (_needsRelayout)
        relayout();
}

void AVPUIDialog::widgetActivated(puObject* widget)
{
    // The direct cast holds because setupWidget, the only place that installs this callback, has
    // stored a GUIInfo in the same widget.
    auto* info = static_cast<GUIInfo*>(widget->getUserData());
    if (!info)
        return;
    // Fetched into a local before the first binding fires, because info must not be read once one
    // has run.
    NewGUI* gui = info->dialog->_gui;
    if (!gui)
        gui = guiManager();
    // Marks this dialog as the one whose bindings are running. If it is found cleared after a
    // binding, the dialog was closed and the remaining bindings are dropped.
    if (gui)
        gui->setActiveDialog(info->dialog);
    // Held here: a binding may close the dialog, which deletes the GUIInfo.
    const KSBindingList bindings = info->bindings;
    for (const KSBinding_ptr& binding : bindings) {
        binding->fire();
        if (gui && !gui->getActiveDialog())
            break; // the dialog is gone
    }
    if (gui)
        gui->setActiveDialog(nullptr);
}

// ---- keys and formats -----------------------------------------------------------------------

int AVPUIDialog::parseKeyName(const char* name)
{
    // Returns the key code, or -1 for a name that is null, blank or unknown. Spaces around the
    // name are cut, inner ones are kept.
    if (!name)
        return -1;
    std::string text(name);
    const auto first = text.find_first_not_of(' ');
    if (first == std::string::npos)
        return -1;
    text = text.substr(first, text.find_last_not_of(' ') - first + 1);

    bool ctrl = false, shift = false, alt = false;
    // Repeats until no prefix matches, so modifiers may come in any order. The size test keeps a
    // prefix with nothing after it: "Ctrl-" alone stays whole and ends as -1.
    for (bool stripped = true; stripped;) {
        stripped = false;
        for (const auto& [prefix, flag] : {std::pair<const char*, bool*>{"Ctrl-", &ctrl}, {"CTRL-", &ctrl},
                                           {"Shift-", &shift}, {"SHIFT-", &shift}, {"Alt-", &alt}, {"ALT-", &alt}}) {
            const size_t n = std::strlen(prefix);
            if (text.size() > n && text.compare(0, n, prefix) == 0) {
                text.erase(0, n);
                *flag = true;
                stripped = true;
            }
        }
    }
    (void)alt;

    // A single character is its own code, upper-cased for Shift or Ctrl: "a" gives 97, "Shift-a"
    // 65 and "Ctrl-c" 67 - 64 = 3. "Ctrl-1" would be 49 - 64 = -15 and is refused.
    if (text.size() == 1 && static_cast<unsigned char>(text[0]) < 128) {
        int code = static_cast<unsigned char>(text[0]);
        if (shift || ctrl)
            code = std::toupper(code);
        if (ctrl) {
            code -= 64;
            // Only '@' to '_' have control codes; any other Ctrl key is never sent.
            if (code < 0 || code > 31)
                return -1;
        }
        return code;
    }

    // Names match in any case, but only after the prefixes are gone, as those are compared
    // exactly. Modifiers do not change a named key: "Shift-Tab" gives 9, like "tab".
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    static const std::pair<const char*, int> kNames[] = {
        {"backspace", 8}, {"tab", 9},     {"return", 13},  {"enter", 13},   {"esc", 27},     {"escape", 27},
        {"space", 32},    {"&amp;", 38},  {"and", 38},     {"&lt;", 60},    {"&gt;", 62},    {"left", 356},
        {"up", 357},      {"right", 358}, {"down", 359},   {"pageup", 360}, {"pagedn", 361}, {"home", 362},
        {"end", 363},     {"insert", 364},
    };
    for (const auto& [key, code] : kNames)
        if (text == key)
            return code;
    // "F1" gives 257 and "F12" 268. The digit tests refuse what strtol would accept, such as "f+1"
    // or "f 1", and also a leading zero as in "f01".
    if (text.size() >= 2 && text[0] == 'f') {
        char* end = nullptr;
        const long n = std::strtol(text.c_str() + 1, &end, 10);
        if (*end == '\0' && n >= 1 && n <= 12 && std::isdigit(static_cast<unsigned char>(text[1])) && text[1] != '0')
            return 256 + int(n);
    }
    return -1;
}

int AVPUIDialog::classifyFormat(const char* format)
{
    // Returns 1 to 5 for exactly one supported conversion and 0 for anything else, because
    // applyFormat passes the string to snprintf with a single argument.
    if (!format)
        return 0;
    const char* p = format;
    // Finds the first real conversion, stepping over each "%%" as a pair: "100%% %d" is classified
    // by its %d. Text without a conversion gives 0.
    for (;;) {
        p = std::strchr(p, '%');
        if (!p)
            return 0;
        if (p[1] == '%') {
            p += 2;
            continue;
        }
        break;
    }
    ++p;
    // The test for *p is needed because strchr also finds the terminating zero, and the loop would
    // run past the end. A "*" width is not accepted, as it would consume an argument of its own.
    while (*p && std::strchr(" #+-0", *p))
        ++p;
    while (std::isdigit(static_cast<unsigned char>(*p)))
        ++p;
    if (*p == '.') {
        ++p;
        while (std::isdigit(static_cast<unsigned char>(*p)))
            ++p;
    }
    // One "l" is taken at most, so "%lld" stops at the second one and is refused. "%ls" is refused
    // below, since it would need a wide string.
    const bool isLong = *p == 'l';
    if (isLong)
        ++p;
    int type = 0;
    switch (*p) {
    case 'd':
        type = isLong ? 2 : 1;
        break;
    case 'f':
        type = isLong ? 4 : 3;
        break;
    case 's':
        type = isLong ? 0 : 5;
        break;
    default:
        return 0;
    }
    if (!type)
        return 0;
    // After the conversion only "%%" may follow. "%d%%" is accepted as 1, while "%d/%d" gives 0,
    // because its second conversion would read an argument that is never passed.
    for (++p; *p; ++p) {
        if (*p != '%')
            continue;
        if (p[1] != '%')
            return 0;
        ++p;
    }
    return type;
}
