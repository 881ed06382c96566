#pragma once

#include <QString>

namespace tavonix::app {

// A tool tip is read as markup whenever it looks like markup, so a text from outside (a request's
// target, a server's title) is escaped and marked as markup: it shows exactly as it is, and a tag in
// it never loads an image or a file.
inline QString plainToolTip(const QString& text)
{
    return QStringLiteral("<qt>") + text.toHtmlEscaped() + QStringLiteral("</qt>");
}

}  // namespace tavonix::app
