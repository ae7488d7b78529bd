/*
 * Shows hint balloons on the launcher's pages, one controller at a time. An anchor item walks up
 * its parent items to the nearest scope that has a controller and registers there. The controller
 * orders its hints, follows the current one's position and computes where the balloon and its text
 * go; a painted item draws the outline. Controllers share one slot for the holder of the screen,
 * and hints already seen are remembered in the settings. The program-wide switch is read in the
 * anchors' constructor, so it has to be set before the pages are built.
 */
#include "src/Launcher/tips.hpp"

#include <QPainter>
#include <QSettings>
#include <QtDebug>

#include <algorithm>

namespace {

// The balloon's box, its content and its outline share these sizes. The outline's corner arrows
// use 30, 10 and 50 as plain numbers, which are kArrowInset and kArrowInset minus and plus
// kArrowSize, so a change here must be carried there too.
constexpr int kArrowSize = 20;
constexpr int kArrowInset = 30;
constexpr int kTipWidth = 300;
constexpr int kDefaultContentHeight = 200;
const char* const kDontShowGroup = "GettingStarted-DontShow";

// Off until setTipsAllowed(true) is called. An anchor built before that starts disabled and stays
// so until setEnabled(true).
bool& tipsSwitch()
{
    static bool allowed = false;
    return allowed;
}

/// The one controller whose hints may hold the screen.
QPointer<GettingStartedTipsController>& activeTipsController()
{
    // The guarded pointer turns null when the holder is destroyed, so a page that goes away
    // without close() frees the screen.
    static QPointer<GettingStartedTipsController> controller;
    return controller;
}

bool dontShow(const QString& key)
{
    // Hints and scopes share this group: a one-shot hint is stored under its tip id, a sequence
    // under its scope id, so the two kinds of id must not coincide. A key that was not written
    // reads as false.
    QSettings settings;
    settings.beginGroup(QLatin1String(kDontShowGroup));
    return settings.value(key, false).toBool();
}

void setDontShow(const QString& key)
{
    QSettings settings;
    settings.beginGroup(QLatin1String(kDontShowGroup));
    settings.setValue(key, true);
}

} // namespace

// ---- Anchors --------------------------------------------------------------------------------

GettingStartedTip::GettingStartedTip(QQuickItem* parent) : QQuickItem(parent), _enabled(tipsSwitch())
{
    setImplicitSize(1, 1);
    if (_enabled)
        registerWithController();
}

GettingStartedTip::~GettingStartedTip()
{
    if (_enabled)
        unregisterFromController();
}

void GettingStartedTip::setTipsAllowed(bool allowed) { tipsSwitch() = allowed; }
bool GettingStartedTip::tipsAllowed() { return tipsSwitch(); }

void GettingStartedTip::setTipId(const QString& id)
{
    if (id == _id)
        return;
    _id = id;
    Q_EMIT tipChanged();
}

void GettingStartedTip::setText(const QString& text)
{
    if (text == _text)
        return;
    _text = text;
    Q_EMIT tipChanged();
}

void GettingStartedTip::setNextTip(const QString& id)
{
    if (id == _nextId)
        return;
    _nextId = id;
    Q_EMIT tipChanged();
}

void GettingStartedTip::setArrow(Arrow arrow)
{
    if (arrow == _arrow)
        return;
    _arrow = arrow;
    Q_EMIT tipChanged();
}

GettingStartedTipsController* GettingStartedTip::findController() const
{
    // Starts at the parent, so a scope attached to the anchor itself is not used. A scope without
    // a controller is passed over and the walk goes on outwards.
    for (QQuickItem* item = parentItem(); item; item = item->parentItem()) {
        // The false argument keeps the lookup from creating an attached object on each item it
        // passes.
        auto* scope = qobject_cast<GettingStartedScopeAttached*>(qmlAttachedPropertiesObject<GettingStartedScope>(item, false));
        if (scope && scope->controller())
            return scope->controller();
    }
    return nullptr;
}

