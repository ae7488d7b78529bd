/*
 * Turns a model XML file into a scene graph. The reader plug-in finds the file and calls
 * ksLoad3DModel, whose work is done by loadModel: it reads the properties, loads the geometry,
 * hangs submodels, panels, particles and other elements below one group, then applies effects and
 * finally animations, which need the finished graph. Submodels come back into loadModel through
 * loadSubmodels, where a failure is logged and costs that submodel alone; a failure of the model's
 * own file or geometry is thrown to the caller. Loads on several threads share the kept submodel
 * trees and the debug output settings, each behind its own mutex.
 */
#include "keelson/scene/model/model_xml.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/misc/file_streams.hpp"
#include "keelson/platform/filesystem.hpp"
#include "keelson/props/props_io.hpp"
#include "keelson/scene/model/animation.hpp"
#include "keelson/scene/model/model_effects.hpp"
#include "keelson/scene/model/model_elements.hpp"
#include "keelson/scene/model/model_lib.hpp"
#include "keelson/scene/model/particles.hpp"
#include "keelson/scene/model/particles_manager.hpp"
#include "keelson/scene/model/rotate_animation.hpp"
#include "keelson/scene/util/reader_writer_options.hpp"

#include <osg/MatrixTransform>
#include <osg/Switch>
#include <osgDB/FileNameUtils>
#include <osgDB/FileUtils>
#include <osgDB/ReadFile>
#include <osgDB/Registry>
#include <osgDB/WriteFile>

#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <optional>
#include <sstream>
#include <unordered_map>

namespace keelson {

namespace {

std::string streamForm(const KSPath& path)
{
    std::ostringstream out;
    out << path;
    return out.str();
}

// Elements whose subsystems the reader does not build yet: named once per model file.
std::mutex theDebugOutputMutex;
// Replaced by setModelDebugOutput and copied out by modelDebugOutputFile, both under the mutex
// above.
ModelDebugOutput theDebugOutput;

// Infinity is replaced as well as NaN: one such entry would spoil the whole matrix and the bounds
// computed through it.
double finiteOrZero(double value, const char* name)
{
    if (std::isfinite(value))
        return value;
    KS_LOG(KS_IO, KS_WARN, "Model offset '" << name << "' is not a number; using 0");
    return 0.0;
}

// A value read as the file gives it: a text that is no number counts as 0.
double offsetValue(const KSPropertyNode* offsets, const char* name, bool singlePrecision)
{
    const KSPropertyNode* node = offsets->getChild(name);
    if (!node || !node->hasValue())
        return 0.0;
    // Single precision rounds through float first, so 0.1 comes back as about 0.1000000015.
    const double value = singlePrecision ? double(node->getFloatValue()) : node->getDoubleValue();
    return finiteOrZero(value, name);
}

// ---- Submodel files kept as read ----------------------------------------------------------

constexpr int64_t kMaxKeptFileBytes = int64_t(1) << 20;
// A full map is emptied as a whole rather than entry by entry; the files in use are then parsed
// and kept anew.
constexpr size_t kMaxKeptFiles = 4096;
// Two seconds, in the nanoseconds that FileStatus counts in.
constexpr int64_t kSettledNanoseconds = int64_t(2'000'000'000);

// Keeps the parsed property trees of submodel files, so that a file named by many models is parsed
// once while its status stays the same. The lock covers the map and not the reading, parsing or
// copying; two threads may therefore parse the same file at once, and the later entry replaces the
// earlier.
class SubmodelTrees
{
public:
    static SubmodelTrees& instance()
    {
        // Never deleted, so the object stays usable while other static objects are destroyed at
        // exit. The language makes the initialisation of a local static happen once even with
        // several threads.
        static SubmodelTrees* trees = new SubmodelTrees;
        return *trees;
    }

    // Reads `path` into `into`, from the kept tree when the file is the one read before;
    // false, with nothing read, when there is no file at `path`.
    bool read(const KSPath& path, KSPropertyNode* into)
    {
        const std::string file = path.utf8Str();
        // A path may exist although its status could not be had. It is then read directly, without
        // being kept, since there is nothing to compare later.
        const auto status = platform::fileStatus(file);
        if (!status && !platform::pathExists(file))
            return false;
        // Files above 1 MiB bypass the cache to bound its memory; one of exactly 1048576 bytes may
        // still be kept.
        if (!status || !status->isRegularFile || status->size > kMaxKeptFileBytes) {
            readProperties(path, into);
            return true;
        }
        // The reference taken under the lock keeps the tree alive if another thread clears or
        // replaces the entry while it is copied below.
        KSSharedPtr<const KSPropertyNode> kept;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            auto found = _entries.find(file);
            if (found != _entries.end() && same(found->second.status, *status))
                kept = found->second.tree;
        }
        // Kept trees are never changed, so copies from several loading threads may read one.
        if (kept) {
            copyProperties(kept.get(), into);
            return true;
        }
        // Stays empty when the file cannot be opened, which sends the load to the plain read below
        // and leaves any error to it.
        std::string text;
        {
            ks_ifstream in(path);
            if (in)
                text = in.readAll();
        }
        // An include may change on its own, and a copy keeps no alias: such files are read
        // as files, every time. So is one that changed while it was read.
        if (text.empty() || int64_t(text.size()) != status->size || text.find("include") != std::string::npos ||
            text.find("alias") != std::string::npos) {
            // The search is for bare substrings, so a mention inside an XML comment also keeps the
            // file out of the cache. That costs time but cannot give a stale or incomplete tree.
            readProperties(path, into);
            return true;
        }
        // Parsed into a tree of its own and not into `into`: the caller goes on to change its tree
        // (overlay, interior paths), while the kept one must stay as read. A parse that fails
        // halfway also leaves `into` untouched for the second read.
        KSSharedPtr<KSPropertyNode> tree = new KSPropertyNode;
        try {
            readProperties(text.data(), int(text.size()), tree.get());
        } catch (const ks_exception&) {
            readProperties(path, into); // fails again, with the file's name in the message
            return true;
        }
        copyProperties(tree.get(), into);
        // A file changed within the last seconds may change again within the same tick of
        // the file system's clock, which the status would not show: it is kept once older.
        const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count();
        // A file written 0.5 s ago gives 500000000, below the limit, and is parsed again at the
        // next load. A modification time in the future gives a negative difference and is not kept
        // either.
        if (now - status->modificationNanoseconds < kSettledNanoseconds)
            return true;
        std::lock_guard<std::mutex> lock(_mutex);
        if (_entries.size() >= kMaxKeptFiles)
            _entries.clear();
        // The status stored is the one taken before the read. If the file was changed in between,
        // the next load sees a different status and ignores this entry.
        _entries[file] = Entry{*status, tree};
        return true;
    }

    // Copies in progress are not disturbed, as they hold their own reference to the tree.
    void clear()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _entries.clear();
    }

private:
    // The tree is const because several loading threads may be copying it at once.
    struct Entry {
        platform::FileStatus status;
        KSSharedPtr<const KSPropertyNode> tree;
    };

