/*
 * Builds the scene node of a model's `text` element and keeps a property-driven text up to date.
 * appendText makes the text and its geode, applies the settings it finds through the keyword
 * tables, then either writes a literal label once or hangs an UpdateCallback on the geode. The
 * callback settles its printf format when it is made, on the loading thread; from the first update
 * traversal on it formats the property's value and sets the text again when the string differs.
 */
#include "keelson/scene/model/model_text.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/misc/printf_format.hpp"
#include "keelson/scene/model/model_xml.hpp"

#include <osg/Geode>
#include <osg/MatrixTransform>
#include <osgDB/FileUtils>
#include <osgText/Font>

#include <cmath>
#include <cstdio>
#include <utility>

namespace {

// Exact, case-sensitive search. On a miss `out` keeps what it held, so a caller may read it only
// after a true result.
template <typename T>
bool lookUp(const std::pair<const char*, T>* table, size_t n, const std::string& word, T& out)
{
    for (size_t i = 0; i < n; ++i)
        if (word == table[i].first) {
            out = table[i].second;
            return true;
        }
    return false;
}

using Text = osgText::Text;
using Base = osgText::TextBase;

const std::pair<const char*, osgText::KerningType> kKerning[] = {
    {"default", osgText::KERNING_DEFAULT}, {"unfitted", osgText::KERNING_UNFITTED}, {"none", osgText::KERNING_NONE}};
const std::pair<const char*, Base::AxisAlignment> kAxis[] = {
    {"xy-plane", Base::XY_PLANE}, {"reversed-xy-plane", Base::REVERSED_XY_PLANE}, {"xz-plane", Base::XZ_PLANE},
    {"reversed-xz-plane", Base::REVERSED_XZ_PLANE}, {"yz-plane", Base::YZ_PLANE},
    {"reversed-yz-plane", Base::REVERSED_YZ_PLANE}, {"screen", Base::SCREEN}};
const std::pair<const char*, Base::AlignmentType> kAlignment[] = {
    {"left-top", Base::LEFT_TOP}, {"left-center", Base::LEFT_CENTER}, {"left-bottom", Base::LEFT_BOTTOM},
    {"center-top", Base::CENTER_TOP}, {"center-center", Base::CENTER_CENTER}, {"center-bottom", Base::CENTER_BOTTOM},
    {"right-top", Base::RIGHT_TOP}, {"right-center", Base::RIGHT_CENTER}, {"right-bottom", Base::RIGHT_BOTTOM},
    {"left-baseline", Base::LEFT_BASE_LINE}, {"center-baseline", Base::CENTER_BASE_LINE},
    {"right-baseline", Base::RIGHT_BASE_LINE}, {"baseline", Base::LEFT_BASE_LINE}};
const std::pair<const char*, Base::Layout> kLayout[] = {
    {"left-to-right", Base::LEFT_TO_RIGHT}, {"right-to-left", Base::RIGHT_TO_LEFT}, {"vertical", Base::VERTICAL}};

// An absent key changes nothing and logs nothing; for an unknown word `set` is not called. N comes
// from the table itself, so a table can grow without a count to maintain. `spaced` affects the log
// text alone.
template <typename T, size_t N>
void applyKeyword(const KSPropertyNode* config, const char* key, const std::pair<const char*, T> (&table)[N],
                  const char* what, bool spaced, void (*set)(Text&, T), Text& text)
{
    const KSPropertyNode* node = config->getChild(key);
    if (!node)
        return;
    const std::string word = node->getStringValue();
    T value;
    if (lookUp(table, N, word, value))
        set(text, value);
    else
        KS_LOG(KS_GENERAL, KS_ALERT, "ignoring unknown " << what << (spaced ? " '" : "'") << word << "'.");
}

} // namespace

