// Screenshots over HTTP: a real window under a private Xvfb read back at the end of its
// camera's drawing, encoded on the compressor's thread and checked with `file` and Python's
// multipart parser; canvas images through a stand-in canvas manager. The tests drive the
// frames and the capture clock; the compressor is waited for, never slept on.

#include "src/Network/http/screenshot_uri_handler.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/standins.hpp"
#include "src/Network/http/tests/httpd_fixture.hpp"

#include "keelson/platform/virtual_display.hpp"
#include "keelson/structure/subsystem.hpp"
#include "keelson/structure/subsystem_mgr.hpp"

#include <osg/Group>
#include <osgDB/ReaderWriter>
#include <osgDB/Registry>
#include <osgViewer/Viewer>

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <algorithm>
#include <memory>
#include <sstream>

using httptest::headerOf;
using httptest::statusOf;

namespace aerovane::http {
namespace {

double drivenSeconds = 0.0;
double drivenClock() { return drivenSeconds; }

bool isPng(const std::string& bytes) { return bytes.rfind("\x89PNG\r\n\x1a\n", 0) == 0; }
bool isJpeg(const std::string& bytes)
{
    return bytes.size() > 4 && bytes.rfind("\xff\xd8\xff", 0) == 0 && bytes.compare(bytes.size() - 2, 2, "\xff\xd9") == 0;
}

// The colour at the centre of encoded image bytes, as 0xRRGGBB; -1 when they do not decode.
long centreColour(const std::string& bytes, const std::string& type)
{
    osgDB::ReaderWriter* reader = osgDB::Registry::instance()->getReaderWriterForExtension(type);
    std::istringstream in(bytes);
    osg::ref_ptr<osg::Image> image = reader ? reader->readImage(in).getImage() : nullptr;
    if (!image || image->getPixelFormat() != GL_RGB)
        return -1;
    const unsigned char* p = image->data(image->s() / 2, image->t() / 2);
    return long(p[0]) << 16 | long(p[1]) << 8 | p[2];
}

class ImageHandlerFixture : public HttpdFixture
{
protected:
    void configure() override { avSetString("/sim/http/uri-handler/screenshot", "/screenshot"); }
    void SetUp() override
    {
        drivenSeconds = 100.0;
        ScreenshotCallback::setClock(drivenClock);
        HttpdFixture::SetUp();
    }
    void TearDown() override
    {
        HttpdFixture::TearDown();
        ScreenshotCallback::setClock(nullptr);
    }

