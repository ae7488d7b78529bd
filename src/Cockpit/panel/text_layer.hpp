#pragma once
// Text layers of an instrument: a row of chunks (literal texts and property values, each
// through a printf-style format) joined into the layer's text.

#include "src/Cockpit/panel/panel.hpp"

#include "keelson/timing/timestamp.hpp"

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

    AVTextLayer(int w = -1, int h = -1);

    /// Draws the text from the layer origin (after the colour and transformations) in the
    /// GUI's texture font; nothing when the font cache has no such font.
    void draw(osg::State& state) override;
    virtual void addChunk(Chunk* chunk) { _chunks.emplace_back(chunk); }
    virtual void setColor(float r, float g, float b) { _color = osg::Vec4f(r, g, b, 1); }
    virtual void setPointSize(float size) { _pointSize = size; }
    /// The name followed by ".txf"; a name the font cache does not know is logged and kept.
    virtual void setFontName(const std::string& name);

    float getPointSize() const { return _pointSize; }
    const std::string& getFontName() const { return _fontName; }
    const osg::Vec4f& getColor() const { return _color; }
    /// Joins the chunks' texts into the layer's text.
    void refreshText();
    /// Refreshes the text when more than 0.1 s passed since the last refresh at `now` (or the
    /// clock went back); true when it did.
    bool refreshIfDue(const KSTimeStamp& now);
    const std::string& getText() const { return _value; }

private:
    std::vector<KSSharedPtr<Chunk>> _chunks;
    osg::Vec4f _color{0, 0, 0, 1};
    float _pointSize = 14.0f;
    std::string _fontName = "Helvetica.txf";
    std::string _value;
    KSTimeStamp _lastUpdate;
};

/// Refreshes the text of every text layer of the panel now (a probe drawing one frame would
/// otherwise show the texts before their first refresh, 0.1 s after they were read).
void avRefreshPanelTexts(AVPanel& panel);
