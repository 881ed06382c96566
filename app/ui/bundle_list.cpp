/*
 * Shows the account's traffic bundles as cards in a vertical layout, rebuilt on each setBundles
 * call that brings a different list. Each card's texts come from the bundle's JSON members, with
 * fixed texts where a member is absent or null. An empty list shows a single warning card instead
 * of the heading and cards.
 */
#include "ui/bundle_list.h"

#include "common/json_text.h"
#include "ui/painted_icon.h"
#include "ui/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

namespace tavonix::app {

namespace {

QString memberText(const QJsonObject& bundle, const QString& key, const QString& whenAbsent)
{
    const QJsonValue value = bundle.value(key);
    // A missing or null member gives the fallback text; any other value goes through jsonTextForm.
    return value.isUndefined() || value.isNull() ? whenAbsent : jsonTextForm(value);
}

QString cardStyle(const QString& objectName)
{
    // The id selector styles only the frame with that object name, not the labels inside it.
    return QStringLiteral("#%1 { background: white; border: 1px solid %2; border-radius: %3px; }")
        .arg(objectName, theme::kBorder.name())
        .arg(theme::kCardRadius);
}

QLabel* textLabel(const QString& text, const QString& style, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);  // bundle names come from the service
    label->setAccessibleName(text);
    label->setStyleSheet(style);
    label->setWordWrap(true);
    return label;
}

}  // namespace

BundleList::BundleList(QWidget* parent) : QWidget(parent), layout_(new QVBoxLayout(this))
{
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(4);
    // built_ is still false here, so this first call builds the warning card even though the empty
    // list equals the default shown_.
    setBundles({});
}

QString BundleList::bundleName(const QJsonObject& bundle)
{
    return memberText(bundle, QStringLiteral("name"), QStringLiteral("未知流量包"));
}

QString BundleList::remainingText(const QJsonObject& bundle)
{
    return QStringLiteral("剩余: ") + memberText(bundle, QStringLiteral("text_hp"), QStringLiteral("0 GB"));
}

QString BundleList::expiryText(const QJsonObject& bundle)
{
    const QString end = memberText(bundle, QStringLiteral("etime"), QStringLiteral("未知"));
    // The text before the first space; a value without a space, such as the fallback, is kept
    // whole.
    return QStringLiteral("有效期至: ") + end.section(QLatin1Char(' '), 0, 0);
}

void BundleList::setBundles(const QJsonArray& bundles)
{
    // built_ keeps the very first call from being skipped when it brings an empty list.
    if (built_ && bundles == shown_)
        return;  // the hourly refresh usually brings the same list
    built_ = true;
    shown_ = bundles;
    // Old cards go before the new ones are added, so the layout holds only the current list.
    clear();
    if (bundles.isEmpty()) {
        layout_->addWidget(buildEmptyCard());
        return;
    }
    layout_->addWidget(
        textLabel(QStringLiteral("可用流量包"),
                  QStringLiteral("font-size: 15px; font-weight: bold; color: %1;").arg(theme::kText.name()), this));
    // The heading comes first, then one card per bundle in the array's order; a member that is not
    // an object gives an empty object and so a card of fallback texts.
    for (const QJsonValue& bundle : bundles)
        layout_->addWidget(buildBundleCard(bundle.toObject()));
}

void BundleList::clear()
{
    // The old cards are hidden now and deleted once control is back in the event loop: the hourly
    // refresh may rebuild the list while a screen reader is still reading them.
    while (QLayoutItem* item = layout_->takeAt(0)) {
        if (QWidget* card = item->widget()) {
            card->hide();
            card->deleteLater();
        }
        // Deletes only the layout item; the card's own deletion is left to deleteLater above.
        delete item;
    }
}

QWidget* BundleList::buildEmptyCard()
{
    auto* card = new QFrame(this);
    card->setObjectName(QStringLiteral("noBundleCard"));
    card->setStyleSheet(cardStyle(card->objectName()));
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(16, 14, 16, 14);
    row->setSpacing(10);
    auto* icon = new QLabel(card);
    // Drawn at the widget's device pixel ratio so the icon stays sharp on high-density screens.
    icon->setPixmap(PaintedIcon::warning(theme::kDanger).pixmap(QSize(22, 22), devicePixelRatioF()));
    icon->setAccessibleName(QStringLiteral("警告"));
    row->addWidget(icon);
    // The stretch factor 1 lets the text take the row's remaining width beside the icon.
    row->addWidget(textLabel(QStringLiteral("您没有可用的流量包"),
                             QStringLiteral("color: %1; font-size: 14px;").arg(theme::kDanger.name()), card),
                   1);
    return card;
}

QWidget* BundleList::buildBundleCard(const QJsonObject& bundle)
{
    auto* card = new QFrame(this);
    card->setObjectName(QStringLiteral("bundleCard"));
    card->setStyleSheet(cardStyle(card->objectName()));
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(16, 8, 16, 8);
    column->setSpacing(4);
    column->addWidget(
        textLabel(bundleName(bundle),
                  QStringLiteral("font-size: 14px; font-weight: bold; color: %1;").arg(theme::kText.name()), card));
    auto* bar = new QProgressBar(card);
    // A range of 0 to 1 with value 1 draws the bar full.
    bar->setRange(0, 1);
    bar->setValue(1);  // the service reports no total, so the bar only marks the bundle as usable
    bar->setTextVisible(false);
    bar->setFixedHeight(6);
    // Gives the bar the bundle's name so a screen reader announces which bundle it belongs to.
    bar->setAccessibleName(bundleName(bundle));
    bar->setStyleSheet(QStringLiteral("QProgressBar { background: %1; border: none; border-radius: 3px; }"
                                      "QProgressBar::chunk { background: %2; border-radius: 3px; }")
                           .arg(theme::kPage.name(), theme::kPrimary.name()));
    column->addWidget(bar);
    const QString detailStyle = QStringLiteral("font-size: 13px; color: %1;").arg(theme::kMutedText.name());
    column->addWidget(textLabel(remainingText(bundle), detailStyle, card));
    column->addWidget(textLabel(expiryText(bundle), detailStyle, card));
    return card;
}

}  // namespace tavonix::app