void GettingStartedTip::registerWithController()
{
    // Leaves the present controller first, so the method can be called again when the anchor's
    // place or mode has changed, without the anchor being listed twice.
    if (_controller) {
        _controller->removeTip(this);
        _controller = nullptr;
        Q_EMIT controllerChanged();
    }
    // A standalone hint stays out of the sequence and only appears through showOneShot().
    if (_standalone)
        return;
    GettingStartedTipsController* found = findController();
    if (found && found->addTip(this)) {
        _controller = found;
        Q_EMIT controllerChanged();
    }
}

void GettingStartedTip::unregisterFromController()
{
    if (!_controller)
        return;
    _controller->removeTip(this);
    _controller = nullptr;
    Q_EMIT controllerChanged();
}

void GettingStartedTip::componentComplete()
{
    if (_enabled && !_controller)
        registerWithController();
    QQuickItem::componentComplete();
}

void GettingStartedTip::itemChange(ItemChange change, const ItemChangeData& value)
{
    QQuickItem::itemChange(change, value);
    // While the page is being built its properties are not all set: completion registers.
    if (change == ItemParentHasChanged && _enabled && isComponentComplete()) {
        // The new parent may lie under another scope, so the anchor leaves the old controller and
        // searches again.
        unregisterFromController();
        registerWithController();
    }
}

void GettingStartedTip::setEnabled(bool enabled)
{
    if (enabled == _enabled)
        return;
    // The program-wide switch wins: with tips off, a request to enable leaves the anchor disabled
    // and unregistered.
    _enabled = enabled && tipsSwitch();
    if (_enabled)
        registerWithController();
    else
        unregisterFromController();
    Q_EMIT enabledChanged();
}

void GettingStartedTip::setStandalone(bool standalone)
{
    if (standalone == _standalone)
        return;
    _standalone = standalone;
    Q_EMIT standaloneChanged();
    if (_enabled)
        registerWithController();
}

void GettingStartedTip::showOneShot()
{
    // Searches afresh, because a standalone anchor has no registered controller to ask.
    if (GettingStartedTipsController* found = findController())
        found->showOneShotTip(this);
}

// ---- Scope ----------------------------------------------------------------------------------

GettingStartedScopeAttached::GettingStartedScopeAttached(QObject* parent) : QObject(parent) {}

void GettingStartedScopeAttached::setController(GettingStartedTipsController* controller)
{
    if (controller == _controller)
        return;
    _controller = controller;
    Q_EMIT controllerChanged();
}

GettingStartedScope::GettingStartedScope(QObject* parent) : QObject(parent) {}

GettingStartedScopeAttached* GettingStartedScope::qmlAttachedProperties(QObject* object)
{
    return new GettingStartedScopeAttached(object);
}

// ---- Position observer ----------------------------------------------------------------------

TipItemPositionObserver::TipItemPositionObserver(QObject* parent) : QObject(parent), _timer(new QTimer(this))
{
    // Each change restarts the timer, so rest is reported one full second after the last change:
    // changes at 0 and 600 ms give one signal at 1600 ms.
    _timer->setSingleShot(true);
    _timer->setInterval(1000);
    connect(this, &TipItemPositionObserver::itemPositionChanged, _timer, qOverload<>(&QTimer::start));
    connect(_timer, &QTimer::timeout, this, &TipItemPositionObserver::itemNotMoving);
}

void TipItemPositionObserver::connectChain(QQuickItem* item)
{
    // An item's x and y are relative to its parent, so it moves on the screen when an ancestor
    // moves. Hence the whole chain up to the root is watched.
    for (QQuickItem* each = item; each; each = each->parentItem()) {
        connect(each, &QQuickItem::xChanged, this, &TipItemPositionObserver::itemPositionChanged);
        connect(each, &QQuickItem::yChanged, this, &TipItemPositionObserver::itemPositionChanged);
        connect(each, &QQuickItem::widthChanged, this, &TipItemPositionObserver::itemPositionChanged);
        connect(each, &QQuickItem::heightChanged, this, &TipItemPositionObserver::itemPositionChanged);
    }
}

