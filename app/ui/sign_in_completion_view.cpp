/*
 * Builds the three callbacks DeepLinkHandler::View needs from plain widgets. showCompleting opens
 * a frameless modal box with a spinner over the window of `content`, closeCompleting closes and
 * deletes that box, and showMessage puts a toast on `content`.
 */
#include "ui/sign_in_completion_view.h"

#include "ui/busy_spinner.h"
#include "ui/notice_toast.h"
#include "ui/theme.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QWidget>

#include <memory>

namespace tavonix::app {

DeepLinkHandler::View signInCompletionView(QWidget* content)
{
    const QPointer<QWidget> area(content);
    // Both callbacks share this one guarded pointer so the close finds the box the show made; it
    // turns null once the box is deleted.
    auto dialog = std::make_shared<QPointer<QDialog>>();
    DeepLinkHandler::View view;
    view.showCompleting = [area, dialog](SignInScreen&) {
        // A box from an earlier show is removed first, so repeated shows leave a single box open.
        if (*dialog)
            (*dialog)->deleteLater();
        auto* box = new QDialog(area ? area->window() : nullptr, Qt::Dialog | Qt::FramelessWindowHint);
        box->setModal(true);
        box->setAccessibleName(QStringLiteral("正在完成登录..."));
        auto* layout = new QHBoxLayout(box);
        layout->addWidget(new BusySpinner(24, theme::kPrimary, box));
        layout->addWidget(new QLabel(QStringLiteral("正在完成登录..."), box));
        box->open();
        *dialog = box;
    };
    view.closeCompleting = [dialog](SignInScreen&) {
        if (*dialog) {
            (*dialog)->close();
            (*dialog)->deleteLater();
        }
    };
    view.showMessage = [area](SignInScreen&, const QString& text) {
        // If `content` no longer exists, the message is dropped.
        if (!area)
            return;
        auto* toast = new NoticeToast(area);
        toast->showNotice(text);
    };
    return view;
}

}  // namespace tavonix::app