    // Size and modification time alone can be equal after a change: the inode tells a file
    // replaced by another, the change time one whose modification time was set back.
    static bool same(const platform::FileStatus& a, const platform::FileStatus& b)
    {
        return a.device == b.device && a.inode == b.inode && a.size == b.size &&
               a.modificationNanoseconds == b.modificationNanoseconds && a.changeNanoseconds == b.changeNanoseconds;
    }

    std::mutex _mutex;
    // Keyed by the path's UTF-8 text as given, so two spellings of one file have two entries.
    std::unordered_map<std::string, Entry> _entries;
};

// Declared early because loadSubmodels and loadModel call each other. The result is the number of
// animations, submodels included, and the node, which may be null.
std::pair<int32_t, osg::ref_ptr<osg::Node>> loadModel(const KSPath& path, const osgDB::Options* givenOptions,
                                                      KSPropertyNode* overlay, bool submodel);

// Thrown by a submodel's load when its file is not where the name was last found.
struct SubmodelFileGone {
};

// The animation types that a preview load leaves out.
bool isPickType(const std::string& type)
{
    return type == "pick" || type == "knob" || type == "slider" || type == "touch";
}

// Reads the geometry through the registry and prepares a node that this model may change. Throws
// ks_io_exception when the read gives no node.
osg::ref_ptr<osg::Node> loadGeometry(const std::string& modelPath, const std::string& texturePath,
                                     KSReaderWriterOptions* options)
{
    std::string textureFolder = texturePath;
    // By default the texture path is the XML file itself, so "/m/a/b.xml" becomes "/m/a"; a path
    // without an extension is taken as a folder as it stands.
    if (!osgDB::getFileExtension(textureFolder).empty())
        textureFolder = osgDB::getFilePath(textureFolder);
    // Set before the read so that the plug-in looks for textures there; the texture visitor below
    // uses the same list.
    options->setDatabasePath(textureFolder);

    osgDB::ReaderWriter::ReadResult result = osgDB::Registry::instance()->readNode(modelPath, options);
    if (!result.validNode())
        throw ks_io_exception("Failed to load 3D model:" + result.message(), ks_location(modelPath));

    osg::ref_ptr<osg::Node> loaded = result.getNode();
    // The copy owns its node structure and user data; drawables, state and arrays stay
    // shared with the node as read, which the object cache may hand to other models. A model
    // file is read afresh for each load and never cached: its tree is ours as it is, and a
    // copy would lose its animations, whose update callbacks the copy cannot clone.
    osg::ref_ptr<osg::Node> copy = loaded;
    if (osgDB::getLowerCaseFileExtension(modelPath) != "xml") {
        copy = copyModel(loaded.get());
        // Holds the node as read for as long as the copy lives, so the object cache can see that
        // it is still in use.
        copy->addObserver(new KSDatabaseReference(loaded.get()));
    }
    TextureUpdateVisitor textures(options->getDatabasePathList());
    copy->accept(textures);
    UserDataCopyVisitor userData;
    copy->accept(userData);
    // Sets nothing and clears bit 0x2000, so a mask of 0xffffffff becomes 0xffffdfff. Working on
    // the copy leaves the masks of a cached node alone.
    SetNodeMaskVisitor clearHot(0, 0x2000);
    copy->accept(clearHot);
    return copy;
}

// Adds a node to `group` for each `model` entry that loads, in the order of the file, and adds its
// animations to `count`. An entry that cannot be found or loaded is logged and the loop goes on
// with the next.
void loadSubmodels(const KSPropertyNode& props, const KSPath& modelFolder, KSPropertyNode* propRoot,
                   const KSReaderWriterOptions* options, KSPropertyNode* modelProps, osg::Group& group, int32_t& count)
{
    for (const auto& entry : props.getChildren("model")) {
        const std::string value = entry->getStringValue("path", "");
        const KSPropertyNode* usage = entry->getChild("usage");
        const bool interior = usage && std::string(usage->getStringValue()) == "interior" &&
                              std::string(propRoot->getStringValue("type", "")) == "AI";
        // A name found before is taken as found; the load notices a file gone since, and the
        // name is then looked up again. A path kept for later is checked now.
        std::string submodelPath;
        if (!value.empty())
            submodelPath = interior ? KSModelLib::findDataFile(value, nullptr, modelFolder)
                                    : KSModelLib::findKnownDataFile(value, nullptr, modelFolder);
        if (submodelPath.empty()) {
            KS_LOG(KS_IO, KS_DEV_ALERT, "Failed to load file: \"" << value << "\"");
            continue;
        }
        if (interior) {
            // An interior is not loaded here. Its path goes into the tree that loadModel later
            // hands to modelLoaded, so the receiver can find it there.
            modelProps->addChild("interior-path")->setStringValue(submodelPath);
            continue;
        }
        using Loaded = std::pair<int32_t, osg::ref_ptr<osg::Node>>;
        // A vanished file becomes an empty optional, which leads to the second lookup below. Other
        // load errors pass through to the outer catch, because looking the name up again would not
        // mend a broken file.
        const auto loadFrom = [&](const std::string& file) -> std::optional<Loaded> {
            try {
                return loadModel(KSPath(file), options, entry->getChild("overlay"), true);
            } catch (const SubmodelFileGone&) {
                return std::nullopt;
            }
        };
        osg::ref_ptr<osg::Node> submodel;
        try {
            auto loaded = loadFrom(submodelPath);
            if (!loaded) {
                // One more attempt with a fresh search. If the new path is gone too, the entry is
                // given up, so the retry cannot loop.
                submodelPath = KSModelLib::findDataFile(value, nullptr, modelFolder);
                if (!submodelPath.empty())
                    loaded = loadFrom(submodelPath);
            }
            if (!loaded) {
                KS_LOG(KS_IO, KS_DEV_ALERT, "Failed to load file: \"" << value << "\"");
                continue;
            }
            count += loaded->first;
            submodel = loaded->second;
        } catch (const ks_exception& e) {
            KS_LOG(KS_IO, KS_DEV_ALERT,
                   "Failed to load submodel: " << e.getFormattedMessage() << "\n\tfrom:" << e.getOrigin());
            continue;
        }
        // A preview load gives no node for a model marked `nopreview`.
        if (!submodel)
            continue;
        // These offsets are computed in double precision, unlike a model's own in loadModel, which
        // use float.
        if (const KSPropertyNode* offsets = entry->getChild("offsets")) {
            osg::ref_ptr<osg::MatrixTransform> transform = new osg::MatrixTransform(ksOffsetsMatrix(offsets, false));
            transform->setDataVariance(osg::Object::STATIC);
            transform->addChild(submodel.get());
            submodel = transform;
        }
        // Set after the wrapping, so the name lands on the transform when there is one. It
        // replaces the file path that loadModel gave the node, and removeNamedNode can find the
        // submodel by it.
        submodel->setName(entry->getStringValue("name", ""));
        if (const KSPropertyNode* condition = entry->getChild("condition")) {
            osg::ref_ptr<osg::Switch> sw = new osg::Switch;
            sw->setName("submodel condition switch");
            // The condition is handed over unread; the callback builds it at its first update,
            // which keeps that work off the loading thread.
            sw->setUpdateCallback(new KSSwitchUpdateCallback(propRoot, condition));
            sw->addChild(submodel.get());
            group.addChild(sw.get());
        } else {
            group.addChild(submodel.get());
        }
    }
}

void writeDebugOutput(osg::Node& group, const KSPropertyNode& props, const KSPath& modelFile)
{
    const std::string value = props.getStringValue("debug-outfile", "debug-model.osg");
    // An element that is present but empty gets the default name too. The result is null when no
    // folder is set, the name is unusable or the write is refused.
    const KSPath file = modelDebugOutputFile(value.empty() ? std::string("debug-model.osg") : value);
    if (file.isNull()) {
        KS_LOG(KS_IO, KS_DEBUG, "Model debugging is off: not writing '" << value << "' for " << modelFile);
        return;
    }
    if (!osgDB::writeNodeFile(group, file.utf8Str()))
        KS_LOG(KS_IO, KS_WARN, "Cannot write the model dump " << file);
}

} // namespace

