#pragma once
// Reading and writing the plain keys of a waypoint node: one child by name, without the path
// parsing of the property tree's path forms (plan files hold thousands of such nodes).
// Internal to the route layer.

#include "src/Navaids/route/waypt.hpp"

#include "keelson/props/props.hpp"

#include <string>
#include <string_view>

namespace aerovane::keys {

inline bool has(const KSPropertyNode* node, std::string_view key) { return node->getChild(key) != nullptr; }

inline double getDouble(const KSPropertyNode* node, std::string_view key, double fallback = 0.0)
{
    const KSPropertyNode* child = node->getChild(key);
    return child ? child->getDoubleValue() : fallback;
}
inline int getInt(const KSPropertyNode* node, std::string_view key, int fallback = 0)
{
    const KSPropertyNode* child = node->getChild(key);
    return child ? child->getIntValue() : fallback;
}
inline bool getBool(const KSPropertyNode* node, std::string_view key)
{
    const KSPropertyNode* child = node->getChild(key);
    return child ? child->getBoolValue() : false;
}
inline std::string getString(const KSPropertyNode* node, std::string_view key)
{
    const KSPropertyNode* child = node->getChild(key);
    return child ? std::string(child->getStringValue()) : std::string();
}

inline void setDouble(KSPropertyNode* node, std::string_view key, double value)
{
    node->getChild(key, 0, true)->setDoubleValue(value);
}
inline void setInt(KSPropertyNode* node, std::string_view key, int value)
{
    node->getChild(key, 0, true)->setIntValue(value);
}
inline void setBool(KSPropertyNode* node, std::string_view key, bool value)
{
    node->getChild(key, 0, true)->setBoolValue(value);
}
inline void setString(KSPropertyNode* node, std::string_view key, const std::string& value)
{
    node->getChild(key, 0, true)->setStringValue(value);
}

// The same onto a waypoint's key sink.
inline void setDouble(WayptKeys& keys, std::string_view key, double value) { keys.setDouble(key, value); }
inline void setInt(WayptKeys& keys, std::string_view key, int value) { keys.setInt(key, value); }
inline void setBool(WayptKeys& keys, std::string_view key, bool value) { keys.setBool(key, value); }
inline void setString(WayptKeys& keys, std::string_view key, const std::string& value) { keys.setString(key, value); }

/// Keys written as children of a property node.
class NodeKeys final : public WayptKeys
{
public:
    explicit NodeKeys(KSPropertyNode* node) : _node(node) {}
    void setString(std::string_view key, const std::string& value) override { keys::setString(_node, key, value); }
    void setDouble(std::string_view key, double value) override { keys::setDouble(_node, key, value); }
    void setInt(std::string_view key, int value) override { keys::setInt(_node, key, value); }
    void setBool(std::string_view key, bool value) override { keys::setBool(_node, key, value); }

private:
    KSPropertyNode* _node;
};

} // namespace aerovane::keys
