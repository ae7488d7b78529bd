#include "keelson/scene/landdb/tile_details_callback.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/misc/path.hpp"
#include "keelson/scene/landdb/rvx_loader.hpp"

#include <osg/Group>
#include <osgUtil/Simplifier>

namespace keelson {

std::atomic<unsigned> KSTileDetailsCallback::_liveCount{0};

KSTileDetailsCallback::KSTileDetailsCallback()
{
    ++_liveCount;
}

KSTileDetailsCallback::~KSTileDetailsCallback()
{
    const unsigned left = --_liveCount;
    KS_LOG(KS_TERRAIN, KS_DEBUG, "KSTileDetailsCallback::~KSTileDetailsCallback() num cbs left " << left);
}

bool KSTileDetailsCallback::addLightGroups(const KSBinObject& obj, const KSMaterialCache*)
{
    if (obj.pt_vertices.size() != obj.pt_normals.size()) {
        KS_LOG(KS_TERRAIN, KS_ALERT, "Group list sizes for points do not match!");
        return false;
    }
    return true;
}

osg::ref_ptr<osg::Node> KSTileDetailsCallback::rebuildNearTerrain() const
{
    if (!_loadTerrain)
        return nullptr;
    KSBinObject obj;
    try {
        obj.read_bin(KSPath(_path));
    } catch (const ks_exception& e) {
        KS_LOG(KS_TERRAIN, KS_WARN, "error reading:" << _path << ":" << e.getFormattedMessage());
        return nullptr;
    }
    bool ok = false;
    osg::ref_ptr<osg::Node> surface = makeTileSurface(obj, _options.get(), ok);
    if (!surface.valid())
        return nullptr;
    const KSPropertyNode* props = _options.valid() ? _options->getPropertyRoot() : nullptr;
    if (props && props->getBoolValue("/sim/rendering/terrain/simplifier/enabled-near", false)) {
        osgUtil::Simplifier simplifier(props->getDoubleValue("/sim/rendering/terrain/simplifier/ratio", 0.001),
                                       props->getDoubleValue("/sim/rendering/terrain/simplifier/max-error", 2000),
                                       props->getDoubleValue("/sim/rendering/terrain/simplifier/max-length", 1000));
        surface->accept(simplifier);
    }
    return surface;
}

osgDB::ReaderWriter::ReadResult KSTileDetailsCallback::readNode(const std::string&, const osgDB::Options*)
{
    osg::ref_ptr<osg::Group> group = new osg::Group;
    group->setDataVariance(osg::Object::STATIC);
    if (osg::ref_ptr<osg::Node> nearTerrain = rebuildNearTerrain(); nearTerrain.valid())
        group->addChild(nearTerrain.get());
    return osgDB::ReaderWriter::ReadResult(group.get(), osgDB::ReaderWriter::ReadResult::FILE_LOADED);
}

} // namespace keelson
