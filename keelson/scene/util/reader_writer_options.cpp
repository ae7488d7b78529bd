#include "keelson/scene/util/reader_writer_options.hpp"

#include <osgDB/Registry>

namespace keelson {

KSReaderWriterOptions::KSReaderWriterOptions(const osgDB::Options& options, const osg::CopyOp& copyop)
    : osgDB::Options(options, copyop)
{
}

KSReaderWriterOptions::KSReaderWriterOptions(const KSReaderWriterOptions& options, const osg::CopyOp& copyop)
    : osgDB::Options(options, copyop), _propertyNode(options._propertyNode), _loadOriginHint(options._loadOriginHint)
{
}

osg::ref_ptr<KSReaderWriterOptions> KSReaderWriterOptions::copyOrCreate(const osgDB::Options* options)
{
    if (!options)
        options = osgDB::Registry::instance()->getOptions();
    if (!options)
        return new KSReaderWriterOptions;
    if (const auto* ours = dynamic_cast<const KSReaderWriterOptions*>(options))
        return new KSReaderWriterOptions(*ours);
    return new KSReaderWriterOptions(*options);
}

} // namespace keelson
