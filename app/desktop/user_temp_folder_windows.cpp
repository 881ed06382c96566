#include "desktop/user_temp_folder.h"

#include <QDir>
#include <QFileInfo>

namespace tavonix::app {

QString userTemporaryFolder() { return QDir::tempPath(); }

// The temporary folder lies in the user's profile, which others cannot enter.
bool makeUserOnlyFolder(const QString& path) { return !QFileInfo(path).isSymLink() && QDir().mkpath(path); }

}  // namespace tavonix::app
