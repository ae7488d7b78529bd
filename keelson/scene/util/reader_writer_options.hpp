#pragma once
// The scene loader options every builder of the effect and model code receives: the
// scene-graph library's options plus the property root below which relative property names
// of effect parameters are taken, and a hint that tells the image reader where a load comes
// from.
//
// Threads: made on the loading thread and handed down the load; not changed while shared.

#include <osgDB/Options>

#include "keelson/props/props.hpp"

namespace keelson {

class KSReaderWriterOptions : public osgDB::Options
{
public:
    enum LoadOriginHint {
        ORIGIN_MODEL = 0,
        ORIGIN_EFFECTS = 1,
        ORIGIN_EFFECTS_NORMALIZED = 2
    };

    KSReaderWriterOptions() = default;
    KSReaderWriterOptions(const osgDB::Options& options, const osg::CopyOp& copyop = osg::CopyOp::SHALLOW_COPY);
    KSReaderWriterOptions(const KSReaderWriterOptions& options,
                          const osg::CopyOp& copyop = osg::CopyOp::SHALLOW_COPY);
    META_Object(keelson, KSReaderWriterOptions);

    KSPropertyNode* getPropertyNode() const { return _propertyNode.get(); }
    void setPropertyNode(KSPropertyNode* node) { _propertyNode = node; }
    LoadOriginHint getLoadOriginHint() const { return _loadOriginHint; }
    void setLoadOriginHint(LoadOriginHint hint) { _loadOriginHint = hint; }

    /// New options copied from `options` (ours or the library's), else from the registry's
    /// defaults, else plain defaults.
    static osg::ref_ptr<KSReaderWriterOptions> copyOrCreate(const osgDB::Options* options);

protected:
    ~KSReaderWriterOptions() override = default;

private:
    KSSharedPtr<KSPropertyNode> _propertyNode;
    LoadOriginHint _loadOriginHint = ORIGIN_MODEL;
};

} // namespace keelson
