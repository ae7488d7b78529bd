/*
 * Draws the start-up splash as a scene graph group that runs itself from properties, and composes
 * the progress text it shows. An update callback calls refresh on each update traversal; refresh
 * builds the camera, quads and texts when the splash should be visible, updates them on later
 * frames and removes them when it should not. Building leaves the corners unplaced, so a resize
 * has to follow it. The picture search also decides _aircraftSplash, which selects the layout in
 * both build and resize. The progress function at the end reaches the group only through two
 * property strings.
 */
#include "src/Viewer/splash_screen.hpp"

#include "src/Main/globals.hpp"
#include "src/Main/locale.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/math/random.hpp"
#include "keelson/misc/dir.hpp"

#include <osg/BlendFunc>
#include <osg/Geode>
#include <osg/Texture2D>
#include <osg/TextureRectangle>
#include <osgDB/ReadFile>

#include <cmath>
#include <iomanip>
#include <sstream>

namespace aerovane {

namespace {

const char kFont[] = "Fonts/LiberationFonts/LiberationSans-BoldItalic.ttf";
const char kLicence[] = "Vanesim is free software under the GNU General Public License, version 2 or later; "
                        "see the COPYING file that comes with it.";

// Null until the global state exists. A non-null result therefore also proves that theGlobalState
// can be dereferenced, which candidates and addLogo rely on after their own checks.
KSPropertyNode* props() { return theGlobalState ? theGlobalState->getPropRoot() : nullptr; }

// The fallback may be null: a missing translation then comes back as an empty string, which lets
// the caller detect it and build its own message.
std::string localized(const char* id, const char* fallback)
{
    AVLocale* locale = theGlobalState ? theGlobalState->getLocale() : nullptr;
    const std::string text = locale ? locale->getLocalizedString(id, "sys", fallback) : std::string();
    return text.empty() && fallback ? fallback : text;
}

// The cast requires that this callback is attached to a SplashScreen and to no other kind of node.
// Refreshing comes before the traversal goes on to the children, so a camera just added or removed
// is already accounted for in the same pass.
class SplashScreenUpdateCallback : public osg::NodeCallback
{
public:
    void operator()(osg::Node* node, osg::NodeVisitor* nv) override
    {
        static_cast<SplashScreen*>(node)->refresh();
        traverse(node, nv);
    }
};

// The caller keeps the corner and colour arrays and rewrites them in place, calling dirty()
// afterwards so that the buffer objects are uploaded again. The vertex count comes from the array:
// with GL_QUADS, 4 corners give one quad and the bar's 8 give two.
osg::ref_ptr<osg::Geometry> quad(osg::Vec3Array* corners, osg::Vec4Array* colour, GLenum mode)
{
    osg::ref_ptr<osg::Geometry> g = new osg::Geometry;
    g->setUseDisplayList(false);
    g->setUseVertexBufferObjects(true);
    // DYNAMIC makes a multi-threaded viewer finish drawing this geometry before the next update
    // changes its arrays.
    g->setDataVariance(osg::Object::DYNAMIC);
    g->setVertexArray(corners);
    g->setColorArray(colour, osg::Array::BIND_OVERALL);
    g->addPrimitiveSet(new osg::DrawArrays(mode, 0, GLsizei(corners->size())));
    return g;
}

} // namespace

SplashScreen::SplashScreen()
{
    setName("splashGroup");
    setUpdateCallback(new SplashScreenUpdateCallback);
    // Empty until its first update builds it: without a bound the range-checking update
    // traversal would never reach it.
    setCullingActive(false);
    // Without a property tree both nodes stay null, and refresh then treats the splash as switched
    // off.
    if (KSPropertyNode* root = props()) {
        _alpha = root->getNode("/sim/startup/splash-alpha", true);
        _enabled = root->getNode("/sim/startup/splash-screen", true);
    }
}

SplashScreen::~SplashScreen() = default;

KSPropertyNode* SplashScreen::root() { return props(); }

// Besides returning a path, this sets _aircraftSplash through candidates, so build has to call it
// before it picks a text layout.
std::string SplashScreen::chooseImage()
{
    ksSeedRandomFromTime();
    const std::vector<std::string> found = candidates();
    if (found.empty()) {
        KS_LOG(KS_GUI, KS_ALERT, "Couldn't find any splash screens at all");
        return {};
    }
    // Scales the random number to an index: with 4 pictures, 0.6 gives 2.4 and so index 2. The
    // minimum keeps the index on the last picture should the product reach the size.
    return found[std::min(found.size() - 1, size_t(ksRandom() * double(found.size())))];
}

// Tries three sources in turn and moves on only while nothing has been found, so pictures from
// different sources are never mixed. Files that do not exist are dropped, which means a source
// listing only missing files counts as empty. The flag is reset on entry and set only by the
// splash-texture source; previews keep the general layout.
std::vector<std::string> SplashScreen::candidates()
{
    KSPropertyNode* root = props();
    std::vector<std::string> candidates;
    _aircraftSplash = false;
    if (!root)
        return {};
    for (const KSPropertyNode_ptr& preview : root->getNode("/sim/previews", true)->getChildren("preview")) {
        if (!preview->getBoolValue("splash", false))
            continue;
        const KSPath path = theGlobalState->resolveResourcePath(preview->getStringValue("path", ""));
        if (!path.isNull() && path.exists())
            candidates.push_back(path.utf8Str());
    }
    if (candidates.empty())
        for (const KSPropertyNode_ptr& texture : root->getNode("/sim/startup", true)->getChildren("splash-texture")) {
            const KSPath path = theGlobalState->resolveResourcePath(texture->getStringValue());
            if (!path.isNull() && path.exists()) {
                candidates.push_back(path.utf8Str());
                _aircraftSplash = true;
            }
        }
    if (candidates.empty()) {
        const keelson::Dir textures(theGlobalState->getDataRoot() / "Textures");
        for (const KSPath& entry : textures.children(keelson::Dir::FilterFiles)) {
            const std::string name = entry.file();
            const std::string ext = entry.extension();
            // The prefix and the extension are compared with case: "Splash1.png" is taken,
            // "splash1.png" and "Splash1.PNG" are not.
            if (name.rfind("Splash", 0) == 0 && (ext == "png" || ext == "jpg"))
                candidates.push_back(entry.utf8Str());
        }
    }
    return candidates;
}

// Needs _geode to exist already. Position and size are only stored here as window fractions;
// resize turns them into pixels. A text with a source has its string replaced from that property
// on each later refresh, so the text passed in is just a placeholder.
void SplashScreen::addText(float x, float y, double size, const std::string& text, osgText::Text::AlignmentType align,
                           KSPropertyNode* source, double maxWidth, const osg::Vec4& colour)
{
    SplashTextItem item;
    item.text = new osgText::Text;
    item.text->setUseDisplayList(false);
    item.text->setDataVariance(osg::Object::DYNAMIC);
    const KSPath font = theGlobalState->resolveInAircraftDir(kFont);
    // When the font is not found, the text keeps osgText's default font.
    if (!font.isNull())
        item.text->setFont(font.utf8Str());
    item.text->setColor(colour);
    item.text->setFontResolution(64, 64);
    item.text->setText(text, osgText::String::ENCODING_UTF8);
    item.text->setBackdropType(osgText::Text::OUTLINE);
    item.text->setBackdropColor(osg::Vec4(0.2f, 0.2f, 0.2f, 1));
    item.text->setBackdropOffset(0.04f);
    item.text->setAlignment(align);
    item.source = source;
    item.x = x, item.y = y, item.size = size, item.maxWidth = maxWidth;
    _geode->addDrawable(item.text.get());
    _items.push_back(item);
}

// An existing /sim/authors node wins even if it holds no usable name; the result is then empty and
// /sim/author is not consulted. Unnamed entries are skipped before the separator is added, so no
// stray commas appear.
std::string SplashScreen::aircraftAuthors()
{
    KSPropertyNode* root = props();
    if (!root)
        return {};
    const KSPropertyNode* authors = root->getNode("/sim/authors");
    if (!authors)
        return root->getStringValue("/sim/author", "");
    std::string text;
    for (const KSPropertyNode_ptr& author : authors->getChildren("author")) {
        const std::string name = author->getStringValue("name", "");
        if (name.empty())
            continue;
        text += (text.empty() ? "" : ", ") + name;
    }
    return text;
}

// Returns true only when a logo quad was really added, because build shows the aircraft's
// description in its place otherwise. On failure _logoCorners stays null, and resize then skips
// the logo.
bool SplashScreen::addLogo()
{
    KSPropertyNode* root = props();
    const std::string name = root ? root->getStringValue("/sim/startup/splash-logo-image", "") : "";
    if (name.empty())
        return false;
    const KSPath path = theGlobalState->resolveResourcePath(name);
    if (path.isNull() || !path.isFile())
        return false;
    osg::ref_ptr<osgDB::Options> options = new osgDB::Options;
    // Keeps osgDB's object cache from holding its own reference to the image after the splash has
    // let go of it.
    options->setObjectCacheHint(osgDB::Options::CACHE_NONE);
    _logo = osgDB::readRefImageFile(path.utf8Str(), options.get());
    if (!_logo) {
        KS_LOG(KS_VIEW, KS_INFO, "Splash logo image " << path.utf8Str() << " failed to load");
        return false;
    }
    _logoCorners = new osg::Vec3Array(4);
    _logoColour = new osg::Vec4Array;
    _logoColour->push_back(osg::Vec4(1, 1, 1, 1));
    osg::ref_ptr<osg::Geometry> quadLogo = quad(_logoCorners.get(), _logoColour.get(), GL_QUADS);
    osg::ref_ptr<osg::Vec2Array> tc = new osg::Vec2Array;
    tc->push_back({0, 0}), tc->push_back({1, 0}), tc->push_back({1, 1}), tc->push_back({0, 1});
    quadLogo->setTexCoordArray(0, tc.get());
    osg::ref_ptr<osg::Texture2D> texture = new osg::Texture2D(_logo.get());
    // Stops OSG from rescaling a logo whose sides are not powers of two.
    texture->setResizeNonPowerOfTwoHint(false);
    texture->setFilter(osg::Texture::MIN_FILTER, osg::Texture::LINEAR);
    texture->setFilter(osg::Texture::MAG_FILTER, osg::Texture::LINEAR);
    quadLogo->getOrCreateStateSet()->setTextureAttributeAndModes(0, texture.get());
    _geode->addDrawable(quadLogo.get());
    return true;
}

// Creates everything below the group from scratch, so it can run again after a teardown. Corners
// are left at their initial values and the camera has no viewport yet; refresh calls resize
// straight afterwards to supply both.
void SplashScreen::build()
{
    KSPropertyNode* root = props();
    _items.clear();
    _tipShown = false;
    _logo = nullptr;
    _logoCorners = nullptr;
    // A picture is looked for and read once per splash: one that does not load leaves the
    // plain splash, not a search and a failure every frame.
    if (!_pictureTried) {
        _pictureTried = true;
        const std::string path = chooseImage();
        osg::ref_ptr<osgDB::Options> options = new osgDB::Options;
        options->setObjectCacheHint(osgDB::Options::CACHE_NONE);
        _picture = path.empty() ? nullptr : osgDB::readRefImageFile(path, options.get());
        if (!_picture)
            KS_LOG(KS_VIEW, KS_INFO, "Splash Image " << path << " failed to load");
    }
    // Width over height, so 1024x512 gives 2. Without a picture the ratio is 1, which also keeps
    // resize from dividing by zero.
    _pictureAspect = _picture && _picture->t() > 0 ? double(_picture->s()) / double(_picture->t()) : 1;

    _camera = new osg::Camera;
    _camera->setName("splashCamera");
    // The absolute frame and identity view detach the splash from the main camera's movement,
    // leaving only the projection that resize sets.
    _camera->setReferenceFrame(osg::Transform::ABSOLUTE_RF);
    _camera->setViewMatrix(osg::Matrix::identity());
    // Clearing nothing leaves the already rendered scene underneath, so it shows through as the
    // alpha falls.
    _camera->setClearMask(0);
    _camera->setAllowEventFocus(false);
    _camera->setCullingActive(false);
    _camera->setRenderOrder(osg::Camera::POST_RENDER, 1000);
    osg::StateSet* state = _camera->getOrCreateStateSet();
    // PROTECTED keeps an OVERRIDE set higher in the graph from turning lighting or the depth test
    // back on over the splash.
    state->setMode(GL_LIGHTING, osg::StateAttribute::OFF | osg::StateAttribute::PROTECTED);
    state->setMode(GL_DEPTH_TEST, osg::StateAttribute::OFF | osg::StateAttribute::PROTECTED);
    state->setMode(GL_CULL_FACE, osg::StateAttribute::OFF);
    state->setAttributeAndModes(new osg::BlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA));
    state->setRenderBinDetails(1000, "RenderBin");

