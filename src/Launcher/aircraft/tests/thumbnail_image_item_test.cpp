// The picture items drawn by Qt Quick's software renderer in an X server of the test's own; the reference scaling
// is ImageMagick's ("convert FILE -resize 172x128! OUT"), run by the test.

#include "src/Launcher/aircraft/thumbnail_image_item.hpp"

#include "keelson/platform/process.hpp"
#include "src/Launcher/aircraft/tests/test_application.hpp"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <cstdlib>

namespace {

class ThumbnailImageItemTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(avtest::ensureTestApplication()); }
    QTemporaryDir dir;
};

// A smooth picture, so that any fair scaling lands near the reference.
QImage gradient(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, qRgb(x * 200 / (w - 1), y * 160 / (h - 1), 128));
    return image;
}

TEST_F(ThumbnailImageItemTest, LocalThumbnailIsClampedAndDrawnAsScaled)
{
    const QString aircraft = dir.path() + "/petrel";
    QDir().mkpath(aircraft);
    // PNG data under the usual name: the format is read from the contents, and no lossy
    // coding stands between the two scalings.
    ASSERT_TRUE(gradient(300, 200).save(aircraft + "/thumbnail.jpg", "PNG"));

    QQuickWindow window;
    window.resize(200, 150);
    window.setColor(Qt::black);
    ThumbnailImageItem item(window.contentItem());
    EXPECT_EQ(item.implicitWidth(), 172);
    EXPECT_EQ(item.implicitHeight(), 128);
    QSignalSpy sizes(&item, &ThumbnailImageItem::sourceSizeChanged);
    item.setAircraftUri(QUrl::fromLocalFile(aircraft + "/petrel-set.xml").toString());
    EXPECT_EQ(item.sourceSize(), QSize(300, 200));
    EXPECT_EQ(item.implicitWidth(), 300); // the default maximum is far away
    item.setMaximumSize(QSize(172, 128));
    EXPECT_EQ(item.implicitWidth(), 172);
    EXPECT_EQ(item.implicitHeight(), 128);
    EXPECT_EQ(item.url(), QUrl::fromLocalFile(aircraft + "/thumbnail.jpg"));
    item.setSize(QSizeF(item.implicitWidth(), item.implicitHeight()));

    window.show();
    while (!window.isExposed())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const QImage frame = window.grabWindow().copy(0, 0, 172, 128).convertToFormat(QImage::Format_RGB32);
    const QString reference = dir.path() + "/reference.png";
    ASSERT_EQ(keelson::platform::runProgram({"convert", (aircraft + "/thumbnail.jpg").toStdString(), "-resize",
                                             "172x128!", reference.toStdString()}),
              0);
    const QImage expected = QImage(reference).convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(expected.size(), frame.size());
    int worst = 0;
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 172; ++x) {
            const QRgb a = frame.pixel(x, y), b = expected.pixel(x, y);
            const int was = worst;
            worst = std::max({worst, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                              std::abs(qBlue(a) - qBlue(b))});
            if (worst > was && worst > 2)
                std::fprintf(stderr, "at %d,%d: %08x %08x\n", x, y, a, b);
        }
    EXPECT_LE(worst, 2);

    // Another aircraft without a thumbnail, then an unknown package: no stale picture.
    sizes.clear();
    item.setAircraftUri(QUrl::fromLocalFile(dir.path() + "/heron/heron-set.xml").toString());
    EXPECT_EQ(item.sourceSize(), QSize(0, 0));
    EXPECT_EQ(item.implicitWidth(), 172);
    EXPECT_EQ(sizes.size(), 1);
    item.setAircraftUri("package:cat.none");
    EXPECT_EQ(item.sourceSize(), QSize(0, 0));

    // A broken file clears the picture with a warning.
    QFile broken(aircraft + "/thumbnail.jpg");
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("not a picture");
    broken.close();
    item.setAircraftUri(QUrl::fromLocalFile(aircraft + "/petrel-set.xml").toString());
    EXPECT_EQ(item.sourceSize(), QSize(0, 0));
}

TEST_F(ThumbnailImageItemTest, SidesAreClampedApartAndOversizedPicturesRefused)
{
    ThumbnailImageItem item;
    item.setMaximumSize(QSize(172, 128));
    const QString aircraft = dir.path() + "/tall";
    QDir().mkpath(aircraft);
    ASSERT_TRUE(gradient(100, 200).save(aircraft + "/thumbnail.jpg", "PNG"));
    item.setAircraftUri(QUrl::fromLocalFile(aircraft + "/tall-set.xml").toString());
    EXPECT_EQ(item.implicitWidth(), 100);
    EXPECT_EQ(item.implicitHeight(), 128);

    // A header claiming 20000 x 20000 pixels (1.6 GB) is not decoded.
    const QByteArray header = QByteArray::fromHex("89504e470d0a1a0a0000000d4948445200004e2000004e200806000000");
    EXPECT_TRUE(decodeImageWithLimit(header + QByteArray(64, '\0')).isNull());
}

TEST_F(ThumbnailImageItemTest, PixmapImplicitSizeFollowsThePixelRatio)
{
    PixmapImageItem item;
    QSignalSpy changed(&item, &PixmapImageItem::imageChanged);
    QImage image(32, 32, QImage::Format_ARGB32);
    image.fill(Qt::red);
    image.setDevicePixelRatio(2);
    item.setImage(image);
    EXPECT_EQ(item.implicitWidth(), 16);
    EXPECT_EQ(item.implicitHeight(), 16);
    item.setImage(image);
    EXPECT_EQ(changed.size(), 1);
    image.setDevicePixelRatio(1);
    QImage plain(32, 32, QImage::Format_ARGB32);
    plain.fill(Qt::blue);
    item.setImage(plain);
    EXPECT_EQ(item.implicitWidth(), 32);
    item.setImage(QImage());
    EXPECT_EQ(item.implicitWidth(), 0);
    EXPECT_EQ(changed.size(), 3);
}

} // namespace
