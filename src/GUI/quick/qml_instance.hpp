#pragma once
// The QML singleton "System": runs a simulator command by name, its argument a JavaScript
// object turned into a property node (members become children, array elements indexed
// children; numbers doubles, booleans bools, strings strings), and hands out Property
// objects bound to a path.
//
// Threads: main thread (the QML engine's); commands run synchronously there.

#include <QJSValue>
#include <QObject>
#include <QString>

class AVQmlPropertyNode;
class KSPropertyNode;

class AVQmlInstance : public QObject
{
    Q_OBJECT
public:
    explicit AVQmlInstance(QObject* parent = nullptr);

    /// The command's own result; false with a warning when no command has the name.
    Q_INVOKABLE bool command(const QString& name, const QJSValue& args);
    /// A new Property bound to the node at the path (made when `create`), owned by the
    /// caller's JavaScript engine; null when there is no node.
    Q_INVOKABLE AVQmlPropertyNode* property(const QString& path, bool create) const;
    Q_INVOKABLE AVQmlPropertyNode* property(const QString& path) const;

    /// Fills `node` from the members of a JavaScript object.
    static void convertJSObjectToPropertyNode(const QJSValue& value, KSPropertyNode* node);
    /// Stores a number, boolean or string in `node`; anything else leaves it without value.
    static void convertSingleJSValue(const QJSValue& value, KSPropertyNode* node);
};
