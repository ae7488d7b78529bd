#pragma once
// The hook a loader's options may carry: told once when a model file has been read and
// built, with the model's own properties and its scene node. The script system and the AI
// objects hang their per-model data on it.
//
// Threads: modelLoaded may be called on a loading thread of the scene graph.

#include <osg/Node>
#include <osg/Referenced>

#include <string>

class KSPropertyNode;

namespace keelson {

class KSModelData : public osg::Referenced
{
public:
    /// The model `path` has been built as `branch`; `prop` is the root of its model file.
    virtual void modelLoaded(const std::string& path, KSPropertyNode* prop, osg::Node* branch) = 0;
    /// A new hook of the same kind for another model.
    virtual KSModelData* clone() const = 0;

protected:
    ~KSModelData() override = default;
};

} // namespace keelson
