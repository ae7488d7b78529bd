#pragma once
// The menu bar of the simulator window, built from the description under
// "/sim/menubar/default": `menu` nodes (left to right) with `item` nodes (top to bottom),
// each with a `name` (the id of its text in the "menu" translation resource), a `label`, an
// `enabled` flag, and for items a `key` and `binding`s.

#include <string>

class KSPropertyNode;

class AVMenuBar
{
public:
    AVMenuBar();
    virtual ~AVMenuBar() = default;
    AVMenuBar(const AVMenuBar&) = delete;
    AVMenuBar& operator=(const AVMenuBar&) = delete;

    /// Builds (or rebuilds) the bar from "/sim/menubar/default".
    virtual void init() = 0;
    virtual void show() = 0;
    virtual void hide() = 0;
    /// Whether the bar is set visible (overlap-hide does not change it).
    virtual bool isVisible() const = 0;
    /// While set, the bar stays hidden even when set visible (the splash screen sets it).
    virtual void setOverlapHide(bool hide) = 0;
    virtual bool getOverlapHide() const = 0;

    /// The text of a menu or item: its translation, else its `label`, else its `name`; a node
    /// with neither gives "<unnamed>" and an alert naming the node.
    static std::string getLocalizedLabel(const KSPropertyNode* node);
};

/// The bar as the GUI manager keeps it while nothing draws it: the visibility settings and
/// the description's menus, each with `enabled` made true where it was absent.
class AVStateMenuBar : public AVMenuBar
{
public:
    void init() override;
    void show() override { _visible = true; }
    void hide() override { _visible = false; }
    bool isVisible() const override { return _visible; }
    void setOverlapHide(bool hide) override { _overlapHide = hide; }
    bool getOverlapHide() const override { return _overlapHide; }

    /// How many menus the last `init` found.
    int menuCount() const { return _menus; }

private:
    bool _visible = true;
    bool _overlapHide = false;
    int _menus = 0;
};
