#include "keelson/scene/material/mat.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/props/props_io.hpp"
#include "keelson/scene/material/make_effect.hpp"
#include "keelson/scene/material/plain_leaves.hpp"
#include "keelson/scene/material/texture_builder.hpp"

#include <osgDB/ReadFile>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>
#include <string_view>

using namespace keelson;

namespace {

std::string lowerExtension(std::string_view path)
{
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
        return {};
    std::string ext(path.substr(dot + 1));
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return ext;
}

/// Whether a file name's extension is "dds", in any case.
bool isDds(std::string_view path)
{
    return lowerExtension(path) == "dds";
}

/// The resource name "Textures/<name>" of a material's texture.
std::string textureResource(std::string_view name)
{
    std::string resource;
    resource.reserve(9 + name.size());
    resource.append("Textures/").append(name);
    return resource;
}

/// The file of a texture's resource name ("Textures/<name>") through the resource manager;
/// logged with the material's `name` when it is not found.
std::string findTexture(const std::string& resource, std::string_view name, const osgDB::Options* options)
{
    std::string found = findTextureFile(resource, options);
    if (found.empty())
        KS_LOG(KS_GENERAL, KS_ALERT, "Cannot find texture \"" << name << "\" in Textures folders.");
    return found;
}

/// findTexture() of a material's texture name.
std::string findTexture(std::string_view name, const osgDB::Options* options)
{
    return findTexture(textureResource(name), name, options);
}

double cosDegrees(double deg)
{
    return std::cos(deg * 3.141592653589793 / 180.0);
}

KSVec4<double> toVec4d(const osg::Vec4f& v)
{
    return KSVec4<double>(v[0], v[1], v[2], v[3]);
}

} // namespace

/// A materials entry as the material reads it: the element's own children, after those of
/// the document it includes when the reader left that document to the library (shared by
/// every entry that includes it). The two hold no name in common, so each name is found in
/// one of them, and in the order the element would list it with the document read in.
class KSMaterial::Entry
{
public:
    Entry(const KSPropertyNode* own, const KSPropertyNode* included) : _own(own), _included(included) {}

    /// The child `name` with index 0.
    const KSPropertyNode* child(std::string_view name) const
    {
        if (_included)
            if (const KSPropertyNode* found = _included->getChild(name))
                return found;
        return _own->getChild(name);
    }
    class Children;
    /// All children of that name, by ascending index, walked in place.
    Children children(std::string_view name) const;
    /// Whether `test` holds for a child, asked of each in list order until it does.
    template <typename Test>
    bool anyChild(Test&& test) const
    {
        if (_included)
            for (const auto& c : _included->getChildrenList())
                if (test(c.get()))
                    return true;
        for (const auto& c : _own->getChildrenList())
            if (test(c.get()))
                return true;
        return false;
    }
    const KSPropertyNode* included() const { return _included; }

private:
    const KSPropertyNode* _own;
    const KSPropertyNode* _included;
};

/// The children of one name of an entry, in the order getChildren(name) of the element with
/// its document read in lists them: the document's when it has any, else the element's own.
/// Walked in place (KSPropertyNode::ChildrenNamed): valid while neither child list changes.
class KSMaterial::Entry::Children
{
public:
    Children(const KSPropertyNode* included, const KSPropertyNode& own, std::string_view name)
    {
        if (included) {
            _range.emplace(*included, name);
            if (!_range->empty())
                return;
        }
        _range.emplace(own, name);
    }
    Children(const Children&) = delete;
    Children& operator=(const Children&) = delete;

    KSPropertyNode::ChildrenNamed::iterator begin() const { return _range->begin(); }
    KSPropertyNode::ChildrenNamed::iterator end() const { return _range->end(); }
    bool empty() const { return _range->empty(); }

private:
    std::optional<KSPropertyNode::ChildrenNamed> _range;
};

KSMaterial::Entry::Children KSMaterial::Entry::children(std::string_view name) const
{
    return Children(_included, *_own, name);
}

