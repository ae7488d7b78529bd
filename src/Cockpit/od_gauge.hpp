#pragma once
// The cockpit's render-to-texture gauge, and the texture replacement that shows a canvas on
// the objects of a 3D model.
//
// The replacement walks a model branch for effect geodes whose texture matches a placement
// node's filters: "texture" (the simple file name of the model's texture, letter case
// ignored), "node" (the name of the object, the geode's group; an unnamed group wrapped by a
// "pick render group" goes by the wrapper's parent's name) and "parent" (a named group
// above the object, within the model). At most one unit per geode is replaced, the first
// that matches; each replaced spot gets a group named "canvas texture group" above its
// geode and a keelson::canvas::ObjectPlacement that owns it. The graph is changed only after
// the walk.
//
// Threads: main thread (the canvas builds its placements in its update).

#include "keelson/canvas/canvas.hpp"
#include "keelson/canvas/od_gauge.hpp"
#include "keelson/canvas/placement.hpp"

#include <osg/Node>
#include <osg/NodeCallback>
#include <osg/Texture2D>

class AVODGauge : public keelson::canvas::ODGauge
{
public:
    ~AVODGauge() override;

    /// The placements of the spots of `branch` that match the placement node's filters,
    /// in the graph's child order; empty when nothing matched. Without any filter every
    /// textured geode matches (with a warning).
    static keelson::canvas::Placements replaceTexture(osg::Node* branch, KSPropertyNode* placement,
                                                      osg::Texture2D* newTexture, osg::NodeCallback* cullCallback,
                                                      const keelson::canvas::CanvasWeakPtr& canvas);
    /// replaceTexture on the user aircraft's branch of the scenery; empty without one.
    static keelson::canvas::Placements replaceAircraftTexture(KSPropertyNode* placement, osg::Texture2D* newTexture,
                                                              osg::NodeCallback* cullCallback,
                                                              const keelson::canvas::CanvasWeakPtr& canvas);
};
