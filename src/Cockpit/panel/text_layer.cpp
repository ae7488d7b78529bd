#include "src/Cockpit/panel/text_layer.hpp"

#include "keelson/misc/printf_format.hpp"

#include <osg/GL>

#include <cmath>
#include <cstdio>

namespace {

/// The panel file's format when it fits the chunk's one argument, else the chunk's default.
std::string chunkFormat(const std::string& format, keelson::strutils::PrintfArgument argument,
                        const char* fallback)
{
    if (format.empty())
        return fallback;
    std::string safe = keelson::strutils::sanitizePrintfFormat(format, {argument});
    return safe.empty() ? fallback : safe;
}

} // namespace

AVTextLayer::Chunk::Chunk(const std::string& text, const std::string& format)
    : _type(TEXT), _text(text), _fmt(chunkFormat(format, keelson::strutils::PrintfArgument::String, "%s"))
{
}

AVTextLayer::Chunk::Chunk(Type type, KSPropertyNode* node, const std::string& format, float mult, float offs,
                          bool truncation)
    : _type(type), _node(node), _mult(mult), _offs(offs), _trunc(truncation)
{
    _fmt = type == DOUBLE_VALUE ? chunkFormat(format, keelson::strutils::PrintfArgument::Double, "%.2f")
                                : chunkFormat(format, keelson::strutils::PrintfArgument::String, "%s");
}

const char* AVTextLayer::Chunk::getText()
{
    _buf[0] = '\0';
    if (!test())
        return _buf;
    switch (_type) {
    case TEXT:
        std::snprintf(_buf, sizeof _buf, _fmt.c_str(), _text.c_str());
        break;
    case TEXT_VALUE:
        std::snprintf(_buf, sizeof _buf, _fmt.c_str(), _node ? _node->getStringValue() : "");
        break;
    case DOUBLE_VALUE: {
        float v = (_node ? _node->getFloatValue() : 0.0f) * _mult + _offs;
        if (_trunc)
            v = std::trunc(v);
        std::snprintf(_buf, sizeof _buf, _fmt.c_str(), double(v));
        break;
    }
    }
    return _buf;
}

void AVTextLayer::refreshText()
{
    _value.clear();
    for (const auto& chunk : _chunks)
        _value += chunk->getText();
}

void AVTextLayer::draw(osg::State&)
{
    if (!test())
        return;
    glColor4fv(_color.ptr());
    applyTransformations();
    glColor4f(1, 1, 1, 1);
}