namespace {

using Entry = KSMaterial::Entry;

/// Whether a child's name starts with `prefix` (not empty). The first byte is tried alone
/// first: most names of an entry (an included glyph table's above all) differ there.
bool anyChildNamed(const Entry& props, std::string_view prefix)
{
    return props.anyChild([prefix](const KSPropertyNode* child) {
        const std::string& name = child->getNameString();
        return !name.empty() && name.front() == prefix.front() && std::string_view(name).substr(0, prefix.size()) == prefix;
    });
}

const KSPropertyNode* childOf(const KSPropertyNode* node, std::string_view key)
{
    return node ? node->getChild(key) : nullptr;
}

const KSPropertyNode* childOf(const Entry* entry, std::string_view key)
{
    return entry ? entry->child(key) : nullptr;
}

// The value of the child `key` of `node` (its child of that name with index 0), or
// `fallback` when there is no node or no such child: what a getter given the plain name
// reads, found without reading the name as a path.
template <typename T, T (KSPropertyNode::*Get)() const, typename Node>
T childValue(const Node* node, std::string_view key, T fallback)
{
    const KSPropertyNode* child = childOf(node, key);
    return child ? (child->*Get)() : fallback;
}

template <typename Node>
double numberAt(const Node* node, std::string_view key, double fallback)
{
    return childValue<double, &KSPropertyNode::getDoubleValue>(node, key, fallback);
}

template <typename Node>
float floatAt(const Node* node, std::string_view key, float fallback)
{
    return childValue<float, &KSPropertyNode::getFloatValue>(node, key, fallback);
}

template <typename Node>
int integerAt(const Node* node, std::string_view key, int fallback)
{
    return childValue<int, &KSPropertyNode::getIntValue>(node, key, fallback);
}

template <typename Node>
bool flagAt(const Node* node, std::string_view key, bool fallback)
{
    return childValue<bool, &KSPropertyNode::getBoolValue>(node, key, fallback);
}

template <typename Node>
const char* textAt(const Node* node, std::string_view key, const char* fallback)
{
    return childValue<const char*, &KSPropertyNode::getStringValue>(node, key, fallback);
}

/// A colour's components "r", "g", "b" and "a", each its child of that name with index 0
/// (the first in the list, as a lookup finds it) or else the fallback's: found in one pass
/// over the colour's few children instead of one lookup each.
osg::Vec4f readColour(const Entry& props, const char* name, const osg::Vec4f& fallback)
{
    const KSPropertyNode* colour = props.child(name);
    if (!colour)
        return fallback;
    const KSPropertyNode* parts[4] = {};
    for (const auto& part : colour->getChildrenList()) {
        const std::string& partName = part->getNameString();
        if (partName.size() != 1 || part->getIndex() != 0)
            continue;
        const int at = partName[0] == 'r' ? 0 : partName[0] == 'g' ? 1 : partName[0] == 'b' ? 2 : partName[0] == 'a' ? 3 : -1;
        if (at >= 0 && !parts[at])
            parts[at] = part.get();
    }
    osg::Vec4f read;
    for (int i = 0; i < 4; ++i)
        read[i] = float(parts[i] ? parts[i]->getDoubleValue() : double(fallback[i]));
    return read;
}

/// The child `name` of `node`, made when missing: what a path setter of a plain name does,
/// without reading the name as a path (nor giving a tree's root a path cache).
KSPropertyNode* child(KSPropertyNode* node, const char* name)
{
    return node->getChild(name, 0, true);
}

/// The modulo of a signed index as the material's index arithmetic has it.
size_t wrapIndex(int n, size_t count)
{
    return size_t(uint64_t(int64_t(n)) % uint64_t(count));
}

} // namespace

KSMaterial::KSMaterial(const osgDB::Options* options, const KSPropertyNode* props, KSPropertyNode* propRoot,
                       KSSharedPtr<KSMaterialAreaList> areas, KSSharedPtr<KSCondition> condition)
    : _condition(std::move(condition)), _areas(std::move(areas))
{
    osg::ref_ptr<KSReaderWriterOptions> own = KSReaderWriterOptions::copyOrCreate(options);
    init(own.get(), Entry(props, nullptr), propRoot);
}

