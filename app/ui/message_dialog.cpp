/*
 * Builds a modal, white message dialog with a bold plain-text title, a wrapping body text the user
 * can select, and a single right-aligned button that accepts the dialog. Two factories cover the
 * fixed no-bundle message and a VPN error with caller-supplied text.
 */
#include "ui/message_dialog.h"

#include "ui/theme.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tavonix::app {

MessageDialog::MessageDialog(const QString& title, const QString& content, QWidget* parent)
    : QDialog(parent), content_(content)
{
    setModal(true);
    setWindowTitle(title);
    setAccessibleName(title);
    setMinimumWidth(280);
    setStyleSheet(QStringLiteral("QDialog { background: white; }"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 20, 14);
    layout->setSpacing(14);

    // Titles and messages may come from the service: never read as markup.
    auto* heading = new QLabel(title, this);
    heading->setTextFormat(Qt::PlainText);
    heading->setAccessibleName(title);
    heading->setStyleSheet(QStringLiteral("font-size: 17px; font-weight: bold; color: %1;").arg(theme::kText.name()));
    layout->addWidget(heading);

    auto* body = new QLabel(content, this);
    body->setTextFormat(Qt::PlainText);
    body->setAccessibleName(content);
    body->setWordWrap(true);
    // Selectable text lets the user copy an error message, for example to report it.
    body->setTextInteractionFlags(Qt::TextSelectableByMouse);
    body->setStyleSheet(QStringLiteral("font-size: 14px; color: %1;").arg(theme::kText.name()));
    layout->addWidget(body);

    // The layout's right margin is smaller than its left one, which leaves room for this button's
    // own padding.
    auto* ok = new QPushButton(QStringLiteral("确定"), this);
    ok->setAccessibleName(ok->text());
    // As the default button it is triggered by Enter.
    ok->setDefault(true);
    ok->setCursor(Qt::PointingHandCursor);
    ok->setStyleSheet(
        QStringLiteral("QPushButton { color: %1; background: transparent; border: none; padding: 6px 14px;"
                       " font-size: 14px; font-weight: bold; }")
            .arg(theme::kPrimary.name()));
    // accept() closes the dialog with QDialog::Accepted. The dialog has no reject button, so
    // Escape is the only other way out.
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    layout->addWidget(ok, 0, Qt::AlignRight);
}

// Both factories only construct the dialog. The caller must show it, and with a null parent the
// caller also owns it.
MessageDialog* MessageDialog::noBundle(QWidget* parent)
{
    return new MessageDialog(QStringLiteral("无法连接"), QStringLiteral("您没有可用的流量包，无法启动VPN连接。"),
                             parent);
}

// The given text becomes the body, shown as plain text.
MessageDialog* MessageDialog::vpnError(const QString& text, QWidget* parent)
{
    return new MessageDialog(QStringLiteral("VPN连接错误"), text, parent);
}

}  // namespace tavonix::app
