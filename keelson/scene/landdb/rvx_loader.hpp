#pragma once
// The RVX terrain loader: one terrain file becomes the subgraph of a scenery tile. The
// object is read, placed in a local frame at its bounding-sphere centre (x north, y west,
// z up), its surface groups sorted into per-material geometry bins, optionally simplified,
// and a paged level-of-detail node is attached whose one file request the tile's details
// callback answers.
//
//   tile (osg::MatrixTransform named after the file, mask 0xFFFFDFFB)
//     RVXTerrainGroup           the surface (unless only the far terrain is simplified)
//     pagedObjectLOD            child: the details request, 0 to 2 x rough + 14000 m
//
// Settings come from the loader options' property tree (the simplifier under
// /sim/rendering/terrain/simplifier, /sim/rendering/static-lod/rough,
// /sim/rendering/plod-minimum-expiry-time-secs) and the plug-in string
// "Keelson::USE_VBOS" ("ON" exactly turns vertex buffer objects on).
//
// Threads: runs on the pager's threads, several tiles at once; keeps no state. Everything
// it builds is new until returned. A file that cannot be read makes the reader throw, and
// the exception reaches the caller.

#include "keelson/io/ks_binobj/binobj.hpp"
#include "keelson/math/quat.hpp"
#include "keelson/scene/util/reader_writer_options.hpp"

#include <osg/Node>
#include <osg/ref_ptr>

#include <string>

class KSMaterialCache;

namespace keelson {

/// The node mask of a tile: every bit but 0x4 and 0x2000.
inline constexpr unsigned kTileNodeMask = 0xFFFFDFFB;

/// The rotation of the tile frame at an earth-centred point: x north, y west, z up.
KSQuat<double> tileOrientation(const KSVec3<double>& centre);

/// The surface of a read object in its tile frame: positions and normals are turned into
/// the frame (in place), the groups binned and the bins' node returned (null without
/// surface groups or when the group lists disagree; `ok` tells which).
osg::ref_ptr<osg::Node> makeTileSurface(KSBinObject& obj, const KSReaderWriterOptions* options, bool& ok,
                                        osg::ref_ptr<KSMaterialCache>* cacheOut = nullptr);

/// The tile of one RVX file, or null when its surface groups are inconsistent.
osg::ref_ptr<osg::Node> ksLoadRVX(const std::string& path, const KSReaderWriterOptions* options);

/// The tile of an object already in memory (its positions and normals are turned into the
/// tile frame in place), named `path`; null when its surface groups are inconsistent. The
/// object's surface carries no collision tree: the caller builds it.
osg::ref_ptr<osg::Node> ksTileFromObject(KSBinObject& obj, const std::string& path, const KSReaderWriterOptions* options);

} // namespace keelson