KSMaterial::KSMaterial(KSReaderWriterOptions* options, const KSPropertyNode* props, KSPropertyNode* propRoot,
                       KSSharedPtr<KSMaterialAreaList> areas, KSSharedPtr<KSCondition> condition)
    : KSMaterial(options, props, nullptr, propRoot, std::move(areas), std::move(condition))
{
}

KSMaterial::KSMaterial(KSReaderWriterOptions* options, const KSPropertyNode* props, const KSPropertyNode* included,
                       KSPropertyNode* propRoot, KSSharedPtr<KSMaterialAreaList> areas,
                       KSSharedPtr<KSCondition> condition)
    : _condition(std::move(condition)), _areas(std::move(areas))
{
    osg::ref_ptr<KSReaderWriterOptions> own = options ? options : new KSReaderWriterOptions;
    init(own.get(), Entry(props, included), propRoot);
}

void KSMaterial::init(KSReaderWriterOptions* options, const Entry& props, KSPropertyNode* propRoot)
{
    setDefaults();
    readEntry(props, propRoot, options);
    buildEffects();
}

void KSMaterial::setDefaults()
{
    _texture_sets.clear();
    _shininess = 1.0;
    _xsize = _ysize = _light_coverage = _building_coverage = 0.0;
    _wrapu = _wrapv = _mipmap = true;
    _ambient.set(0.2f, 0.2f, 0.2f, 1.0f);
    _diffuse.set(0.8f, 0.8f, 0.8f, 1.0f);
    _specular.set(0, 0, 0, 1.0f);
    _emission.set(0, 0, 0, 1.0f);
    _effect_name = "Effects/terrain-default";
}

