/*
 * Builds a drawable, clickable panel out of a property tree. loadPanel finds and parses the file,
 * then readPanel walks the tree downwards through instruments to their actions and layers, with
 * transformations and text chunks at the bottom. Each part reader returns null for an entry it
 * cannot use, and its caller leaves that entry out. Reading also acts on the live property tree:
 * value nodes are created, click bindings are copied there, and start-up actions run at once.
 */
#include "src/Cockpit/panel/panel_io.hpp"
#include "src/Cockpit/panel/mag_ribbon.hpp"
#include "src/Cockpit/panel/special_instrument.hpp"
#include "src/Cockpit/panel/text_layer.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"
#include "src/Main/standins.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/props/props_io.hpp"

#include <cmath>

namespace {

// Null while no global state exists; readConditions tests for that before it uses the root.
KSPropertyNode* globalRoot() { return theGlobalState ? theGlobalState->getPropRoot() : nullptr; }

// Paths inside a condition are resolved against the global property tree, not the panel file's own
// tree, so they follow live simulator values. Only the first "condition" child is used. Without
// one, or without a global root, the object's condition is left untouched.
void readConditions(KSConditional* object, const KSPropertyNode* element)
{
    const KSPropertyNode* condition = element->getChild("condition");
    if (condition && globalRoot())
        object->setCondition(ksReadCondition(globalRoot(), condition));
}

/// The node at `path`, created when missing; none for an empty path, the root, or a path that
/// is no property name (logged: the panel reads on without that value).
KSPropertyNode* valueNode(const std::string& path)
{
    if (path.empty() || path == "/")
        return nullptr;
    try {
        return avGetNode(path, true);
    } catch (const std::string& error) {
        KS_LOG(KS_COCKPIT, KS_ALERT, "Panel: bad property path \"" << path << "\": " << error);
        return nullptr;
    }
}

/// The width (or height) an instrument is drawn at and the factor its parts are scaled by.
void sizeAndScale(const KSPropertyNode* element, const char* sizeName, const char* baseName, int& size,
                  float& scale)
{
    const int given = element->getIntValue(sizeName, -1);
    const int base = element->getIntValue(baseName, -1);
    scale = 1.0f;
    // -1 stands for "not given". With w-base 100 alone the size is 100 and the scale 1; with w 200
    // as well, the size is 200 and the scale 2. With neither, the size stays -1.
    if (given == -1) {
        size = base;
        return;
    }
    size = given;
    // Keeps a zero base out of the division below and a negative one from mirroring the parts. The
    // given size still applies; only the scale stays 1.
    if (base <= 0) {
        KS_LOG(KS_COCKPIT, KS_WARN,
               "instrument " << element->getStringValue("name", "") << ": " << sizeName << " without a positive "
                             << baseName << ", drawn unscaled");
        return;
    }
    scale = float(given) / float(base);
}

// The cast drops the fraction towards zero, on both sides of the instrument centre: 15 at scale
// 1.5 is 22.5 and gives 22, and -15 gives -22.
int scaled(float value, float scale) { return int(value * scale); }

/// A copy of `element` under /sim/bindings/panel (owned by `panel`) and the binding on it.
KSBinding* copiedBinding(AVPanel& panel, const KSPropertyNode* element)
{
    KSPropertyNode* dest = avGetNode("/sim/bindings/panel", true);
    int index = 0;
    // Takes the lowest free index, since bindings of other panels may sit under the same node.
    // With 0, 1 and 2 in use the copy becomes 3; if 1 has been removed meanwhile, it becomes 1.
    while (dest->getChild("binding", index))
        ++index;
    KSPropertyNode* copy = dest->getChild("binding", index, true);
    // The copy is filled before the binding is built on it, and it does not depend on the file's
    // tree, which loadPanel holds only while it reads.
    copyProperties(element, copy);
    panel.ownBindingNode(copy);
    return new KSBinding(copy, globalRoot());
}

// Returns null for a start-up action, which has nothing left to click, so the instrument gets no
// action for it. Otherwise the rectangle is scaled like the layers, which keeps the click area
// over the picture it belongs to.
KSSharedPtr<AVPanelAction> readAction(AVPanel& panel, const KSPropertyNode* element, float wScale, float hScale)
{
    const auto bindings = element->getChildren("binding");
    if (!element->hasValue("w") || !element->hasValue("h")) {
        // Without a rectangle the action is a start-up action: its bindings run once, now.
        for (const auto& b : bindings) {
            // Fired from the file's own node, without a copy under /sim/bindings/panel, because
            // the binding is dropped at the end of each pass. This happens while the panel is
            // still being built, and a "condition" on such an action is not looked at.
            KSSharedPtr<KSBinding> binding = new KSBinding(const_cast<KSPropertyNode*>(b.get()), globalRoot());
            binding->fire();
        }
        return nullptr;
    }
    KSSharedPtr<AVPanelAction> action = new AVPanelAction(element->getIntValue("button", 0),
                                     scaled(element->getFloatValue("x", 0), wScale),
                                     scaled(element->getFloatValue("y", 0), hScale),
                                     scaled(element->getFloatValue("w", 0), wScale),
                                     scaled(element->getFloatValue("h", 0), hScale),
                                     element->getBoolValue("repeatable", true));
    for (const auto& b : bindings) {
        KS_LOG(KS_INPUT, KS_BULK, "Reading binding " << b->getStringValue("command", ""));
        // List 0 holds the press bindings; those under "mod-up" go to list 1 and fire on release.
        action->addBinding(copiedBinding(panel, b.get()), 0);
    }
    if (const KSPropertyNode* up = element->getChild("mod-up"))
        for (const auto& b : up->getChildren("binding"))
            action->addBinding(copiedBinding(panel, b.get()), 1);
    readConditions(action.get(), element);
    return action;
}

// Null for an unknown type, in which case the layer is kept and just lacks this movement. The
// value node may be null too, when the property path is empty or bad.
KSSharedPtr<AVPanelTransformation> readTransformation(const KSPropertyNode* element, float wScale, float hScale)
{
    KSSharedPtr<AVPanelTransformation> t = new AVPanelTransformation;
    std::string type = element->getStringValue("type", "");
    if (type.empty()) {
        KS_LOG(KS_COCKPIT, KS_BULK,
               "No type supplied for transformation " << element->getNameString() << " assuming \"rotation\"");
        type = "rotation";
    }
    t->node = valueNode(element->getStringValue("property", ""));
    t->min = element->getFloatValue("min", -9999999.0f);
    t->max = element->getFloatValue("max", 100000000.0f);
    // The presence of the child switches the modulo on, not its number, so a transformation
    // without one is told apart by hasMod rather than by a special value of mod.
    if (element->getChild("modulator")) {
        t->hasMod = true;
        t->mod = element->getFloatValue("modulator", 0);
    }
    t->factor = element->getFloatValue("scale", 1.0f);
    t->offset = element->getFloatValue("offset", 0);
    if (const KSPropertyNode* table = element->getChild("interpolation")) {
        KS_LOG(KS_COCKPIT, KS_DEBUG, "Found interpolation table with " << table->nChildren() << " children");
        t->table = new KSInterpTable(table);
    }
    // Shifts are distances on the panel, so they grow with the instrument. Scaling both factor and
    // offset scales the whole result: scale 2, offset 10 and wScale 1.5 become 3 and 15, and an
    // input of 4 gives 27, which is 18 times 1.5. The min, max and modulator limits stay as read
    // because they act on the value before factor and offset.
    if (type == "x-shift") {
        t->type = AVPanelTransformation::XSHIFT;
        t->factor *= wScale;
        t->offset *= wScale;
    } else if (type == "y-shift") {
        t->type = AVPanelTransformation::YSHIFT;
        t->factor *= hScale;
        t->offset *= hScale;
    } else if (type == "rotation") {
        // An angle does not depend on the size of the instrument, so neither scale is applied.
        t->type = AVPanelTransformation::ROTATION;
    } else {
        KS_LOG(KS_COCKPIT, KS_ALERT, "Unrecognized transformation type " << type);
        return nullptr;
    }
    readConditions(t.get(), element);
    KS_LOG(KS_COCKPIT, KS_DEBUG, "Read transformation " << element->getNameString());
    return t;
}

// Null for an unknown type; the text layer then carries on with its other chunks. Scale, offset
// and truncate are read for "number-value" chunks only.
KSSharedPtr<AVTextLayer::Chunk> readTextChunk(const KSPropertyNode* element)
{
    const std::string name = element->getStringValue("name", "");
    std::string type = element->getStringValue("type", "");
    const std::string format = element->getStringValue("format", "");
    if (type.empty()) {
        KS_LOG(KS_COCKPIT, KS_INFO, "No type provided for text chunk " << name << " assuming \"literal\"");
        type = "literal";
    }
    KSSharedPtr<AVTextLayer::Chunk> chunk;
    if (type == "literal") {
        chunk = new AVTextLayer::Chunk(element->getStringValue("text", ""), format);
    } else if (type == "text-value") {
        chunk = new AVTextLayer::Chunk(AVTextLayer::Chunk::TEXT_VALUE, valueNode(element->getStringValue("property", "")),
                                       format);
    } else if (type == "number-value") {
        chunk = new AVTextLayer::Chunk(AVTextLayer::Chunk::DOUBLE_VALUE,
                                       valueNode(element->getStringValue("property", "")), format,
                                       element->getFloatValue("scale", 1.0f), element->getFloatValue("offset", 0),
                                       element->getBoolValue("truncate", false));
    } else {
        KS_LOG(KS_COCKPIT, KS_ALERT, "Unrecognized type " << type << " for text chunk " << name);
        return nullptr;
    }
    readConditions(chunk.get(), element);
    return chunk;
}

AVCroppedTexture readTexture(const KSPropertyNode* element)
{
    // A texture layer without a "texture" element still gets built, with an empty path and the
    // full 0 to 1 crop.
    if (!element)
        return AVCroppedTexture();
    KS_LOG(KS_COCKPIT, KS_DEBUG, "Read texture " << element->getNameString());
    // The crop edges are fractions of the image, not pixels, and default to the whole of it: x1
    // 0.25 with x2 0.5 takes the second quarter across.
    return AVCroppedTexture(element->getStringValue("path", ""), element->getFloatValue("x1", 0),
                            element->getFloatValue("y1", 0), element->getFloatValue("x2", 1),
                            element->getFloatValue("y2", 1));
}

// Declared ahead because readChildLayers and readLayer call each other, which lets groups nest to
// any depth the file uses.
KSSharedPtr<AVInstrumentLayer> readLayer(const KSPropertyNode* element, float wScale, float hScale);

void readChildLayers(AVGroupLayer& group, const KSPropertyNode* element, float wScale, float hScale)
{
    for (int i = 0; i < element->nChildren(); ++i) {
        const KSPropertyNode* child = element->getChild(i);
        // Passed over without a message, unlike strangers in the other lists, because the group's
        // name, type and transformations are children of the same element.
        if (child->getNameString() != "layer")
            continue;
        // Children get the instrument's scales unchanged; nesting does not multiply them. File
        // order is kept, and it matters: in a switch the first child whose condition holds is the
        // one drawn, and in a group transformations carry over to the next child.
        if (KSSharedPtr<AVInstrumentLayer> layer = readLayer(child, wScale, hScale))
            group.addLayer(layer.get());
    }
}

// Chooses the layer class by type, then reads transformations and condition the same way for all
// of them. Null means the layer is left out of its instrument or group.
KSSharedPtr<AVInstrumentLayer> readLayer(const KSPropertyNode* element, float wScale, float hScale)
{
    const std::string name = element->getStringValue("name", "");
    std::string type = element->getStringValue("type", "");
    int w = element->getIntValue("w", -1);
    int h = element->getIntValue("h", -1);
    // -1 must pass through unscaled, because the instrument later replaces exactly that value with
    // its own size. Scaled by 2 it would become -2, and by 0.5 it would become 0.
    if (w != -1)
        w = scaled(float(w), wScale);
    if (h != -1)
        h = scaled(float(h), hScale);
    if (type.empty()) {
        KS_LOG(KS_COCKPIT, KS_BULK, "No type supplied for layer " << name << " assuming \"texture\"");
        type = "texture";
    }
    KSSharedPtr<AVInstrumentLayer> layer;
    if (type == "texture") {
        auto* textured = new AVTexturedLayer(readTexture(element->getChild("texture")), w, h);
        textured->setEmissive(element->getBoolValue("emissive", false));
        layer = textured;
    } else if (type == "group" || type == "switch") {
        AVGroupLayer* group = type == "group" ? new AVGroupLayer : new AVSwitchLayer;
        // Handed to the shared pointer before the children are read, so the group already has an
        // owner if reading them is cut short.
        layer = group;
        readChildLayers(*group, element, wScale, hScale);
    } else if (type == "text") {
        const KSPropertyNode* chunks = element->getChild("chunks");
        if (!chunks)
            return nullptr;
        auto* text = new AVTextLayer(w, h);
        layer = text;
        text->setColor(element->getFloatValue("color/red", 0), element->getFloatValue("color/green", 0),
                       element->getFloatValue("color/blue", 0));
        // Text has a single size, so only the width scale is applied: 10 points at wScale 1.5
        // become 15, whatever the height scale is.
        text->setPointSize(element->getFloatValue("point-size", 10) * wScale);
        text->setFontName(element->getStringValue("font", "Helvetica"));
        for (int i = 0; i < chunks->nChildren(); ++i) {
            const KSPropertyNode* child = chunks->getChild(i);
            if (child->getNameString() != "chunk") {
                KS_LOG(KS_COCKPIT, KS_INFO, "Skipping " << child->getNameString() << " in chunks");
                continue;
            }
            if (KSSharedPtr<AVTextLayer::Chunk> chunk = readTextChunk(child))
                text->addChunk(chunk.get());
        }
    } else if (type == "built-in") {
        const std::string cls = element->getStringValue("class", "");
        if (cls == "mag-ribbon") {
            layer = new AVMagRibbon(w, h);
        } else {
            if (cls.empty())
                KS_LOG(KS_COCKPIT, KS_ALERT, "No class provided for built-in layer " << name);
            else
                KS_LOG(KS_COCKPIT, KS_ALERT, "Unknown built-in layer class " << cls);
            return nullptr;
        }
    } else {
        KS_LOG(KS_COCKPIT, KS_ALERT, "Unrecognized layer type " << type);
        return nullptr;
    }
    // The order in the file is kept, since each transformation multiplies the model-view matrix: a
    // shift followed by a rotation puts the layer elsewhere than the reverse.
    if (const KSPropertyNode* list = element->getChild("transformations"))
        for (int i = 0; i < list->nChildren(); ++i) {
            const KSPropertyNode* child = list->getChild(i);
            if (child->getNameString() != "transformation") {
                KS_LOG(KS_COCKPIT, KS_INFO, "Skipping " << child->getNameString() << " in transformations");
                continue;
            }
            if (KSSharedPtr<AVPanelTransformation> t = readTransformation(child, wScale, hScale))
                layer->addTransformation(t.get());
        }
    readConditions(layer.get(), element);
    KS_LOG(KS_COCKPIT, KS_DEBUG, "Read layer " << name);
    return layer;
}

// Null when x or y is missing, and the panel then goes on without this instrument. The position is
// in panel units and is not scaled; the scales apply to the parts inside.
KSSharedPtr<AVLayeredInstrument> readInstrument(AVPanel& panel, const KSPropertyNode* element)
{
    const std::string name = element->getStringValue("name", "");
    const int x = element->getIntValue("x", -1);
    const int y = element->getIntValue("y", -1);
    if (x == -1 || y == -1) {
        KS_LOG(KS_COCKPIT, KS_ALERT, "x and y positions must be specified and > 0");
        return nullptr;
    }
    int w = 0, h = 0;
    float wScale = 1, hScale = 1;
    sizeAndScale(element, "w", "w-base", w, wScale);
    sizeAndScale(element, "h", "h-base", h, hScale);
    KS_LOG(KS_COCKPIT, KS_DEBUG, "Reading instrument " << name);
    // Created with its final size before any layer is read, because addLayer fills in a layer size
    // of -1 from it.
    KSSharedPtr<AVLayeredInstrument> instrument = new AVLayeredInstrument(x, y, w, h);
    if (const KSPropertyNode* actions = element->getChild("actions"))
        for (int i = 0; i < actions->nChildren(); ++i) {
            const KSPropertyNode* child = actions->getChild(i);
            if (child->getNameString() != "action") {
                KS_LOG(KS_COCKPIT, KS_INFO, "Skipping " << child->getNameString() << " in actions");
                continue;
            }
            if (KSSharedPtr<AVPanelAction> action = readAction(panel, child, wScale, hScale))
                instrument->addAction(action.get());
        }
    if (const KSPropertyNode* layers = element->getChild("layers"))
        for (int i = 0; i < layers->nChildren(); ++i) {
            const KSPropertyNode* child = layers->getChild(i);
            if (child->getNameString() != "layer") {
                KS_LOG(KS_COCKPIT, KS_INFO, "Skipping " << child->getNameString() << " in layers");
                continue;
            }
            if (KSSharedPtr<AVInstrumentLayer> layer = readLayer(child, wScale, hScale))
                instrument->addLayer(layer.get());
        }
    readConditions(instrument.get(), element);
    return instrument;
}

/// The place of the panel GPS unit: its 158 x 40 screen at the entry's position, handed to the
/// unit (found or made by the unit's hook). Without a unit library the place shows the
/// screen's background (said once).
KSSharedPtr<AVSpecialInstrument> readGpsPlace(const KSPropertyNode* element)
{
    KS_LOG(KS_COCKPIT, KS_BULK, "Reading instrument " << element->getStringValue("name", ""));
    // One shared area goes both to the unit's hook and to the instrument, so each keeps it alive
    // independently of the other.
    auto area = std::make_shared<RasterArea2D>(158, 40, 158, 40, element->getIntValue("x", -1),
                                               element->getIntValue("y", -1));
    static bool reported = false;
    if (AVPanelGpsUnitHook hook = avPanelGpsUnitHook()) {
        hook(area);
    } else if (!reported) {
        KS_LOG(KS_COCKPIT, KS_WARN, "KLN89 GPS: no panel GPS unit exists; its place shows a blank screen");
        reported = true;
    }
    return new AVSpecialInstrument(area);
}

// Gives the texture cache a non-empty name to look up. As the cache returns a texture even for a
// file it cannot read, a panel without a background still gets a texture object.
std::string orFoo(const std::string& path) { return path.empty() ? "FOO" : path; }

} // namespace

