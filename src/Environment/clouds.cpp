/*
 * Rebuilds the 3D cloud field of each sky layer from the property tree and serves three commands
 * that place, remove and move single clouds. Setting the update counter or changing the 3D switch
 * runs buildLayers, which reads the weather once, types each layer and hands it to buildLayer;
 * that draws weighted varieties and has buildCloud scatter their puffs until enough area is used
 * up. The draws share one generator state, which the cloud templates also receive, so one extra
 * draw shifts those after it. Clouds added by command go into the same fields and are gone after
 * the next rebuild.
 */
#include "src/Environment/clouds.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"
#include "src/Main/plain_path.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/scene/sky/cloud_template.hpp"
#include "keelson/scene/sky/sky.hpp"
#include "keelson/structure/command_mgr.hpp"

#include <string>
#include <vector>

namespace {

// Pascals per inch of mercury. buildLayers divides the product by 100 to get hPa, so 29.92 inHg
// becomes about 1013.2.
constexpr double kPaPerInHg = 3386.388640341;
// Further "cloud" children of a layer definition are ignored, and their counts stay out of the
// total weight.
constexpr int kMaxVarieties = 20;
// However the definitions are written, one layer gets no more clouds than this: a layer whose
// clouds cover no area would otherwise never reach its coverage.
constexpr int kMaxCloudsPerLayer = 20000;

// The child named `name`, or, for a name whose third character is "-" ("cu-small"), the one
// named by its first two characters ("cu").
KSPropertyNode* childOrFamily(KSPropertyNode* root, const std::string& name)
{
    // An exact match wins, so a definition for "cu-small" takes precedence over the general "cu".
    if (KSPropertyNode* n = root->getNode(name))
        return n;
    if (name.size() > 2 && name[2] == '-')
        return root->getNode(name.substr(0, 2));
    return nullptr;
}

// A texture name that stays inside the texture folder: relative, no parent steps, no
// drive or scheme.
bool isPlainTextureName(const std::string& name) { return !name.empty() && avIsPlainRelativePath(name); }

} // namespace

AVClouds::AVClouds(KSSky* s) : sky(s)
{
    // A fixed seed gives the generator a defined state even when layers are built before Init
    // seeds it again.
    mtInit(&random, 0);
}

AVClouds::~AVClouds() { Shutdown(); }

// Can be called repeatedly: the flag makes a second call, such as the destructor's after an
// explicit one, do nothing. The commands are bound to this object, so they have to be removed
// before it dies. Global state or command manager may already be gone by then, hence the checks.
void AVClouds::Shutdown()
{
    if (commandsRegistered && theGlobalState && theGlobalState->getCommandMgr()) {
        for (const char* name : {"add-cloud", "del-cloud", "move-cloud"})
            theGlobalState->getCommandMgr()->removeCommand(name);
    }
    commandsRegistered = false;
}

void AVClouds::Init()
{
    // Seeding happens on each call, while the commands are registered only once; without a command
    // manager the flag stays false, so a later Init can still register them.
    mtInitTimeBucket(&random);
    if (commandsRegistered || !theGlobalState || !theGlobalState->getCommandMgr())
        return;
    KSCommandMgr* commands = theGlobalState->getCommandMgr();
    commands->addCommand("add-cloud", this, &AVClouds::addCloud);
    commands->addCommand("del-cloud", this, &AVClouds::deleteCloud);
    commands->addCommand("move-cloud", this, &AVClouds::moveCloud);
    commandsRegistered = true;
}

KSPath AVClouds::texturePath() const
{
    KSPath path = theGlobalState ? theGlobalState->getDataRoot() : KSPath();
    path.append("Textures");
    path.append("Sky");
    return path;
}

void AVClouds::set_update_event(int count)
{
    // Rebuilds even when the count is unchanged, unlike set_3dClouds, which skips a call that
    // changes nothing.
    update_event = count;
    buildLayers();
}

void AVClouds::set_3dClouds(bool enable)
{
    if (enable == clouds_3d_enabled)
        return;
    clouds_3d_enabled = enable;
    buildLayers();
}