void KSMaterial::readEntry(const Entry& props, KSPropertyNode* propRoot, KSReaderWriterOptions* options)
{
    const float rough = propRoot ? propRoot->getFloatValue("/sim/rendering/static-lod/rough", 9000.0f) : 9000.0f;
    std::vector<bool> dds;

    // A texture's name as the entry gives it, the placeholder for an empty one.
    const auto textureName = [](const KSPropertyNode* texture) {
        const char* name = texture->getStringValue();
        return std::string_view(*name ? name : "unknown.rgb");
    };
    for (const KSPropertyNode* texture : props.children("texture")) {
        const std::string_view name = textureName(texture);
        std::string resource = textureResource(name);
        std::string path = findTexture(resource, name, options);
        dds.push_back(isDds(resource));
        if (!path.empty()) {
            TextureSetState set;
            set.textures.emplace_back(std::move(path), 0);
            set.names.push_back(std::move(resource));
            set.options = options;
            _texture_sets.push_back(std::move(set));
        }
    }
    for (const KSPropertyNode* textureSet : props.children("texture-set")) {
        TextureSetState set;
        set.options = options;
        bool first = true;
        for (const KSPropertyNode* texture : textureSet->childrenNamed("texture")) {
            const std::string_view name = textureName(texture);
            std::string resource = textureResource(name);
            std::string path = findTexture(resource, name, options);
            if (first)
                dds.push_back(isDds(resource));
            first = false;
            const bool found = !path.empty();
            set.textures.emplace_back(std::move(path), texture->getIndex());
            set.names.push_back(found ? std::move(resource) : std::string());
        }
        if (!set.textures.empty())
            _texture_sets.push_back(std::move(set));
    }
    if (!props.child("texture") && !props.child("texture-set")) {
        // No texture named: one set with the placeholder, realised like any other so the
        // material still draws.
        TextureSetState set;
        set.textures.emplace_back("Textures/Terrain/unknown.rgb", 0);
        set.names.emplace_back("Textures/Terrain/unknown.rgb");
        set.options = options;
        _texture_sets.push_back(std::move(set));
    }

    size_t maskIndex = 0;
    for (const KSPropertyNode* maskNode : props.children("object-mask")) {
        const size_t at = maskIndex++;
        const std::string name = maskNode->getStringValue();
        if (name.empty())
            continue;
        const std::string path = findTexture(name, options);
        if (path.empty())
            continue;
        osg::ref_ptr<osg::Image> image = osgDB::readRefImageFile(path, options);
        if (!image || !image->valid())
            continue;
        const bool maskDds = isDds(path);
        if (at < dds.size() && dds[at] != maskDds) {
            KS_LOG(KS_GENERAL, KS_DEBUG, "Flipping object mask" << name);
            image = new osg::Image(*image); // the image as read stays untouched for other readers
            image->flipVertical();
        }
        osg::ref_ptr<osg::Texture2D> mask = new osg::Texture2D(image.get());
        mask->setFilter(osg::Texture::MIN_FILTER, osg::Texture::NEAREST);
        mask->setFilter(osg::Texture::MAG_FILTER, osg::Texture::NEAREST);
        mask->setDataVariance(osg::Object::STATIC);
        mask->setWrap(osg::Texture::WRAP_S, osg::Texture::REPEAT);
        mask->setWrap(osg::Texture::WRAP_T, osg::Texture::REPEAT);
        _masks.push_back(mask);
    }

    _xsize = numberAt(&props, "xsize", 0.0);
    _ysize = numberAt(&props, "ysize", 0.0);
    _wrapu = flagAt(&props, "wrapu", true);
    _wrapv = flagAt(&props, "wrapv", true);
    _mipmap = flagAt(&props, "mipmap", true);
    _light_coverage = numberAt(&props, "light-coverage", 0.0);

    // Most materials set none of the building or tree values: one look at the names of the
    // entry's children spares looking up each one.
    const Entry* buildings = anyChildNamed(props, "building-") ? &props : nullptr;
    const Entry* trees = anyChildNamed(props, "tree-") ? &props : nullptr;
    _building_coverage = numberAt(buildings, "building-coverage", 0.0);
    _building_spacing = numberAt(buildings, "building-spacing-m", 5.0);
    // The file of a building texture's resource name, as configured.
    auto buildingFile = [&](const std::string& configured) {
        std::string found = findTextureFile(configured, options);
        if (found.empty())
            KS_LOG(KS_GENERAL, KS_ALERT, "Cannot find texture \"" << configured);
        return found;
    };
    _building_texture_name = textAt(buildings, "building-texture", "Textures/buildings.png");
    _building_lightmap_name = textAt(buildings, "building-lightmap", "Textures/buildings-lightmap.png");
    _building_texture = buildingFile(_building_texture_name);
    _building_lightmap = buildingFile(_building_lightmap_name);
    _building_small_ratio = numberAt(buildings, "building-small-ratio", 0.8);
    _building_medium_ratio = numberAt(buildings, "building-medium-ratio", 0.15);
    _building_large_ratio = numberAt(buildings, "building-large-ratio", 0.05);
    _building_small_pitch = numberAt(buildings, "building-small-pitch", 0.8);
    _building_medium_pitch = numberAt(buildings, "building-medium-pitch", 0.2);
    _building_large_pitch = numberAt(buildings, "building-large-pitch", 0.1);
    _building_small_min_floors = integerAt(buildings, "building-small-min-floors", 1);
    _building_small_max_floors = integerAt(buildings, "building-small-max-floors", 3);
    _building_medium_min_floors = integerAt(buildings, "building-medium-min-floors", 3);
    _building_medium_max_floors = integerAt(buildings, "building-medium-max-floors", 8);
    _building_large_min_floors = integerAt(buildings, "building-large-min-floors", 5);
    _building_large_max_floors = integerAt(buildings, "building-large-max-floors", 20);
    auto metres = [&](const char* key, float fallback) { return double(floatAt(buildings, key, fallback)); };
    _building_small_min_width = metres("building-small-min-width-m", 15);
    _building_small_max_width = metres("building-small-max-width-m", 60);
    _building_small_min_depth = metres("building-small-min-depth-m", 10);
    _building_small_max_depth = metres("building-small-max-depth-m", 20);
    _building_medium_min_width = metres("building-medium-min-width-m", 25);
    _building_medium_max_width = metres("building-medium-max-width-m", 50);
    _building_medium_min_depth = metres("building-medium-min-depth-m", 20);
    _building_medium_max_depth = metres("building-medium-max-depth-m", 50);
    _building_large_min_width = metres("building-large-min-width-m", 50);
    _building_large_max_width = metres("building-large-max-width-m", 75);
    _building_large_min_depth = metres("building-large-min-depth-m", 50);
    _building_large_max_depth = metres("building-large-max-depth-m", 75);
    _building_range = numberAt(buildings, "building-range-m", double(rough));

    struct Limit
    {
        bool over;
        const char* key;
        int max;
    };
    const Limit limits[] = {
        {_building_small_max_floors > 3, "building-small-max-floors", 3},
        {_building_medium_max_floors > 8, "building-medium-max-floors", 8},
        {_building_large_max_floors > 22, "building-large-max-floors", 22},
        {_building_small_max_width > 192, "building-small-max-width-m", 192},
        {_building_small_max_depth > 192, "building-small-max-depth-m", 192},
        {_building_medium_max_width > 80, "building-medium-max-width-m", 80},
        {_building_medium_max_depth > 80, "building-medium-max-depth-m", 80},
    };
    for (const Limit& limit : limits)
        if (limit.over)
            KS_LOG(KS_GENERAL, KS_ALERT,
                   limit.key << " exceeds maximum (" << limit.max << "). Texture will be stretched to fit.");

    _cos_object_max_density_slope_angle = cosDegrees(floatAt(&props, "object-max-density-angle-deg", 20.0f));
    _cos_object_zero_density_slope_angle = cosDegrees(floatAt(&props, "object-zero-density-angle-deg", 30.0f));
    _wood_coverage = numberAt(&props, "wood-coverage", 0.0);
    _is_plantation = flagAt(&props, "plantation", false);
    _tree_effect = textAt(trees, "tree-effect", "Effects/tree");
    _tree_height = numberAt(trees, "tree-height-m", 0.0);
    _tree_width = numberAt(trees, "tree-width-m", 0.0);
    _tree_range = numberAt(trees, "tree-range-m", double(rough));
    _tree_varieties = integerAt(trees, "tree-varieties", 1);
    _cos_tree_max_density_slope_angle = cosDegrees(floatAt(trees, "tree-max-density-angle-deg", 30.0f));
    _cos_tree_zero_density_slope_angle = cosDegrees(floatAt(trees, "tree-zero-density-angle-deg", 45.0f));
    if (const KSPropertyNode* tree = props.child("tree-texture"); tree && *tree->getStringValue()) {
        _tree_texture = findTexture(tree->getStringValue(), options);
        if (!_tree_texture.empty())
            _tree_texture_name = std::string("Textures/") + tree->getStringValue();
    }

    _solid = flagAt(&props, "solid", _solid);
    _friction_factor = numberAt(&props, "friction-factor", _friction_factor);
    _rolling_friction = numberAt(&props, "rolling-friction", _rolling_friction);
    _bumpiness = numberAt(&props, "bumpiness", _bumpiness);
    _load_resistance = numberAt(&props, "load-resistance", _load_resistance);

    _ambient = readColour(props, "ambient", _ambient);
    _diffuse = readColour(props, "diffuse", _diffuse);
    _specular = readColour(props, "specular", _specular);
    _emission = readColour(props, "emissive", _emission);
    _shininess = numberAt(&props, "shininess", 1.0);
    if (const KSPropertyNode* effect = props.child("effect"))
        _effect_name = effect->getStringValue();

    for (const KSPropertyNode* group : props.children("object-group"))
        _object_groups.push_back(new KSMatModelGroup(group, rough));
    readGlyphs(props);

    if (const KSPropertyNode* parameters = props.child("parameters"))
        _parameters = const_cast<KSPropertyNode*>(parameters);
    else
        _parameters = new KSPropertyNode;
}

