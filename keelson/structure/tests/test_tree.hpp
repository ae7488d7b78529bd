#pragma once
// Builds property subtrees from small XML documents for the tests: each element becomes a
// child node (index from its `n` attribute, else the next free one for its name), leaf text
// becomes the value, typed by the `type` attribute (unspecified text without one).

#include "keelson/misc/xml_reader.hpp"
#include "keelson/props/props.hpp"

#include <cstring>
#include <string>
#include <vector>

namespace keelson::test {

class TreeBuilder : public XMLVisitor
{
public:
    explicit TreeBuilder(KSPropertyNode* root) : _root(root) {}

    void startElement(const char* name, const XMLAttributes& atts) override
    {
        if (_stack.empty()) {
            _stack.push_back({_root, {}, {}, false});  // the document element is the root itself
            return;
        }
        KSPropertyNode* parent = _stack.back().node;
        _stack.back().hasChildren = true;
        KSPropertyNode* child = nullptr;
        if (const char* n = atts.getValue("n"))
            child = parent->getChild(name, std::stoi(n), true);
        else
            child = parent->addChild(name);
        const char* type = atts.getValue("type");
        _stack.push_back({child, {}, type ? type : "", false});
    }

    void data(const char* s, int length) override { _stack.back().text.append(s, length); }

    void endElement(const char*) override
    {
        Frame frame = _stack.back();
        _stack.pop_back();
        if (frame.hasChildren && frame.type.empty())
            return;
        std::string text = frame.text;
        if (frame.type != "string") {
            const auto first = text.find_first_not_of(" \t\r\n");
            const auto last = text.find_last_not_of(" \t\r\n");
            text = first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
        }
        if (frame.type.empty() && text.empty())
            return;  // an empty element holds no value
        KSPropertyNode* node = frame.node;
        if (frame.type == "bool")
            node->setBoolValue(text == "true" || text == "1");
        else if (frame.type == "int")
            node->setIntValue(std::stoi(text));
        else if (frame.type == "long")
            node->setLongValue(std::stoll(text));
        else if (frame.type == "float")
            node->setFloatValue(std::stof(text));
        else if (frame.type == "double")
            node->setDoubleValue(std::stod(text));
        else if (frame.type == "string")
            node->setStringValue(text);
        else
            node->setUnspecifiedValue(text);
    }

private:
    struct Frame
    {
        KSPropertyNode* node;
        std::string text;
        std::string type;
        bool hasChildren;
    };
    KSPropertyNode* _root;
    std::vector<Frame> _stack;
};

/// Reads `xml` (a whole document) into `root`.
inline void readTree(KSPropertyNode* root, const std::string& xml)
{
    TreeBuilder builder(root);
    readXML(xml.data(), static_cast<int>(xml.size()), builder);
}

/// A new tree holding `xml`.
inline KSSharedPtr<KSPropertyNode> tree(const std::string& xml)
{
    KSSharedPtr<KSPropertyNode> root = new KSPropertyNode;
    readTree(root.get(), xml);
    return root;
}

} // namespace keelson::test