// ---- Reader plug-in -----------------------------------------------------------------------

KSReaderWriterXML::KSReaderWriterXML() { supportsExtension("xml", "Keelson xml database format"); }

KSReaderWriterXML::~KSReaderWriterXML() = default;

const char* KSReaderWriterXML::className() const { return "XML database reader"; }

osgDB::ReaderWriter::ReadResult KSReaderWriterXML::readNode(const std::string& fileName,
                                                            const osgDB::Options* options) const
{
    // OSG's own search comes first; the model library is asked for relative names that it did not
    // find.
    std::string file = osgDB::findDataFile(fileName, options, osgDB::CASE_SENSITIVE);
    if (file.empty() && !osgDB::isAbsolutePath(fileName))
        file = KSModelLib::findDataFile(fileName);
    if (file.empty() || !KSPath(file).exists())
        return ReadResult::FILE_NOT_FOUND;

    osg::ref_ptr<osg::Node> node;
    try {
        node = ksLoad3DModel(KSPath(file), options).second;
    } catch (const ks_exception& e) {
        KS_LOG(KS_IO, KS_DEV_ALERT, "Failed to load model: " << e.getFormattedMessage() << "\n\tfrom:" << fileName);
        // A broken model gives an empty node and not an error, so whatever asked for the file
        // still gets a valid result.
        node = new osg::Node;
    }
    // Null here comes from a preview of a model marked `nopreview`, or from a file that vanished
    // after the check above.
    if (!node)
        return ReadResult::FILE_NOT_HANDLED;
    // The read result takes its own reference before the local one is released.
    return node.get();
}

