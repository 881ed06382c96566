/*
 * Shows one account in a card: a round avatar holding one letter, a welcome line, and a points
 * line beside a coin icon. The constructor lays out the three labels and then calls setAccount
 * with empty values, so the card starts at "U", the bare greeting and zero points. setAccount
 * builds each text with the static helpers, which prefer the e-mail address over the user id. It
 * writes a label's text and accessible name only when they differ from what the label already
 * holds.
 */
#include "ui/user_info_card.h"

#include "ui/accessible_text.h"
#include "ui/painted_icon.h"
#include "ui/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <utility>

namespace tavonix::app {

UserInfoCard::UserInfoCard(QWidget* parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("userInfoCard"));
    setStyleSheet(QStringLiteral("#userInfoCard { background: white; border: 1px solid %1; border-radius: %2px; }")
                      .arg(theme::kBorder.name())
                      .arg(theme::kCardRadius));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 10, 16, 10);
    layout->setSpacing(14);

    avatar_ = new QLabel(this);
    avatar_->setFixedSize(42, 42);
    avatar_->setAlignment(Qt::AlignCenter);
    avatar_->setTextFormat(Qt::PlainText);  // a letter of the account's name
    // A radius of 21px is half of the 42px side fixed above, which turns the square label into a
    // circle.
    avatar_->setStyleSheet(QStringLiteral("background: %1; color: white; border-radius: 21px; font-size: 20px;"
                                          " font-weight: bold;")
                               .arg(theme::kPrimary.name()));
    layout->addWidget(avatar_);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(6);
    welcome_ = new QLabel(this);
    welcome_->setWordWrap(true);
    welcome_->setTextFormat(Qt::PlainText);  // the account's name, as the service has it
    welcome_->setStyleSheet(QStringLiteral("font-size: 15px; font-weight: bold; color: %1;").arg(theme::kText.name()));
    texts->addWidget(welcome_);

    auto* pointsRow = new QHBoxLayout;
    pointsRow->setSpacing(6);
    auto* coin = new QLabel(this);
    coin->setPixmap(PaintedIcon::coin().pixmap(QSize(18, 18), devicePixelRatioF()));
    coin->setAccessibleName(QStringLiteral("点数"));
    pointsRow->addWidget(coin);
    points_ = new QLabel(this);
    points_->setStyleSheet(QStringLiteral("font-size: 13px; color: %1;").arg(theme::kMutedText.name()));
    // Stretch factor 1 gives the points label the rest of the row, so the coin keeps its own 18px
    // width.
    pointsRow->addWidget(points_, 1);
    texts->addLayout(pointsRow);
    // The text column takes all the width left beside the fixed-size avatar.
    layout->addLayout(texts, 1);

    // This call must come after all three labels exist, because setAccount dereferences each of
    // them.
    setAccount(QString(), QString(), 0);
}

void UserInfoCard::setAccount(const QString& uid, const QString& email, qint64 points)
{
    // Set again at every render of the home screen: only what changed is changed.
    for (const auto& [label, text] :
         {std::pair{avatar_, avatarLetter(uid, email)}, std::pair{welcome_, welcomeText(uid, email)},
          std::pair{points_, pointsText(points)}}) {
        if (label->text() != text)
            label->setText(text);
        setAccessibleNameIfChanged(label, text);
    }
}

QString UserInfoCard::avatarLetter(const QString& uid, const QString& email)
{
    const QString& source = email.isEmpty() ? uid : email;
    if (source.isEmpty())
        return QStringLiteral("U");
    // One character as the user reads it, also when it lies outside the basic plane.
    const int length = source.at(0).isHighSurrogate() && source.size() > 1 ? 2 : 1;
    // toUpper changes only letters that have a case: "alice@x" gives "A", while a leading "张"
    // stays as it is.
    return source.left(length).toUpper();
}

QString UserInfoCard::welcomeText(const QString& uid, const QString& email)
{
    // An empty e-mail falls back to the uid; when both are empty, the line is the greeting alone.
    return QStringLiteral("欢迎, ") + (email.isEmpty() ? uid : email);
}

// QString::number writes no group separators, so 12345 points show as 12345.
QString UserInfoCard::pointsText(qint64 points) { return QStringLiteral("可用点数: ") + QString::number(points); }

}  // namespace tavonix::app
