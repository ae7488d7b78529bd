// The model side of an AI object: which files it shows, the paged level-of-detail node over
// them, the take-over of each load on the main thread, the interior and the removal.

#include "src/AIModel/base/ai_base.hpp"
#include "src/AIModel/models/ai_model_data.hpp"
#include "src/AIModel/plans/ai_flightplan.hpp"
#include "src/Main/globals.hpp"
#include "src/Main/standins.hpp"
#include "src/Sound/av_fx.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/props/property_handle.hpp"
#include "keelson/scene/model/model_lib.hpp"
#include "keelson/scene/model/placement.hpp"

#include <osg/Group>

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace {

// Takes an AI object's model from a file name to a placed node in the scene. init() resolves the
// paths, builds one paged node over them, sets its ranges and hangs it in the scenery's models
// branch. The files are read later on a loader thread, which reports to the _modelData hook;
// takeOverModelData() collects the news, and loadInterior() adds an interior if one was declared.
// placeModel() copies position and attitude to the placement, and removeModelFromScene() takes the
// node out again.
KSPropertyNode* globalRoot() { return keelson::PropertyHandleBase::getDefaultRoot(); }

double globalDouble(const char* path, double fallback)
{
    KSPropertyNode* root = globalRoot();
    return root ? root->getDoubleValue(path, fallback) : fallback;
}

bool globalBool(const char* path, bool fallback)
{
    KSPropertyNode* root = globalRoot();
    return root ? root->getBoolValue(path, fallback) : fallback;
}

// The data folders in search order, and their existing "AI" folders.
PathList dataPaths() { return theGlobalState ? theGlobalState->getDataPaths() : PathList(); }
PathList aiPaths() { return theGlobalState ? theGlobalState->findDataPaths("AI") : PathList(); }

osg::Group* modelsBranch()
{
    AVScenery* scenery = theGlobalState ? theGlobalState->getScenery() : nullptr;
    return scenery ? scenery->getModelsBranch() : nullptr;
}

// Pixel sizes or distances from the eye, as the settings say.
void setRangeMode(osg::LOD* node, bool pixels)
{
    node->setRangeMode(pixels ? osg::LOD::PIXEL_SIZE_ON_SCREEN : osg::LOD::DISTANCE_FROM_EYE_POINT);
}

// The same number is a lower limit in one mode and an upper one in the other: 50 means at least 50
// pixels on screen, or at most 50 m from the eye.
void setInteriorRange(osg::PagedLOD* interior, bool pixels, double range)
{
    setRangeMode(interior, pixels);
    if (pixels)
        interior->setRange(0, static_cast<float>(range), FLT_MAX);
    else
        interior->setRange(0, 0, static_cast<float>(range));
}

} // namespace

// Answers false only when a model node already exists; a failed load is logged and still answers
// true, so callers must look at the model node to know.
bool AVAIBase::init(SearchOrder order)
{
    if (_model) {
        KS_LOG(KS_AI, KS_ALERT, "AIBase: Cannot initialize a model multiple times! " << _modelPath);
        return false;
    }
    if (_props)
        _props->addChild("type")->setStringValue("AI");
    // The hook is made first because loadPagedModel() takes it along for the reports of later
    // loads.
    _modelData = new AVAIModelData(_props.get());
    const std::vector<std::string> paths = resolveModelPaths(order);
    _model = KSModelLib::loadPagedModel(paths, _props.get(), _modelData.get());
    if (_model) {
        _model->setName("AI-model range animation node");
        _model->setRadius(static_cast<float>(getDefaultModelRadius()));
    }
    applyLodRanges();
    initModel();

    if (_model && !_initialized) {
        _aimodel->init(_model.get());
        _aimodel->setVisible(true);
        _invisible = false;
        if (osg::Group* branch = modelsBranch())
            branch->addChild(_aimodel->getSceneGraph());
        _initialized = true;
        KS_LOG(KS_AI, KS_DEBUG, "AIBase: Loaded model " << _modelPath);
    } else if (!_modelPath.empty()) {
        KS_LOG(KS_AI, KS_WARN, "AIBase: Could not load model " << _modelPath);
        _installed = false;
    }
    _delete = false;
    return true;
}