// May be called repeatedly: the local static runs the registration once and later calls return the
// stored outcome.
bool registerModelXMLReader()
{
    static const bool registered = [] {
        osgDB::Registry* registry = osgDB::Registry::instance();
        if (!registry)
            return false;
        registry->addReaderWriter(new KSReaderWriterXML);
        return true;
    }();
    return registered;
}

// ---- Node mask visitor --------------------------------------------------------------------

SetNodeMaskVisitor::SetNodeMaskVisitor(uint32_t setMask, uint32_t clearMask)
    : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN), _setMask(setMask), _clearMask(clearMask)
{
}

SetNodeMaskVisitor::~SetNodeMaskVisitor() = default;

void SetNodeMaskVisitor::apply(osg::Node& node)
{
    // Bits are set first and cleared second, so a bit in both masks ends up cleared.
    node.setNodeMask((node.getNodeMask() | _setMask) & ~_clearMask);
    traverse(node);
}

// ---- Debug output -------------------------------------------------------------------------

void setModelDebugOutput(const ModelDebugOutput& output)
{
    std::lock_guard<std::mutex> lock(theDebugOutputMutex);
    theDebugOutput = output;
}

KSPath modelDebugOutputFile(const std::string& value)
{
    // Working on a copy lets mayWrite run without the lock, so it may take its time or even call
    // setModelDebugOutput.
    ModelDebugOutput output;
    {
        std::lock_guard<std::mutex> lock(theDebugOutputMutex);
        output = theDebugOutput;
    }
    if (output.folder.isNull() || output.folder.utf8Str().empty())
        return {};
    // Only the file's own name counts: folders and ".." in the value are dropped.
    const std::string name = osgDB::getSimpleFileName(value);
    // A value ending in a slash has an empty name, and "a/.." has the name ".."; neither names a
    // file in the folder.
    if (name.empty() || name == "." || name == "..")
        return {};
    KSPath file(output.folder, name);
    // Without a mayWrite function a file in the folder is accepted.
    if (output.mayWrite && !output.mayWrite(file))
        return {};
    return file;
}

} // namespace keelson

