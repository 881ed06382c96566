#pragma once

#include <QColor>
#include <QVariantAnimation>
#include <QWidget>

namespace tavonix::app {

// A small turning arc: the busy indicator of every screen.
class BusySpinner : public QWidget {
public:
    explicit BusySpinner(int diameter, QColor color, QWidget* parent = nullptr);

    QSize sizeHint() const override { return {diameter_, diameter_}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    int diameter_;
    QColor color_;
    QVariantAnimation rotation_;
};

}  // namespace tavonix::app