    _geode = new osg::Geode;
    _camera->addChild(_geode.get());
    const float alpha = float(_alpha ? _alpha->getDoubleValue() : 1);
    _pictureCorners = new osg::Vec3Array(4);
    // The vertex colour multiplies the texture: white leaves the picture unchanged, while black
    // without a texture gives the plain background.
    const float lit = _picture ? 1.0f : 0.0f;
    _pictureColour = new osg::Vec4Array;
    _pictureColour->push_back(osg::Vec4(lit, lit, lit, alpha));
    osg::ref_ptr<osg::Geometry> picture = quad(_pictureCorners.get(), _pictureColour.get(), GL_QUADS);
    if (_picture) {
        // Rectangle textures are addressed in pixels, hence corners at the image's width and
        // height instead of at 1 as for the logo's Texture2D.
        const float w = float(_picture->s()), h = float(_picture->t());
        osg::ref_ptr<osg::Vec2Array> tc = new osg::Vec2Array;
        tc->push_back({0, 0}), tc->push_back({w, 0}), tc->push_back({w, h}), tc->push_back({0, h});
        picture->setTexCoordArray(0, tc.get());
        osg::ref_ptr<osg::TextureRectangle> texture = new osg::TextureRectangle(_picture.get());
        texture->setFilter(osg::Texture::MIN_FILTER, osg::Texture::LINEAR);
        texture->setFilter(osg::Texture::MAG_FILTER, osg::Texture::LINEAR);
        picture->getOrCreateStateSet()->setTextureAttributeAndModes(0, texture.get());
    }
    _geode->addDrawable(picture.get());

