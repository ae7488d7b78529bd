#include "keelson/canvas/layout/ember_widget.hpp"

#include "keelson/canvas/canvas.hpp"
#include "keelson/canvas/layout/layout.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/ember/context.hpp"
#include "keelson/ember/heap.hpp"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

namespace keelson::canvas {

using ember::CallContext;
using ember::Ghost;

namespace {

int32_t sizeComponent(emRef v)
{
    const double d = ember::fromEmberDouble(v);
    if (std::isnan(d))
        throw ember::bad_ember_cast("Not a number");
    if (d >= 2147483647.0)
        return std::numeric_limits<int32_t>::max();
    if (d <= -2147483648.0)
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(d);  // truncates toward zero
}

// Vectors are filled in place: a getter called a million times a second makes no host copy.
template <size_t N>
emRef numbersToEmber(emContext* c, const double (&values)[N])
{
    emRef v = emNewVector(c);
    emVec_setsize(c, v, int(N));
    for (size_t i = 0; i < N; ++i)
        emVec_set(v, int(i), emNum(values[i]));
    return v;
}

emRef sizeToEmber(emContext* c, const LayoutSize& s)
{
    return numbersToEmber(c, {double(s.x()), double(s.y())});
}

emRef rectToEmber(emContext* c, const LayoutRect& r)
{
    return numbersToEmber(c, {double(r.l()), double(r.t()), double(r.r()) - r.l(), double(r.b()) - r.t()});
}

// [x, y, width, height] as a rectangle.
LayoutRect rectFromEmber(emRef v)
{
    if (!emIsVector(v))
        throw ember::bad_ember_cast("Not a vector");
    if (emVec_size(v) != 4)
        throw ember::bad_ember_cast("Expected vector with 4 elements");
    int32_t n[4];
    for (int i = 0; i < 4; ++i)
        n[i] = sizeComponent(emVec_get(v, i));
    return LayoutRect(n[0], n[1], saturatedAdd(n[0], n[2]), saturatedAdd(n[1], n[3]));
}

KSSharedPtr<EmberWidget> meOf(const EmberWidget* w) { return KSSharedPtr<EmberWidget>(const_cast<EmberWidget*>(w)); }

// Interpreter contexts for the height-for-width callbacks, which layouts call many times a
// frame. A context is handed back with its cache of free objects: a fresh one starts without
// it, and every callback would then allocate its scope from the heap anew. Calls that nest
// (a callback laying out another widget) each take their own.
class CallbackContext
{
public:
    CallbackContext() : _c(take()) {}
    ~CallbackContext()
    {
        if (_c->child)
            emFreeContext(_c->child);
        _c->nFrames = _c->opCount = _c->nMarks = _c->nTemps = 0;
        _c->error[0] = 0;
        _c->dieArg = emNil();
        _c->userData = nullptr;
        if (idle().size() < kIdle)
            idle().push_back(_c);
        else
            emFreeContext(_c);
    }
    CallbackContext(const CallbackContext&) = delete;
    CallbackContext& operator=(const CallbackContext&) = delete;
    emContext* get() const { return _c; }

private:
    static constexpr size_t kIdle = 4;
    static std::vector<emContext*>& idle()
    {
        thread_local std::vector<emContext*> contexts;
        return contexts;
    }
    static emContext* take()
    {
        std::vector<emContext*>& contexts = idle();
        if (contexts.empty())
            return emNewContext();
        emContext* c = contexts.back();
        contexts.pop_back();
        return c;
    }
    emContext* _c;
};

}  // namespace

LayoutSize layoutSizeFromEmber(emRef v)
{
    if (!emIsVector(v))
        throw ember::bad_ember_cast("Not a vector");
    if (emVec_size(v) != 2)
        throw ember::bad_ember_cast("Expected vector with 2 elements");
    return {sizeComponent(emVec_get(v, 0)), sizeComponent(emVec_get(v, 1))};
}

EmberWidget::EmberWidget(emRef impl) : ember::Object(impl) {}

EmberWidget::~EmberWidget() = default;

bool EmberWidget::hasHeightForWidth() const { return _height_for_width || _min_height_for_width; }

LayoutSize EmberWidget::sizeHintImpl() const
{
    return {_user_size_hint.x() > 0 ? _user_size_hint.x() : _layout_size_hint.x(),
            _user_size_hint.y() > 0 ? _user_size_hint.y() : _layout_size_hint.y()};
}

LayoutSize EmberWidget::minimumSizeImpl() const
{
    return {_user_min_size.x() > 0 ? _user_min_size.x() : _layout_min_size.x(),
            _user_min_size.y() > 0 ? _user_min_size.y() : _layout_min_size.y()};
}

LayoutSize EmberWidget::maximumSizeImpl() const
{
    constexpr int32_t unbounded = std::numeric_limits<int32_t>::max();
    return {_user_max_size.x() < unbounded ? _user_max_size.x() : _layout_max_size.x(),
            _user_max_size.y() < unbounded ? _user_max_size.y() : _layout_max_size.y()};
}

struct EmberWidget::HeldFunction {
    explicit HeldFunction(emRef f) : function(f), key(emGCSave(f)) {}
    ~HeldFunction() { emGCRelease(key); }
    HeldFunction(const HeldFunction&) = delete;
    HeldFunction& operator=(const HeldFunction&) = delete;
    emRef function;
    int key;
};

EmberWidget::HeldFunctionPtr EmberWidget::heldFunction(const CallContext& cc)
{
    // The conversion says "not a function" for anything that cannot be called.
    if (!cc.requireArg<HeightForWidthFn>(0))
        return {};
    return std::make_shared<const HeldFunction>(cc.requireArg<emRef>(0));
}

int32_t EmberWidget::callHeightForWidth(const HeldFunctionPtr& first, const HeldFunctionPtr& second, int32_t w) const
{
    const HeldFunctionPtr& fn = first ? first : second;
    if (!fn)
        return -1;
    // The call keeps its function among its context's values, so the callback may replace
    // the widget's functions (and the holder go) while it runs; until the call no script
    // runs that could.
    const emRef function = fn->function;
    try {
        // Counted in before the kept ghost is looked at: no collection may end between the
        // check and the call, which holds the ghost in its frame.
        emInterpScope counted;
        CallbackContext ctx;
        emContext* c = ctx.get();
        emRef me = meGhost(c);
        emRef arg = emNum(w);
        const emRef result = emCallInContext(c, function, me, 1, &arg, emNil());
        if (const char* error = emGetError(c))
            throw std::runtime_error(error);
        return ember::fromEmber<int>(c, result);
    } catch (const std::exception& e) {
        KS_LOG(KS_GUI, KS_WARN, "EmberWidget.heightForWidth: callback error: '" << e.what() << "'");
    }
    return -1;
}

emRef EmberWidget::meGhost(emContext* c) const
{
    // Layouts ask a widget its height for many widths a frame; a ghost each call would be
    // an allocation, two counted references and, at the next collection, a release queued
    // for the host. The ghost made last is still this widget's until a collection may have
    // reclaimed it, which moves the epoch.
    if (emIsNil(_me) || _me_epoch != emSweepEpoch()) {
        _me = ember::toEmber(c, meOf(this));
        // Read after the making: a collection the allocation ran came before the ghost.
        _me_epoch = emSweepEpoch();
    }
    return _me;
}

int32_t EmberWidget::heightForWidthImpl(int32_t w) const
{
    return callHeightForWidth(_height_for_width, _min_height_for_width, w);
}

int32_t EmberWidget::minimumHeightForWidthImpl(int32_t w) const
{
    return callHeightForWidth(_min_height_for_width, _height_for_width, w);
}

void EmberWidget::contentsRectChanged(const LayoutRect& rect)
{
    if (!_set_geometry)
        return;
    try {
        ember::Context ctx;
        emRef me = ember::toEmber(ctx.c_ctx(), meOf(this));
        _set_geometry(ember::Me(me), rectToEmber(ctx.c_ctx(), rect));
        // Told once per real change: later calls with the same geometry stay quiet until
        // the geometry changes or the widget is invalidated.
        _flags &= ~LAYOUT_DIRTY;
    } catch (const std::exception& e) {
        KS_LOG(KS_GUI, KS_WARN, "EmberWidget::setGeometry: callback error: '" << e.what() << "'");
    }
}

void EmberWidget::visibilityChanged(bool visible)
{
    try {
        callMethod<int>("visibilityChanged", visible ? 1 : 0);
    } catch (const std::exception& e) {
        KS_LOG(KS_GUI, KS_WARN, "EmberWidget::visibilityChanged: callback error: '" << e.what() << "'");
    }
}

void EmberWidget::onRemove()
{
    try {
        callMethod<>("onRemove");
    } catch (const std::exception& e) {
        KS_LOG(KS_GUI, KS_WARN, "EmberWidget::onRemove: callback error: '" << e.what() << "'");
    }
}

emRef EmberWidget::storeSize(const CallContext& cc, LayoutSize& field)
{
    const LayoutSize size = layoutSizeFromEmber(cc.requireArg<emRef>(0));
    if (size != field) {
        field = size;
        invalidate();
    }
    return emNil();
}

emRef EmberWidget::setSizeHint(const CallContext& cc) { return storeSize(cc, _user_size_hint); }
emRef EmberWidget::setMinimumSize(const CallContext& cc) { return storeSize(cc, _user_min_size); }
emRef EmberWidget::setMaximumSize(const CallContext& cc) { return storeSize(cc, _user_max_size); }
emRef EmberWidget::setLayoutSizeHint(const CallContext& cc) { return storeSize(cc, _layout_size_hint); }
emRef EmberWidget::setLayoutMinimumSize(const CallContext& cc) { return storeSize(cc, _layout_min_size); }
emRef EmberWidget::setLayoutMaximumSize(const CallContext& cc) { return storeSize(cc, _layout_max_size); }

emRef EmberWidget::setHeightForWidthFunc(const CallContext& cc)
{
    _height_for_width = heldFunction(cc);
    invalidate();
    return emNil();
}

emRef EmberWidget::setMinimumHeightForWidthFunc(const CallContext& cc)
{
    _min_height_for_width = heldFunction(cc);
    invalidate();
    return emNil();
}

emRef EmberWidget::setSetGeometryFunc(const CallContext& cc)
{
    _set_geometry = cc.requireArg<SetGeometryFn>(0);
    return emNil();
}

void EmberWidget::setupGhost(ember::Hash& canvasModule)
{
    Ghost<EmberWidget>::init("canvas.Widget")
        .addBase<LayoutItem>()
        .addBase<ember::Object>()
        .method("setSizeHint", &EmberWidget::setSizeHint)
        .method("setMinimumSize", &EmberWidget::setMinimumSize)
        .method("setMaximumSize", &EmberWidget::setMaximumSize)
        .method("setLayoutSizeHint", &EmberWidget::setLayoutSizeHint)
        .method("setLayoutMinimumSize", &EmberWidget::setLayoutMinimumSize)
        .method("setLayoutMaximumSize", &EmberWidget::setLayoutMaximumSize)
        .method("setHeightForWidthFunc", &EmberWidget::setHeightForWidthFunc)
        .method("setMinimumHeightForWidthFunc", &EmberWidget::setMinimumHeightForWidthFunc)
        .method("setSetGeometryFunc", &EmberWidget::setSetGeometryFunc);

    ember::Hash widget = canvasModule.createHash("Widget");
    widget.set("new", ember::NativeCallable([](const CallContext& cc) -> emRef {
                   emRef impl = cc.requireArg<emRef>(0);
                   // The implementation is read and written as a hash: nothing else is taken.
                   if (!emIsNil(impl) && !emIsHash(impl))
                       emRuntimeError(cc.c_ctx(), "canvas.Widget.new: the implementation must be a hash or nil");
                   return ember::toEmber(cc.c_ctx(), KSSharedPtr<EmberWidget>(new EmberWidget(impl)));
               }));
}

namespace {

bool holds(LayoutItem& outer, const LayoutItem& inner, int depth)
{
    auto* layout = dynamic_cast<Layout*>(&outer);
    if (!layout || depth > 10000) return false;
    for (size_t i = 0; i < layout->count(); ++i) {
        const LayoutItemRef entry = layout->itemAt(i);
        if (entry && (entry.get() == &inner || holds(*entry, inner, depth + 1))) return true;
    }
    return false;
}

}  // namespace

bool isSelfOrParent(LayoutItem& item, const LayoutItem& inner)
{
    if (&item == &inner || holds(item, inner, 0)) return true;
    // Neither chain loops while every item and parent is set through here; the bounds are
    // for one made otherwise.
    LayoutItemRef p = inner.getParent();
    for (int depth = 0; p && depth < 10000; ++depth, p = p->getParent())
        if (p.get() == &item) return true;
    return false;
}

void initLayoutScriptClasses(ember::Hash& canvasModule)
{
    using Item = LayoutItem;
    Ghost<Item>::init("canvas.LayoutItem")
        .method("geometry", [](Item& i, const CallContext& cc) { return rectToEmber(cc.c_ctx(), i.geometry()); })
        .method("setGeometry", [](Item& i, const CallContext& cc) {
            i.setGeometry(rectFromEmber(cc.requireArg<emRef>(0)));
            return emNil();
        })
        .method("hide", [](Item& i, const CallContext&) { i.setVisible(false); return emNil(); })
        .method("show", [](Item& i, const CallContext&) { i.setVisible(true); return emNil(); })
        .method("isExplicitlyHidden", [](Item& i, const CallContext&) { return ember::toEmberBool(i.isExplicitlyHidden()); })
        .method("isVisible", [](Item& i, const CallContext&) { return ember::toEmberBool(i.isVisible()); })
        .method("setVisible", [](Item& i, const CallContext& cc) { i.setVisible(cc.requireArg<bool>(0)); return emNil(); })
        .method("alignment", [](Item& i, const CallContext&) { return emNum(i.alignment()); })
        .method("setAlignment", [](Item& i, const CallContext& cc) {
            i.setAlignment(static_cast<uint8_t>(cc.requireArg<int>(0) & 0xff));
            return emNil();
        })
        .method("minimumHeightForWidth", [](Item& i, const CallContext& cc) {
            return emNum(i.minimumHeightForWidth(sizeComponent(cc.requireArg<emRef>(0))));
        })
        .method("heightForWidth", [](Item& i, const CallContext& cc) {
            return emNum(i.heightForWidth(sizeComponent(cc.requireArg<emRef>(0))));
        })
        .method("hasHeightForWidth", [](Item& i, const CallContext&) { return ember::toEmberBool(i.hasHeightForWidth()); })
        .method("maximumSize", [](Item& i, const CallContext& cc) { return sizeToEmber(cc.c_ctx(), i.maximumSize()); })
        .method("minimumSize", [](Item& i, const CallContext& cc) { return sizeToEmber(cc.c_ctx(), i.minimumSize()); })
        .method("sizeHint", [](Item& i, const CallContext& cc) { return sizeToEmber(cc.c_ctx(), i.sizeHint()); })
        .method("setContentsMargin", [](Item& i, const CallContext& cc) {
            i.setContentsMargin(sizeComponent(cc.requireArg<emRef>(0)));
            return emNil();
        })
        .method("setContentsMargins", [](Item& i, const CallContext& cc) {
            // Last to first, so the highest missing argument is the one reported.
            const int32_t b = sizeComponent(cc.requireArg<emRef>(3));
            const int32_t r = sizeComponent(cc.requireArg<emRef>(2));
            const int32_t t = sizeComponent(cc.requireArg<emRef>(1));
            const int32_t l = sizeComponent(cc.requireArg<emRef>(0));
            i.setContentsMargins(l, t, r, b);
            return emNil();
        })
        .method("setParent", [](Item& i, const CallContext& cc) {
            const LayoutItemRef parent = Ghost<Item>::fromEmberStrict(cc.c_ctx(), cc.requireArg<emRef>(0));
            if (parent && isSelfOrParent(i, *parent)) throw ember::bad_ember_cast(kCycleRefused);
            i.setParent(LayoutItemWeakRef(parent));
            return emNil();
        })
        .method("getParent", [](Item& i, const CallContext& cc) { return ember::toEmber(cc.c_ctx(), i.getParent()); })
        .method("setCanvas", [](Item& i, const CallContext& cc) {
            i.setCanvas(CanvasWeakRef(Ghost<Canvas>::fromEmberStrict(cc.c_ctx(), cc.requireArg<emRef>(0))));
            return emNil();
        })
        .method("getCanvas", [](Item& i, const CallContext& cc) { return ember::toEmber(cc.c_ctx(), i.getCanvas()); });
    EmberWidget::setupGhost(canvasModule);
}

}  // namespace keelson::canvas