void TipItemPositionObserver::disconnectChain(QQuickItem* item)
{
    for (QQuickItem* each = item; each; each = each->parentItem())
        disconnect(each, nullptr, this, nullptr);
}

void TipItemPositionObserver::setObservedItem(QQuickItem* item)
{
    if (item == _item)
        return;
    disconnectChain(_item);
    _item = item;
    if (item)
        connectChain(item);
}

// ---- Controller -----------------------------------------------------------------------------

GettingStartedTipsController::GettingStartedTipsController(QObject* parent)
    : QObject(parent), _tipObserver(new TipItemPositionObserver(this)), _visualAreaObserver(new TipItemPositionObserver(this))
{
    for (TipItemPositionObserver* observer : {_tipObserver, _visualAreaObserver}) {
        // Coming to rest is passed on like movement, because tipPositionValid() depends on whether
        // the observers are moving and its readers must look again.
        connect(observer, &TipItemPositionObserver::itemPositionChanged, this,
                &GettingStartedTipsController::tipPositionInVisualAreaChanged);
        connect(observer, &TipItemPositionObserver::itemNotMoving, this,
                &GettingStartedTipsController::tipPositionInVisualAreaChanged);
    }
    if (auto* item = qobject_cast<QQuickItem*>(parent))
        setVisualArea(item);
}

// Anchors that outlive the controller find it gone through their guarded reference.
GettingStartedTipsController::~GettingStartedTipsController() = default;

GettingStartedTip* GettingStartedTipsController::tip() const
{
    // A one-shot hint hides the sequence. An index outside the list, as with an empty list, gives
    // null, so callers must check.
    if (_oneShot)
        return _oneShot;
    if (_index >= 0 && _index < _tips.size())
        return _tips.at(_index);
    return nullptr;
}

// To the view a one-shot hint looks like a sequence of one: count 1, index 0.
int GettingStartedTipsController::count() const { return _oneShot ? 1 : int(_tips.size()); }

int GettingStartedTipsController::index() const { return _oneShot ? 0 : _index; }

bool GettingStartedTipsController::isActive() const { return _oneShot || (_sequenceActive && !_tips.isEmpty()); }

QPointF GettingStartedTipsController::tipPositionInVisualArea() const
{
    GettingStartedTip* current = tip();
    if (!current || !_visualArea)
        return {};
    return current->mapToItem(_visualArea, QPointF(0, 0));
}

bool GettingStartedTipsController::tipPositionValid() const
{
    if (!_visualArea || !isActive())
        return false;
    return !_tipObserver->isMoving() && !_visualAreaObserver->isMoving();
}

QRectF GettingStartedTipsController::tipGeometry() const
{
    GettingStartedTip* current = tip();
    if (!current)
        return {};
    const int height = _activeTipHeight;
    // The rectangle is relative to the anchor, which is (0, 0). With a height of 100 the box is
    // 300 by 120, the extra 20 being the arrow. BottomRight then puts left at -270 and top at
    // -120, so the arrow's tip, 30 in from the right, falls on the anchor. The cases with a side
    // arrow or none drop the extra height again.
    QRectF r(0, 0, kTipWidth, height + kArrowSize);
    switch (current->arrow()) {
    case GettingStartedTip::BottomRight:
        r.moveLeft(kArrowInset - kTipWidth);
        r.moveBottom(0);
        break;
    case GettingStartedTip::TopCenter:
        r.moveLeft(-kTipWidth / 2);
        break;
    case GettingStartedTip::BottomCenter:
        r.moveLeft(-kTipWidth / 2);
        r.moveBottom(0);
        break;
    case GettingStartedTip::TopRight:
        r.moveLeft(kArrowInset - kTipWidth);
        break;
    case GettingStartedTip::TopLeft:
        r.moveLeft(-kArrowInset);
        break;
    case GettingStartedTip::LeftCenter:
        r.setHeight(height);
        r.moveTop(-height / 2);
        break;
    case GettingStartedTip::RightCenter:
        r.setHeight(height);
        r.moveLeft(-(kArrowSize + kTipWidth));
        r.moveTop(-height / 2);
        break;
    case GettingStartedTip::LeftTop:
        r.setHeight(height);
        break;
    case GettingStartedTip::NoArrow:
        r.setHeight(height);
        r.moveLeft(-kTipWidth / 2);
        r.moveTop(-height / 2);
        break;
    default:
        qWarning() << Q_FUNC_INFO << "Missing tip geometry" << current->arrow();
        return {};
    }
    return r;
}

