#pragma once
// The model-data hook of one AI object: the model loader tells it, on a loader thread, each
// time one of the object's model files (the detailed one, the low-detail one, the interior)
// has been read; the object's update takes the news over on the main thread and sets the
// model's radius, its sound effects and its interior from it.
//
// What a load found travels in one record: the loader thread writes it and arms the hook
// under a lock, and the main thread takes the whole record and disarms the hook under the
// same lock, so it never sees half of one load and half of the next. A path loaded again
// after its first take-over (a paged child read again after it expired) changes nothing.
//
// Each loaded file also gets the script system's model hook (through the model library's
// hook maker), so the scripts a model file carries run for AI models too.
//
// Threads: modelLoaded on the loader threads; takeOver, the interior flags and destruction
// on the main thread.

#include "keelson/props/props.hpp"
#include "keelson/scene/util/model_data.hpp"

#include <osg/ref_ptr>

#include <map>
#include <mutex>
#include <string>

class AVAIModelData : public keelson::KSModelData
{
public:
    /// What the loads so far have told: the last file's sound configuration and radius, the
    /// interior a file declared.
    struct Record {
        std::string soundPath;
        std::string interiorPath;
        bool hasInteriorPath = false;
        float radius = -1;  // metres; negative: none known
    };

    /// `root` is the object's subtree; the model scripts' hooks receive it.
    explicit AVAIModelData(KSPropertyNode* root = nullptr);

    void modelLoaded(const std::string& path, KSPropertyNode* prop, osg::Node* branch) override;
    KSModelData* clone() const override { return new AVAIModelData(nullptr); }

    /// Main thread: when a load waits to be taken over, copies its record to `out`, marks it
    /// taken over and answers true.
    bool takeOver(Record& out);
    /// Whether a load waits to be taken over (ready and not yet initialised).
    bool isReady() const;
    /// The interior path declared so far (empty when none), read under the lock.
    std::string interiorPath() const;
    bool hasInteriorPath() const;

    // Main thread only.
    bool isInteriorLoaded() const { return _interiorLoaded; }
    void setInteriorLoaded(bool on) { _interiorLoaded = on; }

protected:
    ~AVAIModelData() override;

private:
    mutable std::mutex _lock;
    Record _record;                                                  // under _lock
    bool _ready = false;                                             // under _lock
    bool _initialised = false;                                       // under _lock
    std::map<std::string, bool> _loadedPaths;                        // under _lock
    std::map<std::string, osg::ref_ptr<keelson::KSModelData>> _scriptHooks;  // under _lock
    bool _interiorLoaded = false;
    KSPropertyNode* _root;  // the object's subtree; the object outlives its hook's use
};
