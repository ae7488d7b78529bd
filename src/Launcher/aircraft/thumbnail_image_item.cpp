// The property tree names a member "slots": its headers come before any Qt header.
#include "keelson/package/delegate.hpp"
#include "keelson/package/package.hpp"
#include "keelson/package/root.hpp"
#include "src/Main/globals.hpp"

#include "src/Launcher/aircraft/thumbnail_image_item.hpp"

#include <QBuffer>
#include <QDir>
#include <QDebug>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <QQuickWindow>
#include <QSGSimpleTextureNode>

#include <cmath>

namespace pkg = keelson::pkg;

namespace {
// Exactly this much still passes: 8192 x 8192 pixels at 4 bytes each are 268,435,456 bytes, and
// readLimited() refuses only more.
constexpr qint64 kImageByteLimit = qint64(256) * 1024 * 1024;

pkg::Root* s_testRoot = nullptr;
// Kept apart from the pointer so that a test can choose a null root: items then get an empty
// reference, not the simulator's root.
bool s_testRootSet = false;

pkg::RootRef defaultRoot()
{
    if (s_testRootSet)
        return pkg::RootRef(s_testRoot);
    return theGlobalState ? theGlobalState->getPackageRoot() : pkg::RootRef();
}

QImage readLimited(QImageReader& reader)
{
    const QSize size = reader.size();
    // Checked before read(), so that an oversized picture is not decoded, and widened to 64 bits
    // before multiplying: 30000 x 30000 x 4 is 3,600,000,000, past a 32-bit int.
    if (size.isValid() && qint64(size.width()) * size.height() * 4 > kImageByteLimit) {
        qWarning() << "image too large to decode:" << size;
        return {};
    }
    return reader.read();
}
} // namespace

QImage decodeImageWithLimit(const QByteArray& data)
{
    QBuffer buffer;
    // Set before open(), since QBuffer ignores setData() while open. The reader keeps a pointer to
    // the buffer, which is declared first and so destroyed last.
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    return readLimited(reader);
}

QImage loadImageWithLimit(const QString& path)
{
    QImageReader reader(path);
    return readLimited(reader);
}

// Hands the root's thumbnail data to one item. It keeps the root taken at construction, so that
// the item registers with, asks and unregisters from the same one.
class ThumbnailImageItem::ThumbnailPackageDelegate : public pkg::Delegate {
public:
    ThumbnailPackageDelegate(ThumbnailImageItem* owner, pkg::RootRef root) : m_owner(owner), m_root(std::move(root)) {}
    void catalogRefreshed(pkg::CatalogRef, pkg::Status) override {}
    void installStarted(pkg::InstallRef) override {}
    void installProgress(pkg::InstallRef, uint64_t, uint64_t) override {}
    void installFinished(pkg::InstallRef, pkg::Status) override {}
    // Compared in the toString() form that setAircraftUri() sends with its request. Once the item
    // has moved to another URL, an answer for the earlier one is dropped.
    void thumbnailDataReceived(const std::string& url, int64_t length, const uint8_t* bytes) override
    {
        // The root sends every thumbnail to every observer.
        if (url != m_owner->m_url.toString().toStdString())
            return;
        const QImage image =
            length > 0 ? decodeImageWithLimit(QByteArray(reinterpret_cast<const char*>(bytes), int(length))) : QImage();
        if (!image.isNull()) {
            m_owner->setImage(image);
        } else if (length > 0) {
            qWarning() << "failed to load image data for URL:" << QString::fromStdString(url);
            m_owner->clearImage();
        }
    }
    const pkg::RootRef& root() const { return m_root; }

private:
    ThumbnailImageItem* m_owner;
    pkg::RootRef m_root;
};

// Items already built keep their root, so call this before making the item under test. Nothing
// resets the flag afterwards.
void ThumbnailImageItem::setPackageRootForTests(pkg::Root* root)
{
    s_testRoot = root;
    s_testRootSet = true;
}

ThumbnailImageItem::ThumbnailImageItem(QQuickItem* parent)
    : QQuickItem(parent), m_delegate(std::make_unique<ThumbnailPackageDelegate>(this, defaultRoot()))
{
    if (m_delegate->root())
        m_delegate->root()->addDelegate(m_delegate.get());
    setFlag(ItemHasContents);
    setImplicitSize(172, 128);
}

ThumbnailImageItem::~ThumbnailImageItem()
{
    // Unregistered before m_delegate is destroyed; a root that outlives the item would otherwise
    // call a deleted observer.
    if (m_delegate->root())
        m_delegate->root()->removeDelegate(m_delegate.get());
}

