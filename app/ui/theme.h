#pragma once

#include <QColor>
#include <QString>

namespace tavonix::app {

// The colours and measures shared by all screens: a light scheme derived from blue.
namespace theme {

inline const QColor kPrimary{0x1E, 0x6F, 0xE8};
inline const QColor kPrimaryDark{0x15, 0x4F, 0xB0};
inline const QColor kConnected{0x2E, 0x9D, 0x5B};
inline const QColor kConnectedDark{0x1B, 0x74, 0x42};
inline const QColor kDanger{0xD9, 0x3A, 0x3A};
inline const QColor kText{0x1F, 0x23, 0x2B};
inline const QColor kMutedText{0x6B, 0x72, 0x80};
inline const QColor kPage{0xF4, 0xF6, 0xFA};
inline const QColor kBorder{0xD8, 0xDD, 0xE6};

inline constexpr int kSpacing = 12;
inline constexpr int kPagePadding = 16;
inline constexpr int kCardRadius = 14;

// A slim scroll bar of the same width on every system: the native Windows one is wide enough to cover
// the right edge of the cards in the 350-pixel window.
inline QString slimScrollBarStyle()
{
    return QStringLiteral("QScrollBar:vertical { width: 8px; background: transparent; margin: 2px 1px 2px 0; }"
                          "QScrollBar::handle:vertical { background: %1; border-radius: 3px; min-height: 28px; }"
                          "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
                          "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }")
        .arg(kBorder.darker(115).name());
}

}  // namespace theme

}  // namespace tavonix::app