// Share of the field's area that a layer's clouds have to add up to. Any other word, "cirrus"
// included, gives 0, which makes buildLayer leave the layer without 3D clouds.
double AVClouds::coverageFraction(const std::string& c)
{
    if (c == "few")
        return 0.25;
    if (c == "scattered")
        return 0.5;
    if (c == "broken")
        return 0.75;
    if (c == "overcast")
        return 1.0;
    return 0.0;
}

// The tests run from high to low and the first match decides. Below 6500 ft the computed cumulus
// and stratus bases come before the fixed altitude bands, which only catch layers near neither
// base. Example: 3000 ft is 914 m; with a cumulus base of 915 m the window is 732 to 1098 m, so
// the layer is "cu".
std::string AVClouds::layerType(double altFt, const std::string& coverage, double pressureHpa, double cu,
                                double st)
{
    const double altM = altFt * 0.3048;
    const double fraction = coverageFraction(coverage);
    if (coverage == "cirrus" || altFt > 16500)
        return "ci";
    if (altFt > 6500)
        return (pressureHpa < 1005 && fraction >= 0.5) ? "ns" : "ac";
    // With the dew point at or above the temperature, cu is zero or negative and this window is
    // empty, so the choice falls to the tests below.
    if (altM > 0.8 * cu && altM < 1.2 * cu)
        return "cu";
    if (altM > 0.8 * st && altM < 1.4 * st)
        return "st";
    if (altFt < 2000)
        return "st";
    if (altFt < 4500)
        return "cu";
    return "sc";
}

void AVClouds::buildLayers()
{
    if (!sky)
        return;
    KSPropertyNode* env = avGetNode("/environment", true);
    const double t = env->getDoubleValue("temperature-sea-level-degc", 0.0);
    const double d = env->getDoubleValue("dewpoint-sea-level-degc", 0.0);
    const double p = env->getDoubleValue("pressure-sea-level-inhg", 0.0) * kPaPerInHg / 100.0;
    const double rh = env->getDoubleValue("relative-humidity", 0.0);
    // Estimated cumulus base in metres, 122 m per degree between temperature and dew point: 15 and
    // 7.5 degrees give 915 m.
    const double cu = (t - d) * 122.0;
    // Estimated stratus base, 100 ft per percent of humidity missing to 100, converted to metres:
    // 90 % gives 1000 ft, or 304.8 m.
    const double st = (100.0 - rh) * 100.0 * 0.3048;
    KSPropertyNode* clouds = avGetNode("/environment/clouds", true);
    for (int i = 0; i < sky->get_cloud_layer_count(); ++i) {
        KSPropertyNode* layerNode = clouds->getChild("layer", i, true);
        const double altFt = layerNode->getDoubleValue("elevation-ft", 0.0);
        const std::string coverage = layerNode->getStringValue("coverage", "");
        const std::string type = layerType(altFt, coverage, p, cu, st);
        // The type is written back to the tree for each layer, including those that end up without
        // 3D clouds.
        layerNode->setStringValue("layer-type", type);
        buildLayer(i, type, coverageFraction(coverage));
    }
}

