#pragma once
// The system adapter of canvas-probe and of the canvas tests: fonts read from one folder
// (the data folder's "Fonts"), images from files, cameras hung below one group of the
// caller's scene (a viewer's scene root), downloads through a client of its own that the
// caller pumps (httpClient()). Subsystems only those the caller names (setSubsystem), such
// as the canvas manager under "Canvas" that window decorations are made by.
//
// Threads: main thread.

#include "keelson/canvas/system_adapter.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/io/http_client.hpp"
#include "keelson/misc/path.hpp"

#include <osg/Group>
#include <osgDB/ReadFile>
#include <osgText/Font>

#include <map>
#include <memory>
#include <string>

namespace keelson::canvas {

class ProbeAdapter : public SystemAdapter
{
public:
    ProbeAdapter(std::string fontDir, osg::Group* cameraParent) : _font_dir(std::move(fontDir)), _parent(cameraParent)
    {
    }

    osg::ref_ptr<osgText::Font> getFont(const std::string& name) const override
    {
        auto cached = _fonts.find(name);
        if (cached != _fonts.end())
            return cached->second;
        // Font names are plain file names inside the folder: no way out of it.
        osg::ref_ptr<osgText::Font> font;
        if (name.empty() || name.find('/') != std::string::npos || name.find("..") != std::string::npos) {
            KS_LOG(KS_OPENGL, KS_ALERT, "canvas::Text: No such font: " << name);
        } else if (const std::string path = _font_dir + "/" + name; !KSPath(path).isFile()) {
            // The font reader would substitute a font of its own choice for a missing file.
            KS_LOG(KS_OPENGL, KS_ALERT, "canvas::Text: No such font: " << name);
        } else {
            font = osgText::readRefFontFile(path);
            if (!font)
                KS_LOG(KS_OPENGL, KS_ALERT, "canvas::Text: Failed to open font file " << path);
        }
        _fonts[name] = font;
        return font;
    }
    void addCamera(osg::Camera* camera) const override
    {
        if (_parent)
            _parent->addChild(camera);
    }
    void removeCamera(osg::Camera* camera) const override
    {
        if (_parent)
            _parent->removeChild(camera);
    }
    /// Relative image paths are read inside `dir` (and may not leave it); absolute ones as
    /// they are.
    void setImageDir(std::string dir) { _image_dir = std::move(dir); }
    /// Relative paths missing from the picture folder are read from `dir` (a data folder).
    void setDataDir(std::string dir) { _data_dir = std::move(dir); }
    osg::ref_ptr<osg::Image> getImage(const std::string& path) const override
    {
        if (path.empty() || path[0] == '/' || _image_dir.empty())
            return osgDB::readRefImageFile(path);
        for (const std::string& part : KSPath(path).pathComponents())
            if (part == "..") {
                KS_LOG(KS_OPENGL, KS_ALERT, "canvas::Image: refusing a path that leaves the picture folder: " << path);
                return nullptr;
            }
        // The simulator's own pictures (a window's shadow) come from the data folder.
        if (!_data_dir.empty() && !KSPath(_image_dir + "/" + path).isFile() && KSPath(_data_dir + "/" + path).isFile())
            return osgDB::readRefImageFile(_data_dir + "/" + path);
        return osgDB::readRefImageFile(_image_dir + "/" + path);
    }
    KSSubsystem* getSubsystem(const std::string& name) const override
    {
        auto it = _subsystems.find(name);
        return it == _subsystems.end() ? nullptr : it->second;
    }
    /// Answers `subsystem` for `name` (null: no longer); the caller keeps it alive.
    void setSubsystem(const std::string& name, KSSubsystem* subsystem)
    {
        if (subsystem)
            _subsystems[name] = subsystem;
        else
            _subsystems.erase(name);
    }
    HTTP::Client* getHTTPClient() const override { return _http.get(); }
    HTTP::Client& httpClient() const { return *_http; }

private:
    std::string _font_dir;
    std::string _image_dir;
    std::string _data_dir;
    osg::ref_ptr<osg::Group> _parent;
    mutable std::map<std::string, osg::ref_ptr<osgText::Font>> _fonts;
    std::map<std::string, KSSubsystem*> _subsystems;
    std::unique_ptr<HTTP::Client> _http = std::make_unique<HTTP::Client>();
};

#ifdef VANESIM_SOURCE_DATA_DIR
/// The source tree's data/Fonts (make fonts fills it), else the folder of Debian's DejaVu
/// package the fonts are copied from.
inline std::string sourceFontDir()
{
    const std::string data = std::string(VANESIM_SOURCE_DATA_DIR) + "/Fonts";
    if (KSPath(data + "/DejaVuSans.ttf").isFile())
        return data;
    return "/usr/share/fonts/truetype/dejavu";
}
#endif

} // namespace keelson::canvas
