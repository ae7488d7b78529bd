#include "src/AIModel/models/ai_model_data.hpp"

#include "keelson/scene/model/model_lib.hpp"

// Passes news of loaded model files from the loader thread to the main thread. modelLoaded()
// builds a complete record and arms the hook; takeOver() hands the record out and disarms it. Both
// work under _lock, and two loads before one take-over yield a single record.
AVAIModelData::AVAIModelData(KSPropertyNode* root) : _root(root) {}

AVAIModelData::~AVAIModelData() = default;

void AVAIModelData::modelLoaded(const std::string& path, KSPropertyNode* prop, osg::Node* branch)
{
    Record found;
    {
        std::lock_guard<std::mutex> hold(_lock);
        if (_ready && _loadedPaths.count(path))
            return;
        _loadedPaths[path] = true;
        // Starting from the last record keeps the interior path and radius that a later file
        // lacks; the sound path is replaced each time, even by an empty one.
        found = _record;
    }
    if (prop && prop->getNode("interior-path")) {
        found.interiorPath = prop->getStringValue("interior-path", "");
        found.hasInteriorPath = true;
    }
    if (branch && branch->getBound().radius() >= 0)
        found.radius = branch->getBound().radius();
    found.soundPath = prop ? prop->getStringValue("sound/path", "") : std::string();

    // The model's own scripts get a hook of the script system, one per loaded path.
    osg::ref_ptr<keelson::KSModelData> scripts = KSModelLib::makeModelData(_root);
    // Runs outside the lock, so model scripts do not hold up takeOver().
    if (scripts)
        scripts->modelLoaded(path, prop, branch);

    std::lock_guard<std::mutex> hold(_lock);
    _scriptHooks[path] = scripts;
    _record = found;
    _ready = true;
    _initialised = false;
}

bool AVAIModelData::takeOver(Record& out)
{
    std::lock_guard<std::mutex> hold(_lock);
    if (!_ready || _initialised)
        return false;
    _initialised = true;
    out = _record;
    return true;
}

bool AVAIModelData::isReady() const
{
    std::lock_guard<std::mutex> hold(_lock);
    return _ready && !_initialised;
}

std::string AVAIModelData::interiorPath() const
{
    std::lock_guard<std::mutex> hold(_lock);
    return _record.interiorPath;
}

bool AVAIModelData::hasInteriorPath() const
{
    std::lock_guard<std::mutex> hold(_lock);
    return _record.hasInteriorPath;
}
