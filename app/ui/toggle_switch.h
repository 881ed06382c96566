#pragma once

#include <QAbstractButton>

namespace tavonix::app {

// An on/off switch with its label on the left: a rounded track whose knob sits right while on. A
// checkable button underneath, so it is reached and toggled like one (its text is its accessible name);
// assistive technology's "Toggle" clicks it (ToggleSwitchAccessible).
class ToggleSwitch : public QAbstractButton {
    Q_OBJECT

public:
    explicit ToggleSwitch(const QString& text, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    // The knob's colour while on: the colour of what the switch sits on.
    void setAccent(const QColor& accent);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    static constexpr int kTrackWidth = 30;
    static constexpr int kTrackHeight = 16;
    static constexpr int kGap = 6;
    QColor accent_;
};

}  // namespace tavonix::app