    /// One frame: the clock moves on a 60th of a second, the scene draws, the compressor
    /// finishes what the frame queued, and the server runs.
    virtual void draw() {}
    void step(int waitMs = 1)
    {
        drivenSeconds += 1.0 / 60.0;
        draw();
        ImageCompressor::instance().waitUntilIdle();
        frame(waitMs);
    }
    httptest::CurlResult get(const std::string& query)
    {
        return httptest::curl(tmp, {base + "/screenshot" + query}, [this] { step(5); });
    }
    std::string tool(const std::vector<std::string>& argv)
    {
        std::string output;
        httptest::runWhilePolling(argv, [] {}, &output);
        return output;
    }
    std::string saved(const std::string& name, const std::string& bytes)
    {
        const KSPath file = tmp.path() / name;
        httptest::writeFile(file, bytes);
        return file.utf8Str();
    }
};

// --- windows ---------------------------------------------------------------------------------

class ScreenshotTest : public ImageHandlerFixture
{
protected:
    void SetUp() override
    {
        display = keelson::platform::VirtualDisplay::start("800x600x24");
        ASSERT_TRUE(display) << "Xvfb could not be started";
        ImageHandlerFixture::SetUp();
        viewer = new osgViewer::Viewer;
        viewer->setThreadingModel(osgViewer::ViewerBase::SingleThreaded);
        viewer->setSceneData(new osg::Group);
        window(viewer->getCamera(), "main", 320, 240, osg::Vec4(0.2f, 0.4f, 0.8f, 1.0f));
        osg::ref_ptr<osg::Camera> second = new osg::Camera;
        window(second.get(), "second", 200, 100, osg::Vec4(0.9f, 0.1f, 0.1f, 1.0f));
        viewer->addSlave(second.get(), false);
        viewer->realize();
        ASSERT_TRUE(viewer->isRealized());
        globals->setRenderer(new AVRenderer);
        globals->getRenderer()->getViewer()->setViewer(viewer.get());
        viewer->frame();
    }
    void TearDown() override
    {
        HttpdFixture::TearDown(); // the server first: its requests leave the cameras' callbacks
        ScreenshotCallback::setClock(nullptr);
        if (viewer)
            viewer->setDone(true);
        viewer = nullptr;
        display.reset();
    }
    void window(osg::Camera* camera, const std::string& name, int width, int height, const osg::Vec4& colour)
    {
        osg::ref_ptr<osg::GraphicsContext::Traits> traits = new osg::GraphicsContext::Traits;
        traits->readDISPLAY(); // the test's own server
        traits->displayNum = std::max(traits->displayNum, 0);
        traits->screenNum = std::max(traits->screenNum, 0);
        traits->x = name == "main" ? 20 : 400;
        traits->y = 20;
        traits->width = width;
        traits->height = height;
        traits->windowDecoration = true;
        traits->doubleBuffer = true;
        traits->windowName = name;
        osg::ref_ptr<osg::GraphicsContext> context = osg::GraphicsContext::createGraphicsContext(traits.get());
        ASSERT_TRUE(context.valid());
        camera->setGraphicsContext(context.get());
        camera->setViewport(0, 0, width, height);
        camera->setClearColor(colour);
        camera->setDrawBuffer(GL_BACK);
        camera->setReadBuffer(GL_BACK);
    }
    void draw() override { viewer->frame(); }
    ScreenshotCallback* callbackOf(const std::string& name)
    {
        osg::Camera* camera = ScreenshotRequest::findLastCamera(viewer.get(), name);
        return camera ? dynamic_cast<ScreenshotCallback*>(camera->getFinalDrawCallback()) : nullptr;
    }

#if defined(__SANITIZE_ADDRESS__)
    __lsan::ScopedDisabler driverAllocations; // the GL driver keeps blocks for the process's life
#endif
    std::unique_ptr<keelson::platform::VirtualDisplay> display;
    osg::ref_ptr<osgViewer::Viewer> viewer;
};

TEST_F(ScreenshotTest, AWindowIsServedAsPngOrByDefaultAsJpegOfItsSize)
{
    auto png = get("?type=png");
    ASSERT_EQ(statusOf(png.headers), 200) << png.headers << png.body;
    EXPECT_EQ(headerOf(png.headers, "Content-Type"), "image/png");
    EXPECT_EQ(headerOf(png.headers, "Content-Disposition"), "inline; filename=\"vanesim-screen.png\"");
    EXPECT_TRUE(isPng(png.body));
    EXPECT_NE(tool({"file", saved("shot.png", png.body)}).find("PNG image data, 320 x 240"), std::string::npos);
    EXPECT_EQ(centreColour(png.body, "png"), 0x3366cc); // the window's clear colour

    auto jpeg = get("");
    ASSERT_EQ(statusOf(jpeg.headers), 200) << jpeg.headers;
    EXPECT_EQ(headerOf(jpeg.headers, "Content-Type"), "image/jpeg");
    EXPECT_EQ(headerOf(jpeg.headers, "Content-Disposition"), "inline; filename=\"vanesim-screen.jpg\"");
    EXPECT_TRUE(isJpeg(jpeg.body));
    EXPECT_NE(tool({"file", saved("shot.jpg", jpeg.body)}).find("320x240"), std::string::npos);

    // The second window by name; an unknown name falls back to the first with an info line.
    auto second = get("?type=png&window=second");
    EXPECT_NE(tool({"file", saved("second.png", second.body)}).find("200 x 100"), std::string::npos);
    EXPECT_EQ(centreColour(second.body, "png"), 0xe61a1a);
    avtest::LogCapture log(KS_INFO);
    auto fallback = get("?type=png&window=nosuch");
    EXPECT_NE(tool({"file", saved("fallback.png", fallback.body)}).find("320 x 240"), std::string::npos);
    EXPECT_TRUE(avtest::LogCapture::contains(log.take(), "requested window nosuch not found, using first window"));
}

TEST_F(ScreenshotTest, OnlyJpegAndPngAreServed)
{
    struct Case { const char* type; int status; const char* body; };
    const Case cases[] = {
        {"xyz", 415, "Unsupported image type: xyz"},
        {"bmp", 415, "Unsupported image type: bmp"},
        {"..%2Fjpg", 415, "Unsupported image type: ../jpg"},
        {"JPEG", 200, nullptr},
    };
    for (const Case& c : cases) {
        auto reply = get(std::string("?type=") + c.type);
        EXPECT_EQ(statusOf(reply.headers), c.status) << c.type;
        if (c.body) {
            EXPECT_EQ(reply.body, c.body);
            EXPECT_EQ(headerOf(reply.headers, "Content-Type"), "text/plain");
        } else {
            EXPECT_TRUE(isJpeg(reply.body)) << c.type;
            EXPECT_EQ(headerOf(reply.headers, "Content-Type"), "image/jpeg");
        }
    }
}

TEST_F(ScreenshotTest, TwoClientsShareOneCaptureAndEachGetsItsOwnCopy)
{
    httptest::RawClient first(port), second(port);
    first.send("GET /screenshot?type=png HTTP/1.0\r\n\r\n");
    second.send("GET /screenshot?type=png HTTP/1.0\r\n\r\n");
    std::string a, b;
    for (int i = 0; i < 200 && !(first.closed() && second.closed()); ++i) {
        step();
        a += first.read([] {}, "", 4);
        b += second.read([] {}, "", 4);
    }
    ASSERT_TRUE(first.closed() && second.closed());
    const std::string bodyA = a.substr(a.find("\r\n\r\n") + 4), bodyB = b.substr(b.find("\r\n\r\n") + 4);
    EXPECT_TRUE(isPng(bodyA));
    EXPECT_EQ(bodyA, bodyB);
    ASSERT_TRUE(callbackOf(""));
    EXPECT_EQ(callbackOf("")->captureCount(), 1u);
}

TEST_F(ScreenshotTest, AStreamIsAMultipartReplaceThatStrictParsersRead)
{
    httptest::RawClient client(port);
    client.send("GET /screenshot?stream=1 HTTP/1.0\r\n\r\n");
    std::string received;
    for (int i = 0; i < 120; ++i) { // two seconds of frames
        step();
        received += client.read([] {}, "", 4);
    }
    const std::size_t bodyStart = received.find("\r\n\r\n");
    ASSERT_NE(bodyStart, std::string::npos) << received.substr(0, 200);
    const std::string head = received.substr(0, bodyStart + 2);
    const std::string type = headerOf(head.substr(head.find("\r\n") + 2), "Content-Type");
    ASSERT_EQ(type.rfind("multipart/x-mixed-replace; boundary=", 0), 0u) << head;
    const std::string boundary = type.substr(type.find('=') + 1);

    // The stream never ends by itself: the parser gets the closing delimiter from the test.
    const std::string message = "Content-Type: " + type + "\r\n\r\n" + received.substr(bodyStart + 4) + "\r\n--" + boundary + "--\r\n";
    const std::string script = saved("parts.py",
        "import email, sys\n"
        "from email import policy\n"
        "m = email.message_from_bytes(open(sys.argv[1], 'rb').read(), policy=policy.compat32)\n"
        "assert m.is_multipart(), 'not multipart'\n"
        "parts = m.get_payload()\n"
        "for p in parts:\n"
        "    body = p.get_payload(decode=True)\n"
        "    assert p.get_content_type() == 'image/jpeg', p.get_content_type()\n"
        "    assert int(p['Content-Length']) == len(body), (p['Content-Length'], len(body))\n"
        "    assert body[:3] == b'\\xff\\xd8\\xff' and body[-2:] == b'\\xff\\xd9'\n"
        "print('parts', len(parts))\n");
    const std::string output = tool({"python3", script, saved("stream.eml", message)});
    ASSERT_EQ(output.rfind("parts ", 0), 0u) << output;
    const int parts = std::atoi(output.c_str() + 6);
    EXPECT_GE(parts, 8);
    EXPECT_LE(parts, 17);
    EXPECT_EQ(parts, httptest::count(received, "--" + boundary + "\r\n"));
}

TEST_F(ScreenshotTest, AClientThatLeavesWhileItsImageIsEncodedIsDroppedAndFramesGoOn)
{
    {
        httptest::RawClient client(port);
        client.send("GET /screenshot?stream=1 HTTP/1.0\r\n\r\n");
        for (int i = 0; i < 20; ++i)
            step();
        ImageCompressor::instance().hold(true);
        const uint64_t before = callbackOf("")->captureCount();
        for (int i = 0; i < 20 && callbackOf("")->captureCount() == before; ++i) {
            drivenSeconds += 1.0 / 60.0;
            viewer->frame();
            frame();
        }
        ASSERT_GT(callbackOf("")->captureCount(), before); // queued and held
    }
    ImageCompressor::instance().hold(false);
    for (int i = 0; i < 200 && httpd->server()->connectionCount() > 0; ++i)
        step();
    EXPECT_EQ(httpd->server()->connectionCount(), 0u);
    EXPECT_TRUE(isPng(get("?type=png").body));

    // The server goes while a stream's image is held: the request is gone before the
    // compressor gets to its image.
    httptest::RawClient client(port);
    client.send("GET /screenshot?stream=1 HTTP/1.0\r\n\r\n");
    for (int i = 0; i < 20; ++i)
        step();
    ImageCompressor::instance().hold(true);
    for (int i = 0; i < 20; ++i) {
        drivenSeconds += 1.0 / 60.0;
        viewer->frame();
    }
    httpd->unbind();
    EXPECT_FALSE(ImageCompressor::instance().isRunning());
}

TEST_F(ScreenshotTest, WithoutAViewerTheRequestFailsWith500)
{
    globals->getRenderer()->getViewer()->setViewer(nullptr);
    auto reply = get("?type=png&window=main");
    EXPECT_EQ(statusOf(reply.headers), 500);
    EXPECT_EQ(reply.body, "Can't find a camera for window 'main'");
}

// --- canvases --------------------------------------------------------------------------------

class StandInCanvas : public keelson::canvas::CanvasImageSource
{
public:
    bool subscribe(keelson::canvas::CanvasImageReadyListener* listener) override
    {
        listeners.push_back(listener);
        return true;
    }
    void unsubscribe(keelson::canvas::CanvasImageReadyListener* listener) override
    {
        listeners.erase(std::remove(listeners.begin(), listeners.end(), listener), listeners.end());
    }
    KSPropertyNode* getProps() const override { return nullptr; }
    // The draw thread's hand-over: one image per subscription.
    void draw(const osg::ref_ptr<osg::Image>& image)
    {
        std::vector<keelson::canvas::CanvasImageReadyListener*> waiting;
        waiting.swap(listeners);
        for (auto* listener : waiting)
            listener->imageReady(image);
    }
    std::vector<keelson::canvas::CanvasImageReadyListener*> listeners;
};

class StandInCanvasMgr : public KSSubsystem, public keelson::canvas::CanvasImageSourceMgr
{
public:
    void update(double) override {}
    KSSharedPtr<keelson::canvas::CanvasImageSource> getCanvas(int index) const override
    {
        return index >= 0 && index < int(canvases.size()) ? canvases[size_t(index)] : nullptr;
    }
    std::vector<KSSharedPtr<StandInCanvas>> canvases;
};

class CanvasImageTest : public ImageHandlerFixture
{
protected:
    void SetUp() override
    {
        ImageHandlerFixture::SetUp();
        manager = new StandInCanvasMgr;
        manager->canvases.push_back(new StandInCanvas);
        manager->canvases.push_back(new StandInCanvas);
        globals->addSubsystem("Canvas", manager.get(), KSSubsystemMgr::GENERAL);
        image = new osg::Image;
        image->allocateImage(64, 32, 1, GL_RGB, GL_UNSIGNED_BYTE);
        std::fill(image->data(), image->data() + image->getTotalSizeInBytes(), 0x80);
    }
    void draw() override
    {
        for (auto& canvas : manager->canvases)
            canvas->draw(image);
    }
    KSSharedPtr<StandInCanvasMgr> manager;
    osg::ref_ptr<osg::Image> image;
};

TEST_F(CanvasImageTest, ACanvasIsServedByIndexAndAMissingOneAnswers500)
{
    auto png = get("?type=png&canvasindex=1");
    ASSERT_EQ(statusOf(png.headers), 200) << png.body;
    EXPECT_EQ(headerOf(png.headers, "Content-Type"), "image/png");
    EXPECT_NE(tool({"file", saved("canvas.png", png.body)}).find("64 x 32"), std::string::npos);
    EXPECT_TRUE(isJpeg(get("?canvasindex=abc").body)); // no digits: canvas 0

    struct Case { const char* index; const char* body; };
    for (const Case& c : {Case{"2", "CanvasImage:Canvas not found for index 2"},
                          Case{"-5", "CanvasImage:Canvas not found for index -5"},
                          Case{"%20%2B7x", "CanvasImage:Canvas not found for index 7"}}) {
        auto reply = get(std::string("?canvasindex=") + c.index);
        EXPECT_EQ(statusOf(reply.headers), 500) << c.index;
        EXPECT_EQ(reply.body, c.body);
    }
    globals->getSubsystemMgr()->remove("Canvas");
    EXPECT_EQ(get("?canvasindex=0").body, "CanvasImage:Canvas not found for index 0");
}

TEST_F(CanvasImageTest, AnImageThatGivesNoBytesEndsTheRequestWith500)
{
    image = new osg::Image; // nothing to encode
    auto reply = get("?type=png&canvasindex=0");
    EXPECT_EQ(statusOf(reply.headers), 500);
    EXPECT_EQ(headerOf(reply.headers, "Content-Type"), "text/plain");
    EXPECT_EQ(reply.body, "The CanvasImage could not be encoded as png");
}

TEST_F(CanvasImageTest, ARequestThatEndsLeavesItsCanvas)
{
    {
        httptest::RawClient client(port);
        client.send("GET /screenshot?canvasindex=0&stream=1 HTTP/1.0\r\n\r\n");
        for (int i = 0; i < 50 && manager->canvases[0]->listeners.empty(); ++i)
            frame();
        ASSERT_EQ(manager->canvases[0]->listeners.size(), 1u);
    }
    httpd->unbind(); // the connection goes with its request
    EXPECT_TRUE(manager->canvases[0]->listeners.empty());
}

} // namespace
} // namespace aerovane::http
