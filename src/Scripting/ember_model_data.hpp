#pragma once
// The model-data hook through which loaded models get their scripts: a model file's "ember"
// block may hold a "load" script, run once the model is in the scene, and an "unload"
// script, run when the model goes away. The model loader calls the proxy when a model has
// been built; for a model with such scripts the proxy makes its script context and queues
// it with the script system, which runs the load script on the main thread in a module of
// its own ("__model" and a number) with the model's branch and property node; the module's
// "_model" is the model's scene node as an "osg.Node" ghost whose getPose() gives where the
// model stands on the earth. Each model's context is queued for unload when its scene node
// goes (one proxy may serve many models: the scenery's serves every scenery object, and each
// object's module goes with the object) and, for the last model a proxy served, also when
// the proxy goes (its owner drops the model). Neither the context nor the module's "_model"
// keeps the scene node alive.
//
// The script system installs the proxy as the model library's hook maker, so the
// simulator's loaders (the aircraft model, the scenery) reach it without naming it.
//
// Threads: modelLoaded and the destructor may run on a loader thread; they only make the
// context and use the script system's locked queues. The scripts run on the main thread.

#include "src/Scripting/ember_sys.hpp"

#include "keelson/scene/util/model_data.hpp"

#include <osg/Node>
#include <osg/observer_ptr>

/// The script context of one loaded model, with the model's scene node.
class AVEmberSceneModelData : public AVEmberModelData
{
public:
    AVEmberSceneModelData(KSPropertyNode* root, const std::string& path, KSPropertyNode* props,
                          const KSPropertyNode* load, const KSPropertyNode* unload, osg::Node* branch);
    ~AVEmberSceneModelData() override;

    /// The model's scene node, null once the scene has dropped it.
    osg::Node* getNode() const { return _branch.get(); }

protected:
    /// Gives the module "_model", the scene node as an "osg.Node" ghost.
    void prepareModule(emContext* c, emRef module) override;

private:
    osg::observer_ptr<osg::Node> _branch;
    const void* _branchAddress;  // for the log, also once the node is gone
};

class AVEmberModelDataProxy : public keelson::KSModelData
{
public:
    /// `root` is the branch the models belong to (an AI object's node), or null.
    explicit AVEmberModelDataProxy(KSPropertyNode* root = nullptr);

    void modelLoaded(const std::string& path, KSPropertyNode* props, osg::Node* branch) override;
    KSModelData* clone() const override { return new AVEmberModelDataProxy(_root.get()); }

    /// The context of the last model this proxy handled, null when none had scripts.
    AVEmberModelData* data() const { return _data.get(); }

protected:
    ~AVEmberModelDataProxy() override;

private:
    KSPropertyNode_ptr _root;
    AVEmberModelDataPtr _data;
};

/// Where a scene node stands: for the first of its parent paths whose world matrix is
/// valid and whose origin has a longitude and latitude, a hash of "lat", "lon" (degrees),
/// "elevation" (metres) and "heading", "pitch", "roll" (degrees) of its rotation relative to
/// the local frame there (x south, y east, z up, the frame scenery objects are placed in);
/// nil when no path qualifies. Main thread.
emRef avScenePose(emContext* c, osg::Node& node);

/// An "osg.Node" ghost of the node (nil for null). It does not keep the node: once the
/// scene drops the node, getPose gives nil. Main thread.
emRef avSceneNodeGhost(emContext* c, osg::Node* node);

/// Installs the proxy as the model library's hook maker (done once at start).
void avInstallModelScripts();
