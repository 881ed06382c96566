/*
 * A modal waiting dialog with a spinner and two lines of text that refuses every close except one
 * made through dismiss(). "取消" dismisses it and then runs onCancel.
 */
#include "ui/google_wait_dialog.h"

#include "ui/busy_spinner.h"
#include "ui/theme.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tavonix::app {

GoogleWaitDialog::GoogleWaitDialog(QWidget* parent) : QDialog(parent)
{
    setModal(true);
    setWindowTitle(QStringLiteral("Tavonix"));
    setAccessibleName(QStringLiteral("请在浏览器中完成Google登录"));
    setStyleSheet(QStringLiteral("QDialog { background: white; }"));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 16);
    layout->setSpacing(theme::kSpacing);
    layout->addWidget(new BusySpinner(36, theme::kPrimary, this), 0, Qt::AlignHCenter);
    for (const QString& line :
         {QStringLiteral("请在浏览器中完成Google登录"), QStringLiteral("登录完成后将自动返回应用")}) {
        auto* label = new QLabel(line, this);
        label->setAccessibleName(line);
        label->setAlignment(Qt::AlignCenter);
        label->setWordWrap(true);
        layout->addWidget(label);
    }
    auto* cancel = new QPushButton(QStringLiteral("取消"), this);
    cancel->setAccessibleName(cancel->text());
    cancel->setStyleSheet(
        QStringLiteral("QPushButton { color: %1; border: none; padding: 6px 16px; font-weight: bold; }")
            .arg(theme::kPrimary.name()));
    connect(cancel, &QPushButton::clicked, this, [this] {
        // Dismissed first, so the close is allowed before the cancel callback runs.
        dismiss();
        // onCancel may be left empty; calling an empty std::function would throw.
        if (onCancel)
            onCancel();
    });
    layout->addWidget(cancel, 0, Qt::AlignRight);
}

void GoogleWaitDialog::dismiss()
{
    closingOnPurpose_ = true;
    close();
}

void GoogleWaitDialog::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        // Handled here because QDialog turns Escape into reject(), which hides the dialog without
        // going through closeEvent.
        event->ignore();
        return;
    }
    QDialog::keyPressEvent(event);
}

void GoogleWaitDialog::closeEvent(QCloseEvent* event)
{
    // The flag stays set once dismiss() has run, so any later close is accepted too.
    if (closingOnPurpose_) {
        QDialog::closeEvent(event);
    } else {
        // Ignoring the event keeps the dialog open when the window's close button is used.
        event->ignore();
    }
}

}  // namespace tavonix::app