// ---- Submodel switch and database reference -----------------------------------------------

KSSwitchUpdateCallback::KSSwitchUpdateCallback(KSCondition* condition) : _condition(condition) {}

// Stores root and configuration alone; the condition is built by the first call of operator().
KSSwitchUpdateCallback::KSSwitchUpdateCallback(KSPropertyNode* root, const KSPropertyNode* config)
    : _root(root), _config(config)
{
}

KSSwitchUpdateCallback::~KSSwitchUpdateCallback() = default;

void KSSwitchUpdateCallback::operator()(osg::Node* node, osg::NodeVisitor* nv)
{
    if (_config) {
        // Built once; the null configuration then marks it as done, and the references to the two
        // trees are released.
        _condition = ksReadCondition(_root.get(), _config.get());
        _root = nullptr;
        _config = nullptr;
    }
    auto* sw = static_cast<osg::Switch*>(node);
    // A missing condition counts as false, so the submodel stays hidden. Hidden children are not
    // traversed, which also rests their update callbacks.
    if (_condition && _condition->test()) {
        sw->setAllChildrenOn();
        traverse(node, nv);
    } else {
        // The callback sits on the switch and not on the children, so it is still called while
        // they are off and can turn them on again.
        sw->setAllChildrenOff();
    }
}

KSDatabaseReference::KSDatabaseReference(osg::Node* node) : _node(node) {}

KSDatabaseReference::~KSDatabaseReference() = default;

// Called when the observed copy is destroyed. The object deletes itself, so it must be made with
// new and observe a single object; loadGeometry does both.
void KSDatabaseReference::objectDeleted(void*)
{
    _node = nullptr;
    delete this;
}

// ---- Offsets ------------------------------------------------------------------------------

osg::Matrix ksOffsetsMatrix(const KSPropertyNode* offsets, bool singlePrecision)
{
    using keelson::offsetValue;
    // Degrees to radians. Both modes use this float factor; single precision also rounds the
    // product to float.
    const float factorF = 0.017453292f;
    auto angle = [&](const char* name) {
        const double value = offsetValue(offsets, name, singlePrecision);
        return singlePrecision ? double(float(value) * factorF) : value * double(factorF);
    };
    const double pitch = angle("pitch-deg");
    const double roll = angle("roll-deg");
    const double heading = angle("heading-deg");
    osg::Matrix rotation;
    // The angles apply in argument order: pitch about y, then roll about x, then heading about z.
    rotation.makeRotate(pitch, osg::Vec3d(0, 1, 0), roll, osg::Vec3d(1, 0, 0), heading, osg::Vec3d(0, 0, 1));
    const osg::Matrix translation = osg::Matrix::translate(offsetValue(offsets, "x-m", singlePrecision),
                                                           offsetValue(offsets, "y-m", singlePrecision),
                                                           offsetValue(offsets, "z-m", singlePrecision));
    // OSG multiplies row vectors from the left, so the rotation acts first and the translation is
    // not turned by it. With heading 90 and x-m 5 the point (1, 0, 0) goes to about (0, 1, 0) and
    // then to (5, 1, 0).
    return rotation * translation;
}