QRectF GettingStartedTipsController::contentGeometry() const
{
    // These are coordinates inside the box, not relative to the anchor. Top arrows push the
    // content down by 20, arrows at the middle of a side narrow it to 280, and the left one also
    // shifts it to x 20. The height stays 200 in each case.
    QRectF r(0, 0, kTipWidth, kDefaultContentHeight);
    GettingStartedTip* current = tip();
    if (!current)
        return r;
    switch (current->arrow()) {
    case GettingStartedTip::TopCenter:
    case GettingStartedTip::TopRight:
    case GettingStartedTip::TopLeft:
        r.moveTop(kArrowSize);
        break;
    case GettingStartedTip::RightCenter:
        r.setWidth(kTipWidth - kArrowSize);
        break;
    case GettingStartedTip::LeftCenter:
        r.setWidth(kTipWidth - kArrowSize);
        r.moveLeft(kArrowSize);
        break;
    default:
        break;
    }
    return r;
}

bool GettingStartedTipsController::addTip(GettingStartedTip* tip)
{
    if (_tips.contains(tip)) {
        qWarning() << Q_FUNC_INFO << "Duplicate tip" << tip;
        return false;
    }
    // Ids are unique within a controller; a second hint with a listed id is turned away without a
    // warning.
    for (const GettingStartedTip* listed : _tips)
        if (listed->tipId() == tip->tipId())
            return false;
    _tips.append(tip);
    // Only directly chained hints are related: an insertion sort keeps the registration order
    // of the rest.
    const auto comesBefore = [](const GettingStartedTip* a, const GettingStartedTip* b) {
        return a->nextTip() == b->tipId();
    };
    for (int i = 1; i < _tips.size(); ++i) {
        GettingStartedTip* moving = _tips.at(i);
        // The front is tested on its own, because the walk below stops at the first unrelated
        // neighbour. With c, x and a new b whose next is c, b goes straight to the front: b, c, x.
        if (comesBefore(moving, _tips.front())) {
            _tips.move(i, 0);
            continue;
        }
        // From x, c and b the walk swaps b before c and stops at x, giving x, b, c.
        for (int j = i; j > 0 && comesBefore(moving, _tips.at(j - 1)); --j)
            _tips.swapItemsAt(j, j - 1);
    }
    currentTipUpdated();
    Q_EMIT countChanged();
    return true;
}

void GettingStartedTipsController::removeTip(GettingStartedTip* tip)
{
    GettingStartedTip* current = this->tip();
    const int at = _tips.indexOf(tip);
    if (at < 0)
        qWarning() << Q_FUNC_INFO << "tip not found";
    else
        _tips.removeAt(at);
    // Steps back to the hint before: with the index at 2 of three hints it becomes 1, and at 0 it
    // stays.
    if (tip == current)
        _index = std::max(0, _index - 1);
    currentTipUpdated();
    Q_EMIT countChanged();
}

void GettingStartedTipsController::currentTipUpdated()
{
    // Call this after changing the list, the index or the one-shot hint: it moves the observer to
    // the new current hint before the signals make readers ask for its position.
    _tipObserver->setObservedItem(tip());
    Q_EMIT activeChanged();
    Q_EMIT tipChanged();
    Q_EMIT tipPositionInVisualAreaChanged();
    Q_EMIT tipGeometryChanged();
}

void GettingStartedTipsController::setIndex(int index)
{
    if (_oneShot || index == _index)
        return;
    // With three hints 7 becomes 2 and -1 becomes 0. For an empty list the inner limit is -1 and
    // the outer max makes it 0, so the order of the two matters.
    _index = std::max(0, std::min(index, int(_tips.size()) - 1));
    _tipObserver->setObservedItem(tip());
    Q_EMIT indexChanged(_index);
    currentTipUpdated();
}