namespace {

/// One edge of a glyph as read, with its text when the text alone gives the number: a plain
/// text that from_chars reads whole, as a node's conversion reads it before anything else.
/// Another plain node of the same text then holds the same number, bit for bit.
struct GlyphEdge
{
    double value = 0.0;
    bool fromText = false;
    std::string text;
};

/// One glyph element as read: its name and edges.
struct GlyphEntry
{
    std::string name;
    GlyphEdge left, right;
};

bool sameBits(double a, double b)
{
    // Bit for bit: a shared table must answer exactly what this entry's own would.
    return std::memcmp(&a, &b, sizeof a) == 0;
}

GlyphEdge readEdge(const KSPropertyNode* node, double fallback)
{
    GlyphEdge edge;
    if (!node) {
        edge.value = fallback;
        return edge;
    }
    // A plain text that from_chars reads whole is what the node's conversion reads before
    // anything else: its number is the getter's, bit for bit, without converting it again.
    if (const char* text = effect_leaves::ownText(*node)) {
        const char* end = text + std::strlen(text);
        const auto [stop, error] = std::from_chars(text, end, edge.value);
        if (error == std::errc() && stop == end) {
            edge.fromText = true;
            edge.text.assign(text, end);
            return edge;
        }
    }
    edge.value = node->getDoubleValue();
    return edge;
}

/// Whether `node` (or the fallback where there is none) gives the number `edge` holds,
/// found from the text alone where it can be.
bool sameEdge(const KSPropertyNode* node, double fallback, const GlyphEdge& edge)
{
    if (!node)
        return sameBits(fallback, edge.value);
    if (edge.fromText)
        if (const char* text = effect_leaves::ownText(*node); text && edge.text == text)
            return true;
    return sameBits(node->getDoubleValue(), edge.value);
}

/// A glyph's children "name", "left" and "right" of index 0 (the first of each in the list,
/// as a lookup finds them), found in one pass.
struct GlyphNodes
{
    const KSPropertyNode* name = nullptr;
    const KSPropertyNode* left = nullptr;
    const KSPropertyNode* right = nullptr;
};

GlyphNodes glyphNodes(const KSPropertyNode* glyph)
{
    GlyphNodes found;
    for (const auto& child : glyph->getChildrenList()) {
        if (child->getIndex() != 0)
            continue;
        const std::string& name = child->getNameString();
        const KSPropertyNode** slot = name == "name" ? &found.name
                                      : name == "left" ? &found.left
                                      : name == "right" ? &found.right
                                                        : nullptr;
        if (slot && !*slot)
            *slot = child.get();
    }
    return found;
}

/// The glyph table this thread made last, with the entries it was made from; the last shared
/// document whose glyphs gave a table, with that table (the document held, so that no other
/// takes its address, and kept past entries with tables of their own: the library's next
/// load may include the same document, kept by the reader while its file is unchanged);
/// and room for the glyph elements of the entry being read.
struct LastGlyphTable
{
    std::vector<GlyphEntry> entries;
    std::shared_ptr<const KSSignGlyphTable> table;
    KSSharedPtr<const KSPropertyNode> document;
    std::shared_ptr<const KSSignGlyphTable> documentTable;
    std::vector<const KSPropertyNode*> glyphs;
};
thread_local LastGlyphTable lastGlyphTable;

/// The entry's "glyph" children in the order getChildren("glyph") gives them (by index,
/// then as listed), into `glyphs`.
void glyphElements(const Entry& props, std::vector<const KSPropertyNode*>& glyphs)
{
    glyphs.clear();
    props.anyChild([&](const KSPropertyNode* child) {
        if (child->getNameString() == "glyph")
            glyphs.push_back(child);
        return false;
    });
    const auto byIndex = [](const KSPropertyNode* a, const KSPropertyNode* b) { return a->getIndex() < b->getIndex(); };
    if (!std::is_sorted(glyphs.begin(), glyphs.end(), byIndex))
        std::stable_sort(glyphs.begin(), glyphs.end(), byIndex);
}

/// Whether the glyph elements give exactly the entries of the last table.
bool sameGlyphs(const std::vector<const KSPropertyNode*>& glyphs, const std::vector<GlyphEntry>& entries)
{
    if (glyphs.size() != entries.size())
        return false;
    for (size_t i = 0; i < glyphs.size(); ++i) {
        const GlyphNodes nodes = glyphNodes(glyphs[i]);
        const GlyphEntry& entry = entries[i];
        if (entry.name != (nodes.name ? nodes.name->getStringValue() : ""))
            return false;
        if (!sameEdge(nodes.left, 0.0, entry.left) || !sameEdge(nodes.right, 1.0, entry.right))
            return false;
    }
    return true;
}

} // namespace