// ---- Effects from animations and named-node removal ----------------------------------------

void makeEffectAnimations(std::vector<KSSharedPtr<KSPropertyNode>>& animations,
                          std::vector<KSSharedPtr<KSPropertyNode>>& effects)
{
    // Taken by reference because a null entry marks an animation to remove. A material keeps its
    // animation and adds an effect; a chrome shader is removed and becomes an effect when it names
    // a texture. So material, chrome with texture and rotate leave two animations, material and
    // rotate, and add two effects.
    for (auto& animation : animations) {
        const KSPropertyNode* typeNode = animation->getChild("type");
        if (!typeNode)
            continue;
        const std::string_view type = typeNode->getStringValue();
        KSSharedPtr<KSPropertyNode> effect;
        if (type == "material") {
            effect = keelson::makeMaterialEffectProperties(*animation);
        } else if (type == "shader") {
            const KSPropertyNode* shader = animation->getChild("shader");
            // Other shaders stay in the list as ordinary animations.
            if (!shader || std::string(shader->getStringValue()) != "chrome")
                continue;
            if (const KSPropertyNode* texture = animation->getChild("texture")) {
                effect = new KSPropertyNode;
                effect->setStringValue("inherits-from", "Effects/chrome");
                effect->setStringValue("parameters/chrome-texture", texture->getStringValue());
            }
            // `animation` refers to the vector's own entry, so this reference must be taken before
            // it is nulled: the object names are still read from it.
            KSSharedPtr<KSPropertyNode> chrome = animation;
            animation = nullptr;
            if (effect)
                for (const auto& name : chrome->getChildren("object-name"))
                    effect->addChild("object-name")->setStringValue(name->getStringValue());
            if (effect)
                effects.push_back(effect);
            continue;
        }
        if (!effect)
            continue;
        // The effect has to name the same objects as the animation it comes from.
        for (const auto& name : animation->getChildren("object-name"))
            effect->addChild("object-name")->setStringValue(name->getStringValue());
        effects.push_back(effect);
    }
    // Erased after the loop, as erasing inside would invalidate it. The nulls must go, because
    // loadModel dereferences every entry that is left.
    std::erase_if(animations, [](const KSSharedPtr<KSPropertyNode>& a) { return !a; });
}

// Removes the first match and stops. Direct children are tested before deeper levels, and `group`
// itself is not tested. The count taken at the start stays right, since the method returns as soon
// as it has removed something.
bool removeNamedNode(osg::Group* group, const std::string& name)
{
    const unsigned int count = group->getNumChildren();
    for (unsigned int i = 0; i < count; ++i)
        if (group->getChild(i)->getName() == name) {
            group->removeChild(i);
            return true;
        }
    for (unsigned int i = 0; i < count; ++i)
        if (osg::Group* child = group->getChild(i)->asGroup())
            if (removeNamedNode(child, name))
                return true;
    return false;
}

// ---- Loading ------------------------------------------------------------------------------

void keelson::clearSubmodelTrees() { SubmodelTrees::instance().clear(); }

// The entry for models that are not submodels: a missing file is logged and gives a null node, and
// the XML is read afresh.
std::pair<int32_t, osg::ref_ptr<osg::Node>> ksLoad3DModel(const KSPath& path, const osgDB::Options* givenOptions,
                                                          KSPropertyNode* overlay)
{
    return keelson::loadModel(path, givenOptions, overlay, false);
}

