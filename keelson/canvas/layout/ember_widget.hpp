#pragma once

// A layout item backed by a script object: scripts make their own widgets and place them
// with the layouts. Sizes are stored values scripts set (the widget's own "layout" sizes
// and the user's overrides); scripts are called only for height for width and to be told
// of the geometry, of visibility changes and of removal. A failing callback is logged and
// never reaches the layout code.
//
// Thread: the one that updates the canvases and runs the scripts; each callback runs in an
// interpreter context of its own (height-for-width calls, the hot ones, in one kept idle
// between calls and reset after each).

#include "keelson/canvas/layout/layout_item.hpp"
#include "keelson/ember/bind_object.hpp"

#include <functional>
#include <memory>

namespace keelson::canvas {

class EmberWidget : public LayoutItem, public ember::Object
{
public:
    using SetGeometryFn = std::function<void(ember::Me, emRef)>;
    using HeightForWidthFn = std::function<int(ember::Me, int)>;

    explicit EmberWidget(emRef impl);
    ~EmberWidget() override;

    /// Registers "canvas.Widget" (bases "canvas.LayoutItem" and "Object", which must be
    /// registered) and the constructor "new" of the hash "Widget" in `canvasModule`.
    static void setupGhost(ember::Hash& canvasModule);

    bool hasHeightForWidth() const override;
    void onRemove() override;

    emRef setSizeHint(const ember::CallContext& cc);
    emRef setMinimumSize(const ember::CallContext& cc);
    emRef setMaximumSize(const ember::CallContext& cc);
    emRef setLayoutSizeHint(const ember::CallContext& cc);
    emRef setLayoutMinimumSize(const ember::CallContext& cc);
    emRef setLayoutMaximumSize(const ember::CallContext& cc);
    emRef setHeightForWidthFunc(const ember::CallContext& cc);
    emRef setMinimumHeightForWidthFunc(const ember::CallContext& cc);
    emRef setSetGeometryFunc(const ember::CallContext& cc);

protected:
    LayoutSize sizeHintImpl() const override;
    LayoutSize minimumSizeImpl() const override;
    LayoutSize maximumSizeImpl() const override;
    int32_t heightForWidthImpl(int32_t w) const override;
    int32_t minimumHeightForWidthImpl(int32_t w) const override;
    void contentsRectChanged(const LayoutRect& rect) override;
    void visibilityChanged(bool visible) override;

private:
    emRef storeSize(const ember::CallContext& cc, LayoutSize& field);
    /// A script function kept from the collector while the widget holds it.
    struct HeldFunction;
    using HeldFunctionPtr = std::shared_ptr<const HeldFunction>;
    /// The function the argument of a setter names (null for nil); the script error "not a
    /// function" for anything else.
    static HeldFunctionPtr heldFunction(const ember::CallContext& cc);
    int32_t callHeightForWidth(const HeldFunctionPtr& first, const HeldFunctionPtr& second, int32_t w) const;
    /// This widget's ghost for "me" (the caller is counted in as a script thread): the one
    /// made last while no collection has run since, else a new one. It is not held: between
    /// calls the collector may take it, and then the next call makes another.
    emRef meGhost(emContext* c) const;

    SetGeometryFn _set_geometry;
    HeldFunctionPtr _height_for_width;
    HeldFunctionPtr _min_height_for_width;
    mutable emRef _me = emNil();
    mutable uint64_t _me_epoch = 0;
    LayoutSize _layout_size_hint{32, 32};
    LayoutSize _layout_min_size{16, 16};
    LayoutSize _layout_max_size = UnboundedSize;
    LayoutSize _user_size_hint{0, 0};
    LayoutSize _user_min_size{0, 0};
    LayoutSize _user_max_size = UnboundedSize;
};

/// A script size [w, h] as an item size: two numbers (numeric strings too), truncated
/// toward zero and held at the 32-bit limits. Throws ember::bad_ember_cast otherwise.
LayoutSize layoutSizeFromEmber(emRef v);

/// Whether `item` is `inner`, one of its parents, or holds it (at any depth): putting `item`
/// into `inner`, or making it `inner`'s parent, would make a layout lie inside itself, which
/// no size or visibility walk can end. Scripts are refused that with kCycleRefused.
bool isSelfOrParent(LayoutItem& item, const LayoutItem& inner);
inline constexpr const char* kCycleRefused = "a layout item can not lie inside itself";

/// Registers "canvas.LayoutItem" and, after it, the widget in the "canvas" hash.
/// "Object" must be registered first.
void initLayoutScriptClasses(ember::Hash& canvasModule);

}  // namespace keelson::canvas
