#pragma once
// Text layers of an instrument: a row of chunks (literal texts and property values, each
// through a printf-style format) joined into the layer's text.

#include "src/Cockpit/panel/panel.hpp"

#include <string>
#include <vector>

class AVTextLayer : public AVInstrumentLayer
{
public:
    class Chunk : public KSConditional
    {
    public:
        enum Type { TEXT, TEXT_VALUE, DOUBLE_VALUE };

        /// A literal chunk.
        Chunk(const std::string& text, const std::string& format = "");
        /// A value chunk on `node`; scale, offset and truncate apply to number values.
        Chunk(Type type, KSPropertyNode* node, const std::string& format = "", float mult = 1, float offs = 0,
              bool truncation = false);

        /// The formatted text; empty when the condition fails.
        const char* getText();
        const std::string& getFormat() const { return _fmt; }

    private:
        Type _type;
        std::string _text;
        KSSharedPtr<KSPropertyNode> _node;
        std::string _fmt;
        float _mult = 1, _offs = 0;
        bool _trunc = false;
        char _buf[1024] = {};
    };

    AVTextLayer(int w = -1, int h = -1) : AVInstrumentLayer(w, h) {}

    /// Applies the colour and transformations; the glyphs need the GUI's texture fonts,
    /// which this layer does not draw yet.
    void draw(osg::State& state) override;
    virtual void addChunk(Chunk* chunk) { _chunks.emplace_back(chunk); }
    virtual void setColor(float r, float g, float b) { _color = osg::Vec4f(r, g, b, 1); }
    virtual void setPointSize(float size) { _pointSize = size; }
    virtual void setFontName(const std::string& name) { _fontName = name + ".txf"; }

    float getPointSize() const { return _pointSize; }
    const std::string& getFontName() const { return _fontName; }
    /// Joins the chunks' texts into the layer's text.
    void refreshText();
    const std::string& getText() const { return _value; }

private:
    std::vector<KSSharedPtr<Chunk>> _chunks;
    osg::Vec4f _color{0, 0, 0, 1};
    float _pointSize = 14.0f;
    std::string _fontName = "Helvetica.txf";
    std::string _value;
};
