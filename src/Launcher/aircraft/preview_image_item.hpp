#pragma once
// PreviewImageItem: one aircraft preview (a screenshot) fetched from its URL and drawn
// stretched to the item; the page sizes the item from `aspectRatio`.
//
// Web previews (http and https) come through the one network access manager all items
// share, whose disk cache ("PreviewsCache" in the user folder) serves a preview seen before.
// A local preview (a file URL: an installed aircraft's own files) is read from the disk
// directly, never through the network access manager, which takes web addresses only; any
// other scheme is refused with a warning.
//
// A server answering 503 (busy) is asked again after a delay (1, 2, 4 then 8 s, a timer the
// tests drive), five requests at most; any other error ends the load with two warnings. Only
// the reply of the current request counts: a new URL or `clear` aborts the reply still
// running, and an earlier reply that ends is ignored, its error too. Every reply is deleted
// when it finishes. The body is read as it comes through a bounded buffer, and a download
// beyond 16 MB is aborted there (its connection closed); pictures beyond 256 MB of pixels are
// not decoded; data that does not decode ends the load with a warning and keeps the picture
// shown before.
//
// GUI thread; updatePaintNode runs where Qt Quick puts it, while the GUI thread waits.

#include <QByteArray>
#include <QImage>
#include <QNetworkReply>
#include <QPointer>
#include <QQuickItem>
#include <QSize>
#include <QTimer>
#include <QUrl>

class QNetworkAccessManager;

class PreviewImageItem : public QQuickItem {
    Q_OBJECT
    Q_PROPERTY(QUrl imageUrl READ imageUrl WRITE setImageUrl NOTIFY imageUrlChanged)
    Q_PROPERTY(QSize sourceSize READ sourceSize NOTIFY sourceSizeChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    Q_PROPERTY(float aspectRatio READ aspectRatio NOTIFY sourceSizeChanged)
public:
    /// Requests per URL while the server answers 503, the first one included.
    static constexpr int kMaxRequests = 5;
    /// Largest download taken, in bytes.
    static constexpr qint64 kMaxDownloadBytes = qint64(16) * 1024 * 1024;
    /// How far the network thread reads ahead of the item, in bytes.
    static constexpr qint64 kReadBufferBytes = qint64(256) * 1024;

    explicit PreviewImageItem(QQuickItem* parent = nullptr);
    ~PreviewImageItem() override;

    /// The manager all items fetch through (not owned); set before the first URL is given.
    static void setGlobalNetworkAccess(QNetworkAccessManager* manager);
    /// The launcher's shared manager: a disk cache in `cacheFolder`, both children of `parent`.
    static QNetworkAccessManager* createGlobalNetworkAccess(QObject* parent, const QString& cacheFolder);

    QUrl imageUrl() const { return m_imageUrl; }
    QSize sourceSize() const { return m_image.isNull() ? QSize(0, 0) : m_image.size(); }
    bool isLoading() const { return m_isLoading; }
    float aspectRatio() const { return float(sourceSize().width()) / float(sourceSize().height()); }

    Q_INVOKABLE void clear();

    /// The delay before a 503 is asked again, for tests that drive time.
    QTimer* retryTimer() { return &m_retryTimer; }

public Q_SLOTS:
    void setImageUrl(const QUrl& url);

Q_SIGNALS:
    void imageUrlChanged();
    void sourceSizeChanged();
    void isLoadingChanged();

protected:
    QSGNode* updatePaintNode(QSGNode* oldNode, UpdatePaintNodeData* data) override;

private Q_SLOTS:
    void onDownloadError(QNetworkReply::NetworkError errorCode);
    void onFinished();
    void onDownloadProgress(qint64 received, qint64 total);
    void onReadyRead();
    void startDownload();

private:
    void loadLocalFile();
    void setImage(const QImage& image);
    void setLoading(bool loading);
    /// The current reply is no longer followed (it is ending).
    void forgetReply();
    /// The current reply, if still running, is aborted and nothing of it comes here again.
    void abandonReply();
    /// Ends the load of a body beyond the size bound.
    void cutOff(QNetworkReply* reply);
    bool isCurrent(const QObject* reply) const { return reply && reply == m_reply; }

    QUrl m_imageUrl;
    bool m_imageDirty = false;
    QImage m_image;
    int m_requestCount = 0;
    bool m_isLoading = false;
    QPointer<QNetworkReply> m_reply;
    QByteArray m_body; // of m_reply, read so far
    QTimer m_retryTimer;
};