    const std::string version = root ? root->getStringValue("/sim/version/aerovane", "") : "";
    // In both layouts the licence text has to be the first item added, because showTip later
    // overwrites the first item with the tip.
    if (_aircraftSplash) {
        addText(0.025f, 0.025f, 0.03, "Vanesim " + version + " " + kLicence, osgText::Text::LEFT_TOP, nullptr, 0.9);
    } else {
        const bool logo = addLogo();
        addText(0.025f, 0.15f, 0.03, kLicence, osgText::Text::LEFT_TOP, nullptr, 0.6);
        addText(0.025f, 0.025f, 0.1, "Vanesim " + version, osgText::Text::LEFT_TOP);
        if (root && !logo) {
            addText(0.025f, 0.935f, 0.1, root->getStringValue("/sim/description", ""), osgText::Text::LEFT_BOTTOM,
                    nullptr, 0.6);
            // The limits are set on the last item, so they must directly follow the addText call
            // they belong to.
            _items.back().maxLines = 1;
        }
        addText(0.025f, 0.94f, 0.03, aircraftAuthors(), osgText::Text::LEFT_TOP, nullptr, 0.6);
        _items.back().maxLines = 3;
        _items.back().maxHeight = 0.055;
    }
    KSPropertyNode* progress = root ? root->getNode("/sim/startup/splash-progress-text", true) : nullptr;
    KSPropertyNode* spinner = root ? root->getNode("/sim/startup/splash-progress-spinner", true) : nullptr;
    addText(0.975f, 0.935f, 0.03, "loading status", osgText::Text::RIGHT_BOTTOM, progress, 0.4);
    addText(0.975f, 0.975f, 0.03, "spinner", osgText::Text::RIGHT_BOTTOM, spinner);
    addText(0.5f, 0.55f, 0.03, localized("compositor-enabled", "Compositor"), osgText::Text::CENTER_CENTER, nullptr,
            -1, osg::Vec4(1, 0, 0, 1));