osg::ref_ptr<osg::Node> KSText::appendText(const KSPropertyNode* config, KSPropertyNode* modelRoot)
{
    osg::ref_ptr<Text> text = new Text;
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    // The geode now holds a reference that keeps the text alive; the update callback made below
    // has a plain pointer.
    geode->addDrawable(text.get());

    // Only a font file found in the data folders is read; otherwise the text keeps the
    // scene graph's built-in font rather than asking the system's font search.
    const std::string fontName = std::string("Fonts/") + config->getStringValue("font", "Helvetica");
    const std::string fontFile = osgDB::findDataFile(fontName);
    if (!fontFile.empty())
        text->setFont(fontFile);
    else
        KS_LOG(KS_GENERAL, KS_DEBUG, "Model text font '" << fontName << "' not found; using the built-in font");
    text->setCharacterSize(config->getFloatValue("character-size", 1.0f),
                           config->getFloatValue("character-aspect-ratio", 1.0f));
    if (const KSPropertyNode* resolution = config->getChild("font-resolution"))
        text->setFontResolution(resolution->getIntValue("width", 32), resolution->getIntValue("height", 32));

    // The unary + turns the lambda into a function pointer; without it the template could not
    // deduce the type of `set`.
    applyKeyword(config, "kerning", kKerning, "kerning", false,
                 +[](Text& t, osgText::KerningType v) { t.setKerningType(v); }, *text);
    applyKeyword(config, "axis-alignment", kAxis, "axis-alignment", false,
                 +[](Text& t, Base::AxisAlignment v) { t.setAxisAlignment(v); }, *text);
    // The draw mode is a set of bits: draw-text false with draw-boundingbox true gives BOUNDINGBOX
    // alone, and all three off give 0, which draws nothing.
    int mode = config->getBoolValue("draw-text", true) ? Text::TEXT : 0;
    if (config->getBoolValue("draw-alignment", false))
        mode |= Text::ALIGNMENT;
    if (config->getBoolValue("draw-boundingbox", false))
        mode |= Text::BOUNDINGBOX;
    text->setDrawMode(mode);
    applyKeyword(config, "alignment", kAlignment, "text-alignment", true,
                 +[](Text& t, Base::AlignmentType v) { t.setAlignment(v); }, *text);
    applyKeyword(config, "layout", kLayout, "layout", true, +[](Text& t, Base::Layout v) { t.setLayout(v); }, *text);
    if (config->getChild("max-width"))
        text->setMaximumWidth(config->getFloatValue("max-width"));
    if (config->getChild("max-height"))
        text->setMaximumHeight(config->getFloatValue("max-height"));

    // A missing type counts as literal. Other types need both a property and a model root; without
    // them the text stays empty and gets no callback. A type other than "number-value" shows the
    // property's string.
    const std::string type = config->getStringValue("type", "literal");
    if (type == "literal") {
        text->setText(std::string(config->getStringValue("text", "")));
    } else if (config->hasValue("property") && modelRoot) {
        geode->setUpdateCallback(new UpdateCallback(text.get(), modelRoot, config->getStringValue("property"),
                                                    config->getDoubleValue("scale", 1.0),
                                                    config->getDoubleValue("offset", 0.0),
                                                    config->getBoolValue("truncate", false), type == "number-value",
                                                    config->getStringValue("format", "")));
    }

    // With offsets the transform becomes the result and takes the name, and the geode below it
    // stays unnamed.
    osg::ref_ptr<osg::Node> result = geode;
    if (const KSPropertyNode* offsets = config->getChild("offsets")) {
        osg::ref_ptr<osg::MatrixTransform> transform = new osg::MatrixTransform(ksOffsetsMatrix(offsets, true));
        transform->addChild(geode.get());
        result = transform;
    }
    result->setName(config->getStringValue("name", "text"));
    return result;
}

KSText::UpdateCallback::UpdateCallback(osgText::Text* text, KSPropertyNode* root, const std::string& property,
                                       double scale, double offset, bool truncate, bool numeric,
                                       const std::string& format)
    : _text(text), _root(root), _path(property), _scale(scale), _offset(offset), _truncate(truncate),
      _numeric(numeric)
{
    using keelson::strutils::PrintfArgument;
    // The format sees exactly one value; one that asks for anything else is refused (and
    // logged) by the screening, and the default takes its place.
    _format = keelson::strutils::sanitizePrintfFormat(format,
                                                      {numeric ? PrintfArgument::Double : PrintfArgument::String});
    if (_format.empty())
        _format = numeric ? "%f" : "%s";
}

KSText::UpdateCallback::~UpdateCallback() = default;

std::string KSText::UpdateCallback::formatted()
{
    // Done on the first call: getNode with true makes a missing node, and the root's reference is
    // then given up, as `_property` is enough from here on.
    if (!_property) {
        _property = _root->getNode(_path, true);
        _root = nullptr;
    }
    char buffer[256];
    int n = 0;
    if (_numeric) {
        double v = _property->getDoubleValue() * _scale + _offset;
        // Rounds towards zero: 2.7 gives 2 and -2.7 gives -floor(2.7) = -2, where a plain floor
        // would give -3. Scale and offset come first, so 10 with scale 3.28 is 32.8 and becomes
        // 32.
        if (_truncate)
            v = v < 0 ? -std::floor(-v) : std::floor(v);
        n = std::snprintf(buffer, 255, _format.c_str(), v);
    } else {
        n = std::snprintf(buffer, 255, _format.c_str(), _property->getStringValue());
    }
    // A result above 254 means the output was cut but still terminated, so it needs no care; a
    // negative one is an encoding error and shows as blank text.
    if (n < 0)
        buffer[0] = '\0';
    return buffer;
}

void KSText::UpdateCallback::operator()(osg::Node* node, osg::NodeVisitor* nv)
{
    const std::string now = formatted();
    // Both sides are UTF-8. Comparing first spares a new text layout in frames where the shown
    // string stays the same, even if the property moved by less than the format shows.
    if (now != _text->getText().createUTF8EncodedString()) {
        _text->setText(now, osgText::String::ENCODING_UTF8);
        _text->update();
    }
    // A node callback has to continue the traversal itself, or nested callbacks and the node's
    // children would not be visited.
    traverse(node, nv);
}