bool GettingStartedTipsController::shouldShowScope() const
{
    // Another controller that holds the screen keeps this one quiet. A scope without an id has no
    // stored choice, so only the holder can keep it from showing.
    GettingStartedTipsController* holder = activeTipsController();
    if (holder && holder != this)
        return false;
    if (_scopeId.isEmpty())
        return true;
    return !dontShow(_scopeId);
}

void GettingStartedTipsController::setScopeId(const QString& scopeId)
{
    if (scopeId == _scopeId)
        return;
    _scopeId = scopeId;
    // Asks with the new id, so the id must be stored first. A scope that may show takes the screen
    // here.
    _sequenceActive = shouldShowScope();
    if (_sequenceActive)
        activeTipsController() = this;
    Q_EMIT scopeIdChanged();
    Q_EMIT activeChanged();
}

void GettingStartedTipsController::close()
{
    if (_oneShot) {
        // Removes the destroyed handler of showOneShotTip(), so a later end of this hint does not
        // disturb what shows then.
        disconnect(_oneShot, nullptr, this, nullptr);
        _oneShot = nullptr;
        if (activeTipsController() == this)
            activeTipsController() = nullptr;
    } else {
        // Only the holder gives the screen back. The scope id is stored on closing, whereas a
        // one-shot hint was stored when it was shown.
        if (_sequenceActive && activeTipsController() == this)
            activeTipsController() = nullptr;
        if (!_scopeId.isEmpty())
            setDontShow(_scopeId);
        _sequenceActive = false;
    }
    Q_EMIT activeChanged();
    currentTipUpdated();
}

void GettingStartedTipsController::tipsWereReset()
{
    const bool show = shouldShowScope();
    if (show == _sequenceActive)
        return;
    _sequenceActive = show;
    if (show)
        activeTipsController() = this;
    Q_EMIT activeChanged();
    currentTipUpdated();
}

void GettingStartedTipsController::showOneShotTip(GettingStartedTip* tip)
{
    if (!tip || _sequenceActive || _oneShot)
        return;
    // Not over another page's hints: the one-shot hint holds the screen while it shows.
    GettingStartedTipsController* holder = activeTipsController();
    if (holder && holder != this)
        return;
    if (dontShow(tip->tipId()))
        return;
    // Stored on showing, not on closing, so the hint does not come back even if it is destroyed
    // without close().
    setDontShow(tip->tipId());
    _oneShot = tip;
    activeTipsController() = this;
    // A hint destroyed while showing gives the screen back here; otherwise this controller would
    // go on blocking the others.
    connect(tip, &QObject::destroyed, this, [this] {
        if (activeTipsController() == this)
            activeTipsController() = nullptr;
        Q_EMIT activeChanged();
        currentTipUpdated();
    });
    currentTipUpdated();
    Q_EMIT indexChanged(0);
    Q_EMIT countChanged();
}

void GettingStartedTipsController::setVisualArea(QQuickItem* visualArea)
{
    if (visualArea == _visualArea)
        return;
    _visualArea = visualArea;
    _visualAreaObserver->setObservedItem(visualArea);
    Q_EMIT tipPositionInVisualAreaChanged();
    Q_EMIT visualAreaChanged(visualArea);
}

void GettingStartedTipsController::setActiveTipHeight(int height)
{
    if (height == _activeTipHeight)
        return;
    _activeTipHeight = height;
    Q_EMIT activeTipHeightChanged();
    Q_EMIT tipGeometryChanged();
}

// ---- Balloon --------------------------------------------------------------------------------

TipBackgroundBox::TipBackgroundBox(QQuickItem* parent) : QQuickPaintedItem(parent) { setAntialiasing(true); }

void TipBackgroundBox::setArrowPosition(GettingStartedTip::Arrow arrow)
{
    if (arrow == _arrow)
        return;
    _arrow = arrow;
    Q_EMIT arrowPositionChanged();
    // A painted item keeps its last picture until update() asks for a new one; the other setters
    // do the same.
    update();
}

