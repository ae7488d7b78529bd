#include "src/Network/http/property_uri_handler.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/secret_props.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/misc/strutils.hpp"

#include <algorithm>
#include <cstring>

namespace aerovane::http {

namespace {

std::string replaceEvery(std::string text, const std::string& find, const std::string& replacement)
{
    for (std::size_t at = text.find(find); at != std::string::npos; at = text.find(find, at + replacement.size()))
        text.replace(at, find.size(), replacement);
    return text;
}

DOMTextElement* text(const std::string& t) { return new DOMTextElement(t); }

DOMNode* element(const std::string& name) { return new DOMNode(name); }

std::string displayName(const KSPropertyNode* node)
{
    std::string name = node->getName();
    if (node->getIndex() != 0)
        name += "[" + std::to_string(node->getIndex()) + "]";
    return name;
}

DOMNode* buildRadioOption(const std::string& label, const std::string& field, bool checked)
{
    DOMNode* span = element("span")->putAttribute("class", "radiobutton-container");
    span->appendChild(element("span"))->appendChild(text(label));
    DOMNode* input = span->appendChild(element("input"));
    input->putAttribute("type", "radio")->putAttribute("name", field)->putAttribute("value", label);
    if (checked)
        input->putAttribute("checked", "checked");
    return span;
}

DOMNode* buildValueEditor(const KSPropertyNode* node, const std::string& field)
{
    const std::string value = shownValue(node);
    const std::size_t length = std::max<std::size_t>(value.size(), 15);
    if (node->getType() == KSPropertyNode::BOOL) {
        DOMNode* span = element("span");
        span->appendChild(buildRadioOption("true", field, node->getBoolValue()));
        span->appendChild(buildRadioOption("false", field, !node->getBoolValue()));
        return span;
    }
    if (length >= 60) {
        DOMNode* area = element("textarea");
        area->putAttribute("name", field)->putAttribute("cols", "60")->putAttribute("rows", std::to_string(length / 60 + 1))
            ->putAttribute("maxlength", "2047");
        area->appendChild(text(escapeHtml(value)));
        return area;
    }
    return element("input")->putAttribute("type", "text")->putAttribute("name", field)
        ->putAttribute("value", escapeHtml(value))->putAttribute("size", std::to_string(length))
        ->putAttribute("maxlength", "2047");
}

void setLogged(const std::string& path, const std::string& value)
{
    KS_LOG(KS_NETWORK, KS_INFO, "httpd: setting " << path << " to '" << value << "'");
    try {
        if (!avSetString(path, value))
            KS_LOG(KS_NETWORK, KS_WARN, "httpd: setting " << path << " to '" << value << "' failed: refused by the tree");
    } catch (const std::string& error) {
        KS_LOG(KS_NETWORK, KS_WARN, "httpd: setting " << path << " to '" << value << "' failed: " << error);
    }
}

} // namespace

std::string DOMNode::toHtml() const
{
    std::string html = "<" + _name;
    for (const auto& [name, value] : _attributes)
        html += " " + name + "=\"" + value + "\"";
    if (_children.empty())
        return html + " />\r";
    html += ">";
    for (const auto& child : _children)
        html += child->toHtml();
    return html + "</" + _name + ">\r";
}

DOMNode* DOMNode::appendChild(DOMElement* element)
{
    _children.emplace_back(element);
    return dynamic_cast<DOMNode*>(element);
}

DOMNode* DOMNode::putAttribute(const std::string& name, const std::string& value)
{
    _attributes[name] = value;
    return this;
}

std::string escapeHtml(const std::string& t)
{
    std::string s = replaceEvery(t, "&", "&amp;");
    s = replaceEvery(s, "\"", "&quot;");
    s = replaceEvery(s, "'", "&#039;");
    s = replaceEvery(s, "<", "&lt;");
    return replaceEvery(s, ">", "&gt;");
}

const char* propertyTypeName(int type)
{
    static const char* const names[] = {"", "alias", "bool", "int", "long", "float", "double",
                                        "string", "unspecified", "extended", "vec3d", "vec4d"};
    return type >= 0 && type < int(std::size(names)) ? names[type] : "?";
}

std::vector<KSPropertyNode_ptr> sortedChildren(const KSPropertyNode* node)
{
    std::vector<KSPropertyNode_ptr> children;
    for (int i = 0; i < node->nChildren(); ++i)
        children.emplace_back(const_cast<KSPropertyNode*>(node->getChild(i)));
    std::sort(children.begin(), children.end(), [](const KSPropertyNode_ptr& a, const KSPropertyNode_ptr& b) {
        const int order = std::strcmp(a->getName(), b->getName()); // unsigned bytes
        return order != 0 ? order < 0 : a->getIndex() < b->getIndex();
    });
    return children;
}

DOMNode* PropertyUriHandler::buildBreadcrumb(const std::string& path) const
{
    const std::string prefix = escapeHtml(getUri());
    DOMNode* crumb = element("div")->putAttribute("id", "breadcrumb");
    crumb->appendChild(element("h3"))->appendChild(text("Aerovane Property Browser"));
    DOMNode* line = crumb->appendChild(element("div"));
    line->appendChild(element("span"))->appendChild(text("Path:"));
    line->appendChild(element("span"))->appendChild(text(escapeHtml(path)));
    line->appendChild(element("a")->putAttribute("href", "/json/" + escapeHtml(path) + "?i=y"))->appendChild(text("As JSON"));
    DOMNode* list = crumb->appendChild(element("ul"));
    list->appendChild(element("li"))->appendChild(element("a")->putAttribute("href", prefix))->appendChild(text("[root]"));
    std::string link = prefix;
    for (const std::string& part : keelson::strutils::split(path, "/")) {
        if (part.empty())
            continue;
        link += escapeHtml(part) + "/";
        list->appendChild(element("li"))->appendChild(element("a")->putAttribute("href", link))->appendChild(text(escapeHtml(part)));
    }
    return crumb;
}

void PropertyUriHandler::applySettings(const std::string& path, const HTTPRequest::StringMap& parameters) const
{
    const std::string submit = parameters.get("submit");
    if (submit == "update") {
        setLogged("/" + path, parameters.get("value"));
    } else if (submit == "set") {
        for (const auto& [name, value] : parameters)
            if (name != "submit")
                setLogged("/" + path + "/" + name, value);
    }
}

std::string PropertyUriHandler::renderPage(const std::string& path, int& status) const
{
    const std::string prefix = escapeHtml(getUri());
    const std::string safePath = escapeHtml(path);
    DOMNode root("html");
    root.putAttribute("lang", "en");
    DOMNode* head = root.appendChild(element("head"));
    head->appendChild(element("title"))->appendChild(text("Aerovane Property Browser - " + safePath));
    head->appendChild(element("link"))->putAttribute("href", "/css/props.css")->putAttribute("rel", "stylesheet")
        ->putAttribute("type", "text/css");
    DOMNode* body = root.appendChild(element("body"));

    KSPropertyNode* node = nullptr;
    try {
        node = avGetNode("/" + path, false);
    } catch (const std::string& error) {
        KS_LOG(KS_NETWORK, KS_WARN, "httpd: reading '" << path << "' failed: " << error);
    }
    if (!node) {
        body->appendChild(element("h3"))->appendChild(text("Non-existent node requested!"));
        body->appendChild(element("b"))->appendChild(text(safePath));
        status = 404;
    } else if (node->nChildren() > 0) {
        body->appendChild(buildBreadcrumb(path));
        DOMNode* table = body->appendChild(element("table"));
        DOMNode* row = table->appendChild(element("tr"));
        row->appendChild(element("th"))->appendChild(text("&nbsp;"));
        row->appendChild(element("th")->putAttribute("id", "property"))->appendChild(text("Property"));
        row->appendChild(element("th")->putAttribute("id", "value"))->appendChild(text("Value"));
        row->appendChild(element("th")->putAttribute("id", "type"))->appendChild(text("Type"));
        for (const KSPropertyNode_ptr& child : sortedChildren(node)) {
            const std::string name = escapeHtml(displayName(child.get()));
            const std::string link = prefix + safePath + "/" + name;
            DOMNode* tr = table->appendChild(element("tr"));
            DOMNode* expand = tr->appendChild(element("td")->putAttribute("id", "expand"));
            if (child->nChildren() > 0)
                expand->appendChild(element("a")->putAttribute("href", link))->appendChild(text("(+)"));
            tr->appendChild(element("td")->putAttribute("id", "property"))
                ->appendChild(element("a")->putAttribute("href", link))->appendChild(text(name));
            DOMNode* value = tr->appendChild(element("td")->putAttribute("id", "value"));
            if (child->nChildren() > 0) {
                value->appendChild(text("&nbsp;"));
            } else {
                DOMNode* form = value->appendChild(element("form")->putAttribute("method", "POST")
                                                       ->putAttribute("action", prefix + safePath));
                form->appendChild(element("input"))->putAttribute("type", "submit")->putAttribute("value", "set")
                    ->putAttribute("name", "submit");
                form->appendChild(buildValueEditor(child.get(), escapeHtml(std::string(child->getName()) + "["
                                                                           + std::to_string(child->getIndex()) + "]")));
            }
            tr->appendChild(element("td")->putAttribute("id", "type"))->appendChild(text(propertyTypeName(child->getType())));
        }
    } else {
        body->appendChild(buildBreadcrumb(path));
        DOMNode* current = body->appendChild(element("div")->putAttribute("id", "currentvalue"));
        current->appendChild(text("Current Value: "));
        current->appendChild(text(escapeHtml(shownValue(node))));
        DOMNode* form = body->appendChild(element("form")->putAttribute("method", "POST")->putAttribute("action", prefix + safePath));
        form->appendChild(element("input"))->putAttribute("type", "submit")->putAttribute("value", "update")
            ->putAttribute("name", "submit");
        form->appendChild(buildValueEditor(node, "value"));
    }
    return "<!DOCTYPE html>" + root.toHtml();
}

bool PropertyUriHandler::handleRequest(const HTTPRequest& request, HTTPResponse& response, Connection&)
{
    std::string path = request.uri.size() > getUri().size() ? request.uri.substr(getUri().size()) : "";
    if (const std::size_t mark = path.find('?'); mark != std::string::npos)
        path.erase(mark);
    while (!path.empty() && path.back() == '/')
        path.pop_back();
    while (!path.empty() && path.front() == '/')
        path.erase(0, 1);

    response.headers["Content-Type"] = "text/html; charset=UTF-8";
    if (request.method == "POST") {
        // The form's fields; those of the query count too, the body's winning.
        HTTPRequest::StringMap parameters = parseQuery(request.content);
        for (const auto& [name, value] : request.parameters)
            parameters.emplace(name, value);
        applySettings(path, parameters);
    } else if (request.method != "GET" && request.method != "HEAD") {
        response.headers["Allow"] = "GET, HEAD, POST";
        response.statusCode = 405;
        return true;
    } else if (!request.parameters.get("submit").empty()) {
        response.headers["Allow"] = "POST";
        response.headers["Content-Type"] = "text/plain";
        response.statusCode = 405;
        response.content = "changes need a POST";
        return true;
    }
    response.content = renderPage(path, response.statusCode);
    return true;
}

} // namespace aerovane::http