void KSMaterial::readGlyphs(const Entry& props)
{
    LastGlyphTable& last = lastGlyphTable;
    // A document entries share is never changed, and an entry holding one has no glyph of
    // its own when the document has glyphs: the table made from it answers for the entry.
    const KSPropertyNode* document = props.included();
    if (document && last.documentTable && last.document.get() == document) {
        _glyphs = last.documentTable;
        return;
    }
    glyphElements(props, last.glyphs);
    if (last.glyphs.empty()) {
        _glyphs = nullptr;
        return;
    }
    // The glyphs of a shared document when the first lies there: all of them then.
    const bool ofDocument = document && last.glyphs.front()->getParent() == document;
    // The materials of a file that include one table read it one after the other: the
    // table made last is compared where it lies, and only a different one is read out.
    if (last.table && sameGlyphs(last.glyphs, last.entries)) {
        _glyphs = last.table;
        if (ofDocument) {
            last.document = document;
            last.documentTable = last.table;
        }
        return;
    }
    std::vector<GlyphEntry> entries;
    entries.reserve(last.glyphs.size());
    for (const KSPropertyNode* glyph : last.glyphs) {
        const GlyphNodes nodes = glyphNodes(glyph);
        entries.push_back({nodes.name ? nodes.name->getStringValue() : "", readEdge(nodes.left, 0.0),
                           readEdge(nodes.right, 1.0)});
    }
    auto table = std::make_shared<KSSignGlyphTable>();
    for (const GlyphEntry& entry : entries)
        (*table)[entry.name] = new KSSignGlyph(entry.left.value, entry.right.value);  // a later one of a name wins
    last.entries = std::move(entries);
    last.table = table;
    if (ofDocument) {
        last.document = document;
        last.documentTable = table;
    }
    _glyphs = std::move(table);
}

