#pragma once
// A dialog on screen: the PUI widgets of a dialog description, bound to properties, bindings,
// keyboard shortcuts and visibility/enable conditions, and kept in step with the description
// while the dialog is open.
//
// The description (shared with the GUI manager, which outlives the dialog) is laid out in GUI
// units (window pixels divided by "/sim/rendering/gui-pixel-ratio"); a given `x`, `y`,
// `width`, `height` is kept, anything the layout wrote is removed again after the build, so an
// auto-centred dialog is centred anew every time. Each widget carries a GUIInfo as its PUI user
// data; the dialog owns them. Values move between properties and widgets on build, on
// updateValues/applyValues and, for `live` widgets, every frame.
//
// Each open dialog has an Ember module "__dlg:" + name: its open script runs there before the
// widgets are built, its close script when it closes, and its `ember` bindings always.
//
// Threads: main thread only (inside the GUI manager's calls and PUI's event handling). A
// binding may close its own dialog while it fires; the activation callback then stops.

#include "src/GUI/dialogs/dialog.hpp"

#include "keelson/props/condition.hpp"
#include "keelson/structure/binding.hpp"

#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

class puObject;
class puFont;
class NewGUI;
class AVPUIDialog;

/// What every dialog widget carries as its PUI user data.
class GUIInfo
{
public:
    explicit GUIInfo(AVPUIDialog* owner) : dialog(owner) {}

    /// Formats the property with the widget's format into `text` (at most 255 characters);
    /// true when that changed `text`.
    bool applyFormat(KSPropertyNode* property);

    AVPUIDialog* dialog;
    KSPropertyNode_ptr node;
    KSBindingList bindings;
    int key = -1;
    std::string label;
    std::string legend;
    std::string text;
    std::string format;
    /// 0 none or invalid, 1 int, 2 long, 3 float, 4 double, 5 string.
    int formatType = 0;
};

/// The class id of our own PUI list widgets (bits): 1 value list, 2 airport list, 4 property
/// list, 8 waypoint list, 16 log list.
class GUI_ID
{
public:
    explicit GUI_ID(int classId) : id(classId) {}
    virtual ~GUI_ID() = default;
    int id;
};

class AVPUIDialog : public AVDialog
{
public:
    /// A widget that needs a call every frame (log lists).
    class ActiveWidget
    {
    public:
        virtual ~ActiveWidget() = default;
        virtual void update() = 0;
    };

    /// Runs the open script and builds the widgets.
    explicit AVPUIDialog(KSPropertyNode* description);
    ~AVPUIDialog() override;

    void updateValues(const std::string& objectName) override;
    void applyValues(const std::string& objectName) override;
    void update() override;
    const char* getName() override { return _name.c_str(); }
    void bringToFront() override;

    /// Lays the description out again and applies the geometry to the existing widgets.
    void relayout();
    /// Copies the description's geometry onto the widget (and the children of plain groups).
    void applySize(puObject* widget);

    /// The root widget (null when the description gave none).
    puObject* root() const { return _root; }
    KSPropertyNode* description() const { return _description.get(); }
    const std::string& moduleName() const { return _module; }
    bool needsRelayout() const { return _needsRelayout; }
    /// The GUIInfo the widget carries when it is one of this dialog's; null for PUI's own parts.
    GUIInfo* infoOf(const puObject* widget) const;

    /// A PUI key code for a key name ("Ctrl-a", "F1", " Esc "), -1 when there is none.
    static int parseKeyName(const char* name);
    /// The type of a printf format with exactly one %d, %ld, %f, %lf or %s; 0 for any other.
    static int classifyFormat(const char* format);
    /// The activation callback of widgets with bindings.
    static void widgetActivated(puObject* widget);

    /// The screen in GUI units.
    static void screenSize(int& width, int& height);

private:
    struct PropertyLink {
        std::string name;
        puObject* widget;
        KSPropertyNode_ptr node;
    };
    class ConditionalObject : public KSConditional
    {
    public:
        ConditionalObject(std::string name, puObject* widget) : _name(std::move(name)), _widget(widget) {}
        /// True when the widget's flag changed.
        bool update();

    private:
        std::string _name;
        puObject* _widget;
    };

    void build();
    /// Lays the description out at its place on the screen; the given geometry is restored
    /// afterwards by restoreGeometry.
    struct Placement {
        bool hasX, hasY, hasWidth, hasHeight;
        int x, y;
    };
    Placement place();
    void restoreGeometry(const Placement& placement);
    puFont* fontOf(KSPropertyNode* fontNode);
    puObject* makeWidget(KSPropertyNode* node, int parentWidth, int parentHeight);
    void setupWidget(puObject* widget, KSPropertyNode* node);
    void setWidgetColors(puObject* widget, KSPropertyNode* node, int kinds);
    void buildGroup(puObject* group, KSPropertyNode* node, int width, int height, bool withFrame);
    void propertyToWidget(puObject* widget, KSPropertyNode* property);
    void widgetToProperty(puObject* widget, KSPropertyNode* property);
    void runScript(const char* which, const std::string& source);

    puObject* _root = nullptr;
    NewGUI* _gui = nullptr;
    puFont* _font = nullptr;
    KSPropertyNode_ptr _description;
    bool _needsRelayout = false;
    std::string _module;
    KSPropertyNode_ptr _closeScript;
    std::string _name;
    std::vector<std::unique_ptr<GUIInfo>> _infos;
    std::unordered_set<const void*> _infoSet;
    std::vector<std::unique_ptr<PropertyLink>> _propertyLinks;
    std::vector<PropertyLink*> _liveLinks;
    std::vector<KSSharedPtr<ConditionalObject>> _conditionalObjects;
    std::vector<ActiveWidget*> _activeWidgets;
};
