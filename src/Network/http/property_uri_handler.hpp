#pragma once
// The HTML property browser and editor: GET <prefix><path> answers a page about that node
// (a table of its children with links, values, edit forms and types; for a leaf its
// current value and an edit form; for a missing node a 404 page). The edit forms POST back
// to the same address ("submit=update" with "value", or "submit=set" with one field per
// child), and the page of that answer already shows the new values. State changes need a
// POST: a GET carrying "submit" gets 405, so that no link or image can set properties.
// Every text from the tree or the request is escaped; the page holds no script and no line
// feed (elements end with a carriage return).
//
// Threads: main thread only, inside the server's update; no state between requests.

#include "src/Network/http/uri_handler.hpp"

#include "keelson/props/props.hpp"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace aerovane::http {

/// One element of a page; renders itself to HTML.
class DOMElement
{
public:
    virtual ~DOMElement() = default;
    virtual std::string toHtml() const = 0;
};

/// A text, rendered exactly as stored (callers escape it).
class DOMTextElement : public DOMElement
{
public:
    explicit DOMTextElement(std::string text) : _text(std::move(text)) {}
    std::string toHtml() const override { return _text; }

private:
    std::string _text;
};

/// An HTML element with attributes (rendered in ascending order of their names) and owned
/// children.
class DOMNode : public DOMElement
{
public:
    explicit DOMNode(std::string name) : _name(std::move(name)) {}
    std::string toHtml() const override;
    /// Appends and returns the element as a node, or null for a text.
    DOMNode* appendChild(DOMElement* element);
    DOMNode* putAttribute(const std::string& name, const std::string& value);

private:
    std::string _name;
    std::vector<std::unique_ptr<DOMElement>> _children;
    std::map<std::string, std::string> _attributes;
};

/// "&", '"', "'", "<" and ">" as entities.
std::string escapeHtml(const std::string& text);
/// "" for type 0, "alias" ... "vec4d", "?" for an unknown code.
const char* propertyTypeName(int type);
/// The children by name (bytes, unsigned) and then index.
std::vector<KSPropertyNode_ptr> sortedChildren(const KSPropertyNode* node);

class PropertyUriHandler : public URIHandler
{
public:
    explicit PropertyUriHandler(const std::string& uri) : URIHandler(uri) {}

    bool handleRequest(const HTTPRequest& request, HTTPResponse& response, Connection& connection) override;

private:
    void applySettings(const std::string& path, const HTTPRequest::StringMap& parameters) const;
    std::string renderPage(const std::string& path, int& status) const;
    DOMNode* buildBreadcrumb(const std::string& path) const;
};

} // namespace aerovane::http