void AVAIBase::initModel()
{
    if (_model && _props) {
        const std::string submodels = _props->getStringValue("submodels/path", "");
        if (!submodels.empty())
            KS_LOG(KS_AI, KS_DEBUG, "AIBase: submodels/path " << submodels);
        if (!_parentName.empty())
            _props->setStringValue("parent-name", _parentName);
        // One property shared by all AI objects: it holds the path of the latest one only.
        if (KSPropertyNode* root = globalRoot())
            root->setStringValue("/ai/models/model-added", _props->getPath(false));
    } else if (!_model && !_modelPath.empty()) {
        KS_LOG(KS_AI, KS_WARN, "AIBase: Could not load model " << _modelPath);
    }
    _delete = false;
}

// Two entries mean low detail first, detailed last, the child order applyLodRanges() relies on.
// PREFER_DATA puts the AI or fallback model in front of the data model: with "Models/data.ac"
// present only as data, the list is the fallback, then data.ac.
std::vector<std::string> AVAIBase::resolveModelPaths(SearchOrder order)
{
    std::vector<std::string> list;
    // A name from a scenario or a peer stays inside the data folders; anything else is
    // treated as a model this installation does not have.
    const bool safeName = AVAIFlightPlan::isSafePlanName(_modelPath);
    if (!safeName && !_modelPath.empty())
        KS_LOG(KS_AI, KS_WARN, "AIBase: refused model path '" << _modelPath << "' of " << _name
                               << " (absolute or with a '..' part); its fallback is shown");

    if (order == DATA_ONLY) {
        KS_LOG(KS_AI, KS_DEBUG, "Resolving model path:  DATA only");
        const std::string p = safeName ? KSModelLib::findDataFile(_modelPath) : std::string();
        if (!p.empty()) {
            _installed = true;
            KS_LOG(KS_AI, KS_DEBUG, "Found model " << p);
            list.push_back(p);
            if (!_modelPathLowres.empty() && AVAIFlightPlan::isSafePlanName(_modelPathLowres)) {
                const std::string q = KSModelLib::findDataFile(_modelPathLowres);
                if (!q.empty())
                    list.insert(list.begin(), q);
            }
        } else {
            KSPropertyNode* root = globalRoot();
            const KSPropertyNode* model = root ? root->getNode("/sim/multiplay/default-model") : nullptr;
            list.push_back(model ? model->getStringValue() : std::string("Models/Geometry/glider.ac"));
        }
        return list;
    }

    KS_LOG(KS_AI, KS_DEBUG, "Resolving model path:  PREFER_AI/PREFER_DATA");
    if (safeName && !_modelPath.empty()) {
        for (const KSPath& ai : aiPaths()) {
            const KSPath candidate = ai / _modelPath;
            if (candidate.exists()) {
                list.push_back(candidate.utf8Str());
                KS_LOG(KS_AI, KS_DEBUG, "Found AI model: " << list.back());
                break;
            }
        }
    }
    if (list.empty()) {
        KSPropertyNode* root = globalRoot();
        KSPropertyNode* fallbacks = root ? root->getNode("/sim/multiplay/fallback-models", true) : nullptr;
        std::string fallback;
        if (fallbacks) {
            const KSPropertyNode* chosen = fallbacks->getChild("model", _fallbackModelIndex, false);
            // With two models configured, index 7 falls back to model 0. That child is created if
            // absent, so chosen is not null but the name may be empty.
            if (!chosen)
                chosen = fallbacks->getChild("model", 0, true);
            fallback = chosen->getStringValue();
        }
        if (AVAIFlightPlan::isSafePlanName(fallback)) {
            for (const KSPath& dir : dataPaths()) {
                const KSPath candidate = dir / fallback;
                if (candidate.exists()) {
                    list.push_back(candidate.utf8Str());
                    KS_LOG(KS_AI, KS_DEBUG, "Found fallback model path for index " << _fallbackModelIndex << ": "
                                                                                   << list.back());
                    break;
                }
            }
        }
    }
    // PREFER_AI is content with a fallback too and counts it as installed; it looks for a data
    // file only if nothing was found. PREFER_DATA goes on and sets _installed only when a data
    // file turns up.
    if (order == PREFER_AI && !list.empty()) {
        _installed = true;
        return list;
    }
    const std::string p = safeName ? KSModelLib::findDataFile(_modelPath) : std::string();
    if (!p.empty()) {
        _installed = true;
        KS_LOG(KS_AI, KS_DEBUG, "Found DATA model " << p);
        list.push_back(p);
    }
    return list;
}

