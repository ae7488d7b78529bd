#pragma once
// What the navigation display draws and how: symbol definitions (a textured quad with
// optional label, line and stretched part) and the rules that give objects of a type and a
// set of states one symbol of a definition each. Both are read from the "symbols" element of
// the display's configuration; rules refer to definitions by "id", and a definition with a
// "type" is a rule of its own.
//
// Labels are templates: literal text with "{path}" placeholders, replaced by the text of a
// property below the symbol's node, and "{path:format}" ones, formatted printf-style. The
// template is split once, when it is read, and each format is screened then for the kind of
// value it is given (an int when the format holds a "d", a text when it holds an "s", a
// double otherwise), so building a label costs the property lookups and one snprintf per
// placeholder. A format that is refused, holds no conversion or more than one, and a
// property that does not exist, all give "".
//
// Threads: main thread (the display's constructor and update).

#include "keelson/props/condition.hpp"
#include "keelson/props/props.hpp"

#include <osg/Vec4f>
#include <osgText/Text>

#include <set>
#include <string>
#include <vector>

class NavDisplay;

using NDStateSet = std::set<std::string>;

/// A label template split into its pieces.
class NDLabelTemplate
{
public:
    NDLabelTemplate() = default;
    explicit NDLabelTemplate(const std::string& text);

    /// The label for a symbol whose properties lie below `node` (may be null).
    std::string expand(const KSPropertyNode* node) const;
    /// The template had an unmatched "{": every label reads "bad replacement".
    bool bad() const { return _bad; }

private:
    enum class Kind { Literal, Plain, Int, Double, String, Refused };
    struct Piece {
        Kind kind;
        std::string text;   // literal text or the property path
        std::string format; // screened format of Int, Double and String pieces
        int fixed = -1;     // the precision of a Double piece whose format is just "%f" or "%.Nf"
        bool child = false; // the path names a child of the node: looked up without parsing
        mutable int position = -1; // where the child was last found: nodes of one kind are alike
    };
    std::vector<Piece> _pieces;
    bool _bad = false;
};

/// The property's value formatted with the printf format: its int value when the format
/// holds a "d", its text when it holds an "s", else its double; at most 511 characters.
/// "" when the property does not exist or the format is not one conversion of that kind.
std::string formatLabelValue(const KSPropertyNode* node, const std::string& format);
/// The alignment of a "text-align" name (exact case); left-baseline for anything else.
osgText::Text::AlignmentType parseTextAlignment(const std::string& name);
/// A colour element's "red", "green", "blue" and "alpha", each missing one (or all, without
/// an element) taken from the default.
osg::Vec4f readSymbolColor(const KSPropertyNode* node, const osg::Vec4f& fallback);

class SymbolDefinition
{
public:
    /// Fills the definition from a "symbol" element; with "type" it also appends the implicit
    /// rule of this definition to the display's rules. Never fails: missing values default.
    void readFromNode(const KSPropertyNode* node, NavDisplay* display);
    /// Texture coordinates given in texels of the symbol texture itself (no texture size
    /// was configured): divided by its width and height once it is loaded.
    void normaliseTexture(double width, double height);

    float x0 = 0, y0 = 0, x1 = 5, y1 = 5;
    float u0 = 0, v0 = 0, u1 = 1, v1 = 1;
    osg::Vec4f colour{1, 1, 1, 1};
    int priority = 0;
    int zOrder = 0;
    bool rotateToHeading = false;
    bool roundPos = true;
    bool hasText = false;
    KSSharedPtr<KSCondition> textEnable;
    bool textEnabled = true;
    osg::Vec4f textColour{1, 1, 1, 1};
    float textOffsetX = 0, textOffsetY = 0;
    osgText::Text::AlignmentType alignment = osgText::Text::LEFT_BASE_LINE;
    std::string textTemplate;
    NDLabelTemplate label;
    bool drawLine = false;
    osg::Vec4f lineColour{1, 1, 1, 1};
    bool stretchSymbol = false;
    double y2 = 0, y3 = 0, v2 = 0, v3 = 0;
    bool drawRouteLeg = false;
    int limitCount = 0;
    int instanceCount = 0;
    std::string id;
    /// The texture coordinates wait for the symbol texture's own size.
    bool textureSizeFromImage = false;
};

class SymbolMatchRule
{
public:
    /// False (nothing read) for an element without "type".
    bool readFromNode(const KSPropertyNode* node, NavDisplay* display);
    /// Every required state is present and no excluded one.
    bool statesMatch(const NDStateSet& states) const;
    /// Takes the enable condition's result (true without one); true when a conditioned
    /// rule's value changed.
    bool checkEnabled();

    bool enabled = false;
    std::string type;
    SymbolDefinition* definition = nullptr;
    KSSharedPtr<KSCondition> enable;
    NDStateSet required, excluded;
};
