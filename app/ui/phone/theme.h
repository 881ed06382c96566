#pragma once

#include <QColor>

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

}  // namespace theme