    // Two quads: the second draws the part of the bar that has run past the right edge and
    // reappears at the left.
    _barCorners = new osg::Vec3Array(8);
    _barColour = new osg::Vec4Array;
    _barColour->push_back(osg::Vec4(0.10588235f, 0.47843137f, 0.82745099f, 0.75f * alpha));
    _geode->addDrawable(quad(_barCorners.get(), _barColour.get(), GL_QUADS).get());
    // Adding the camera is what makes built() true, so it waits until all the arrays that refresh
    // and resize touch exist.
    addChild(_camera.get());
    // Taken last, so the time spent loading the picture does not count towards the bar's phase or
    // the tip's delay.
    _created = KSTimeStamp::now();
}

// Removing the children makes built() false. The image and _pictureTried are kept, so a splash
// that becomes visible again reuses the picture without another search.
void SplashScreen::teardown()
{
    removeChildren(0, getNumChildren());
    _camera = nullptr;
    _geode = nullptr;
}

// Has three outcomes: hidden, updated or newly built. A new splash gets no update in its first
// frame, so property texts show their placeholders until the next one.
void SplashScreen::refresh()
{
    const double alpha = _alpha ? _alpha->getDoubleValue() : 0;
    if (alpha <= 0 || !_enabled || !_enabled->getBoolValue()) {
        if (built())
            teardown();
        return;
    }
    if (built()) {
        const float a = float(alpha);
        (*_pictureColour)[0][3] = a;
        _pictureColour->dirty();
        (*_barColour)[0][3] = 0.75f * a;
        _barColour->dirty();
        if (_logoColour) {
            (*_logoColour)[0][3] = a;
            _logoColour->dirty();
        }
        for (SplashTextItem& item : _items) {
            if (item.source)
                item.text->setText(item.source->getStringValue(), osgText::String::ENCODING_UTF8);
            osg::Vec4 c = item.text->getColor();
            c[3] = a;
            item.text->setColor(c);
            item.text->setBackdropColor(osg::Vec4(0.2f, 0.2f, 0.2f, a));
        }
        // Seconds to milliseconds, the unit that animateBar and showTip expect.
        const double elapsed = (KSTimeStamp::now() - _created).toSecs() * 1000;
        animateBar(elapsed);
        showTip(elapsed);
        return;
    }
    build();
    KSPropertyNode* root = props();
    resize(root ? root->getIntValue("/sim/startup/xsize", 0) : 0, root ? root->getIntValue("/sim/startup/ysize", 0) : 0);
}

