#pragma once
// The canvas element that draws one string. Its looks come from style properties ("fill",
// "font", "character-size", "alignment", ...; all but "text" inherited from ancestor groups),
// and it answers the queries text fields and layouts need: caret positions, the line under
// a point, and the size the text takes at a given maximum width.
//
// The drawable is an osgText::Text whose horizontal text box runs from pen position to pen
// position (advances, not glyph ink), so alignment and bounds match how type is set.
//
// Threads: main thread; the queries read the drawable's last layout.

#include "keelson/canvas/elements/element.hpp"

#include <osgText/Text>

#include <cstddef>
#include <limits>
#include <vector>

namespace keelson::canvas {

class Text : public Element
{
public:
    static const std::string TYPE_NAME;

    class TextOSG;

    /// One laid-out line: glyphs [begin, end) of the drawable's glyph table (both npos
    /// when the line has none).
    struct TextLineSpan {
        static constexpr size_t npos = std::numeric_limits<size_t>::max();
        const TextOSG* text = nullptr;
        size_t line = 0;
        size_t begin = npos;
        size_t end = npos;

        bool empty() const { return begin == end; }
        size_t size() const { return end - begin; }
        /// The caret before glyph `i` of the line (clamped to the line's end).
        osg::Vec2f caretPosition(size_t i) const;
        osg::Vec2f nearestCaret(float x) const;
    };

    Text(const CanvasWeakPtr& canvas, KSPropertyNode* node, const Style& parentStyle = {}, Element* parent = nullptr);
    ~Text() override;

    /// Registers the text styles, once per process.
    static void staticInit();

    void setText(const std::string& text);
    void setFont(const std::string& name);
    void setAlignment(const std::string& align);
    void setFill(const std::string& fill);
    void setBackgroundColor(const std::string& color);
    void setStroke(const std::string& stroke);

    osg::Vec2f getCursorPos(size_t line, size_t character) const;
    osg::Vec2f getNearestCursor(const osg::Vec2f& pos) const;
    size_t lineCount() const;
    size_t lineLength(size_t line) const;
    /// The width the text takes without wrapping; 0 when empty, -1 without a font.
    int maxWidth() const;
    int heightForWidth(int width) const;

    TextOSG* drawable() const { return _text.get(); }
    /// Blend settings go on the transform node, never on the drawable.
    osg::StateSet* getOrCreateStateSet() override;

private:
    osg::ref_ptr<TextOSG> _text;
};

class Text::TextOSG : public osgText::Text
{
public:
    TextOSG() = default;

    void setFontResolution(int res) { osgText::Text::setFontResolution(res, res); }
    void setCharacterAspect(float aspect) { setCharacterSize(getCharacterHeight(), aspect); }
    void setLineHeight(float factor) { setLineSpacing(factor - 1); }
    void setFill(const std::string& fill);
    void setBackgroundColor(const std::string& color);
    void setStroke(const std::string& stroke);

    /// The distance between two baselines.
    float lineStep() const { return (1 + getLineSpacing()) * getCharacterHeight(); }
    TextLineSpan lineSpan(size_t line) const;
    TextLineSpan lineNearY(float y) const;
    /// Width and height of the text laid out at `width`; (0, 0) for an empty text or one
    /// of which no glyph could be placed, (-1, -1) without a font.
    osg::Vec2i layoutSizeForWidth(int width);

    /// The glyph table of the last layout, in text order: each glyph's ink edges (its quad
    /// without the glyph texture's margin) and its pen positions before and after it.
    struct GlyphInfo {
        const osgText::Glyph* glyph;
        size_t line;
        float left;
        float right;
        float pen;
        float penEnd;
    };
    const std::vector<GlyphInfo>& glyphs() const { return _glyphs; }
    osg::Vec3 alignmentOffset() const { return _offset; }
    osgText::Font* activeFont() { return getActiveFont(); }
    unsigned int lineCountOfLayout() const { return getLineCount(); }

protected:
    ~TextOSG() override = default;
    void computePositionsImplementation() override;

private:
    void rebuildGlyphTable();
    std::vector<GlyphInfo> _glyphs;
};

} // namespace keelson::canvas
