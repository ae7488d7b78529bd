#pragma once
// The QML type "Property": QML's live view of one node of the property tree. QML binds it
// by path (`Property { path: "/sim/gui" }`), or System.property hands one out bound to a
// node. It follows its node: a value stored there, and a child added to or removed from it,
// become Qt signals; `set` writes a value back with the setter of the node's own type.
//
// Nodes handed out by parentProp and childProps are new objects without a Qt parent, owned
// by the JavaScript engine that reads them (it collects them when QML drops them); a C++
// caller that reads them owns them and deletes them. The parent sent with parentPropChanged
// belongs to the instance and lives until its next change.
//
// Threads: main thread; the tree tells the listener synchronously on the writer's thread,
// which is the main thread for every node QML binds.

#include "keelson/props/props.hpp"
#include "keelson/props/props_listener.hpp"

#include <QObject>
#include <QPointer>
#include <QQmlListProperty>
#include <QString>
#include <QVariant>

class AVQmlPropertyNode : public QObject, public KSPropertyChangeListener
{
    Q_OBJECT
    Q_PROPERTY(QVariant value READ value NOTIFY valueChangedNotify)
    Q_PROPERTY(QString path READ path WRITE setPath NOTIFY pathChanged)
    Q_PROPERTY(AVQmlPropertyNode* parentProp READ parentProp NOTIFY parentPropChanged)
    Q_PROPERTY(QQmlListProperty<AVQmlPropertyNode> childProps READ childProps NOTIFY childPropsChanged)

public:
    explicit AVQmlPropertyNode(QObject* parent = nullptr);
    ~AVQmlPropertyNode() override;

    /// Binds to the node (null unbinds); the four change signals follow unless it is the
    /// node bound already.
    void setNode(KSPropertyNode_ptr node);
    KSPropertyNode_ptr boundNode() const { return _nodeRef; }

    /// Writes the value with the setter of the node's type; false when unbound or the node
    /// is not writable; true without a write when the node holds the value already.
    Q_INVOKABLE bool set(const QVariant& newValue);

    QVariant value() const;
    /// The bound node's path with every index written out; empty when unbound.
    QString path() const;
    AVQmlPropertyNode* parentProp() const;
    QQmlListProperty<AVQmlPropertyNode> childProps();

    /// The node's value as QML sees it: invalid for a node without a usable value.
    static QVariant valueOf(const KSPropertyNode* node);

    void valueChanged(KSPropertyNode* node) override;
    void childAdded(KSPropertyNode* parent, KSPropertyNode* child) override;
    void childRemoved(KSPropertyNode* parent, KSPropertyNode* child) override;

Q_SIGNALS:
    void valueChangedNotify(QVariant value);
    void pathChanged(QString path);
    void parentPropChanged(AVQmlPropertyNode* parentProp);
    void childPropsChanged();

public Q_SLOTS:
    /// Binds to the node at the path without creating it; a path that names no node unbinds.
    void setPath(const QString& path);

private:
    static int childCount(QQmlListProperty<AVQmlPropertyNode>* list);
    static AVQmlPropertyNode* childAt(QQmlListProperty<AVQmlPropertyNode>* list, int index);

    KSPropertyNode_ptr _nodeRef;
    QPointer<AVQmlPropertyNode> _announcedParent;
};