void TipBackgroundBox::setBorderColor(const QColor& color)
{
    if (color == _borderColor)
        return;
    _borderColor = color;
    Q_EMIT borderColorChanged();
    update();
}

void TipBackgroundBox::setBorderWidth(int width)
{
    if (width == _borderWidth)
        return;
    _borderWidth = width;
    Q_EMIT borderWidthChanged();
    update();
}

void TipBackgroundBox::setFill(const QColor& fill)
{
    if (fill == _fill)
        return;
    _fill = fill;
    Q_EMIT fillChanged();
    update();
}

QPolygonF TipBackgroundBox::pathFromArrowAndGeometry(GettingStartedTip::Arrow arrow, const QRectF& rect)
{
    // Only the size of rect counts; the outline starts at (0, 0). It has to agree with
    // tipGeometry(): for BottomRight at 300 by 120 the tip is at (270, 120), and with the box at
    // (-270, -120) that lands on the anchor.
    const qreal w = rect.width(), h = rect.height(), cx = w / 2, cy = h / 2;
    const qreal a = kArrowSize;
    switch (arrow) {
    case GettingStartedTip::TopCenter:
        return QPolygonF({{cx, 0}, {cx + a, a}, {w, a}, {w, h}, {0, h}, {0, a}, {cx - a, a}});
    case GettingStartedTip::LeftCenter:
        return QPolygonF({{0, cy}, {a, cy - a}, {a, 0}, {w, 0}, {w, h}, {a, h}, {a, cy + a}});
    case GettingStartedTip::RightCenter:
        return QPolygonF({{w, cy}, {w - a, cy + a}, {w - a, h}, {0, h}, {0, 0}, {w - a, 0}, {w - a, cy - a}});
    case GettingStartedTip::BottomRight:
        return QPolygonF({{w - 30, h}, {w - 10, h - a}, {w, h - a}, {w, 0}, {0, 0}, {0, h - a}, {w - 50, h - a}});
    case GettingStartedTip::TopRight:
        return QPolygonF({{w - 30, 0}, {w - 10, a}, {w, a}, {w, h}, {0, h}, {0, a}, {w - 50, a}});
    case GettingStartedTip::TopLeft:
        return QPolygonF({{30, 0}, {50, a}, {w, a}, {w, h}, {0, h}, {0, a}, {10, a}});
    case GettingStartedTip::LeftTop:
        return QPolygonF({{0, a}, {a, 0}, {w, 0}, {w, h}, {a, h}, {a, a}});
    case GettingStartedTip::NoArrow:
        return QPolygonF({{0, 0}, {w, 0}, {w, h}, {0, h}});
    default:
        qWarning() << Q_FUNC_INFO << "unhandled:" << arrow;
        return {};
    }
}

void TipBackgroundBox::paint(QPainter* painter)
{
    const QPolygonF outline = pathFromArrowAndGeometry(_arrow, QRectF(0, 0, width(), height()));
    // An arrow without a case gives an empty outline, and nothing is drawn.
    if (outline.isEmpty())
        return;
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setBrush(QBrush(_fill));
    painter->setPen(QPen(QBrush(_borderColor), _borderWidth, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    painter->drawPolygon(outline);
}

namespace aerovane::launcher {

void registerTipTypes(const char* uri, int major, int minor)
{
    // The scope can only be used as an attached property, which is how a page names its
    // controller. Registration has to come before a page importing this uri is loaded.
    qmlRegisterUncreatableType<GettingStartedScope>(uri, major, minor, "GettingStartedScope",
                                                    QStringLiteral("Only for the attached controller"));
    qmlRegisterType<GettingStartedTipsController>(uri, major, minor, "GettingStartedController");
    qmlRegisterType<GettingStartedTip>(uri, major, minor, "GettingStartedTip");
    qmlRegisterType<TipBackgroundBox>(uri, major, minor, "TipBackgroundBox");
}

} // namespace aerovane::launcher