void KSMaterial::buildEffects()
{
    _userData = new KSMaterialUserData(this);
    // Room for every child a node of the tree gets below, so that no child list grows
    // step by step: the material, the transparency and render bin, a set's textures and
    // the four sizes beside the entry's own parameters.
    size_t textures = 0;
    for (const TextureSetState& set : _texture_sets)
        textures = std::max(textures, set.textures.size());
    KSSharedPtr<KSPropertyNode> root = new KSPropertyNode;
    root->reserveChildren(2);
    child(root.get(), "inherits-from")->setStringValue(_effect_name);
    KSPropertyNode* params = root->getChild("parameters", 0, true);
    params->reserveChildren(size_t(_parameters->nChildren()) + 7 + textures);
    copyEffectTree(_parameters.get(), params);
    KSPropertyNode* material = params->getChild("material", 0, true);
    material->reserveChildren(size_t(material->nChildren()) + 5);
    child(material, "ambient")->setValue(toVec4d(_ambient));
    child(material, "diffuse")->setValue(toVec4d(_diffuse));
    child(material, "specular")->setValue(toVec4d(_specular));
    child(material, "emissive")->setValue(toVec4d(_emission));
    child(material, "shininess")->setFloatValue(float(_shininess));
    if (_ambient[3] < 1 || _diffuse[3] < 1 || _specular[3] < 1 || _emission[3] < 1) {
        child(params, "transparent")->setBoolValue(true);
        params->setIntValue("render-bin/bin-number", 10);
        params->setStringValue("render-bin/bin-name", "DepthSortedBin");
    }

    for (size_t i = 0; i < _texture_sets.size(); ++i) {
        TextureSetState& set = _texture_sets[i];
        // Each set's tree starts as a copy of the common one; the last takes it as it is.
        KSSharedPtr<KSPropertyNode> effectRoot = root;
        if (i + 1 < _texture_sets.size()) {
            effectRoot = new KSPropertyNode;
            copyEffectTree(root.get(), effectRoot.get());
        }
        KSPropertyNode* p = effectRoot->getChild("parameters", 0, true);
        for (size_t t = 0; t < set.textures.size(); ++t) {
            KSPropertyNode* texture = p->getChild("texture", set.textures[t].second, true);
            texture->reserveChildren(size_t(texture->nChildren()) + 4);
            child(texture, "image")->setStringValue(set.names[t]);
            child(texture, "filter")->setStringValue(_mipmap ? "linear-mipmap-linear" : "nearest");
            child(texture, "wrap-s")->setStringValue(_wrapu ? "repeat" : "clamp-to-edge");
            child(texture, "wrap-t")->setStringValue(_wrapv ? "repeat" : "clamp-to-edge");
        }
        child(p, "xsize")->setDoubleValue(_xsize);
        child(p, "ysize")->setDoubleValue(_ysize);
        child(p, "scale")->setValue(KSVec3<double>(_xsize, _ysize, 0.0));
        child(p, "light-coverage")->setDoubleValue(_light_coverage);
        // Merged over the parent when first realised: a scenery uses few of its materials.
        set.effect = makeEffect(effectRoot.get(), false, set.options.get());
        if (!set.effect)
            continue;
        // Materials whose effect trees are equal get one shared effect from the cache; the
        // user data must name this material, so another material's effect is copied.
        if (set.effect->getUserData() && set.effect->getUserData() != _userData.get()) {
            set.effect = new Effect(*set.effect);
            set.effect->setUserDataContainer(nullptr); // a copy shares its source's container
        }
        set.effect->setUserData(_userData.get());
    }
}

