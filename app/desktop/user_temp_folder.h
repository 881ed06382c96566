#pragma once

#include <QString>

namespace tavonix::app {

// The folder under which the program keeps its temporary files (the tray icon's copy). Linux: the
// user's runtime folder, else the user's cache folder; the shared /tmp would let another user create
// the program's folder, or a link in it, first. Windows: the temporary folder, which is per user.
QString userTemporaryFolder();

// Makes `path` for this user alone (Linux: 0700), or accepts an existing folder when it is a real
// folder (no link) of this user, closing it to others. false when neither holds.
bool makeUserOnlyFolder(const QString& path);

}  // namespace tavonix::app
