/*
 * A plain-text label that floats at the bottom of its parent, shown by showNotice() for three
 * seconds. An event filter on the parent repositions it while it is visible.
 */
#include "ui/notice_toast.h"

#include <QEvent>

namespace tavonix::app {

NoticeToast::NoticeToast(QWidget* parent) : QLabel(parent)
{
    setObjectName(QStringLiteral("noticeToast"));
    setWordWrap(true);
    setTextFormat(Qt::PlainText);  // notices carry the service's messages and server titles
    setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setStyleSheet(QStringLiteral("#noticeToast { background: #323741; color: white; border-radius: 8px;"
                                 " padding: 10px 14px; font-size: 13px; }"));
    // One-shot, so each notice hides once and does not blink.
    hideTimer_.setSingleShot(true);
    connect(&hideTimer_, &QTimer::timeout, this, &QWidget::hide);
    // The parent is dereferenced here and in place(), so it must not be null.
    parent->installEventFilter(this);
    hide();
}

void NoticeToast::showNotice(const QString& text)
{
    setText(text);
    setAccessibleName(text);
    place();
    show();
    raise();
    // Restarting the timer gives a new notice its full three seconds, even if an earlier one was
    // still showing.
    hideTimer_.start(3000);
}

bool NoticeToast::eventFilter(QObject* watched, QEvent* event)
{
    // A hidden toast is not moved. showNotice() places it again before showing it.
    if (watched == parentWidget() && event->type() == QEvent::Resize && isVisible())
        place();
    // The event is passed on, never consumed, so the parent still handles its own resize.
    return QLabel::eventFilter(watched, event);
}

void NoticeToast::place()
{
    const int margin = 12;
    // With a parent 360 wide the toast is 336 wide, inset 12 on each side.
    const int width = parentWidget()->width() - 2 * margin;
    setFixedWidth(width);
    // For a word-wrapped label this is the wrapped height. A non-positive result falls back to the
    // size hint.
    const int height = heightForWidth(width);
    setFixedHeight(height > 0 ? height : sizeHint().height());
    move(margin, parentWidget()->height() - this->height() - margin);
}

}  // namespace tavonix::app
