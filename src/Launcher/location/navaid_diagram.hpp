#pragma once
// The navaid page's map (QML type NavaidDiagram): a navaid, or a free position, at the centre
// with about 20 nautical miles around it, the aircraft at the start point (the position, or
// the offset point at a bearing and distance from it, joined to it by a green line) turned to
// the chosen heading.
//
// `navaid` takes a row id: a navaid shows itself; another object of the database (a fix, say)
// shows its position with `navaid` reading 0; a row id without an object, or one the cache
// cannot load, shows the empty map about 0, 0 with nothing drawn on it. Writing the location
// or the offset switch refits the view; bearing, distance and heading only repaint. Painting
// never throws. GUI thread only.
#include "src/Launcher/location/base_diagram.hpp"
#include "src/Launcher/location/positioned.hpp"
#include "src/Launcher/location/units.hpp"

class AVNavRecord;

class NavaidDiagram : public BaseDiagram
{
    Q_OBJECT
    Q_PROPERTY(qlonglong navaid READ navaid WRITE setNavaid NOTIFY locationChanged)
    Q_PROPERTY(QmlGeod geod READ geod WRITE setGeod NOTIFY locationChanged)
    Q_PROPERTY(QuantityValue heading READ heading WRITE setHeading NOTIFY offsetChanged)
    Q_PROPERTY(QuantityValue offsetBearing READ offsetBearing WRITE setOffsetBearing NOTIFY offsetChanged)
    Q_PROPERTY(bool offsetEnabled READ offsetEnabled WRITE setOffsetEnabled NOTIFY offsetChanged)
    Q_PROPERTY(QuantityValue offsetDistance READ offsetDistance WRITE setOffsetDistance NOTIFY offsetChanged)
public:
    explicit NavaidDiagram(QQuickItem* parent = nullptr);
    ~NavaidDiagram() override;

    qlonglong navaid() const;
    void setNavaid(qlonglong id);
    QmlGeod geod() const { return QmlGeod(m_geod); }
    void setGeod(const QmlGeod& geod) { setGeod(geod.geod()); }
    void setGeod(const KSGeod& geod);
    QuantityValue heading() const { return m_heading; }
    void setHeading(const QuantityValue& heading);
    QuantityValue offsetBearing() const { return m_offsetBearing; }
    void setOffsetBearing(const QuantityValue& bearing);
    bool offsetEnabled() const { return m_offsetEnabled; }
    void setOffsetEnabled(bool on);
    QuantityValue offsetDistance() const { return m_offsetDistance; }
    void setOffsetDistance(const QuantityValue& distance);

    // Whether a location is shown (false after a row id without an object).
    bool hasLocation() const { return m_hasLocation; }
    // Where the aircraft starts: the position, or the offset point.
    KSGeod startPosition() const;

Q_SIGNALS:
    void locationChanged();
    void offsetChanged();

protected:
    void paintOverlay(QPainter* painter) override;
    void collectBounds() override;

private:
    void showPosition(const KSGeod& geod, bool shown);

    KSSharedPtr<AVNavRecord> m_navaid;
    KSGeod m_geod = KSGeod::fromDegM(0.0, 0.0, 0.0);
    bool m_hasLocation = true;
    bool m_offsetEnabled = false;
    QuantityValue m_offsetDistance;
    QuantityValue m_offsetBearing;
    QuantityValue m_heading;
};