// Null for a null root, a size that is not positive, or a GPS place without a position. Other bad
// entries are logged or skipped and the rest of the panel is kept.
KSSharedPtr<AVPanel> readPanel(KSPropertyNode* root)
{
    if (!root)
        return nullptr;
    KS_LOG(KS_COCKPIT, KS_INFO, "Reading properties for panel " << root->getStringValue("name", ""));
    KSSharedPtr<AVPanel> panel = new AVPanel;
    panel->setWidth(root->getIntValue("w", 1024));
    panel->setHeight(root->getIntValue("h", 443));
    if (panel->getWidth() <= 0 || panel->getHeight() <= 0) {
        KS_LOG(KS_COCKPIT, KS_ALERT, "panel " << root->getStringValue("name", "") << ": its size must be positive");
        return nullptr;
    }
    panel->setAutohide(root->getBoolValue("autohide", true));
    panel->setBackground(AVPanelTextureCache::load(orFoo(root->getStringValue("background", "")), true));
    if (!std::string(root->getStringValue("multibackground[0]", "")).empty())
        for (int k = 0; k < 8; ++k) {
            const KSPropertyNode* tile = root->getChild("multibackground", k);
            panel->setMultiBackground(AVPanelTextureCache::load(orFoo(tile ? tile->getStringValue() : ""), true), k);
        }

    KS_LOG(KS_COCKPIT, KS_DEBUG, "Reading panel instruments");
    if (const KSPropertyNode* instruments = root->getChild("instruments"))
        for (int i = 0; i < instruments->nChildren(); ++i) {
            const KSPropertyNode* child = instruments->getChild(i);
            const std::string kind = child->getNameString();
            if (kind == "instrument") {
                // Instruments are added in file order, which is both the drawing order and the
                // order in which clicks are tested.
                if (KSSharedPtr<AVLayeredInstrument> instrument = readInstrument(*panel, child))
                    panel->addInstrument(instrument.get());
            } else if (kind == "special-instrument") {
                if (std::string(child->getStringValue("name", "")) != "KLN89 GPS") {
                    KS_LOG(KS_COCKPIT, KS_WARN, "Unknown special instrument found");
                    continue;
                }
                if (child->getIntValue("x", -1) == -1 || child->getIntValue("y", -1) == -1) {
                    KS_LOG(KS_COCKPIT, KS_ALERT, "x and y positions must be specified and > 0");
                    // Abandons the whole panel, whereas an ordinary instrument without a position
                    // is only left out. Start-up actions of instruments read earlier have already
                    // run by now.
                    return nullptr;
                }
                panel->addInstrument(readGpsPlace(child).get());
            } else {
                KS_LOG(KS_COCKPIT, KS_WARN, "Skipping " << kind << " in instruments section");
            }
        }
    KS_LOG(KS_COCKPIT, KS_BULK, "Done reading panel instruments");
    return panel;
}

// Null on failure, so the caller must check. A missing or unreadable file is also reported to the
// user, while a panel that readPanel turns down is only logged.
KSSharedPtr<AVPanel> loadPanel(const std::string& path)
{
    // Without a global state there are no folders to search, so the path stays null and ends in
    // the same "missing file" report.
    const KSPath file = (theGlobalState && !path.empty()) ? theGlobalState->resolveInAircraftDir(path) : KSPath();
    if (file.isNull() || !file.exists()) {
        guiErrorMessage("Missing panel file: " + path, ks_exception("no such file in the aircraft or data folders"));
        return nullptr;
    }
    // The file is parsed into a tree of its own, so its entries do not land among the live
    // properties.
    KSSharedPtr<KSPropertyNode> root = new KSPropertyNode;
    try {
        readProperties(file, root.get());
    } catch (const ks_exception& e) {
        guiErrorMessage("Error reading panel: ", e);
        return nullptr;
    }
    return readPanel(root.get());
}
