/*
 * Turns a material's object entries into lists of loaded model nodes, and draws models and
 * visibility ranges from them at random. Constructing an object only records its paths and
 * settings; the first call that needs nodes goes through load_models, which fills the list under
 * that model's own mutex. The model loader is a single process-wide setting behind a second mutex,
 * and is copied out before any file is read.
 */
#include "keelson/scene/material/matmodel.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/scene/material/texture_builder.hpp"

#include <osg/AlphaFunc>
#include <osg/StateSet>
#include <osgDB/ReadFile>

#include <algorithm>

using namespace keelson;

namespace {

std::mutex& loaderLock()
{
    static std::mutex lock;
    return lock;
}

KSMatModel::ModelLoader& loader()
{
    static KSMatModel::ModelLoader current;
    return current;
}

osg::ref_ptr<osg::Node> defaultLoad(const std::string& path, KSPropertyNode*)
{
    const std::string file = findTextureFile(path);
    return file.empty() ? nullptr : osgDB::readRefNodeFile(file);
}

KSMatModel::HeadingType headingType(const std::string& text)
{
    if (text == "fixed")
        return KSMatModel::Fixed;
    if (text == "billboard")
        return KSMatModel::Billboard;
    if (text == "random")
        return KSMatModel::Random;
    if (text == "mask")
        return KSMatModel::Mask;
    KS_LOG(KS_INPUT, KS_ALERT, "Unknown heading type: " << text << "; using 'fixed' instead.");
    return KSMatModel::Fixed;
}

} // namespace

// Models that have already loaded keep their nodes; only later load_models runs pick up the new
// loader.
void KSMatModel::setModelLoader(ModelLoader newLoader)
{
    std::lock_guard<std::mutex> guard(loaderLock());
    loader() = std::move(newLoader);
}

KSMatModel::KSMatModel(const KSPropertyNode* node, double rangeM)
    : _coverage_m2(node->getDoubleValue("coverage-m2", 1000000)),
      _spacing_m(node->getDoubleValue("spacing-m", 20)),
      _range_m(rangeM)
{
    if (_coverage_m2 < 1000) {
        KS_LOG(KS_INPUT, KS_ALERT, "Random object coverage " << _coverage_m2 << " is too small, forcing, to 1000");
        _coverage_m2 = 1000;
    }
    for (const KSPropertyNode* path : node->childrenNamed("path"))
        _paths.emplace_back(path->getStringValue());
    _heading_type = headingType(node->getStringValue("heading-type", "fixed"));
}

double KSMatModel::get_randomized_range_m(KSMTState* state) const
{
    // One draw serves both tests, so the second bound is cumulative: with a range of 2000, a draw
    // of 0.05 gives 4000, 0.25 gives 3000 and 0.7 gives 2000.
    const double r = mtRandDouble(state);
    if (r < 0.1)
        return 2.0 * _range_m;
    if (r < 0.4)
        return 1.5 * _range_m;
    return _range_m;
}

void KSMatModel::load_models(KSPropertyNode* propRoot)
{
    std::lock_guard<std::mutex> guard(_lock);
    if (_models_loaded)
        return;
    ModelLoader load;
    {
        // Held just for the copy, so reading files does not block setModelLoader or the loads of
        // other models.
        std::lock_guard<std::mutex> loaderGuard(loaderLock());
        load = loader() ? loader() : ModelLoader(defaultLoad);
    }
    for (const std::string& path : _paths) {
        osg::ref_ptr<osg::Node> model = load(path, propRoot);
        if (!model) {
            KS_LOG(KS_INPUT, KS_ALERT, "Failed to load object " << path);
            // The placeholder keeps one entry per path: with one of two files missing, about half
            // the draws yield an empty node.
            _models.push_back(new osg::Node);
            continue;
        }
        if (_heading_type == Billboard) {
            osg::StateSet* ss = model->getOrCreateStateSet();
            ss->setAttributeAndModes(new osg::AlphaFunc(osg::AlphaFunc::GREATER, 0.01f),
                                     osg::StateAttribute::OVERRIDE);
            ss->setRenderingHint(osg::StateSet::TRANSPARENT_BIN);
        }
        _models.push_back(model);
    }
    _models_loaded = true;
}

size_t KSMatModel::get_model_count(KSPropertyNode* propRoot)
{
    load_models(propRoot);
    return _models.size();
}

osg::Node* KSMatModel::get_random_model(KSPropertyNode* propRoot, KSMTState* state)
{
    load_models(propRoot);
    // Also keeps size() - 1 below from wrapping round at zero. The list no longer changes once
    // loaded, so it is read here without the lock.
    if (_models.empty())
        return nullptr;
    // A draw of exactly 1 would index one past the end.
    const size_t index = std::min(_models.size() - 1, size_t(mtRandDouble(state) * double(_models.size())));
    return _models[index].get();
}

KSMatModelGroup::KSMatModelGroup(const KSPropertyNode* node, float defaultRangeM)
    : _range_m(node->getDoubleValue("range-m", double(defaultRangeM)))
{
    for (const KSPropertyNode* object : node->childrenNamed("object")) {
        // Objects without a path are skipped, so get_object_count can be lower than the number of
        // object elements.
        if (object->getChild("path", 0)) {
            _objects.push_back(new KSMatModel(object, _range_m));
        } else {
            KS_LOG(KS_INPUT, KS_ALERT, "No path supplied for object");
        }
    }
}

