#pragma once
// The splash screen that covers the window while the simulator starts: a picture filling
// the window (cut off on its longer side), the product name and version, the aircraft's
// description, the progress line and its second line (rates, percentages), an animated bar
// along the bottom edge and, after five seconds, a tip. It builds itself on its first
// update with /sim/startup/splash-screen true and /sim/startup/splash-alpha above 0, follows
// its properties every frame, fades with splash-alpha (the renderer lowers it once the
// scenery is loaded) and takes itself apart when the alpha reaches 0.
//
// The picture is chosen once per build: the aircraft's splash previews, else its splash
// textures, else the data folder's Textures/Splash*.png|jpg. A picture that does not load is
// logged once and the splash is built without it (plain black behind the texts).
//
// Threads: main thread (the viewer's update traversal; avSplashProgress in the start-up).

#include "keelson/props/props.hpp"
#include "keelson/timing/timestamp.hpp"

#include <osg/Camera>
#include <osg/Geometry>
#include <osg/Group>
#include <osg/Image>
#include <osgText/Text>

#include <string>
#include <vector>

namespace aerovane {

struct SplashTextItem {
    osg::ref_ptr<osgText::Text> text;
    KSPropertyNode_ptr source;
    float x = 0, y = 0;  // fractions of the window, x from the left, y from the top
    double size = 0;     // character height, fraction of the window height
    double maxWidth = 0;
    int maxLines = 0;
    double maxHeight = -1;
};

class SplashScreen : public osg::Group
{
public:
    SplashScreen();
    ~SplashScreen() override;

    void refresh();
    void resize(int width, int height);

    /// The picture the build takes (an empty path when none is found).
    std::string chooseImage();
    /// The pictures chooseImage picks from, in the order of the rules.
    std::vector<std::string> candidates();
    /// The aircraft's authors: the names under sim/authors, else /sim/author.
    static std::string aircraftAuthors();
    bool built() const { return getNumChildren() > 0; }
    const std::vector<SplashTextItem>& texts() const { return _items; }
    osg::Vec3Array* pictureCorners() const { return _pictureCorners.get(); }
    osg::Vec3Array* barCorners() const { return _barCorners.get(); }
    /// Moves the bar to `elapsedMs` after the build.
    void animateBar(double elapsedMs);
    /// Shows the tip when due, `elapsedMs` after the build.
    void showTip(double elapsedMs);

private:
    void build();
    void addText(float x, float y, double size, const std::string& text, osgText::Text::AlignmentType align,
                 KSPropertyNode* source = nullptr, double maxWidth = -1, const osg::Vec4& colour = {1, 1, 1, 1});
    void teardown();
    bool addLogo();
    static KSPropertyNode* root();

    bool _aircraftSplash = false;
    bool _pictureTried = false;
    KSPropertyNode_ptr _alpha, _enabled;
    double _pictureAspect = 1;
    osg::ref_ptr<osg::Image> _picture, _logo;
    osg::ref_ptr<osg::Vec3Array> _logoCorners;
    osg::ref_ptr<osg::Vec4Array> _logoColour;
    osg::ref_ptr<osg::Vec3Array> _pictureCorners, _barCorners;
    osg::ref_ptr<osg::Vec4Array> _pictureColour, _barColour;
    osg::ref_ptr<osg::Camera> _camera;
    osg::ref_ptr<osg::Geode> _geode;
    int _width = 0, _height = 0;
    std::vector<SplashTextItem> _items;
    KSTimeStamp _created;
    bool _tipShown = false;
};

} // namespace aerovane

/// Sets the splash's progress lines from a progress key and a percentage.
void avSplashProgressText(const std::string& key, int percent);
