/*
 * Carries values and changes between one property-tree node and QML. Each change of binding goes
 * through setNode, which setPath calls after its lookup: it moves the listener registration from
 * the old node to the new one, then announces the new state. From then on the tree calls
 * valueChanged, childAdded and childRemoved, which emit signals, while set writes the other way
 * and leaves the announcement to that callback. Reads go straight to the node, so no value is
 * cached that could grow stale.
 */
#include "src/GUI/quick/qml_property_node.hpp"

#include "src/Main/av_props.hpp"

#include "keelson/math/vec3.hpp"
#include "keelson/math/vec4.hpp"

#include <QDebug>
#include <QMetaMethod>
#include <QQmlEngine>
#include <QVector3D>
#include <QVector4D>

#include <utility>

namespace {

/// A node handed to QML without a parent: the engine that reads it collects it.
AVQmlPropertyNode* handedOut(KSPropertyNode* node)
{
    auto* made = new AVQmlPropertyNode;
    made->setNode(KSPropertyNode_ptr(node));
    // Set explicitly because an object read through a property, unlike one returned by an
    // invokable method, is not handed to the JavaScript engine by default; nothing would then
    // delete it.
    QQmlEngine::setObjectOwnership(made, QQmlEngine::JavaScriptOwnership);
    return made;
}

// A value that does not convert becomes the default vector, all zeros, so set stores zeros when a
// vector node is given something that is no vector.
template <class Vector>
Vector vectorOf(const QVariant& value)
{
    if (value.canConvert<Vector>())
        return value.value<Vector>();
    return Vector();
}

} // namespace

AVQmlPropertyNode::AVQmlPropertyNode(QObject* parent) : QObject(parent) {}

AVQmlPropertyNode::~AVQmlPropertyNode()
{
    // Undoes the registration made in setNode, so that the tree does not call an object that is
    // gone.
    if (_nodeRef)
        _nodeRef->removeChangeListener(this);
}

void AVQmlPropertyNode::setNode(KSPropertyNode_ptr node)
{
    if (node == _nodeRef)
        return;
    // The old node must be left before _nodeRef is overwritten: afterwards nothing here remembers
    // where the listener was registered.
    if (_nodeRef)
        _nodeRef->removeChangeListener(this);
    _nodeRef = std::move(node);
    if (_nodeRef)
        _nodeRef->addChangeListener(this, false);
    // The parent announced with the change lives until the next change: made only for a
    // listener, so that binding a node does not make one object per ancestor.
    delete _announcedParent.data();
    static const QMetaMethod parentSignal = QMetaMethod::fromSignal(&AVQmlPropertyNode::parentPropChanged);
    // The nested setNode runs on a fresh object with no connections, so it makes no parent of its
    // own and the recursion ends after one level. Bound to /sim/gui/x with a listener, this makes
    // an object for /sim/gui and none for /sim.
    if (_nodeRef && _nodeRef->getParent() && isSignalConnected(parentSignal)) {
        _announcedParent = new AVQmlPropertyNode(this);
        _announcedParent->setNode(KSPropertyNode_ptr(_nodeRef->getParent()));
    }
    // The pointer is null here when there is no parent or no listener, because QPointer clears
    // itself when its object is deleted. The signals come last so that slots reading the
    // properties see the new binding.
    Q_EMIT parentPropChanged(_announcedParent.data());
    Q_EMIT pathChanged(path());
    Q_EMIT valueChangedNotify(value());
    Q_EMIT childPropsChanged();
}

void AVQmlPropertyNode::setPath(const QString& path)
{
    KSPropertyNode* node = nullptr;
    try {
        node = avGetNode(path.toStdString(), false);
    } catch (const std::string& error) {
        // A path with characters no property name may have names no node.
        qWarning() << "Property: bad path" << path << QString::fromStdString(error);
    }
    // A rejected path and a path without a node both arrive here as null, so either one drops the
    // previous binding.
    setNode(KSPropertyNode_ptr(node));
}

