#pragma once

#include <QDialog>

#include <functional>

namespace tavonix::app {

// Shown while the Google sign-in runs in the browser. Only "取消" closes it: neither a click outside
// nor Escape dismisses it, so the user cannot lose track of the pending sign-in by accident.
class GoogleWaitDialog : public QDialog {
public:
    explicit GoogleWaitDialog(QWidget* parent);

    // Called by "取消" only.
    std::function<void()> onCancel;
    // Closes the dialog from the program's side (sign-in completed, or cancelled).
    void dismiss();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    bool closingOnPurpose_ = false;
};

}  // namespace tavonix::app
