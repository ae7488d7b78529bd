#pragma once
// The GUI manager, subsystem "gui": the registry of dialog descriptions (the `gui/dialogs`
// folders of the data folder, the aircraft and the add-ons, plus descriptions handed over at
// run time), the open dialogs and the active one, the menu bar and the GUI style (colours and
// the default font). Main thread only.

#include "src/GUI/dialogs/dialog.hpp"
#include "src/GUI/fonts/gui_color.hpp"
#include "src/GUI/menubar/menubar.hpp"

#include "keelson/misc/path.hpp"
#include "keelson/props/props.hpp"
#include "keelson/structure/subsystem.hpp"

#include <functional>
#include <map>
#include <memory>
#include <string>

class puFont;

class NewGUI : public KSSubsystem
{
public:
    /// Makes the dialog of a description; the GUI manager owns what it returns.
    using DialogMaker = std::function<std::unique_ptr<AVDialog>(KSPropertyNode* description)>;

    NewGUI();
    ~NewGUI() override;

    static const char* staticSubsystemClassId() { return "gui"; }

    void init() override;
    /// Registers "show-message" and "clear-message" unless a script already did.
    void postinit() override;
    void reinit() override;
    void shutdown() override;
    void bind() override {}
    void unbind() override {}
    void update(double dt) override;

    virtual void redraw();
    virtual void newDialog(KSPropertyNode* description);
    /// Opens the dialog or raises it when open; false when the name is not registered or
    /// its description cannot be read.
    virtual bool showDialog(const std::string& name);
    virtual bool closeActiveDialog();
    virtual bool closeDialog(const std::string& name);
    virtual KSPropertyNode_ptr getDialogProperties(const std::string& name);
    virtual AVMenuBar* getMenuBar() { return _menuBar.get(); }
    virtual void setActiveDialog(AVDialog* dialog);
    virtual AVDialog* getActiveDialog() { return _activeDialog; }
    virtual AVDialog* getDialog(const std::string& name);
    virtual AVGuiColor* getColor(const std::string& name);
    virtual AVGuiColor* getColor(const char* name) { return getColor(std::string(name ? name : "")); }
    virtual bool getMenuBarVisible() const;
    virtual void setMenuBarVisible(bool visible);
    virtual void setStyle();
    /// The font cache's font for the node becomes the style font and PUI's default legend
    /// and label font.
    virtual void setupFont(KSPropertyNode* fontNode);
    /// The current style's font; null before the first style.
    virtual puFont* getStyleFont() { return _styleFont; }
    virtual void reset(bool reload);

    bool getOverlapHide() const;
    void setOverlapHide(bool hide);

    /// How dialogs are built (the default: PUI dialogs once PUI takes widgets, else records
    /// without widgets).
    void setDialogMaker(DialogMaker maker) { _makeDialog = std::move(maker); }
    /// Whether PUI takes widgets (its window functions are installed); the PUI camera's start
    /// answers unless a test installs its own answer (null: the camera's again).
    static void setPuiReady(std::function<bool()> ready);
    static bool puiReady();
    /// Every registered dialog with its file (empty for one registered from memory).
    const std::map<std::string, KSPath>& dialogFiles() const { return _dialogFiles; }
    const std::map<std::string, std::unique_ptr<AVDialog>>& openDialogs() const { return _openDialogs; }
    /// Registers the dialogs of one folder's ".xml" files, reading only the files whose
    /// stamps differ from the navigation cache's (init scans the data, aircraft and add-on
    /// folders with it).
    void scanDialogFolder(const KSPath& folder);

private:
    void makeMenuBar();
    /// The bar kept while PUI was not ready gives way to the PUI bar once it is.
    void upgradeMenuBar();
    void tieMenuBarProperty(const char* path, bool (NewGUI::*getter)() const, void (NewGUI::*setter)(bool));

    puFont* _styleFont = nullptr;
    std::map<std::string, std::unique_ptr<AVGuiColor>> _colors;
    std::unique_ptr<AVMenuBar> _menuBar;
    AVDialog* _activeDialog = nullptr;
    std::map<std::string, std::unique_ptr<AVDialog>> _openDialogs;
    std::map<std::string, KSPath> _dialogFiles;
    std::map<std::string, KSPropertyNode_ptr> _descriptions;
    DialogMaker _makeDialog;
};