// Reads the settings anew and rewrites the ranges of the existing nodes, a loaded interior
// included. In pixel mode a larger number means closer, in distance mode farther, so the last two
// branches run in opposite directions.
void AVAIBase::applyLodRanges()
{
    double detailed = globalDouble("/sim/rendering/static-lod/aimp-detailed", 3000);
    double bare = globalDouble("/sim/rendering/static-lod/aimp-bare", 10000);
    _interiorRange = globalDouble("/sim/rendering/static-lod/aimp-interior", 50);
    if (!_model)
        return;
    const bool pixels = !globalBool("/sim/rendering/static-lod/aimp-range-mode-distance", false);
    setRangeMode(_model.get(), pixels);
    const bool two = _model->getNumFileNames() >= 2;
    auto range = [&](unsigned child, double lo, double hi) {
        _model->setRange(child, static_cast<float>(lo), static_cast<float>(hi));
    };
    constexpr double kMax = FLT_MAX;
    // A negative setting shows the detailed model at every range; 0 to 0 is an empty range that
    // hides the other child.
    if (detailed < 0) {
        if (two) {
            range(kHighResChild, 0, kMax);
            range(kLowResChild, 0, 0);
        } else {
            range(0, 0, kMax);
        }
    } else if (std::trunc(detailed) == std::trunc(bare)) {
        // Equal whole numbers switch the detailed model off: 3000.9 and 3000.2 both truncate to
        // 3000. A single file is still shown at every range.
        if (two) {
            range(kHighResChild, 0, 0);
            range(kLowResChild, 0, kMax);
        } else {
            range(0, 0, kMax);
        }
    } else if (pixels) {
        if (two) {
            if (bare > detailed) {
                KS_LOG(KS_AI, KS_WARN, "/sim/rendering/static-lod/aimp-bare greater "
                                       "than /sim/rendering/static-lod/aimp-detailed when using "
                                       "/sim/rendering/static-lod/aimp-range-mode-distance=false.  Ignoring ai-bare.");
                // Keeps the low-detail range from turning inside out: 3000 and 10000 would give
                // 10000 to 3000; after this it is 3000 to 3000, which is empty.
                bare = detailed;
            }
            range(kHighResChild, detailed, kMax);
            range(kLowResChild, bare, detailed);
        } else {
            // With one file the smaller limit counts: 3000 and 500 show it from 500 pixels up.
            range(0, std::min(detailed, bare), kMax);
        }
    } else {
        if (two) {
            if (bare <= 0) {
                KS_LOG(KS_AI, KS_ALERT, "/sim/rendering/static-lod/aimp-bare is <= 0. This should be a delta on top "
                                        "of aimp-detailed in meters mode. setting to 1.");
                bare = 1;
            }
            // Here bare is added to detailed: 3000 and 500 show the detailed file up to 3000 m and
            // the other from 3000 to 3500 m.
            range(kHighResChild, 0, detailed);
            range(kLowResChild, detailed, detailed + bare);
        } else {
            range(0, 0, detailed + bare);
        }
    }
    if (_modelData && _modelData->isInteriorLoaded() && _interior)
        setInteriorRange(_interior.get(), pixels, _interiorRange);
}

