#pragma once

#include <QLabel>
#include <QTimer>

namespace tavonix::app {

// A short notice at the bottom of its parent that goes away by itself.
class NoticeToast : public QLabel {
public:
    explicit NoticeToast(QWidget* parent);

    void showNotice(const QString& text);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void place();

    QTimer hideTimer_;
};

}  // namespace tavonix::app
