#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QWidget>

class QVBoxLayout;

namespace tavonix::app {

// The account's traffic bundles, one card each, or a warning card when there are none.
class BundleList : public QWidget {
public:
    explicit BundleList(QWidget* parent = nullptr);

    void setBundles(const QJsonArray& bundles);

    static QString bundleName(const QJsonObject& bundle);
    static QString remainingText(const QJsonObject& bundle);
    // The date part of "etime": what stands before its first space.
    static QString expiryText(const QJsonObject& bundle);

private:
    QWidget* buildBundleCard(const QJsonObject& bundle);
    QWidget* buildEmptyCard();
    void clear();

    QVBoxLayout* layout_;
    QJsonArray shown_;
    bool built_ = false;
};

}  // namespace tavonix::app
