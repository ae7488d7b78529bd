/*
 * Draws UTF-8 text on a canvas and answers questions about its layout: caret positions, line
 * lengths and the size it would take at a given width. Style handlers, registered once for the
 * process, pass property values to the element or straight to its osgText drawable. When the
 * drawable computes its positions it also rebuilds a table of glyphs, ordered by line. Caret
 * queries search that table through line spans and so reflect the last layout, while size queries
 * walk the characters afresh and leave the table alone.
 */
#include "keelson/canvas/elements/text.hpp"

#include "keelson/canvas/canvas.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/scene/util/color.hpp"

#include <osgDB/Registry>

#include <algorithm>
#include <climits>
#include <cmath>

namespace keelson::canvas {

const std::string Text::TYPE_NAME = "text";

namespace {

// A keyword's index is cast to osgText's AlignmentType, so the order must stay that of the enum:
// center-center is entry 4, as CENTER_CENTER is. Sorting the list or inserting an entry would
// silently shift the alignments after it.
constexpr const char* kAlignments[] = {
    "left-top",     "left-center",     "left-bottom",     "center-top",          "center-center",
    "center-bottom", "right-top",      "right-center",    "right-bottom",        "left-baseline",
    "center-baseline", "right-baseline", "left-bottom-baseline", "center-bottom-baseline", "right-bottom-baseline",
};

// Wraps a typed setter as a style handler. Handlers receive a plain Element, so the cast decides
// whether the style applies, and false reports that it does not. A style registered with
// inheritable false is not passed from a group to its children.
template <typename V, typename F>
void textStyle(const char* name, const char* animationType, F apply, bool inheritable = true)
{
    Element::registerStyle(name, animationType, [apply](Element& e, const KSPropertyNode* node) {
        auto* text = dynamic_cast<Text*>(&e);
        if (!text)
            return false;
        apply(*text, Element::readStyleValue<V>(node));
        return true;
    }, inheritable);
}

using Alignment = osgText::TextBase::AlignmentType;

// isCenter, isRight and isLeft sort the fifteen alignments by their horizontal part, five each,
// whatever the vertical part is.
bool isCenter(Alignment a)
{
    using T = osgText::TextBase;
    return a == T::CENTER_TOP || a == T::CENTER_CENTER || a == T::CENTER_BOTTOM || a == T::CENTER_BASE_LINE ||
           a == T::CENTER_BOTTOM_BASE_LINE;
}

bool isRight(Alignment a)
{
    using T = osgText::TextBase;
    return a == T::RIGHT_TOP || a == T::RIGHT_CENTER || a == T::RIGHT_BOTTOM || a == T::RIGHT_BASE_LINE ||
           a == T::RIGHT_BOTTOM_BASE_LINE;
}

bool isLeft(Alignment a)
{
    using T = osgText::TextBase;
    return a == T::LEFT_TOP || a == T::LEFT_CENTER || a == T::LEFT_BOTTOM || a == T::LEFT_BASE_LINE ||
           a == T::LEFT_BOTTOM_BASE_LINE;
}

// Truncated toward zero and kept inside int.
int toInt(float v)
{
    // The range test is negated so that it also catches NaN, which fails both comparisons and ends
    // as INT_MIN. As a float INT_MAX rounds up to 2147483648, so the strict comparison keeps out a
    // value the cast could not represent.
    if (!(v > INT_MIN && v < INT_MAX))
        return v > 0 ? INT_MAX : INT_MIN;
    return static_cast<int>(v);
}

} // namespace

// --- the element ---------------------------------------------------------------------------

Text::Text(const CanvasWeakPtr& canvas, KSPropertyNode* node, const Style& parentStyle, Element* parent)
    : Element(canvas, node, parentStyle, parent), _text(new TextOSG)
{
    _text->setBackdropImplementation(osgText::Text::NO_DEPTH_BUFFER);
    // The handlers must be registered before setupStyle, at the end, applies the node's values
    // through them.
    staticInit();
    setDrawable(_text.get());
    _text->setCharacterSizeMode(osgText::Text::OBJECT_COORDS);
    _text->setAxisAlignment(osgText::Text::USER_DEFINED_ROTATION);
    // Half a turn about the x axis maps osgText's upward y to the canvas's downward y; without it
    // the text would stand on its head and later lines would climb.
    _text->setRotation(osg::Quat(osg::PI, osg::X_AXIS));
    // Sets the left baseline as the default; it comes before setupStyle so that an alignment on
    // the node can replace it.
    setAlignment("");
    setupStyle();
}

Text::~Text() = default;

void Text::staticInit()
{
    // The lambda runs at the first construction only, and the language makes concurrent first
    // callers wait until it has finished.
    static const bool done = [] {
        textStyle<std::string>("fill", "color", [](Text& t, const std::string& v) { t.setFill(v); });
        textStyle<std::string>("background", "color", [](Text& t, const std::string& v) { t.setBackgroundColor(v); });
        textStyle<std::string>("stroke", "color", [](Text& t, const std::string& v) { t.setStroke(v); });
        textStyle<float>("character-size", "numeric", [](Text& t, float v) {
            t._text->setCharacterSize(v, t._text->getCharacterAspectRatio());
        });
        textStyle<float>("character-aspect-ratio", "numeric", [](Text& t, float v) { t._text->setCharacterAspect(v); });
        textStyle<float>("line-height", "numeric", [](Text& t, float v) { t._text->setLineHeight(v); });
        textStyle<int>("font-resolution", "numeric", [](Text& t, int v) {
            // A resolution outside 1 to 4096 is ignored and the previous one stays.
            if (v > 0 && v <= 4096)
                t._text->setFontResolution(v);
        });
        textStyle<float>("padding", "numeric", [](Text& t, float v) { t._text->setBoundingBoxMargin(v); });
        textStyle<int>("draw-mode", "", [](Text& t, int v) { t._text->setDrawMode(static_cast<unsigned>(v)); });
        textStyle<float>("max-width", "numeric", [](Text& t, float v) { t._text->setMaximumWidth(v); });
        textStyle<std::string>("font", "", [](Text& t, const std::string& v) { t.setFont(v); });
        textStyle<std::string>("alignment", "", [](Text& t, const std::string& v) { t.setAlignment(v); });
        // The one style here that is not inherited: a group's own text value must not turn up in
        // its text children.
        textStyle<std::string>("text", "", [](Text& t, const std::string& v) { t.setText(v); }, false);
        if (!osgDB::Registry::instance()->getReaderWriterForExtension("ttf"))
            KS_LOG(KS_OPENGL, KS_ALERT, "canvas::Text: Missing 'ttf' font reader");
        return true;
    }();
    (void)done;
}

void Text::setText(const std::string& text)
{
    // With the encoding given, a multi-byte character becomes one code point, and so at most one
    // entry in the glyph table.
    _text->setText(text, osgText::String::ENCODING_UTF8);
}

// The font is set even when none was found, so an unknown name or a missing adapter drops the
// previous font. The size queries then answer -1.
void Text::setFont(const std::string& name)
{
    osg::ref_ptr<osgText::Font> font;
    if (SystemAdapterPtr adapter = Canvas::getSystemAdapter())
        font = adapter->getFont(name);
    else
        KS_LOG(KS_OPENGL, KS_ALERT, "canvas::Text: no system adapter to find font '" << name << "'");
    _text->setFont(font);
}

void Text::setAlignment(const std::string& align)
{
    // The whole string must match, including letter case and spaces. An empty value takes the
    // fallback without a warning, since it means that no alignment was chosen.
    for (size_t i = 0; i < std::size(kAlignments); ++i)
        if (align == kAlignments[i]) {
            _text->setAlignment(static_cast<Alignment>(i));
            return;
        }
    if (!align.empty())
        KS_LOG(KS_GENERAL, KS_WARN, "canvas::Text: unknown alignment '" << align << "'");
    _text->setAlignment(osgText::Text::LEFT_BASE_LINE);
}

void Text::setFill(const std::string& fill)
{
    _text->setFill(fill);
}

void Text::setBackgroundColor(const std::string& color)
{
    _text->setBackgroundColor(color);
}

void Text::setStroke(const std::string& stroke)
{
    _text->setStroke(stroke);
}

// Puts state on the transform node above the drawable, so blend settings land there. Gives null
// when the element has no scene node.
osg::StateSet* Text::getOrCreateStateSet()
{
    osg::MatrixTransform* node = getSceneNode();
    return node ? node->getOrCreateStateSet() : nullptr;
}

// Works through a line span, so a character index past the end stops at the line's end, and a line
// without glyphs gives x 0.
osg::Vec2f Text::getCursorPos(size_t line, size_t character) const
{
    return _text->lineSpan(line).caretPosition(character);
}

osg::Vec2f Text::getNearestCursor(const osg::Vec2f& pos) const
{
    return _text->lineNearY(pos.y()).nearestCaret(pos.x());
}

size_t Text::lineCount() const
{
    return _text->lineCountOfLayout();
}

size_t Text::lineLength(size_t line) const
{
    return _text->lineSpan(line).size();
}

// At INT_MAX no line is wide enough to wrap, so just the newlines break the text. Both size
// queries give 0 for an empty text and -1 when no font is set.
int Text::maxWidth() const
{
    return _text->layoutSizeForWidth(INT_MAX).x();
}

int Text::heightForWidth(int width) const
{
    return _text->layoutSizeForWidth(width).y();
}

// --- the drawable: styles --------------------------------------------------------------

void Text::TextOSG::setFill(const std::string& fill)
{
    osg::Vec4 color;
    if (parseColor(fill, color))
        setColor(color);
}

void Text::TextOSG::setBackgroundColor(const std::string& value)
{
    osg::Vec4 color;
    if (parseColor(value, color))
        setBoundingBoxColor(color);
}

// Fill and background keep their old colour when the value does not parse; a stroke that does not
// parse switches the outline off instead.
void Text::TextOSG::setStroke(const std::string& stroke)
{
    osg::Vec4 color;
    if (stroke == "none" || !parseColor(stroke, color)) {
        setBackdropType(NONE);
        return;
    }
    setBackdropType(OUTLINE);
    setBackdropColor(color);
}

// --- the drawable: layout --------------------------------------------------------------

void Text::TextOSG::rebuildGlyphTable()
{
    // Cleared before the early returns, so a text that has become empty leaves no entries with
    // positions from an earlier layout.
    _glyphs.clear();
    osgText::Font* font = getActiveFont();
    if (!font || _text.empty() || !_coords.valid())
        return;
    // The same walk as the glyph layout: one entry per character that has a glyph, with
    // the line it went to; its quad is the next four coordinates.
    const bool vertical = _layout == VERTICAL;
    const float step = (1 + _lineSpacing) * _characterHeight;
    const float wr = _characterHeight / getCharacterAspectRatio();
    osg::Vec2 lineStart(0, 0);
    size_t line = 0;
    size_t coord = 0;
    for (osgText::String::iterator itr = _text.begin(); itr != _text.end();) {
        osg::Vec2 endOfLine(lineStart);
        // The base class decides where a line ends, so the table's line numbers follow the same
        // wrapping at the maximum width as the drawn text.
        osgText::String::iterator lineEnd = computeLastCharacterOnLine(endOfLine, itr, _text.end());
        if (itr != lineEnd) {
            for (; itr != lineEnd; ++itr) {
                const osgText::Glyph* glyph = font->getGlyph(_fontSize, *itr);
                // No glyph means no quad, so coord must stay where it is; moving it would pair
                // every later glyph with its neighbour's coordinates.
                if (!glyph)
                    continue;
                // Ends the walk when no full quad is left; the entries made so far are kept.
                if (coord + 3 >= _coords->size())
                    return;
                const float quadLeft = (*_coords)[coord].x(), quadRight = (*_coords)[coord + 2].x();
                // The quad exceeds the scaled glyph by the same margin on both sides. A quad from
                // 9 to 21 around a glyph 10 wide has margin 1, so the ink runs from 10 to 20. A
                // scaled bearing of 2 then puts the pen at 8, and an advance of 13 moves it on to
                // 21.
                const float margin = (quadRight - quadLeft - glyph->getWidth() * wr) / 2;
                const float pen = quadLeft + margin - glyph->getHorizontalBearing().x() * wr;
                _glyphs.push_back({glyph, line, quadLeft + margin, quadRight - margin, pen,
                                   pen + glyph->getHorizontalAdvance() * wr});
                coord += 4;
            }
            while (itr != _text.end() && *itr == ' ')
                ++itr;
            // Takes one newline only, so that a second one right after it makes an empty line of
            // its own.
            if (itr != _text.end() && *itr == '\n')
                ++itr;
        } else {
            ++itr;
        }
        ++line;
        if (vertical)
            lineStart.x() += step / getCharacterAspectRatio();
        else
            lineStart.y() -= step;
    }
}

void Text::TextOSG::computePositionsImplementation()
{
    rebuildGlyphTable();
    if (!_glyphs.empty() && _layout != VERTICAL) {
        // The box runs from pen position to pen position: advances, not ink.
        for (size_t i = 0; i < _glyphs.size(); ++i) {
            const GlyphInfo& g = _glyphs[i];
            const bool first = i == 0 || _glyphs[i - 1].line != g.line;
            const bool last = i + 1 == _glyphs.size() || _glyphs[i + 1].line != g.line;
            if (first && (g.line == 0 || g.pen < _textBB.xMin()))
                _textBB.xMin() = g.pen;
            if (last && (g.line == 0 || g.penEnd > _textBB.xMax()))
                _textBB.xMax() = g.penEnd;
        }
        // The bounds the drawable reports are the box with its margin, made before.
        _textBBWithMargin.xMin() = _textBB.xMin() - _textBBMargin;
        _textBBWithMargin.xMax() = _textBB.xMax() + _textBBMargin;
    }
    // Runs last, so the base class step starts from the boxes already adjusted above.
    osgText::Text::computePositionsImplementation();
}

Text::TextLineSpan Text::TextOSG::lineSpan(size_t line) const
{
    // The early returns hand back a span without glyphs that still knows its line, which lets
    // caretPosition work out a y for an empty line or one past the end.
    TextLineSpan span;
    span.text = this;
    span.line = line;
    if (_glyphs.empty() || getLineCount() == 0)
        return span;
    auto lower = std::lower_bound(_glyphs.begin(), _glyphs.end(), line,
                                  [](const GlyphInfo& g, size_t l) { return g.line < l; });
    if (lower == _glyphs.end() || lower->line != line)
        return span;
    auto upper = std::upper_bound(lower, _glyphs.end(), line, [](size_t l, const GlyphInfo& g) { return l < g.line; });
    span.begin = static_cast<size_t>(lower - _glyphs.begin());
    span.end = static_cast<size_t>(upper - _glyphs.begin());
    return span;
}

Text::TextLineSpan Text::TextOSG::lineNearY(float y) const
{
    const osgText::Font* font = _font.get();
    const unsigned lines = getLineCount();
    if (!font || lines == 0)
        return lineSpan(0);
    float ascender = 0.9f, descender = -0.2f;
    // The defaults are assigned again on failure because the call takes both variables by
    // reference and may have changed them.
    if (!font->getVerticalSize(ascender, descender)) {
        ascender = 0.9f;
        descender = -0.2f;
    }
    const float top = _offset.y() - (1 + _lineSpacing / 2 + descender) * _characterHeight;
    const float step = lineStep();
    float index = step > 0 ? std::trunc((y - top) / step) : 0;
    // Covers positions above the first line and also NaN, which fails the comparison.
    if (!(index > 0))
        index = 0;
    // The index is capped at 1e9 before the cast, since converting a float too large for the
    // integer type is undefined. The early return for zero lines keeps lines - 1 from wrapping
    // around.
    const size_t line = std::min<size_t>(static_cast<size_t>(std::min(index, 1e9f)), lines - 1);
    return lineSpan(line);
}

osg::Vec2f Text::TextLineSpan::caretPosition(size_t i) const
{
    if (!text || text->glyphs().empty())
        return {0, 0};
    const float y = text->alignmentOffset().y() + static_cast<float>(line) * text->lineStep();
    if (empty() || begin == npos)
        return {0, y};
    const auto& glyphs = text->glyphs();
    // Carets run from 0 to size() inclusive, one more than there are glyphs, and a larger index
    // becomes the last one.
    const size_t g = begin + std::min(i, size());
    float x;
    if (g == begin)
        x = glyphs[g].left;
    else if (g == end)
        x = glyphs[end - 1].penEnd;  // the pen after the line: where the next letter goes
    else {
        const auto& prev = glyphs[g - 1];
        // Between two letters the caret stands midway: ink ending at 20 and the next starting at
        // 24 give 22. A previous glyph without width, such as a space, has no ink edge to average
        // with, so the next glyph's left edge is used.
        x = prev.left == prev.right ? glyphs[g].left : (prev.right + glyphs[g].left) / 2;
    }
    return {x, y};
}

osg::Vec2f Text::TextLineSpan::nearestCaret(float x) const
{
    if (!text || empty() || begin == npos)
        return caretPosition(0);
    const auto& glyphs = text->glyphs();
    const float charWidth = text->getCharacterHeight() * text->getCharacterAspectRatio();
    size_t i = begin;
    for (; i < end; ++i) {
        // A caret moves past a glyph once x lies beyond 60 % of its advance, measured from the
        // left ink edge. An edge at 10 and a scaled advance of 20 put the border at 22. If x is
        // beyond every border, i reaches end and the caret goes after the line.
        const float threshold = glyphs[i].left + 0.6f * glyphs[i].glyph->getHorizontalAdvance() * charWidth;
        if (threshold >= x)
            break;
    }
    return caretPosition(i - begin);
}

osg::Vec2i Text::TextOSG::layoutSizeForWidth(int width)
{
    if (_text.empty())
        return {0, 0};
    // Without a font of its own the drawable draws with the library's default font, whose
    // metrics mean nothing in canvas units: no size.
    osgText::Font* font = _font.get();
    if (!font)
        return {-1, -1};
    const float savedWidth = _maximumWidth;
    // The line breaker reads its limit from this member, so the asked width is lent to it for the
    // walk. It is written directly rather than through the setter, and there must be no return
    // before it is restored below.
    _maximumWidth = static_cast<float>(width);

    // Starts inside out, so the first point sets all four edges, and a box still inside out at the
    // end shows that no glyph was placed.
    osg::Vec2i boxMin(INT_MAX, INT_MAX), boxMax(-INT_MAX, -INT_MAX);
    const float wr = _characterHeight / getCharacterAspectRatio();
    const float hr = _characterHeight;
    const bool vertical = _layout == VERTICAL;
    const bool rtl = _layout == RIGHT_TO_LEFT;
    osg::Vec2 lineStart(0, 0), cursor(0, 0);
    unsigned previous = 0;
    bool havePrevious = false;
    auto enlarge = [&](const osg::Vec2& p) {
        const int x = toInt(p.x()), y = toInt(p.y());
        boxMin.x() = std::min(boxMin.x(), x);
        boxMin.y() = std::min(boxMin.y(), y);
        boxMax.x() = std::max(boxMax.x(), x);
        boxMax.y() = std::max(boxMax.y(), y);
    };
    for (osgText::String::iterator itr = _text.begin(); itr != _text.end();) {
        osg::Vec2 endOfLine(cursor);
        osgText::String::iterator lineEnd = computeLastCharacterOnLine(endOfLine, itr, _text.end());
        const unsigned length = static_cast<unsigned>(lineEnd - itr);
        using T = osgText::TextBase;
        if (!vertical && !rtl) {
            if (isCenter(_alignment))
                cursor.x() = (cursor.x() - endOfLine.x()) * 0.5f;
            else if (isRight(_alignment))
                cursor.x() = cursor.x() - endOfLine.x();
        } else if (rtl) {
            // Right-to-left lines run towards smaller x, so a line of length 60 ends at -60.
            // Aligned left it has to start at 2 * 0 + 60 = 60 to finish at 0.
            if (isLeft(_alignment))
                cursor.x() = 2 * cursor.x() - endOfLine.x();
            else if (isCenter(_alignment))
                cursor.x() = cursor.x() + (cursor.x() - endOfLine.x()) * 0.5f;
        } else {
            if (_alignment == T::LEFT_CENTER || _alignment == T::CENTER_CENTER || _alignment == T::RIGHT_CENTER)
                cursor.y() = cursor.y() + (cursor.y() - endOfLine.y()) * 0.5f;
            else if (_alignment == T::LEFT_BOTTOM || _alignment == T::CENTER_BOTTOM || _alignment == T::RIGHT_BOTTOM)
                cursor.y() = 2 * cursor.y() - endOfLine.y();
            else if (_alignment == T::LEFT_BOTTOM_BASE_LINE || _alignment == T::CENTER_BOTTOM_BASE_LINE ||
                     _alignment == T::RIGHT_BOTTOM_BASE_LINE)
                cursor.y() = cursor.y() - static_cast<float>(length) * _characterHeight;
        }
        if (itr != lineEnd) {
            for (; itr != lineEnd; ++itr) {
                const unsigned code = *itr;
                osgText::Glyph* glyph = font->getGlyph(_fontSize, code);
                if (!glyph)
                    continue;
                // The pen moves before the glyph is placed, because in this direction the glyph
                // lies to the left of the pen; the other layouts move it afterwards.
                if (rtl)
                    cursor.x() -= glyph->getHorizontalAdvance() * wr;
                if (havePrevious && !vertical) {
                    if (rtl) {
                        // The pair is given in its order on screen, where the later character
                        // stands on the left, and the correction is subtracted as the pen moves
                        // left.
                        const osg::Vec2 k = font->getKerning(_fontSize, code, previous, _kerningType);
                        cursor -= osg::Vec2(k.x() * wr, k.y() * hr);
                    } else {
                        const osg::Vec2 k = font->getKerning(_fontSize, previous, code, _kerningType);
                        cursor += osg::Vec2(k.x() * wr, k.y() * hr);
                    }
                }
                const osg::Vec2& bearing = vertical ? glyph->getVerticalBearing() : glyph->getHorizontalBearing();
                const osg::Vec2 low = cursor + osg::Vec2(bearing.x() * wr, bearing.y() * hr);
                enlarge(low);
                enlarge(low + osg::Vec2(glyph->getWidth() * wr, glyph->getHeight() * hr));
                if (vertical)
                    cursor.y() -= glyph->getVerticalAdvance() * hr;
                else if (!rtl)
                    cursor.x() += glyph->getHorizontalAdvance() * wr;
                previous = code;
                havePrevious = true;
            }
            while (itr != _text.end() && *itr == ' ')
                ++itr;
            if (itr != _text.end() && *itr == '\n')
                ++itr;
        } else {
            ++itr;
        }
        if (vertical)
            lineStart.x() += (1 + _lineSpacing) * _characterHeight / getCharacterAspectRatio();
        else
            lineStart.y() -= (1 + _lineSpacing) * _characterHeight;
        // The next line starts from lineStart, not from where the pen stopped, which also discards
        // the alignment shift of this line. Kerning starts afresh too, as a pair never spans a
        // line break.
        cursor = lineStart;
        havePrevious = false;
    }
    _maximumWidth = savedWidth;
    // No glyph placed: the box never grew.
    if (boxMin.x() > boxMax.x() || boxMin.y() > boxMax.y())
        return {0, 0};
    const auto span = [](int lo, int hi) {
        // The difference is taken in long long because edges near INT_MIN and INT_MAX would
        // overflow an int; the result is then capped at INT_MAX.
        const long long d = static_cast<long long>(hi) - lo;
        return static_cast<int>(std::min<long long>(d, INT_MAX));
    };
    return {span(boxMin.x(), boxMax.x()), span(boxMin.y(), boxMax.y())};
}

} // namespace keelson::canvas
