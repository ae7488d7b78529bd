#pragma once
// The carrier page's map (QML type CarrierDiagram): where an aircraft carrier sits and where
// the aircraft starts from it, north-up and schematic. On deck the aircraft sits on the
// carrier pointing east; with the offset it starts the offset distance out, on final on a
// bearing of 260 (pointing at the carrier, heading 80) or abeam due north (pointing west), and
// a green line joins it to the carrier. The carrier itself is always drawn heading north.
//
// Writing the position, the offset switch or abeam refits the view; the distance only
// repaints. GUI thread only.
#include "src/Launcher/location/base_diagram.hpp"
#include "src/Launcher/location/positioned.hpp"
#include "src/Launcher/location/units.hpp"

class CarrierDiagram : public BaseDiagram
{
    Q_OBJECT
    Q_PROPERTY(QmlGeod geod READ geod WRITE setGeod NOTIFY locationChanged)
    Q_PROPERTY(bool offsetEnabled READ offsetEnabled WRITE setOffsetEnabled NOTIFY offsetChanged)
    Q_PROPERTY(bool abeam READ abeam WRITE setAbeam NOTIFY offsetChanged)
    Q_PROPERTY(QuantityValue offsetDistance READ offsetDistance WRITE setOffsetDistance NOTIFY offsetChanged)
public:
    // The bearing from the carrier of a start on final, and the aircraft's heading there.
    static constexpr double kFinalBearingDeg = -100.0;
    static constexpr int kFinalHeadingDeg = 80;

    explicit CarrierDiagram(QQuickItem* parent = nullptr);

    QmlGeod geod() const { return QmlGeod(m_geod); }
    void setGeod(const QmlGeod& geod) { setGeod(geod.geod()); }
    void setGeod(const KSGeod& geod);
    bool offsetEnabled() const { return m_offsetEnabled; }
    void setOffsetEnabled(bool on);
    bool abeam() const { return m_abeam; }
    void setAbeam(bool on);
    QuantityValue offsetDistance() const { return m_offsetDistance; }
    void setOffsetDistance(const QuantityValue& distance);

    // Where the aircraft starts: the carrier, or the offset point.
    KSGeod startPosition() const;
    // The aircraft symbol's heading at the start.
    int startHeadingDeg() const;

Q_SIGNALS:
    void locationChanged();
    void offsetChanged();

protected:
    void paintOverlay(QPainter* painter) override;
    void collectBounds() override;

private:
    KSGeod m_geod = KSGeod::fromDegM(0.0, 0.0, 0.0);
    bool m_offsetEnabled = false;
    bool m_abeam = false;
    QuantityValue m_offsetDistance;
};
