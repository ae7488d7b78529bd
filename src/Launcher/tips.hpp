#pragma once
// Getting-started hints: small balloons with a text and an arrow pointing at a control, and
// "<", "Close" and ">" links to step through a page's hints.
//
// A page declares invisible anchors (GettingStartedTip) beside the controls they explain and
// one layer (GettingStartedTipLayer.qml) owning the page's GettingStartedTipsController; the
// page's root item carries GettingStartedScope.controller, through which each anchor finds
// its controller when it completes or moves to another parent. The controller orders its
// anchors by their nextTip chain, shows the page's sequence until the user closes it (kept
// per page in the settings group "GettingStarted-DontShow", also across launches), shows a
// one-shot hint at most once per tip id, hides the balloon while the anchor or the layer
// moves and computes the balloon's geometry; TipBackgroundBox paints the outline.
//
// Hints exist only in an English interface: launcher start sets the process-wide switch
// setTipsAllowed once, before any anchor exists. Only one controller's sequence holds the
// screen at a time: the first page whose sequence is not closed.
//
// Threads: GUI thread only.

#include <QColor>
#include <QPointF>
#include <QPointer>
#include <QQuickItem>
#include <QQuickPaintedItem>
#include <QRectF>
#include <QTimer>
#include <QtQml>

class GettingStartedTipsController;

class GettingStartedTip : public QQuickItem
{
    Q_OBJECT
    Q_PROPERTY(QString tipId READ tipId WRITE setTipId NOTIFY tipChanged)
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY tipChanged)
    Q_PROPERTY(QString nextTip READ nextTip WRITE setNextTip NOTIFY tipChanged)
    Q_PROPERTY(Arrow arrow READ arrow WRITE setArrow NOTIFY tipChanged)
    Q_PROPERTY(bool enabled READ isTipEnabled WRITE setEnabled NOTIFY enabledChanged)
    Q_PROPERTY(GettingStartedTipsController* controller READ controller NOTIFY controllerChanged)
    Q_PROPERTY(bool standalone READ standalone WRITE setStandalone NOTIFY standaloneChanged)
public:
    enum Arrow { TopCenter = 0, LeftCenter, RightCenter, BottomCenter, BottomRight, TopRight, TopLeft, LeftTop, NoArrow };
    Q_ENUM(Arrow)

    explicit GettingStartedTip(QQuickItem* parent = nullptr);
    ~GettingStartedTip() override;

    QString tipId() const { return _id; }
    QString text() const { return _text; }
    QString nextTip() const { return _nextId; }
    Arrow arrow() const { return _arrow; }
    bool isTipEnabled() const { return _enabled; }
    GettingStartedTipsController* controller() const { return _controller; }
    bool standalone() const { return _standalone; }
    void setTipId(const QString& id);
    void setText(const QString& text);
    void setNextTip(const QString& id);
    void setArrow(Arrow arrow);

    /// Whether hints are shown at all (an English interface); set once at launcher start.
    static void setTipsAllowed(bool allowed);
    static bool tipsAllowed();

public Q_SLOTS:
    void setEnabled(bool enabled);
    void showOneShot();
    void setStandalone(bool standalone);

Q_SIGNALS:
    void tipChanged();
    void enabledChanged();
    void controllerChanged();
    void standaloneChanged();

protected:
    void componentComplete() override;
    void itemChange(ItemChange change, const ItemChangeData& value) override;

private:
    GettingStartedTipsController* findController() const;
    void registerWithController();
    void unregisterFromController();

    QString _id;
    QString _text;
    QString _nextId;
    Arrow _arrow = LeftCenter;
    bool _enabled;
    bool _standalone = false;
    QPointer<GettingStartedTipsController> _controller;
};

class GettingStartedScopeAttached : public QObject
{
    Q_OBJECT
    Q_PROPERTY(GettingStartedTipsController* controller READ controller WRITE setController NOTIFY controllerChanged)
public:
    explicit GettingStartedScopeAttached(QObject* parent = nullptr);
    GettingStartedTipsController* controller() const { return _controller; }

public Q_SLOTS:
    void setController(GettingStartedTipsController* controller);

Q_SIGNALS:
    void controllerChanged();

private:
    QPointer<GettingStartedTipsController> _controller;
};

class GettingStartedScope : public QObject
{
    Q_OBJECT
public:
    explicit GettingStartedScope(QObject* parent = nullptr);
    static GettingStartedScopeAttached* qmlAttachedProperties(QObject* object);
};
QML_DECLARE_TYPEINFO(GettingStartedScope, QML_HAS_ATTACHED_PROPERTIES)

/// Tells when an item, or any item it lies in, moves or changes size (itemPositionChanged),
/// and when it has stood still for a second after that (itemNotMoving).
class TipItemPositionObserver : public QObject
{
    Q_OBJECT
public:
    explicit TipItemPositionObserver(QObject* parent = nullptr);
    void setObservedItem(QQuickItem* item);
    QQuickItem* observedItem() const { return _item; }
    bool isMoving() const { return _timer->isActive(); }
    /// The timer behind itemNotMoving (tests run it out).
    QTimer* settleTimer() const { return _timer; }

Q_SIGNALS:
    void itemPositionChanged();
    void itemNotMoving();

private:
    void connectChain(QQuickItem* item);
    void disconnectChain(QQuickItem* item);

