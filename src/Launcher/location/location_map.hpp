#pragma once
// The Location page's map of a search result (QML type LocationMap): the background layers of
// BaseDiagram about one navigation object's position, about 20 nautical miles each way, refitted
// whenever the object changes. The object itself is drawn by the navaid layer. A row id
// without an object shows the empty map about 0, 0. GUI thread only.
#include "src/Launcher/location/base_diagram.hpp"

class LocationMapDiagram : public BaseDiagram
{
    Q_OBJECT
    // A number to QML, which cannot assign 64-bit integer properties.
    Q_PROPERTY(double guid READ guidNumber WRITE setGuidNumber NOTIFY locationChanged)
    Q_PROPERTY(QString ident READ ident NOTIFY locationChanged)
public:
    explicit LocationMapDiagram(QQuickItem* parent = nullptr);

    double guidNumber() const { return double(m_guid); }
    void setGuidNumber(double guid);
    void setGuid(qint64 guid);
    QString ident() const;

signals:
    void locationChanged();

protected:
    void collectBounds() override;

private:
    qint64 m_guid = 0;
    AVPositionedRef m_positioned;
};