void AVClouds::buildLayer(int layerIndex, const std::string& type, double coverage)
{
    KSCloudLayer* layer = sky->get_cloud_layer(layerIndex);
    KSCloudField* field = layer->getLayer3D();
    // Clearing comes before the checks below, so a layer that falls back to 2D keeps no clouds
    // from an earlier build.
    field->clear();
    KSPropertyNode* layerDefs = avGetNode("/environment/cloudlayers/layers");
    KSPropertyNode* boxDefs = avGetNode("/environment/cloudlayers/boxes");
    KSPropertyNode* cloudDefs = avGetNode("/environment/cloudlayers/clouds");
    KSPropertyNode* layerDef = layerDefs ? childOrFamily(layerDefs, type) : nullptr;
    // These lookups do not create nodes, so missing definitions show up as null here and switch
    // the layer to its 2D form.
    if (!clouds_3d_enabled || coverage == 0.0 || !layerDefs || !boxDefs || !cloudDefs || !layerDef) {
        layer->set_enable3dClouds(false);
        return;
    }
    layer->set_enable3dClouds(true);
    const double gridZRand = layerDef->getDoubleValue("grid-z-rand", 0.0);

    struct Variety {
        std::string name;
        double count;
    };
    std::vector<Variety> varieties;
    double total = 0.0;
    for (int i = 0; i < layerDef->nChildren() && int(varieties.size()) < kMaxVarieties; ++i) {
        const KSPropertyNode* c = layerDef->getChild(i);
        if (std::string(c->getNameString()) != "cloud")
            continue;
        const double weight = c->getDoubleValue("count", 1.0);
        varieties.push_back({c->getStringValue("name", ""), weight});
        total += weight;
    }

    const double size = KSCloudField::fieldSize();
    // Area still to be covered, in square metres. Each cloud takes off its own area wherever it
    // lands, so overlapping clouds count in full and the visible cover can be smaller than the
    // fraction.
    double remaining = coverage * size * size;
    // Without varieties, or when what they build covers nothing, the layer would never fill:
    // it keeps what was built and stops.
    int emptyDraws = 0;
    const int cloudsBefore = index;
    while (remaining > 0.0 && !varieties.empty() && total > 0.0) {
        // Weighted choice: each variety's share is subtracted until r drops to zero or below. With
        // counts 1 and 3, r = 0.6 goes to 0.35 and then to -0.4, which picks the second. If
        // rounding leaves r just above zero, nothing is built and the draw counts as empty.
        double r = mtRandDouble(&random);
        double area = 0.0;
        for (const Variety& v : varieties) {
            r -= v.count / total;
            if (r <= 0.0) {
                area = buildCloud(cloudDefs, boxDefs, v.name, gridZRand, field);
                break;
            }
        }
        remaining -= area;
        emptyDraws = area > 0.0 ? 0 : emptyDraws + 1;
        // Two separate stops: more than 100 draws in a row without area, or too many puffs
        // whatever area they cover. The second is tested after a whole cloud, so the last one may
        // overshoot the limit.
        if (emptyDraws > 100 || index - cloudsBefore > kMaxCloudsPerLayer) {
            KS_LOG(KS_ENVIRONMENT, KS_WARN,
                   "cloud layer " << layerIndex << " (" << type << "): its cloud definitions cover no area; "
                                  << "the layer keeps " << (index - cloudsBefore) << " clouds");
            break;
        }
    }
    layer->set_enable3dClouds(clouds_3d_enabled);
}

// Places one cloud, made of the puffs of all its "box" children, around a random centre in the
// field. Returns the area it counts for, the square of its widest box and not the sum, since the
// boxes share that centre; an unknown name or cloud type returns 0, which buildLayer counts as an
// empty draw.
double AVClouds::buildCloud(KSPropertyNode* cloudDefs, KSPropertyNode* boxDefs, const std::string& name,
                            double grid_z_rand, KSCloudField* layer)
{
    KSPropertyNode* box = childOrFamily(boxDefs, name);
    if (!box)
        return 0.0;
    const double size = KSCloudField::fieldSize();
    // The centre lies within half a field size of the origin on both axes; z varies by half of
    // grid_z_rand up or down.
    const double x = mtRandDouble(&random) * size - size / 2.0;
    const double y = mtRandDouble(&random) * size - size / 2.0;
    const double z = (mtRandDouble(&random) - 0.5) * grid_z_rand;
    const float lon = avGetNode("/position/longitude-deg", true)->getFloatValue();
    const float lat = avGetNode("/position/latitude-deg", true)->getFloatValue();
    double extent = 0.0;
    for (int i = 0; i < box->nChildren(); ++i) {
        const KSPropertyNode* b = box->getChild(i);
        if (std::string(b->getNameString()) != "box")
            continue;
        const KSPropertyNode* def = cloudDefs->getNode(b->getStringValue("type", "cu-small"));
        if (!def)
            return 0.0;
        const double w = b->getDoubleValue("width", 1000.0);
        const double h = b->getDoubleValue("height", 1000.0);
        // At least one draw per axis: with 0 the loops below would not run and every puff would
        // sit at the same edge of the box.
        const int hdist = std::max(1, b->getIntValue("hdist", 1));
        const int vdist = std::max(1, b->getIntValue("vdist", 1));
        const double c = b->getDoubleValue("count", 5.0);
        // Varies the number by up to half of c either way, then cuts off the fraction: 5 gives 2
        // to 7 puffs.
        const int n = int(c + (mtRandDouble(&random) - 0.5) * c);
        extent = std::max(extent, w * w);
        KSCloudTemplate cloudType(texturePath(), def, &random);
        for (int j = 0; j < n; ++j) {
            // Averaging several draws pulls puffs towards the middle of the box, more so the
            // larger hdist or vdist is; 1 spreads them evenly. Horizontally the box is centred on
            // x and y, while vertically it rises from z.
            double xr = 0.0, yr = 0.0, zr = 0.0;
            for (int k = 0; k < hdist; ++k) {
                xr += mtRandDouble(&random) / hdist;
                yr += mtRandDouble(&random) / hdist;
            }
            for (int k = 0; k < vdist; ++k)
                zr += mtRandDouble(&random) / vdist;
            osg::ref_ptr<osg::Geode> geode = cloudType.generate();
            // The number comes from a counter shared by all layers that a rebuild does not reset,
            // so generated clouds do not reuse numbers.
            layer->addCloud(lon, lat, float(h * zr + z), float(w * (xr - 0.5) + x), float(w * (yr - 0.5) + y), index++,
                            geode.get());
        }
    }
    return extent;
}

