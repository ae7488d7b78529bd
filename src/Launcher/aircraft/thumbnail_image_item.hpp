#pragma once
// Two picture items of the aircraft pages. ThumbnailImageItem shows an aircraft's thumbnail,
// named by the aircraft's URI: a catalogue package's comes from the package root (its cache
// or a download, heard as an observer), a local aircraft's is the "thumbnail.jpg" beside its
// set file. Its implicit size is the picture's, each side clamped to the maximum size the
// page sets; the picture is stretched to the item. PixmapImageItem paints an image handed to
// it as a property (search-result icons), at its size over the image's device pixel ratio.
//
// Pictures are decoded with a size limit (256 MB of pixels); an unknown package, a missing
// thumbnail entry or bytes that do not decode clear the picture. GUI thread; the painting
// runs where Qt Quick puts it, while the GUI thread waits.

#include <QImage>
#include <QQuickItem>
#include <QQuickPaintedItem>
#include <QQuickWindow>
#include <QSize>
#include <QUrl>

#include <memory>

namespace keelson::pkg {
class Root;
}

/// Decodes `data` (format from its contents) unless the picture would take more than 256 MB.
QImage decodeImageWithLimit(const QByteArray& data);
/// The same for a file.
QImage loadImageWithLimit(const QString& path);

/// The scene-graph node that draws `image` over `rect` in `window`, reusing `oldNode`: none for
/// a null image (the old one deleted), and the texture made again only while `outdated`, which
/// it clears. The launcher's image items share it.
QSGNode* imageTextureNode(QSGNode* oldNode, QQuickWindow* window, const QImage& image, bool& outdated,
                          const QRectF& rect, QQuickWindow::CreateTextureOptions options = {});

class ThumbnailImageItem : public QQuickItem {
    Q_OBJECT
    Q_PROPERTY(QString aircraftUri READ aircraftUri WRITE setAircraftUri NOTIFY aircraftUriChanged)
    Q_PROPERTY(QUrl url READ url NOTIFY aircraftUriChanged)
    Q_PROPERTY(QSize sourceSize READ sourceSize NOTIFY sourceSizeChanged)
    Q_PROPERTY(QSize maximumSize READ maximumSize WRITE setMaximumSize NOTIFY maximumSizeChanged)
public:
    explicit ThumbnailImageItem(QQuickItem* parent = nullptr);
    ~ThumbnailImageItem() override;

    /// The package root new items observe; by default the simulator's (tests set their own).
    static void setPackageRootForTests(keelson::pkg::Root* root);

    QString aircraftUri() const { return m_aircraftUri; }
    QUrl url() const { return m_url; }
    QSize sourceSize() const { return m_image.isNull() ? QSize(0, 0) : m_image.size(); }
    QSize maximumSize() const { return m_maximumSize; }

public Q_SLOTS:
    void setAircraftUri(const QString& uri);
    void setMaximumSize(const QSize& maximumSize);

Q_SIGNALS:
    void aircraftUriChanged();
    void sourceSizeChanged();
    void maximumSizeChanged(QSize maximumSize);

protected:
    QSGNode* updatePaintNode(QSGNode* oldNode, UpdatePaintNodeData* data) override;

private:
    class ThumbnailPackageDelegate;
    friend class ThumbnailPackageDelegate;

    void setImage(const QImage& image);
    void clearImage();
    void applyImplicitSize();

    QString m_aircraftUri;
    QUrl m_url;
    std::unique_ptr<ThumbnailPackageDelegate> m_delegate;
    bool m_textureOutdated = false;
    QImage m_image;
    QSize m_maximumSize{9999, 9999};
};

class PixmapImageItem : public QQuickPaintedItem {
    Q_OBJECT
    Q_PROPERTY(QImage image READ image WRITE setImage NOTIFY imageChanged)
public:
    explicit PixmapImageItem(QQuickItem* parent = nullptr);

    QImage image() const { return m_image; }
    void setImage(const QImage& image);
    void paint(QPainter* painter) override;

Q_SIGNALS:
    void imageChanged();

private:
    QImage m_image;
};
