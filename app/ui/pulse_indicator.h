#pragma once

#include <QWidget>

namespace tavonix::app {

class BusySpinner;

// The status indicator of the connection card: a circle of 120 units, a second circle pulsing over it
// while connected or busy, and in the middle a white disc with a busy indicator or the shield.
class PulseIndicator : public QWidget {
public:
    explicit PulseIndicator(QWidget* parent = nullptr);

    void setState(bool connected, bool busy);
    void setAnimationValue(double value);

    // Diameter and opacity of the pulsing circle for an animation value v in [0, 1].
    static double pulseDiameter(double value) { return (0.6 + 0.4 * value) * kDiameter; }
    static double pulseOpacity(double value) { return 0.2 - 0.1 * value; }

    static constexpr int kDiameter = 120;
    static constexpr int kDiscDiameter = 90;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void paintShield(QPainter& painter, const QRectF& area) const;

    bool connected_ = false;
    bool busy_ = false;
    double value_ = 0.0;
    BusySpinner* spinner_;
};

}  // namespace tavonix::app