// Converts all stored fractions into pixels for a new window size; it does nothing before the
// splash is built. The origin is the window's centre and one unit is one pixel, so 1600x900 spans
// -800 to 800 and -450 to 450.
void SplashScreen::resize(int width, int height)
{
    if (!built())
        return;
    _width = width, _height = height;
    const double w = width, h = height;
    _camera->setViewport(0, 0, width, height);
    _camera->setProjectionMatrixAsOrtho2D(-w / 2, w / 2, -h / 2, h / 2);
    // Half the width and half the height of the picture quad. For a square picture in a 1600x900
    // window, the aircraft layout gives 360 each, a 720 pixel square. The general layout covers
    // the window instead: 800 each, so 350 pixels are cut off at the top and at the bottom.
    // Testing h first avoids a division by zero.
    double m = 0, o = 0;
    if (_aircraftSplash) {
        m = o = 0.4 * (h > 0 && w / h > _pictureAspect ? h : w);
    } else if (h > 0 && w / h > _pictureAspect) {
        m = w / 2, o = (w / 2) / _pictureAspect;
    } else {
        m = _pictureAspect * h / 2, o = h / 2;
    }
    (*_pictureCorners)[0].set(float(-m), float(-o), 0);
    (*_pictureCorners)[1].set(float(m), float(-o), 0);
    (*_pictureCorners)[2].set(float(m), float(o), 0);
    (*_pictureCorners)[3].set(float(-m), float(o), 0);
    _pictureCorners->dirty();
    if (_logo && _logoCorners && _logo->s() > 0) {
        // The logo's width is a fraction of the window and its height follows from the image's
        // proportions. The norm values share out the free space that is left: x-norm 0 touches the
        // left edge and 1 the right. At 1600x900 with the defaults, a 400x100 logo becomes 960x240
        // with its lower left corner at (-800, -407.1).
        const double u = (root() ? root()->getDoubleValue("/sim/startup/splash-logo-width", 0.6) : 0.6) * w;
        const double v = u / _logo->s() * _logo->t();
        const double x0 = (root() ? root()->getDoubleValue("/sim/startup/splash-logo-x-norm", 0) : 0) * (w - u) - w / 2;
        const double y0 =
            (root() ? root()->getDoubleValue("/sim/startup/splash-logo-y-norm", 1 - 0.935) : 1 - 0.935) * (h - v) - h / 2;
        osg::Vec3Array& c = *_logoCorners;
        c[0].set(float(x0), float(y0), 0), c[1].set(float(x0 + u), float(y0), 0);
        c[2].set(float(x0 + u), float(y0 + v), 0), c[3].set(float(x0), float(y0 + v), 0);
        _logoCorners->dirty();
    }
    for (SplashTextItem& item : _items) {
        // The y fraction counts from the top while the projection's y axis points up, hence 1 - y.
        // In a 1600x900 window (0.025, 0.025) lands at (-760, 427.5).
        item.text->setPosition(osg::Vec3(float(w * item.x - width / 2), float((1 - item.y) * h - height / 2), -0.1f));
        // Restores the full size first, so a text shrunk for a small window can grow again in a
        // larger one.
        item.text->setCharacterSize(float(h * item.size));
        if (item.maxWidth > 0)
            item.text->setMaximumWidth(float(w * item.maxWidth));
        if (item.maxLines == 0 && item.maxHeight < 0)
            continue;
        // Shrink until the text fits its lines and its height.
        const double maxHeight = item.maxHeight < 0 ? 9999 : item.maxHeight;
        double s = item.size;
        // The line count is read anew in each round, since smaller characters can also wrap into
        // fewer lines. Two author lines at 0.03 take 0.06 of the window height, over the limit of
        // 0.055; one step to 0.024 gives 0.048 and fits. The round limit ends the loop for a text
        // that never fits.
        for (int shrink = 0; shrink < 30; ++shrink) {
            const unsigned lines = item.text->getLineCount();
            const bool tooMany = item.maxLines > 0 && lines > unsigned(item.maxLines);
            if (!tooMany && lines * s <= maxHeight)
                break;
            s *= 0.8;
            item.text->setCharacterSize(float(h * s));
        }
    }
    // Gives the bar corners that match the new size; on a built splash the next refresh restores
    // its true phase.
    animateBar(0);
}

