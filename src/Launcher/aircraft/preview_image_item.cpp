/*
 * Shows one preview image, read from a local file or fetched over http or https, as a textured
 * scene graph node. Setting the address drops the running request and starts anew; body chunks
 * gather in m_body until the reply finishes, then are decoded and handed to setImage(), which
 * schedules a repaint. m_reply marks the request that counts, and the reply slots ignore signals
 * from others. A busy server is asked again through a timer, while other errors end the loading.
 */
#include "src/Launcher/aircraft/preview_image_item.hpp"

#include "src/Launcher/aircraft/thumbnail_image_item.hpp"

#include <QDebug>
#include <QNetworkAccessManager>
#include <QNetworkDiskCache>
#include <QNetworkRequest>
#include <QQuickWindow>

namespace {
// Shared by all items and not owned here: whoever sets it must keep it alive while previews load.
// While it is null, web previews are refused with a warning, but local files still work.
QNetworkAccessManager* s_networkAccess = nullptr;

bool isWebUrl(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}
} // namespace

PreviewImageItem::PreviewImageItem(QQuickItem* parent) : QQuickItem(parent)
{
    // Without this flag the scene graph would never call updatePaintNode().
    setFlag(ItemHasContents);
    m_retryTimer.setSingleShot(true);
    connect(&m_retryTimer, &QTimer::timeout, this, &PreviewImageItem::startDownload);
}

PreviewImageItem::~PreviewImageItem() { abandonReply(); }

void PreviewImageItem::setGlobalNetworkAccess(QNetworkAccessManager* manager) { s_networkAccess = manager; }

QNetworkAccessManager* PreviewImageItem::createGlobalNetworkAccess(QObject* parent, const QString& cacheFolder)
{
    // setCache() hands the cache over to the manager. The manager is only returned, not installed;
    // setGlobalNetworkAccess() does that.
    auto* cache = new QNetworkDiskCache(parent);
    cache->setCacheDirectory(cacheFolder);
    auto* manager = new QNetworkAccessManager(parent);
    manager->setCache(cache);
    // An https preview never continues over http, nor to any other scheme.
    manager->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    return manager;
}

void PreviewImageItem::setImageUrl(const QUrl& url)
{
    if (url == m_imageUrl)
        return;
    m_imageUrl = url;
    // The retry count belongs to one address, so a new one gets its full number of attempts. Timer
    // and old reply are stopped before the new start, or a pending retry would launch a second
    // request for the new address.
    m_requestCount = 0;
    m_retryTimer.stop();
    abandonReply();
    startDownload();
    Q_EMIT imageUrlChanged();
}

void PreviewImageItem::clear()
{
    m_imageUrl.clear();
    m_retryTimer.stop();
    abandonReply();
    m_image = QImage();
    // The dirty mark makes the next paint take up the now empty image instead of keeping the old
    // texture.
    m_imageDirty = true;
    update();
    Q_EMIT imageUrlChanged();
    m_isLoading = false;
    Q_EMIT isLoadingChanged();
}

void PreviewImageItem::startDownload()
{
    if (m_imageUrl.isEmpty())
        return;
    if (m_imageUrl.isLocalFile()) {
        loadLocalFile();
        return;
    }
    if (!isWebUrl(m_imageUrl)) {
        qWarning() << Q_FUNC_INFO << "refused preview address (web addresses only):" << m_imageUrl.toString();
        setLoading(false);
        return;
    }
    if (!s_networkAccess) {
        qWarning() << Q_FUNC_INFO << "no network access for previews";
        setLoading(false);
        return;
    }
    QNetworkRequest request(m_imageUrl);
    QNetworkReply* reply = s_networkAccess->get(request);
    m_reply = reply;
    m_body.clear();
    // The body is taken as it comes, through a bounded buffer: the network thread then reads
    // no further than the buffer ahead of this item, so a body that never ends, however fast
    // it comes, is cut off at the size bound and keeps that thread from no other request.
    reply->setReadBufferSize(kReadBufferBytes);
    // Whoever listens, the reply goes when it ends.
    connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
    // On failure errorOccurred comes before finished. onDownloadError() clears m_reply, so the
    // onFinished() that follows no longer sees a current reply and does not try to decode an error
    // page.
    connect(reply, &QNetworkReply::readyRead, this, &PreviewImageItem::onReadyRead);
    connect(reply, &QNetworkReply::errorOccurred, this, &PreviewImageItem::onDownloadError);
    connect(reply, &QNetworkReply::finished, this, &PreviewImageItem::onFinished);
    connect(reply, &QNetworkReply::downloadProgress, this, &PreviewImageItem::onDownloadProgress);
    setLoading(true);
}