bool AVClouds::addCloud(const KSPropertyNode* arg, KSPropertyNode*)
{
    const int l = arg->getIntValue("layer", 0);
    if (!sky || l < 0 || l >= sky->get_cloud_layer_count()) {
        KS_LOG(KS_ENVIRONMENT, KS_WARN, "add-cloud: no cloud layer " << l);
        return false;
    }
    const std::string texture = arg->getStringValue("texture", "cl_cumulus.png");
    // Checked before the template is built from the same argument node; an empty name is refused
    // as well.
    if (!isPlainTextureName(texture)) {
        KS_LOG(KS_ENVIRONMENT, KS_WARN, "add-cloud: texture \"" << texture << "\" refused: names outside the texture "
                                                                   "folder are not read");
        return false;
    }
    KSCloudLayer* layer = sky->get_cloud_layer(l);
    KSCloudTemplate cloudType(texturePath(), arg, &random);
    osg::ref_ptr<osg::Geode> geode = cloudType.generate();
    const bool added = layer->getLayer3D()->addCloud(
        arg->getFloatValue("lon-deg", 0.0f), arg->getFloatValue("lat-deg", 0.0f), arg->getFloatValue("alt-ft", 0.0f),
        arg->getFloatValue("x-offset-m", 0.0f), arg->getFloatValue("y-offset-m", 0.0f), arg->getIntValue("index", 0),
        geode.get());
    // Turned on even while 3D clouds are off in general, so that the placed cloud can show; the
    // next buildLayers sets the layer's mode anew.
    layer->set_enable3dClouds(true);
    return added;
}

bool AVClouds::deleteCloud(const KSPropertyNode* arg, KSPropertyNode*)
{
    const int l = arg->getIntValue("layer", 0);
    if (!sky || l < 0 || l >= sky->get_cloud_layer_count()) {
        KS_LOG(KS_ENVIRONMENT, KS_WARN, "del-cloud: no cloud layer " << l);
        return false;
    }
    return sky->get_cloud_layer(l)->getLayer3D()->deleteCloud(arg->getIntValue("index", 0));
}

bool AVClouds::moveCloud(const KSPropertyNode* arg, KSPropertyNode*)
{
    const int l = arg->getIntValue("layer", 0);
    if (!sky || l < 0 || l >= sky->get_cloud_layer_count()) {
        KS_LOG(KS_ENVIRONMENT, KS_WARN, "move-cloud: no cloud layer " << l);
        return false;
    }
    return sky->get_cloud_layer(l)->getLayer3D()->repositionCloud(
        arg->getIntValue("index", 0), arg->getFloatValue("lon-deg", 0.0f), arg->getFloatValue("lat-deg", 0.0f),
        arg->getFloatValue("alt-ft", 0.0f), arg->getFloatValue("x-offset-m", 0.0f),
        arg->getFloatValue("y-offset-m", 0.0f));
}