namespace keelson {
namespace {

std::pair<int32_t, osg::ref_ptr<osg::Node>> loadModel(const KSPath& path, const osgDB::Options* givenOptions,
                                                      KSPropertyNode* overlay, bool submodel)
{
    // A submodel's file was found where its parent names it; its read tells when it has
    // gone since.
    if (!submodel && !path.exists()) {
        KS_LOG(KS_IO, KS_DEV_ALERT, "Failed to load file: \"" << streamForm(path) << "\"");
        return {0, nullptr};
    }
    osg::ref_ptr<KSReaderWriterOptions> options = KSReaderWriterOptions::copyOrCreate(givenOptions);
    std::string modelPath = path.utf8Str();
    std::string texturePath = modelPath;
    std::string geometryName; // the name the geometry was looked up by, when it was
    const KSPath modelFolder(path.dir());

    // Without a root from the options an empty one stands in, so conditions and animations have a
    // tree to look in.
    KSSharedPtr<KSPropertyNode> propRoot = options->getPropertyRoot();
    if (!propRoot)
        propRoot = new KSPropertyNode;
    // Taken out of the options before submodels are loaded with them; otherwise a submodel would
    // report to this model's data object as well.
    osg::ref_ptr<KSModelData> data = options->getModelData();
    options->setModelData(nullptr);

    KSSharedPtr<KSPropertyNode> props = new KSPropertyNode;
    const bool preview = options->getPluginStringData("Keelson::PREVIEW") == "ON";

    osg::ref_ptr<osg::Node> model;
    if (path.extension() == "xml") {
        try {
            if (submodel) {
                // SubmodelFileGone is not a ks_exception, so it passes the handler below without a
                // log entry and reaches the parent's second lookup.
                if (!SubmodelTrees::instance().read(path, props.get()))
                    throw SubmodelFileGone();
            } else {
                readProperties(path, props.get());
            }
        } catch (const ks_exception& e) {
            KS_LOG(KS_IO, KS_DEV_ALERT, "Failed to load xml: " << e.getFormattedMessage());
            throw;
        }
        // Copied after the file has been read, so the overlay's values win. It can also add the
        // `nopreview` tested next.
        if (overlay)
            copyProperties(overlay, props.get());
        if (preview && props->getChild("nopreview"))
            return {0, nullptr};
        // The file's own keys are its root's children: asked for as such, they make the new
        // tree no cache of paths, which a lookup by path from a root sets up at its first.
        const KSPropertyNode* pathKey = props->getChild("path");
        if (pathKey && pathKey->hasValue()) {
            const std::string value = pathKey->getStringValue();
            modelPath = KSModelLib::findKnownDataFile(value, nullptr, modelFolder);
            geometryName = value;
            if (modelPath.empty())
                throw ks_io_exception("Model file not found: '" + value + "'", ks_location(path));
            const KSPropertyNode* textureKey = props->getChild("texture-path");
            const std::string textureValue = textureKey ? textureKey->getStringValue() : "";
            // Without a `texture-path` the textures are sought beside the XML file, even when the
            // geometry lies in another folder.
            if (!textureValue.empty()) {
                texturePath = KSModelLib::findDataFile(textureValue, nullptr, modelFolder);
                if (texturePath.empty())
                    throw ks_io_exception("Texture file not found: '" + textureValue + "'",
                                          ks_location(path));
            }
        } else {
            // A model without geometry of its own: the empty node takes its place, and submodels
            // and other elements join it in the group.
            model = new osg::Node;
        }
        const KSPropertyNode* multiplay = props->getChild("multiplay");
        if (multiplay && options->getPropertyRoot() && propRoot->getParent())
            copyProperties(multiplay, propRoot.get());
    }
    if (!model) {
        try {
            model = loadGeometry(modelPath, texturePath, options.get());
        } catch (const ks_exception&) {
            // The geometry's name was answered from memory: its file may have gone since,
            // and the name may lead elsewhere now. So may a submodel's own file.
            if (KSPath(modelPath).exists())
                throw;
            // No geometry name means that `path` itself was the geometry. A submodel then lets its
            // parent look the name up again; another load has nowhere else to look.
            if (geometryName.empty()) {
                if (submodel)
                    throw SubmodelFileGone();
                throw;
            }
            const std::string found = KSModelLib::findDataFile(geometryName, nullptr, modelFolder);
            if (found.empty())
                throw ks_io_exception("Model file not found: '" + geometryName + "'", ks_location(path));
            modelPath = found;
            // A second failure is not caught here and goes to the caller.
            model = loadGeometry(modelPath, texturePath, options.get());
        }
    }
    model->setName(modelPath);

    osg::ref_ptr<osg::Group> group;
    // Remembered for the end of the load: a group that carries the offsets must stay even with one
    // child.
    bool transformMade = false;
    if (const KSPropertyNode* offsets = props->getChild("offsets")) {
        osg::ref_ptr<osg::MatrixTransform> transform = new osg::MatrixTransform(ksOffsetsMatrix(offsets, true));
        transform->setDataVariance(osg::Object::STATIC);
        group = transform;
        transformMade = true;
    } else {
        group = new osg::Group;
    }
    group->addChild(model.get());

    int32_t count = 0;
    // Submodels join before effects and animations are applied, so those of this model can reach
    // them.
    loadSubmodels(*props, modelFolder, propRoot.get(), options.get(), props.get(), *group, count);

    if (KSReaderWriterOptions::PanelFunc panelLoader = options->getPanelLoader())
        for (const auto& panel : props->getChildren("panel")) {
            KS_LOG(KS_IO, KS_DEBUG, "Loading a panel");
            osg::ref_ptr<osg::Node> node = panelLoader(panel.get());
            if (!node)
                continue;
            if (panel->hasValue("name"))
                node->setName(panel->getStringValue("name"));
            group->addChild(node.get());
        }
    // The manager is asked for only when the model has a particle system.
    if (props->getChild("particlesystem")) {
        osg::ref_ptr<ParticlesGlobalManager> particles = ParticlesGlobalManager::instance();
        if (particles->isEnabled())
            for (const auto& element : props->getChildren("particlesystem"))
                group->addChild(Particles::appendParticles(particles.get(), element.get(), propRoot.get(), options.get()));
    }

    appendModelElements(*props, propRoot.get(), options.get(), path, *group);

    std::vector<KSSharedPtr<KSPropertyNode>> effects = props->getChildren("effect");
    // The list is a local vector: entries dropped below stay in `props`, which modelLoaded
    // receives whole.
    std::vector<KSSharedPtr<KSPropertyNode>> animations = props->getChildren("animation");
    if (preview)
        std::erase_if(animations, [](const KSSharedPtr<KSPropertyNode>& a) {
            return isPickType(a->getStringValue("type", ""));
        });
    // Has to come before the effects are instantiated, because it adds to their list.
    makeEffectAnimations(animations, effects);
    // Models that name no effects keep the state they were loaded with.
    if (!effects.empty())
        if (osg::ref_ptr<osg::Node> made = instantiateEffects(group.get(), effects, options.get());
            made && made != group && made->asGroup())
            group = made->asGroup();

    KSModelLoadContext context;
    context.modelNode = group;
    context.modelRoot = propRoot.get();
    context.options = options.get();
    context.path = path.utf8Str();
    // The size after pick types and chrome shaders were dropped; `index` below is a position in
    // that same list.
    context.count = int(animations.size());
    for (size_t i = 0; i < animations.size(); ++i) {
        const auto& animation = animations[i];
        if (preview && animation->getChild("nopreview")) {
            // In a preview the objects of such an animation are taken out of the scene instead of
            // being animated; each name removes the first node that carries it.
            for (const auto& name : animation->getChildren("object-name"))
                removeNamedNode(group.get(), name->getStringValue());
            continue;
        }
        context.configNode = animation;
        context.index = int(i);
        KSAnimation::animate(context);
    }
    count += int32_t(animations.size());

    // Tested after the animations have run, since they may change the group's children. A plain
    // group with one child adds nothing, so the child is returned in its place.
    if (!transformMade && group->getNumChildren() == 1) {
        // This reference keeps the child alive once the group lets go of it.
        osg::ref_ptr<osg::Node> child = group->getChild(0);
        group->removeChild(0u);
        KSRigidAnimationUpdate::move(*group, *child);
        if (data)
            data->modelLoaded(modelPath, props.get(), child.get());
        return {count, child};
    }
    // Reported last, with the node that is returned, so the receiver sees the finished model.
    if (data)
        data->modelLoaded(modelPath, props.get(), group.get());
    if (props->getChild("debug-outfile"))
        writeDebugOutput(*group, *props, path);
    KS_LOG(KS_GENERAL, KS_DEBUG, "Model " << streamForm(path) << " animation count: " << count);
    return {count, group};
}

} // namespace
} // namespace keelson

namespace {
// Registers the reader while the program's static objects are initialised, before main runs in an
// ordinary static link.
const bool theReaderRegistered = keelson::registerModelXMLReader();
} // namespace

// Named by the library's link options so the reader's registration is kept in every program.
extern "C" void ks_link_model_xml() {}