void PreviewImageItem::loadLocalFile()
{
    const QString path = m_imageUrl.toLocalFile();
    // This runs synchronously, so a local image is already in place when setImageUrl() emits
    // imageUrlChanged(). A file that cannot be read leaves the earlier image showing.
    const QImage image = loadImageWithLimit(path);
    if (image.isNull())
        qWarning() << Q_FUNC_INFO << "failed to read image data from" << m_imageUrl.toString();
    else
        setImage(image);
    setLoading(false);
}

void PreviewImageItem::onDownloadProgress(qint64 received, qint64 total)
{
    auto* reply = qobject_cast<QNetworkReply*>(sender());
    // The total is -1 while the server has not told the length, so then only the received count
    // decides. A declared length above the bound ends the download early.
    if (isCurrent(reply) && (received > kMaxDownloadBytes || total > kMaxDownloadBytes))
        cutOff(reply);
}

void PreviewImageItem::onReadyRead()
{
    auto* reply = qobject_cast<QNetworkReply*>(sender());
    if (!isCurrent(reply))
        return;
    // The size is checked before the bytes are taken, so this slot never grows m_body past the
    // bound.
    if (m_body.size() + reply->bytesAvailable() > kMaxDownloadBytes) {
        cutOff(reply);
        return;
    }
    m_body += reply->readAll();
}

void PreviewImageItem::cutOff(QNetworkReply* reply)
{
    qWarning() << Q_FUNC_INFO << "preview larger than" << kMaxDownloadBytes << "bytes:" << reply->url().toString();
    abandonReply();
    setLoading(false);
}

void PreviewImageItem::onDownloadError(QNetworkReply::NetworkError errorCode)
{
    auto* reply = qobject_cast<QNetworkReply*>(sender());
    if (!isCurrent(reply))
        return; // an earlier request's: the current one decides
    forgetReply();
    // With m_requestCount at 0, the first refusal makes it 1 and waits 1000 << 0 = 1000 ms, the
    // second waits 2000 ms, and so on until kMaxRequests is reached. The item stays in its loading
    // state while it waits.
    if (errorCode == QNetworkReply::ServiceUnavailableError && ++m_requestCount < kMaxRequests) {
        // The server is busy: ask again later, a little later each time.
        m_retryTimer.start(1000 << (m_requestCount - 1));
        return;
    }
    qWarning() << Q_FUNC_INFO << "failed to download:" << reply->url().toString();
    qWarning() << Q_FUNC_INFO << "\t" << reply->errorString();
    setLoading(false);
}

void PreviewImageItem::onFinished()
{
    auto* reply = qobject_cast<QNetworkReply*>(sender());
    if (!isCurrent(reply))
        return;
    forgetReply();
    // Picks up what arrived after the last readyRead. The reply is still valid although m_reply is
    // cleared, since deleteLater() acts only once control is back in the event loop.
    m_body += reply->readAll();
    const QImage image = decodeImageWithLimit(m_body);
    m_body.clear();
    if (image.isNull())
        qWarning() << Q_FUNC_INFO << "failed to read image data from" << reply->url().toString();
    else
        setImage(image);
    setLoading(false);
}

void PreviewImageItem::forgetReply()
{
    if (QNetworkReply* reply = m_reply.data()) {
        disconnect(reply, &QNetworkReply::downloadProgress, this, nullptr);
        disconnect(reply, &QNetworkReply::readyRead, this, nullptr);
    }
    m_reply.clear();
}

void PreviewImageItem::abandonReply()
{
    // m_reply is cleared and the item disconnected before abort(), because abort() emits its
    // signals at once. Only the connections to this item are cut; the reply's own one to
    // deleteLater() must survive, or it would leak. A finished reply already has its deletion
    // under way.
    QNetworkReply* reply = m_reply.data();
    m_reply.clear();
    m_body.clear();
    if (!reply || reply->isFinished())
        return;
    // Nothing of it reaches this item any more; the abort closes its connection, and the
    // reply deletes itself as it ends.
    disconnect(reply, nullptr, this, nullptr);
    reply->abort();
}

void PreviewImageItem::setLoading(bool loading)
{
    // Starting a new download while another was loading therefore emits nothing.
    if (loading == m_isLoading)
        return;
    m_isLoading = loading;
    Q_EMIT isLoadingChanged();
}

void PreviewImageItem::setImage(const QImage& image)
{
    m_image = image;
    m_imageDirty = true;
    setImplicitSize(image.width(), image.height());
    Q_EMIT sourceSizeChanged();
    update();
}

QSGNode* PreviewImageItem::updatePaintNode(QSGNode* oldNode, UpdatePaintNodeData*)
{
    // Qt Quick calls this while the GUI thread is blocked, so m_image can be read here without a
    // lock.
    return imageTextureNode(oldNode, window(), m_image, m_imageDirty, QRectF(0, 0, width(), height()));
}
