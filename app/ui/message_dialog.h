#pragma once

#include <QDialog>

namespace tavonix::app {

// A titled message with one "确定" button that closes it.
class MessageDialog : public QDialog {
public:
    MessageDialog(const QString& title, const QString& content, QWidget* parent);

    const QString& content() const { return content_; }

    static MessageDialog* noBundle(QWidget* parent);
    static MessageDialog* vpnError(const QString& text, QWidget* parent);

private:
    QString content_;
};

}  // namespace tavonix::app
