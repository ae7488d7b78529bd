#pragma once
// The model XML reader: a property-list file that names a geometry file and adds placement
// offsets, submodels (each with its own offsets and an optional condition), panels, text,
// light sources, effects and animations, turned into one scene-graph subtree.
//
//   <PropertyList>
//     <path>petrel.ac</path>
//     <offsets><x-m>0.5</x-m><heading-deg>180</heading-deg></offsets>
//     <model><path>cockpit.xml</path><condition>...</condition></model>
//     <animation><type>spin</type>...</animation>
//   </PropertyList>
//
// The reader is the scene graph's plug-in for ".xml"; the model registry's "xml" callback
// sits in front of it, so osgDB::readNodeFile of a model file ends in ksLoad3DModel, which
// calls itself for each submodel. A model whose file cannot be read loads as an empty node
// with its message logged; a missing submodel is logged and skipped; bad offsets count as 0.
//
// A plain model (a file with only `path`) is returned as its geometry node; anything else as
// a group (a transform when `offsets` is given) whose first child is the geometry.
//
// The finished group may be written out for inspection (`debug-outfile`), but only once the
// program has named an export folder (setModelDebugOutput, from the user's own settings) and
// only as a plain file name inside that folder: a model file never chooses where to write.
//
// Threads: the reader runs on whichever thread loads the model (the main thread, the
// pager's threads); each load works on its own options copy, model properties and nodes.
// Submodel conditions, text values and light listeners find or make their property nodes
// on their first update, on the main thread. setModelDebugOutput on the main thread before loads start.

#include "keelson/misc/path.hpp"
#include "keelson/props/condition.hpp"
#include "keelson/props/props.hpp"

#include <osg/Group>
#include <osg/Matrix>
#include <osg/NodeCallback>
#include <osg/NodeVisitor>
#include <osg/Observer>
#include <osgDB/ReaderWriter>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace keelson {

class KSReaderWriterXML : public osgDB::ReaderWriter
{
public:
    KSReaderWriterXML();
    ~KSReaderWriterXML() override;
    const char* className() const override;
    ReadResult readNode(const std::string& fileName, const osgDB::Options* options) const override;
};

/// Sets and clears node-mask bits on every node of a subtree.
class SetNodeMaskVisitor : public osg::NodeVisitor
{
public:
    SetNodeMaskVisitor(uint32_t setMask, uint32_t clearMask);
    ~SetNodeMaskVisitor() override;
    void apply(osg::Node& node) override;

private:
    uint32_t _setMask;
    uint32_t _clearMask;
};

/// Where model debugging may write: a folder and a check of each file against the program's
/// write list. Without a folder (the default) `debug-outfile` writes nothing.
struct ModelDebugOutput {
    KSPath folder;
    std::function<bool(const KSPath&)> mayWrite;
};
void setModelDebugOutput(const ModelDebugOutput& output);
/// The file a `debug-outfile` value is written to; the null path when nothing may be written.
KSPath modelDebugOutputFile(const std::string& value);

/// Forgets the submodel files kept as read (see ksLoad3DModel); the next use reads each again.
void clearSubmodelTrees();

/// Registers the reader plug-in for "xml" with the scene graph (once; the library's static
/// registration calls it). True when the registry holds it.
bool registerModelXMLReader();

} // namespace keelson

/// Shows the children of its switch and updates them only while the condition holds.
class KSSwitchUpdateCallback : public osg::NodeCallback
{
public:
    explicit KSSwitchUpdateCallback(KSCondition* condition);
    /// The condition is built from `config` against `root` by the first update, on the main
    /// thread, so a loading thread makes no property nodes.
    KSSwitchUpdateCallback(KSPropertyNode* root, const KSPropertyNode* config);
    ~KSSwitchUpdateCallback() override;
    void operator()(osg::Node* node, osg::NodeVisitor* nv) override;

private:
    KSSharedPtr<KSCondition> _condition;
    KSSharedPtr<KSPropertyNode> _root;
    KSSharedPtr<const KSPropertyNode> _config;
};

/// Keeps the node as the file reader returned it alive as long as the copy it watches.
/// Made with new and attached to the copy, it lets the node go and deletes itself when the
/// copy is deleted.
class KSDatabaseReference : public osg::Observer
{
public:
    explicit KSDatabaseReference(osg::Node* node);
    void objectDeleted(void*) override;

protected:
    ~KSDatabaseReference() override;

private:
    osg::ref_ptr<osg::Node> _node;
};

/// Loads a model file (XML or plain geometry) with the loader options; `overlay` is copied
/// over the model's properties after they are read. Returns the animation count of the
/// model and its submodels and the node (none when the file does not exist or a preview
/// skips it). Throws ks_exception for a file that does not parse or names no readable
/// geometry.
///
/// A submodel file is read once while it stays the same file, unchanged (device, inode,
/// size, modification and status-change times): a submodel named again (the same part in
/// several places, a model loaded once more) gets a copy of the properties kept from that
/// read. Files that include others or make aliases, files over 1 MiB and files changed in
/// the last two seconds are read each time; the file a load starts from always is.
std::pair<int32_t, osg::ref_ptr<osg::Node>> ksLoad3DModel(const KSPath& path, const osgDB::Options* options,
                                                          KSPropertyNode* overlay = nullptr);

/// The matrix of an `offsets` element: pitch about y, roll about x, heading about z (in that
/// order for row vectors), then the move by x-m, y-m, z-m. Values that are not finite
/// numbers count as 0.
osg::Matrix ksOffsetsMatrix(const KSPropertyNode* offsets, bool singlePrecision);

/// Turns "material" animations and "chrome" shader animations into effect entries; the
/// chrome ones leave the animation list.
void makeEffectAnimations(std::vector<KSSharedPtr<KSPropertyNode>>& animations,
                          std::vector<KSSharedPtr<KSPropertyNode>>& effects);

/// Removes the first node of that name, looking at direct children before descending.
bool removeNamedNode(osg::Group* group, const std::string& name);