// Settles m_url before asking the root for data, because thumbnailDataReceived() matches answers
// against it. The signal at the end serves both aircraftUri and url.
void ThumbnailImageItem::setAircraftUri(const QString& uri)
{
    if (uri == m_aircraftUri)
        return;
    m_aircraftUri = uri;
    if (uri.startsWith(QLatin1String("package:"))) {
        const std::string id = uri.mid(8).toStdString();
        pkg::PackageRef package;
        try {
            if (m_delegate->root())
                package = m_delegate->root()->getPackageById(id);
        } catch (const std::exception& e) {
            qWarning() << "couldn't find package for" << uri << e.what();
        }
        // Also null when there is no root or the lookup threw, so the branch below can use the
        // root without testing it again.
        if (!package) {
            // Not the previous aircraft's picture under another aircraft's name.
            m_url.clear();
            clearImage();
        } else {
            try {
                const pkg::Package::Thumbnail entry = package->thumbnailForVariant(package->indexOfVariant(id));
                m_url = QUrl(QString::fromStdString(entry.url), QUrl::TolerantMode);
            } catch (const std::exception& e) {
                qWarning() << "no thumbnail entry for" << uri << e.what();
                m_url.clear();
            }
            if (m_url.isValid() && !m_url.isEmpty())
                m_delegate->root()->requestThumbnailData(m_url.toString().toStdString());
            else
                clearImage();
        }
    } else {
        const QString setFile = QUrl(uri).toLocalFile();
        const QString path = QFileInfo(setFile).dir().filePath(QStringLiteral("thumbnail.jpg"));
        m_url = QUrl::fromLocalFile(path);
        // A URI that is no file URL gives an empty setFile, whose directory is the working
        // directory; without the first test a thumbnail.jpg lying there would be shown.
        if (!setFile.isEmpty() && QFileInfo::exists(path)) {
            const QImage image = loadImageWithLimit(path);
            if (!image.isNull()) {
                setImage(image);
            } else {
                qWarning() << Q_FUNC_INFO << "failed to load thumbnail from:" << path;
                clearImage();
            }
        } else {
            clearImage();
        }
    }
    Q_EMIT aircraftUriChanged();
}

void ThumbnailImageItem::setMaximumSize(const QSize& maximumSize)
{
    if (maximumSize == m_maximumSize)
        return;
    m_maximumSize = maximumSize;
    Q_EMIT maximumSizeChanged(m_maximumSize);
    // With no picture the clamp would give 0 x 0, as a null image has no width or height.
    if (!m_image.isNull())
        applyImplicitSize();
}

void ThumbnailImageItem::applyImplicitSize()
{
    // Each side is limited alone, without keeping the proportions: 100 x 200 under a maximum of
    // 172 x 128 becomes 100 x 128.
    setImplicitSize(std::min(m_image.width(), m_maximumSize.width()), std::min(m_image.height(), m_maximumSize.height()));
}

void ThumbnailImageItem::setImage(const QImage& image)
{
    m_image = image;
    m_textureOutdated = true;
    applyImplicitSize();
    Q_EMIT sourceSizeChanged();
    update();
}

void ThumbnailImageItem::clearImage()
{
    m_image = QImage();
    m_textureOutdated = true;
    setImplicitSize(m_maximumSize.width(), m_maximumSize.height());
    Q_EMIT sourceSizeChanged();
    update();
}

QSGNode* imageTextureNode(QSGNode* oldNode, QQuickWindow* window, const QImage& image, bool& outdated,
                          const QRectF& rect, QQuickWindow::CreateTextureOptions options)
{
    if (image.isNull()) {
        // Qt Quick leaves the old node to its item, so it must be deleted here before null is
        // returned.
        delete oldNode;
        return nullptr;
    }
    auto* node = static_cast<QSGSimpleTextureNode*>(oldNode);
    if (!node) {
        node = new QSGSimpleTextureNode;
        // Makes the node delete its texture when another is set or the node itself goes; otherwise
        // each new picture would leak one.
        node->setOwnsTexture(true);
        // A new node has no texture yet, even when the picture is unchanged.
        outdated = true;
    }
    if (outdated) {
        node->setTexture(window->createTextureFromImage(image, options));
        node->setFiltering(QSGTexture::Linear); // images are mostly drawn smaller than they are
        node->markDirty(QSGNode::DirtyMaterial);
        outdated = false;
    }
    node->setRect(rect);
    return node;
}

QSGNode* ThumbnailImageItem::updatePaintNode(QSGNode* oldNode, UpdatePaintNodeData*)
{
    return imageTextureNode(oldNode, window(), m_image, m_textureOutdated, QRectF(0, 0, width(), height()),
                            QQuickWindow::TextureIsOpaque);
}

PixmapImageItem::PixmapImageItem(QQuickItem* parent) : QQuickPaintedItem(parent) {}

void PixmapImageItem::setImage(const QImage& image)
{
    if (image == m_image)
        return;
    m_image = image;
    update();
    // A 32 x 32 image at ratio 2 gets an implicit size of 16 x 16.
    const qreal ratio = m_image.isNull() ? 1.0 : m_image.devicePixelRatio();
    setImplicitSize(std::round(m_image.width() / ratio), std::round(m_image.height() / ratio));
    Q_EMIT imageChanged();
}

void PixmapImageItem::paint(QPainter* painter)
{
    if (m_image.isNull())
        return;
    painter->drawImage(QRect(0, 0, int(width()), int(height())), m_image);
}