Effect* KSMaterial::realize(size_t i)
{
    std::lock_guard<std::mutex> guard(_lock);
    TextureSetState& set = _texture_sets[i];
    if (!set.realized && set.effect) {
        realizeEffect(set.effect.get(), set.options.get());
        set.realized = true;
    }
    return set.effect.get();
}

Effect* KSMaterial::getEffect()
{
    if (_texture_sets.empty())
        return nullptr;
    return realize(0);
}

Effect* KSMaterial::getEffectAt(int n)
{
    if (_texture_sets.empty()) {
        KS_LOG(KS_GENERAL, KS_WARN, "No effect available.");
        return nullptr;
    }
    return realize(wrapIndex(n, _texture_sets.size()));
}

osg::Texture2D* KSMaterial::get_one_object_mask(int n)
{
    if (_texture_sets.empty()) {
        KS_LOG(KS_GENERAL, KS_WARN, "No mask available.");
        return nullptr;
    }
    const size_t i = wrapIndex(n, _texture_sets.size());
    return i < _masks.size() ? _masks[i].get() : nullptr;
}

const KSSignGlyph* KSMaterial::get_glyph(const std::string& name) const
{
    if (!_glyphs)
        return nullptr;
    auto it = _glyphs->find(name);
    return it == _glyphs->end() ? nullptr : it->second.get();
}

bool KSMaterial::isValidAt(float lon, float lat) const
{
    KS_LOG(KS_TERRAIN, KS_BULK, "Checking materials for location (" << lon << "," << lat << ")");
    if (!_areas || _areas->areas.empty())
        return _condition ? _condition->test() : true;
    for (const KSMaterialArea& area : _areas->areas) {
        KS_LOG(KS_TERRAIN, KS_BULK, "Checking area (" << area.lon_min << "," << area.lat_min << ") width:"
                                                      << area.lon_max - area.lon_min
                                                      << " height:" << area.lat_max - area.lat_min);
        if (area.contains(lon, lat))
            return _condition ? _condition->test() : true;
    }
    return false;
}