    QPointer<QQuickItem> _item;
    QTimer* _timer;
};

class GettingStartedTipsController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString scopeId READ scopeId WRITE setScopeId NOTIFY scopeIdChanged)
    Q_PROPERTY(GettingStartedTip* tip READ tip NOTIFY tipChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    Q_PROPERTY(int index READ index WRITE setIndex NOTIFY indexChanged)
    Q_PROPERTY(bool active READ isActive NOTIFY activeChanged)
    Q_PROPERTY(QPointF tipPositionInVisualArea READ tipPositionInVisualArea NOTIFY tipPositionInVisualAreaChanged)
    Q_PROPERTY(bool tipPositionValid READ tipPositionValid NOTIFY tipPositionInVisualAreaChanged)
    Q_PROPERTY(QRectF tipGeometry READ tipGeometry NOTIFY tipGeometryChanged)
    Q_PROPERTY(int activeTipHeight READ activeTipHeight WRITE setActiveTipHeight NOTIFY activeTipHeightChanged)
    Q_PROPERTY(QRectF contentGeometry READ contentGeometry NOTIFY tipChanged)
    Q_PROPERTY(QQuickItem* visualArea READ visualArea WRITE setVisualArea NOTIFY visualAreaChanged)
public:
    explicit GettingStartedTipsController(QObject* parent = nullptr);
    ~GettingStartedTipsController() override;

    QString scopeId() const { return _scopeId; }
    GettingStartedTip* tip() const;
    int count() const;
    int index() const;
    bool isActive() const;
    QPointF tipPositionInVisualArea() const;
    bool tipPositionValid() const;
    QRectF tipGeometry() const;
    int activeTipHeight() const { return _activeTipHeight; }
    QRectF contentGeometry() const;
    QQuickItem* visualArea() const { return _visualArea; }

    /// Called by anchors: false for an anchor already listed or a tip id already taken.
    bool addTip(GettingStartedTip* tip);
    void removeTip(GettingStartedTip* tip);
    /// The anchors in their order (tests).
    QList<GettingStartedTip*> tips() const { return _tips; }
    TipItemPositionObserver* tipObserver() const { return _tipObserver; }
    TipItemPositionObserver* visualAreaObserver() const { return _visualAreaObserver; }

public Q_SLOTS:
    void close();
    void setIndex(int index);
    void setScopeId(const QString& scopeId);
    void setVisualArea(QQuickItem* visualArea);
    void setActiveTipHeight(int height);
    void showOneShotTip(GettingStartedTip* tip);
    void tipsWereReset();

Q_SIGNALS:
    void scopeIdChanged();
    void tipChanged();
    void countChanged();
    void indexChanged(int index);
    void activeChanged();
    void tipPositionInVisualAreaChanged();
    void tipGeometryChanged();
    void activeTipHeightChanged();
    void visualAreaChanged(QQuickItem* visualArea);

private:
    bool shouldShowScope() const;
    void currentTipUpdated();

    bool _sequenceActive = false;
    int _index = 0;
    QString _scopeId;
    TipItemPositionObserver* _tipObserver;
    TipItemPositionObserver* _visualAreaObserver;
    QPointer<GettingStartedTip> _oneShot;
    QList<GettingStartedTip*> _tips;
    QQuickItem* _visualArea = nullptr;
    int _activeTipHeight = 0;
};

class TipBackgroundBox : public QQuickPaintedItem
{
    Q_OBJECT
    Q_PROPERTY(GettingStartedTip::Arrow arrow READ arrowPosition WRITE setArrowPosition NOTIFY arrowPositionChanged)
    Q_PROPERTY(QColor borderColor READ borderColor WRITE setBorderColor NOTIFY borderColorChanged)
    Q_PROPERTY(int borderWidth READ borderWidth WRITE setBorderWidth NOTIFY borderWidthChanged)
    Q_PROPERTY(QColor fill READ fill WRITE setFill NOTIFY fillChanged)
public:
    explicit TipBackgroundBox(QQuickItem* parent = nullptr);
    GettingStartedTip::Arrow arrowPosition() const { return _arrow; }
    QColor borderColor() const { return _borderColor; }
    int borderWidth() const { return _borderWidth; }
    QColor fill() const { return _fill; }
    void paint(QPainter* painter) override;

    /// The balloon's outline for an arrow in a rectangle (empty for an arrow without one).
    static QPolygonF pathFromArrowAndGeometry(GettingStartedTip::Arrow arrow, const QRectF& rect);

public Q_SLOTS:
    void setArrowPosition(GettingStartedTip::Arrow arrow);
    void setBorderColor(const QColor& color);
    void setBorderWidth(int width);
    void setFill(const QColor& fill);

Q_SIGNALS:
    void arrowPositionChanged();
    void borderColorChanged();
    void borderWidthChanged();
    void fillChanged();

private:
    GettingStartedTip::Arrow _arrow = GettingStartedTip::TopCenter;
    QColor _borderColor;
    int _borderWidth = -1;
    QColor _fill;
};

namespace aerovane::launcher {
/// Registers the four types in the module (called from the module's registration point).
void registerTipTypes(const char* uri, int major, int minor);
} // namespace aerovane::launcher
