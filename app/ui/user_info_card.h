#pragma once

#include <QFrame>
#include <QString>

class QLabel;

namespace tavonix::app {

// The account at the top of the home screen: a round avatar with one letter, the welcome line and the
// points balance.
class UserInfoCard : public QFrame {
public:
    explicit UserInfoCard(QWidget* parent = nullptr);

    void setAccount(const QString& uid, const QString& email, qint64 points);

    // The first character of the e-mail address in upper case, else of the user id, else "U".
    static QString avatarLetter(const QString& uid, const QString& email);
    static QString welcomeText(const QString& uid, const QString& email);
    static QString pointsText(qint64 points);

private:
    QLabel* avatar_;
    QLabel* welcome_;
    QLabel* points_;
};

}  // namespace tavonix::app