QVariant AVQmlPropertyNode::valueOf(const KSPropertyNode* node)
{
    if (!node)
        return {};
    switch (node->getType()) {
    case KSPropertyNode::BOOL: return QVariant(node->getBoolValue());
    case KSPropertyNode::INT:
    case KSPropertyNode::LONG: return QVariant(node->getIntValue());
    case KSPropertyNode::FLOAT: return QVariant(node->getFloatValue());
    case KSPropertyNode::DOUBLE: return QVariant(node->getDoubleValue());
    case KSPropertyNode::STRING: return QVariant(QString::fromUtf8(node->getStringValue()));
    // Values read from files without a type are text until a typed write: QML shows the text.
    case KSPropertyNode::UNSPECIFIED: return QVariant(QString::fromUtf8(node->getStringValue()));
    // QVector3D and QVector4D store floats, so the tree's doubles are narrowed on the way to QML.
    case KSPropertyNode::VEC3D: {
        const KSVec3<double> v = node->getValue<KSVec3<double>>();
        return QVariant(QVector3D(float(v[0]), float(v[1]), float(v[2])));
    }
    case KSPropertyNode::VEC4D: {
        const KSVec4<double> v = node->getValue<KSVec4<double>>();
        return QVariant(QVector4D(float(v[0]), float(v[1]), float(v[2]), float(v[3])));
    }
    default: return {};
    }
}

QVariant AVQmlPropertyNode::value() const { return valueOf(_nodeRef.get()); }

QString AVQmlPropertyNode::path() const
{
    return _nodeRef ? QString::fromStdString(_nodeRef->getPath(false)) : QString();
}

AVQmlPropertyNode* AVQmlPropertyNode::parentProp() const
{
    if (!_nodeRef || !_nodeRef->getParent())
        return nullptr;
    return handedOut(_nodeRef->getParent());
}

QQmlListProperty<AVQmlPropertyNode> AVQmlPropertyNode::childProps()
{
    // With just a count and an element callback the list is read-only for QML: there is no append
    // or clear. Both callbacks find their instance through list->object.
    return QQmlListProperty<AVQmlPropertyNode>(this, nullptr, &AVQmlPropertyNode::childCount,
                                               &AVQmlPropertyNode::childAt);
}

int AVQmlPropertyNode::childCount(QQmlListProperty<AVQmlPropertyNode>* list)
{
    const auto* self = static_cast<const AVQmlPropertyNode*>(list->object);
    return self->_nodeRef ? self->_nodeRef->nChildren() : 0;
}

AVQmlPropertyNode* AVQmlPropertyNode::childAt(QQmlListProperty<AVQmlPropertyNode>* list, int index)
{
    const auto* self = static_cast<const AVQmlPropertyNode*>(list->object);
    KSPropertyNode* child = self->_nodeRef ? self->_nodeRef->getChild(index) : nullptr;
    // Two reads of the same index give two distinct wrappers around one node, so QML should
    // compare paths rather than objects.
    return child ? handedOut(child) : nullptr;
}

bool AVQmlPropertyNode::set(const QVariant& newValue)
{
    if (!_nodeRef || !_nodeRef->getAttribute(KSPropertyNode::WRITE))
        return false;
    if (newValue == value())
        return true;
    // The node's type decides the conversion, not the type QML passes: "12" written to an INT node
    // is stored as 12, and text that is no number as 0.
    KSPropertyNode* node = _nodeRef.get();
    switch (node->getType()) {
    case KSPropertyNode::BOOL: node->setBoolValue(newValue.toBool()); break;
    case KSPropertyNode::INT:
    case KSPropertyNode::LONG: node->setIntValue(newValue.toInt()); break;
    case KSPropertyNode::DOUBLE: node->setDoubleValue(newValue.toDouble()); break;
    case KSPropertyNode::FLOAT: node->setFloatValue(newValue.toFloat()); break;
    case KSPropertyNode::STRING: node->setStringValue(newValue.toString().toStdString()); break;
    case KSPropertyNode::UNSPECIFIED: node->setUnspecifiedValue(newValue.toString().toStdString()); break;
    case KSPropertyNode::VEC3D: {
        const QVector3D v = vectorOf<QVector3D>(newValue);
        node->setValue(KSVec3<double>(v.x(), v.y(), v.z()));
        break;
    }
    case KSPropertyNode::VEC4D: {
        const QVector4D v = vectorOf<QVector4D>(newValue);
        node->setValue(KSVec4<double>(v.x(), v.y(), v.z(), v.w()));
        break;
    }
    default: qWarning() << Q_FUNC_INFO << "handle untyped property writes"; break;
    }
    return true;
}

void AVQmlPropertyNode::valueChanged(KSPropertyNode* node)
{
    // A notice that names another node, such as a descendant, says nothing about this value and is
    // dropped.
    if (node == _nodeRef.get())
        Q_EMIT valueChangedNotify(value());
}

void AVQmlPropertyNode::childAdded(KSPropertyNode* parent, KSPropertyNode*)
{
    if (parent == _nodeRef.get())
        Q_EMIT childPropsChanged();
}

void AVQmlPropertyNode::childRemoved(KSPropertyNode* parent, KSPropertyNode*)
{
    if (parent == _nodeRef.get())
        Q_EMIT childPropsChanged();
}
