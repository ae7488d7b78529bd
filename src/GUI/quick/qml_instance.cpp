/*
 * Connects QML scripts with the property tree in two ways: a JavaScript object becomes the
 * argument node of a command, and a path becomes an object that QML can hold. The conversion
 * recurses through objects and arrays and hands each plain value to convertSingleJSValue. Names
 * and paths the tree refuses arrive as thrown strings and end here as warnings, so they do not
 * reach the QML engine as exceptions.
 */
#include "src/GUI/quick/qml_instance.hpp"

#include "src/GUI/quick/qml_property_node.hpp"
#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"

#include "keelson/structure/command_mgr.hpp"

#include <QDebug>
#include <QJSValueIterator>

#include <string>

AVQmlInstance::AVQmlInstance(QObject* parent) : QObject(parent) {}

bool AVQmlInstance::command(const QString& name, const QJSValue& args)
{
    KSCommandMgr* commands = KSCommandMgr::instance();
    const std::string commandName = name.toStdString();
    if (!commands->getCommand(commandName)) {
        qWarning() << "No such command" << name;
        return false;
    }
    // The smart pointer holds the argument for the length of the call. When `args` is no object,
    // such as undefined, the command gets an empty node and not a null pointer.
    KSPropertyNode_ptr arg(new KSPropertyNode);
    if (args.isObject())
        convertJSObjectToPropertyNode(args, arg.get());
    KSPropertyNode* root = theGlobalState ? theGlobalState->getPropRoot() : nullptr;
    return commands->execute(commandName, arg.get(), root);
}

AVQmlPropertyNode* AVQmlInstance::property(const QString& path, bool create) const
{
    KSPropertyNode* node = nullptr;
    try {
        // After a throw `node` is still null, so a bad path ends in the same null result as a
        // missing node.
        node = avGetNode(path.toStdString(), create);
    } catch (const std::string& error) {
        qWarning() << "System.property: bad path" << path << QString::fromStdString(error);
    }
    if (!node)
        return nullptr;
    // Made without a parent on purpose: the QML engine takes ownership of a parentless object
    // returned from an invokable method, and would not collect one that has a parent.
    auto* made = new AVQmlPropertyNode;
    made->setNode(KSPropertyNode_ptr(node));
    return made;
}

AVQmlPropertyNode* AVQmlInstance::property(const QString& path) const { return property(path, false); }

void AVQmlInstance::convertJSObjectToPropertyNode(const QJSValue& value, KSPropertyNode* node)
{
    QJSValueIterator it(value);
    while (it.hasNext()) {
        it.next();
        const std::string name = it.name().toStdString();
        const QJSValue member = it.value();
        try {
            // Arrays are tested first because isObject is true for them too. For example {a: [1,
            // {b: 2}]} gives a[0] = 1 and a[1]/b = 2.
            if (member.isArray()) {
                const int length = member.property(QStringLiteral("length")).toInt();
                for (int i = 0; i < length; ++i) {
                    // The child is made before the element's type is known, so an element that
                    // cannot be stored leaves an empty node and the later ones keep their indices.
                    KSPropertyNode* child = node->getChild(name, i, true);
                    const QJSValue element = member.property(quint32(i));
                    if (element.isArray())
                        qWarning() << Q_FUNC_INFO << "arrays of array not possible";
                    else if (element.isObject())
                        convertJSObjectToPropertyNode(element, child);
                    else
                        convertSingleJSValue(element, child);
                }
            } else if (member.isObject()) {
                convertJSObjectToPropertyNode(member, node->getChild(name, 0, true));
            } else {
                convertSingleJSValue(member, node->getChild(name, 0, true));
            }
        } catch (const std::string& error) {
            // A member name no property may have: that member is left out.
            qWarning() << Q_FUNC_INFO << "skipped member" << it.name() << QString::fromStdString(error);
        }
    }
}

void AVQmlInstance::convertSingleJSValue(const QJSValue& value, KSPropertyNode* node)
{
    // JavaScript has one number type here, so 3 is stored as the double 3.0. Null and undefined
    // reach the warning at the end.
    if (value.isNumber())
        node->setDoubleValue(value.toNumber());
    else if (value.isBool())
        node->setBoolValue(value.toBool());
    else if (value.isString())
        node->setStringValue(value.toString().toStdString());
    else
        qWarning() << Q_FUNC_INFO << "unhandld JS type";
}
