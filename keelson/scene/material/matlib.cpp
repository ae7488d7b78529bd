/*
 * Reads the materials file into lists of definitions by name and answers which definition applies
 * at a given place. Loading walks the regions in file order, gives the materials of a region one
 * shared area list and condition, and appends each material to the list of every name it carries.
 * Searches walk such a list backwards, so the definition read last wins where it is valid. A cache
 * holds the outcome of that search for every name at one position.
 */
#include "keelson/scene/material/matlib.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/props/props_io.hpp"
#include "keelson/props/props_listener.hpp"
#include "keelson/scene/material/effect_geode.hpp"

#include <atomic>
#include <cmath>
#include <set>

using namespace keelson;

namespace {

/// A region's condition as the searches see it: the result of the last evaluation on the
/// main thread, refreshed whenever a property the condition reads changes.
class RegionCondition : public KSCondition, public KSPropertyChangeListener
{
public:
    // Listens before the first test, so that no change can slip in between the two and leave the
    // stored value stale.
    explicit RegionCondition(KSCondition* condition) : _condition(condition)
    {
        std::set<const KSPropertyNode*> nodes;
        _condition->collectDependentProperties(nodes);
        for (const KSPropertyNode* node : nodes)
            const_cast<KSPropertyNode*>(node)->addChangeListener(this);
        _value = _condition->test();
    }
    // Only loads the stored flag, so a search on another thread never reads the property tree
    // while it changes.
    bool test() const override { return _value.load(std::memory_order_acquire); }
    // Which property changed does not matter: the whole condition is tested again, on the thread
    // that made the change.
    void valueChanged(KSPropertyNode*) override { _value.store(_condition->test(), std::memory_order_release); }

private:
    KSSharedPtr<KSCondition> _condition;
    std::atomic<bool> _value{false};
};

} // namespace

void KSMaterialCache::insert(const std::string& name, KSSharedPtr<KSMaterial> material)
{
    // A second insert under the same name replaces the first, and a null material is a legitimate
    // value.
    _cache[name] = std::move(material);
}

KSMaterial* KSMaterialCache::find(const std::string& name) const
{
    // Null means either an unknown name or a name that had no valid material when the cache was
    // filled.
    auto it = _cache.find(name);
    return it == _cache.end() ? nullptr : it->second.get();
}

KSMaterialCache::~KSMaterialCache()
{
    KS_LOG(KS_TERRAIN, KS_DEBUG, "KSMaterialCache::~KSMaterialCache() size=" << _cache.size());
}

KSMaterialLib::~KSMaterialLib()
{
    KS_LOG(KS_TERRAIN, KS_DEBUG, "KSMaterialLib::~KSMaterialLib() size=" << _materials.size());
}

