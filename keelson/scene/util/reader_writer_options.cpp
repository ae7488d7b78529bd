/*
 * Produces the options object that is handed down a load, whether the caller has options of ours,
 * plain library options or none. copyOrCreate picks the source and the matching constructor;
 * fromPath builds on it.
 */
#include "keelson/scene/util/reader_writer_options.hpp"

#include "keelson/misc/path.hpp"

#include <osgDB/Registry>

namespace keelson {

KSReaderWriterOptions::KSReaderWriterOptions(const osgDB::Options& options, const osg::CopyOp& copyop)
    : osgDB::Options(options, copyop)
{
}

// Members are carried over by name: one missing from this list silently gets its default
// initialiser, as _location and _loadOrigin do.
KSReaderWriterOptions::KSReaderWriterOptions(const KSReaderWriterOptions& options, const osg::CopyOp& copyop)
    : osgDB::Options(options, copyop),
      _propertyRoot(options._propertyRoot),
      _materialLib(options._materialLib),
      _panelLoader(options._panelLoader),
      _modelData(options._modelData),
      _instantiateEffects(options._instantiateEffects),
      _instantiateMaterialEffects(options._instantiateMaterialEffects),
      _materialName(options._materialName),
      _sceneryPathSuffixes(options._sceneryPathSuffixes)
{
}

void KSReaderWriterOptions::setLocation(double lonDeg, double latDeg)
{
    // The factor is pi / 180, so 180 degrees becomes about 3.14159 radians.
    _location = KSGeod::fromRad(lonDeg * 0.017453292519943295, latDeg * 0.017453292519943295);
}

osg::ref_ptr<KSReaderWriterOptions> KSReaderWriterOptions::copyOrCreate(const osgDB::Options* options)
{
    if (!options)
        options = osgDB::Registry::instance()->getOptions();
    if (!options)
        return new KSReaderWriterOptions;
    // Tested before the plain copy, which would accept our object too but keep only its library
    // part.
    if (const auto* ours = dynamic_cast<const KSReaderWriterOptions*>(options))
        return new KSReaderWriterOptions(*ours);
    return new KSReaderWriterOptions(*options);
}

osg::ref_ptr<KSReaderWriterOptions> KSReaderWriterOptions::fromPath(const KSPath& path)
{
    osg::ref_ptr<KSReaderWriterOptions> options = copyOrCreate(nullptr);
    options->setDatabasePath(path.utf8Str());
    return options;
}

} // namespace keelson