void AVAIBase::takeOverModelData()
{
    AVAIModelData::Record record;
    if (!_modelData || !_modelData->takeOver(record))
        return;
    // Without a usable radius the node keeps the one it had, the default or that of an earlier
    // file.
    if (record.radius > 0 && _model) {
        _model->setRadius(record.radius);
        // The node caches its bound, so the new radius counts only after this.
        _model->dirtyBound();
    } else {
        KS_LOG(KS_AI, KS_WARN, "AIBase: model radius not set.");
    }
    if (globalBool("/sim/sound/aimodels/enabled", false) && !record.soundPath.empty() && _props) {
        _props->setStringValue("sim/sound/path", record.soundPath);
        // A later file with a sound path replaces the effects, so the old ones are unbound before
        // the new AVFX is made on the same subtree.
        dropSoundEffects();
        _fx = new AVFX("aifx:" + std::to_string(_id), _props.get());
        _fx->init();
    }
}

void AVAIBase::loadInterior()
{
    if (!_modelData || _modelData->isInteriorLoaded() || !_modelData->hasInteriorPath())
        return;
    _interior = KSModelLib::loadPagedModel(_modelData->interiorPath(), _props.get(), _modelData.get());
    // The loaded flag stays false here, so the next call tries again.
    if (!_interior)
        return;
    setInteriorRange(_interior.get(), !globalBool("/sim/rendering/static-lod/aimp-range-mode-distance", false),
                     _interiorRange);
    // Joined to the same placement, so placeModel() moves it with the exterior.
    _aimodel->add(_interior.get());
    _modelData->setInteriorLoaded(true);
    KS_LOG(KS_AI, KS_INFO, "AIBase: Loaded interior model " << _interior->getName());
}

void AVAIBase::removeModelFromScene()
{
    if (!_model)
        return;
    // The placement's node is looked up and detached first, while _aimodel still holds the model;
    // clear() comes after.
    if (osg::Group* branch = modelsBranch())
        if (osg::Node* placed = _aimodel->getSceneGraph())
            branch->removeChild(placed);
    _aimodel->clear();
    _modelData = nullptr;
    _model = nullptr;
}

void AVAIBase::dropSoundEffects()
{
    if (!_fx)
        return;
    _fx->unbind();
    _fx = nullptr;
}

namespace {
// One query for all AI objects, built on first use so that it does not depend on the order of
// static initialisation.
AVAIBase::ElevationQuery& elevationQuery()
{
    static AVAIBase::ElevationQuery query;
    return query;
}
} // namespace

// An empty query brings back the scenery lookup in queryGroundElevation().
void AVAIBase::setElevationQuery(ElevationQuery query) { elevationQuery() = std::move(query); }

bool AVAIBase::queryGroundElevation(double latDeg, double lonDeg, double fromM, double& elevationM,
                                    const keelson::BVHMaterial** material) const
{
    // Cleared up front, since an installed query reports no material and the return without
    // scenery does not touch it either.
    if (material)
        *material = nullptr;
    if (elevationQuery())
        return elevationQuery()(latDeg, lonDeg, fromM, elevationM);
    AVScenery* scenery = theGlobalState ? theGlobalState->getScenery() : nullptr;
    if (!scenery)
        return false;
    // fromDegM() takes longitude first, unlike this method.
    return scenery->get_elevation_m(KSGeod::fromDegM(lonDeg, latDeg, fromM), elevationM, material, _model.get());
}

void AVAIBase::placeModel()
{
    // Only a placement with a model in the scene shows anything.
    if (!_initialized)
        return;
    // A hidden model gets no new position; the first call after it is shown again sets position
    // and attitude in full.
    if (_invisible) {
        _aimodel->setVisible(false);
        _aimodel->update();
        return;
    }
    _aimodel->setVisible(true);
    _aimodel->setPosition(_pos);
    _aimodel->setOrientation(_noRoll ? 0.0 : _roll, _pitch, _hdg);
    _aimodel->update();
}