bool KSMaterialLib::load(const KSPath& dataRoot, const KSPath& materialsFile, KSPropertyNode* propRoot)
{
    KS_LOG(KS_INPUT, KS_INFO, "Reading materials from " << materialsFile.utf8Str());
    KSSharedPtr<KSPropertyNode> tree = new KSPropertyNode;
    // Entries that include one table (the sign sheets their glyphs) share its nodes.
    KSIncludedDocuments included;
    const KSPropertyNode* const top = tree.get();
    // Limited to material elements directly inside a top-level region, because those are the only
    // ones the loop below pairs with their included document.
    included.mayLeaveOut = [top](const KSPropertyNode* element) {
        const KSPropertyNode* region = element->getParent();
        return element->getNameString() == "material" && region && region->getNameString() == "region" &&
               region->getParent() == top;
    };
    try {
        readProperties(materialsFile, tree.get(), included);
    } catch (const ks_exception& e) {
        KS_LOG(KS_INPUT, KS_ALERT, "Error reading materials: " << e.getFormattedMessage());
        throw;
    }

    osg::ref_ptr<KSReaderWriterOptions> options = new KSReaderWriterOptions;
    options->setObjectCacheHint(osgDB::Options::CACHE_ALL);
    options->setDatabasePath(dataRoot.utf8Str());
    options->setPropertyRoot(propRoot);

    // Collected apart and merged at the end, so an exception while a material is built leaves
    // _materials as it was.
    decltype(_materials) loaded;
    for (const KSPropertyNode* region : tree->childrenNamed("region")) {
        if (const KSPropertyNode* name = region->getChild("name"))
            KS_LOG(KS_TERRAIN, KS_DEBUG, "Loading region " << name->getStringValue());
        KSSharedPtr<KSMaterialAreaList> areas = new KSMaterialAreaList;
        for (const KSPropertyNode* area : region->childrenNamed("area")) {
            // A missing bound falls back to the edge of the world, so an empty area element covers
            // everything.
            const float lon1 = area->getFloatValue("lon1", -180), lon2 = area->getFloatValue("lon2", 180);
            const float lat1 = area->getFloatValue("lat1", -90), lat2 = area->getFloatValue("lat2", 90);
            KSMaterialArea rect;
            // The corners may come in either order: lon1=10 and lon2=-5 give a minimum of -5 and a
            // maximum of -5+15=10.
            rect.lon_min = std::min(lon1, lon2);
            rect.lat_min = std::min(lat1, lat2);
            rect.lon_max = rect.lon_min + std::fabs(lon2 - lon1);
            rect.lat_max = rect.lat_min + std::fabs(lat2 - lat1);
            areas->areas.push_back(rect);
            KS_LOG(KS_TERRAIN, KS_DEBUG, " Area (" << rect.lon_min << "," << rect.lat_min << ") width:"
                                                   << std::fabs(lon2 - lon1) << " height:" << std::fabs(lat2 - lat1));
        }
        // Stays null when the region has no condition or none could be read from it.
        KSSharedPtr<KSCondition> condition;
        if (const KSPropertyNode* c = region->getChild("condition")) {
            if (KSCondition* read = ksReadCondition(propRoot, c)) {
                condition = new RegionCondition(read);
                _conditions.push_back(condition);
            }
        }
        for (const KSPropertyNode* entry : region->childrenNamed("material")) {
            const auto document = included.documents.find(entry);
            const KSPropertyNode* base = document == included.documents.end() ? nullptr : document->second.get();
            KSSharedPtr<KSMaterial> material =
                new KSMaterial(options.get(), entry, base, propRoot, areas, condition);
            // The names are the document's when it has any (of any index): no name is in both.
            const KSPropertyNode* named = base && !base->childrenNamed("name").empty() ? base : entry;
            for (const KSPropertyNode* name : named->childrenNamed("name")) {
                const std::string text = name->getStringValue();
                // A material with two names is one object in two lists, not two copies.
                loaded[text].push_back(material);
                material->addName(text);
                KS_LOG(KS_TERRAIN, KS_DEBUG, "  Loading material " << text);
            }
        }
    }
    // Appending keeps reading order, so definitions from a later load take precedence over earlier
    // ones.
    for (auto& [name, list] : loaded) {
        auto& into = _materials[name];
        into.insert(into.end(), list.begin(), list.end());
    }
    return true;
}

// With Grass defined in two regions, the second is tried first and the first serves only where
// isValidAt rejects the second. The library keeps ownership of the result.
KSMaterial* KSMaterialLib::find(const std::string& name, float lon, float lat) const
{
    auto it = _materials.find(name);
    if (it == _materials.end())
        return nullptr;
    for (auto m = it->second.rbegin(); m != it->second.rend(); ++m)
        if ((*m)->isValidAt(lon, lat))
            return m->get();
    return nullptr;
}

KSMaterial* KSMaterialLib::find(const std::string& name, const KSGeod& position) const
{
    // Narrowing to float costs little: near 180 degrees its step is about 0.000015 degrees, under
    // two metres on the ground.
    return find(name, float(position.getLongitudeDeg()), float(position.getLatitudeDeg()));
}

// The result is a snapshot: a region condition that changes later does not alter it, so a new
// cache is needed then.
osg::ref_ptr<KSMaterialCache> KSMaterialLib::generateMatCache(float lon, float lat) const
{
    osg::ref_ptr<KSMaterialCache> cache = new KSMaterialCache;
    for (const auto& [name, definitions] : _materials)
        cache->insert(name, find(name, lon, lat));
    return cache;
}

osg::ref_ptr<KSMaterialCache> KSMaterialLib::generateMatCache(const KSGeod& position) const
{
    return generateMatCache(float(position.getLongitudeDeg()), float(position.getLatitudeDeg()));
}

const KSMaterial* KSMaterialLib::materialOfGeode(const osg::Geode* geode)
{
    // The cast also turns a null geode into null, so callers need not check first.
    const auto* effectGeode = dynamic_cast<const EffectGeode*>(geode);
    if (!effectGeode || !effectGeode->getEffect())
        return nullptr;
    const auto* data = dynamic_cast<const KSMaterialUserData*>(effectGeode->getEffect()->getUserData());
    return data ? data->getMaterial() : nullptr;
}

