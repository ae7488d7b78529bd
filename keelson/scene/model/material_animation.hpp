#pragma once
// The "material" animation: the named objects get a material of their own (ambient, diffuse,
// specular and emission colours, shininess, transparency), optionally a texture and an alpha
// test, each fixed in the model file or read from properties every frame.
//
//   <animation> <type>material</type> <object-name>panel</object-name>
//     <property-base>/sim/model/livery</property-base>
//     <diffuse> <red-prop>red</red-prop> <green>0.5</green> <blue>0.2</blue> </diffuse>
//     <shininess>40</shininess>
//     <transparency> <alpha-prop>alpha</alpha-prop> </transparency>
//     <texture-prop>texture</texture-prop> </animation>
//
// The objects go under a group whose state set overrides theirs. The material starts as a
// copy of the last one met in the objects (their first overall colour as ambient and
// diffuse); shininess is bounded by 128; an alpha below 1 sends the group to the
// transparent bin with blending. With a condition the objects also hang directly under the
// condition node, which draws them through the material group only while it holds.
//
// Textures are looked up in the load's search folders (the model's folder, the data folder).
// A texture named by `texture-prop` is a value any property writer may set, so it is taken
// only from a file inside one of those folders: absolute names and names whose ".." or links
// lead out are refused.
//
// Threads: built on the thread that loads the model, from the element's fixed values only;
// the group's update callback runs in the update traversal on the main thread, where it
// finds (and makes) the property nodes on its first run and reads them.

#include "keelson/scene/model/animation.hpp"

#include <osg/Material>
#include <osg/Vec4>
#include <osgDB/FileUtils>

#include <string>

class KSMaterialAnimation : public KSAnimation
{
public:
    explicit KSMaterialAnimation(KSModelLoadContext& context);
    ~KSMaterialAnimation() override;

    /// The base's work, then the search for the object's material and overall colour.
    void install(osg::Node& node) override;
    osg::Group* createAnimationGroup(osg::Group& parent) override;

    /// The effect entry of a material animation: "Effects/material-off" when it sets the
    /// diffuse colour or the transparency, else "Effects/material-diffuse".
    static KSSharedPtr<KSPropertyNode> makeEffectProperties(const KSPropertyNode& animation);

    /// A texture file for `name` inside one of `folders` (links and ".." followed, never
    /// leading out); empty when there is none or the name is refused.
    static std::string findTextureWithin(const std::string& name, const osgDB::FilePathList& folders);

private:
    osg::ref_ptr<osg::Material> _defaultMaterial;
    osg::Vec4 _defaultAmbientDiffuse{-1, -1, -1, -1};
    osgDB::FilePathList _texturePathList;
};
