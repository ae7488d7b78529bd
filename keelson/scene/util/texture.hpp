#pragma once
// Loading a 2D texture from a folder, the way the sky and the clouds need it.
//
// Threads: any thread (reads a file); the texture is handed to the scene graph afterwards.
// A missing or unreadable image is logged and answered with null, so callers build their
// nodes without the texture.

#include <osg/Texture2D>
#include <osg/ref_ptr>
#include <osgDB/Options>

#include <string>

/// Loader options whose database path is `folder` (copied from the registry's defaults).
osg::ref_ptr<osgDB::Options> KSMakeFolderOptions(const std::string& folder);

/// The texture of `file` found through the options' database path; static data variance
/// when `staticData`, REPEAT wrap for each set flag (CLAMP_TO_EDGE otherwise).
osg::ref_ptr<osg::Texture2D> KSLoadTexture2D(bool staticData, const std::string& file, const osgDB::Options* options,
                                             bool wrapS = true, bool wrapT = true);