// The bar is a quarter of the window wide, 8 pixels high, and crosses once every 2000 ms. At 1800
// ms u is 0.9: the first quad runs from 0.9 to 1.15, partly outside the window, and the second
// fills 0 to 0.15 at the left. Up to u = 0.75 the second quad has no width.
void SplashScreen::animateBar(double elapsedMs)
{
    if (!_barCorners)
        return;
    const double u = std::fmod(elapsedMs, 2000.0) / 2000.0;
    const double d = _width / 2.0, b = _height / 2.0;
    const auto X = [d](double p) { return float((2 * p - 1) * d); };
    const float bottom = float(-b), top = float(8 - b), z = -0.05f;
    osg::Vec3Array& c = *_barCorners;
    c[0].set(X(u), bottom, z), c[1].set(X(u + 0.25), bottom, z), c[2].set(X(u + 0.25), top, z), c[3].set(X(u), top, z);
    const float wrapped = X(std::max(u + 0.25 - 1, 0.0));
    c[4].set(float(-d), bottom, z), c[5].set(wrapped, bottom, z), c[6].set(wrapped, top, z), c[7].set(float(-d), top, z);
    _barCorners->dirty();
}

void SplashScreen::showTip(double elapsedMs)
{
    if (_tipShown || elapsedMs < 5001 || _items.empty())
        return;
    // Set before the lookup, so a locale without tips is asked once per build and not on every
    // frame.
    _tipShown = true;
    AVLocale* locale = theGlobalState ? theGlobalState->getLocale() : nullptr;
    const PropertyList tips = locale ? locale->getLocalizedStringNodes("tip", "tips") : PropertyList();
    if (tips.empty())
        return;
    const int session = props() ? props()->getIntValue("/sim/session", 0) : 0;
    // The remainder keeps the index inside the list and moves to the next tip as the session
    // number rises: session 7 with 5 tips shows index 2.
    _items.front().text->setText(tips[size_t(session) % tips.size()]->getStringValue(), osgText::String::ENCODING_UTF8);
}

} // namespace aerovane

// Works whether or not a splash is on screen, since it only writes properties. An empty key clears
// both lines; the percentage is used only for keys that start with "navdata-".
void avSplashProgressText(const std::string& key, int percent)
{
    KSPropertyNode* root = theGlobalState ? theGlobalState->getPropRoot() : nullptr;
    if (!root)
        return;
    KSPropertyNode* spinner = root->getNode("/sim/startup/splash-progress-spinner", true);
    // Cleared first, so a key without a second line does not leave the previous key's figures
    // standing.
    spinner->setStringValue("");
    std::string text;
    if (!key.empty()) {
        text = aerovane::localized(key.c_str(), nullptr);
        // A key without a translation stays visible in the splash instead of producing a blank
        // line.
        if (text.empty())
            text = "<incomplete language resource>: " + key;
    }
    // Whole KB per second: a transfer below 1024 bytes per second counts as 0 and lets the
    // extraction text show instead.
    const long rate = root->getLongValue("/sim/tilepull/transfer-rate-bytes-sec") / 1024;
    const long pending = root->getLongValue("/sim/tilepull/pending-kbytes");
    const long extract = root->getLongValue("/sim/tilepull/extract-pending-kbytes");
    const auto extractText = [extract] {
        std::string t = aerovane::localized("scenery-extract", "Extracting [VALUE] KB of scenery");
        // A translation without the placeholder is shown as it stands, without the number.
        if (const size_t at = t.find("[VALUE]"); at != std::string::npos)
            t.replace(at, 7, std::to_string(extract));
        return t;
    };
    if (key == "downloading-scenery") {
        std::ostringstream line;
        // The amount changes unit above 1024 KB and is rounded down: 1024 gives "1024KB", 3000
        // gives "2MB".
        if (pending != 0) {
            line << " ";
            if (pending < 1025)
                line << pending << "KB";
            else
                line << pending / 1024 << "MB";
        }
        // From 101 KB/s the rate is shown in MB with one decimal, so 512 reads "0.5MB/sec".
        // Extraction is mentioned only while nothing is being transferred.
        if (rate >= 101)
            line << " - " << std::fixed << std::setprecision(1) << double(rate) / 1024.0 << "MB/sec";
        else if (rate != 0)
            line << " - " << rate << " KB/sec";
        else if (extract != 0)
            line << " - " << extractText();
        spinner->setStringValue(line.str());
    } else if (key == "loading-scenery") {
        spinner->setStringValue(extract != 0 ? extractText() : std::string());
    } else if (key.rfind("navdata-", 0) == 0) {
        std::string t = aerovane::localized("navdata-load-percent", "[VALUE]%");
        if (const size_t at = t.find("[VALUE]"); at != std::string::npos)
            t.replace(at, 7, std::to_string(percent));
        spinner->setStringValue(t);
    }
    KSPropertyNode* progress = root->getNode("/sim/startup/splash-progress-text", true);
    // Repeated calls during one phase neither log nor write again. The comparison is on the text,
    // so a new key with the same wording is not logged either.
    if (text != progress->getStringValue()) {
        KS_LOG(KS_VIEW, KS_INFO, "Splash screen progress " << key);
        progress->setStringValue(text);
    }
}
